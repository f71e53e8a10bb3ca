// A desktop notification for a new call that could not be brought forward:
// Wayland compositors refuse a raise without an activation token and some
// window managers refuse to let a window steal the focus.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/async.h"

namespace quolt {

class Page;

// Waits `delay`, then, when `page`'s window is still not the active one, sends
// the notification with the caller's number (`caller` is asked then: the call
// is usually read by that time). Activating it brings the console forward.
// Runs as one of `page`'s tasks.
Task<void> notifyIfNotShown(Page& page, std::function<std::optional<std::string>()> caller,
                            std::chrono::milliseconds delay = std::chrono::milliseconds(1500));

// The application action the notification activates ("app.<name>").
inline constexpr const char* kShowCallAction = "show-call";

}  // namespace quolt
