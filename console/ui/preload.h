// Work the first page needs that does not need the main loop, begun on a
// thread of its own as soon as the console is loaded, beside the toolkit's
// own start-up: the font configuration (read once per process) and the
// splash's logo. The thread runs only on an otherwise idle core, and nothing
// waits for it.
#pragma once

#include <gdkmm/pixbuf.h>

namespace quolt {

inline constexpr const char* kSplashLogo = "quolt_logo.png";
inline constexpr int kSplashLogoWidth = 130;

// Once per process; later calls do nothing.
void startPreload();

// The splash logo decoded and scaled by the preload, once, if it is ready;
// null when it is not, there was none or it failed. The caller then loads it
// itself, so the page is the same either way.
Glib::RefPtr<Gdk::Pixbuf> takePreloadedLogo();

}  // namespace quolt
