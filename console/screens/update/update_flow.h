// The user-facing self-update: check the manifest, offer the newer build,
// download it under a progress dialog and hand over to the installer script.
#pragma once

#include <functional>

#include "core/async.h"
#include "core/updater.h"

namespace quolt {

class Page;

class UpdateFlow {
 public:
  // Runs the whole update flow over `page`, as one of its tasks: it ends with
  // the page.
  static Task<void> check(Page& page);

  // What each run's Updater is made with (tests point it elsewhere); none:
  // the settings, this program, and the end of the process through the window.
  static std::function<Updater::Options()>& options();
};

}  // namespace quolt
