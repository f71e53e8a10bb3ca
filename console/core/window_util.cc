#include "core/window_util.h"

namespace quolt {

PlatformServices& platformServices() {
  static PlatformServices services;
  return services;
}

void popWindowToFront() {
  auto wm = platformServices().windowManager;
  if (!wm) return;
  try {
    wm->show();
    wm->center();
    wm->focus();
  } catch (...) {
    // A window manager that cannot do this leaves the window where it is.
  }
}

}  // namespace quolt
