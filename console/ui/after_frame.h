// Runs an action once the next frame has been drawn, e.g. so that a closed
// sheet is gone from the screen before the next page or dialog appears.
#pragma once

#include <gtkmm.h>

#include <functional>

#include "core/async.h"

namespace quolt {

// `action` runs once, after the next frame of `widget`'s window has been
// painted. A widget that is not on screen yet waits until it is; an action
// whose widget is destroyed first never runs.
void afterNextFrame(Gtk::Widget& widget, std::function<void()> action);

// The same for coroutines: `co_await nextFrame(*this);`. It also resumes when
// the widget is destroyed first (a page's own tasks are gone with the page).
Deferred<void> nextFrame(Gtk::Widget& widget);

// Resumes once the main loop has nothing more urgent: input, I/O, timers and
// a frame that is due all go first. A long job awaits it between batches.
Deferred<void> whenIdle();

}  // namespace quolt
