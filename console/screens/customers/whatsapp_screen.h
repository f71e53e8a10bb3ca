// One WhatsApp message to the caller from one of the campaign's inboxes,
// with a canned response or a macro. The last lists received are stored, so
// the form shows at once the next time while fresh lists load.
#pragma once

#include <optional>
#include <string>

#include "core/app_config.h"
#include "core/customer_rules.h"
#include "core/quolt_api.h"
#include "ui/controls.h"
#include "ui/page.h"
#include "ui/side_page.h"

namespace quolt {

class WhatsappScreen : public Page {
 public:
  WhatsappScreen(QuoltApi& api, AppConfig& config, std::optional<std::string> phone,
                 std::optional<std::string> contactName, std::optional<long long> campaignId);
  void onShown() override;

  Task<void> load();
  void applyData(WaLists lists);
  Task<void> send();

 private:
  void redraw();
  void fillDropdowns();

  QuoltApi& api;
  AppConfig& config;
  const std::optional<std::string> contactName;
  const std::optional<long long> campaignId;

  WaLists lists_;
  std::optional<long long> selectedInbox;
  std::optional<long long> selectedMacro;
  bool loading = true;
  bool sending = false;
  std::optional<std::string> error;

  LoadStateBody* body_ = nullptr;
  Dropdown* inbox_ = nullptr;
  TextField* phone_ = nullptr;
  Dropdown* canned_ = nullptr;
  TextField* message_ = nullptr;
  Dropdown* macro_ = nullptr;
  Gtk::Label* errorLabel_ = nullptr;
  ActionButton* sendButton_ = nullptr;
};

}  // namespace quolt
