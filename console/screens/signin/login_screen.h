// Sign-in with the user name and password; checks the extension and the
// agent, remembers the user and goes on to the agent connect screen.
#pragma once

#include <optional>
#include <string>

#include "core/app_config.h"
#include "core/models.h"
#include "core/quolt_api.h"
#include "ui/controls.h"
#include "ui/page.h"

namespace quolt {

class LoginScreen : public Page {
 public:
  LoginScreen(AppConfig& config, QuoltApi& api);
  bool canPop() const override { return false; }
  void onShown() override;

  Task<void> login();
  Task<void> openConfig();

 private:
  void redraw();
  // Replaces this page with the connect screen; false while it is covered.
  bool goConnect(AuthResult result);

  AppConfig& config;
  QuoltApi& api;
  bool busy = false;
  std::optional<std::string> error;
  // A sign-in that finished while the configuration page covered this one.
  std::optional<AuthResult> pendingConnect;

  TextField* user = nullptr;
  TextField* password = nullptr;
  Gtk::Label* errorLabel = nullptr;
  ActionButton* submit = nullptr;
};

}  // namespace quolt
