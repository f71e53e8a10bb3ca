// The DID of the agent's own extension: the one external number its outgoing
// calls present and whose incoming calls ring on it. Show, set, replace, or
// remove after a confirmation.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "core/quolt_api.h"
#include "ui/controls.h"
#include "ui/page.h"
#include "ui/side_page.h"

namespace quolt {

class RamalDidScreen : public Page {
 public:
  RamalDidScreen(QuoltApi& api, std::string ramal);
  void onShown() override;

  Task<void> load();
  Task<void> save();
  Task<void> clear();

 private:
  void redraw();

  QuoltApi& api;
  const std::string ramal;

  // Its error is the error line's: a save's failure too.
  LatestLoad loadState;
  bool busy = false;
  std::optional<std::string> currentDid;
  bool inboundRoute = false;

  IconButton* refresh_ = nullptr;
  LoadStateBody* view_ = nullptr;
  Gtk::Label* status_ = nullptr;
  TextField* did_ = nullptr;
  Gtk::Label* error_ = nullptr;
  ActionButton* save_ = nullptr;
  ActionButton* clear_ = nullptr;
};

}  // namespace quolt
