// Puts one telephone number, with an optional name, on the dialling list of
// one of the agent's campaigns.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "core/quolt_api.h"
#include "ui/controls.h"
#include "ui/page.h"
#include "ui/side_page.h"

namespace quolt {

class AddContactScreen : public Page {
 public:
  AddContactScreen(QuoltApi& api, std::string agentNumber, std::optional<std::string> phone,
                   std::optional<std::string> contactName);
  void onShown() override;

  Task<void> load();
  Task<void> add();

 private:
  void redraw();

  QuoltApi& api;
  const std::string agentNumber;

  std::vector<IdName> campaigns;
  std::optional<long long> selected;
  bool loading = true;
  bool saving = false;
  std::optional<std::string> message;

  LoadStateBody* view_ = nullptr;
  Dropdown* campaign_ = nullptr;
  TextField* phone_ = nullptr;
  TextField* name_ = nullptr;
  Gtk::Label* message_ = nullptr;
  ActionButton* add_ = nullptr;
};

}  // namespace quolt
