// Runs an action once the next frame has been drawn, e.g. so that a closed
// sheet is gone from the screen before the next page or dialog appears.
#pragma once

#include <gtkmm.h>

#include <functional>

namespace quolt {

// `action` runs once, after the next frame of `widget`'s window has been
// painted. A widget that is not on screen yet waits until it is; an action
// whose widget is destroyed first never runs.
void afterNextFrame(Gtk::Widget& widget, std::function<void()> action);

}  // namespace quolt
