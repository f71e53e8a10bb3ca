// The user-facing self-update check.
//
// NOT YET BUILT: check() is a placeholder that shows nothing and does nothing,
// so that the configuration screen's "Atualizar" button has its call site.
// The manifest check, offer, download and installer still have to be written.
#pragma once

#include "core/async.h"

namespace quolt {

class Page;  // ui/page.h; core stays free of GTK headers

class UpdateFlow {
 public:
  // Runs the whole update flow for `page` (placeholder: returns at once).
  static Task<void> check(Page& page);
};

}  // namespace quolt
