// Inside of the console's view widget: the services the launcher registered,
// the entry-point arguments, and the first-frame hand-over.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/services.h"
#include "quolt_console.h"

namespace quolt {

struct ViewHost {
  QuoltView* view = nullptr;
  std::vector<std::string> args;
  PlatformServices services;
  bool firstFrameDone = false;
  std::vector<std::function<void()>> readyCallbacks;
};

ViewHost& viewHost(QuoltView* view);
GtkWindow* viewWindow(QuoltView* view);
// The console calls this once its first page is built; the window is then shown.
void emitFirstFrame(QuoltView* view);
// Runs `ready` after the first frame (at once, from the loop, if it is past).
void whenFirstFrame(QuoltView* view, std::function<void()> ready);

// The console's entry point, run from the loop once the view is realised and
// the services are registered (console/main.cc).
void consoleMain(QuoltView* view, std::vector<std::string> args);

}  // namespace quolt
