// HomeScreen: the agent console, the screen on which a logged-in agent waits
// for calls, works them and records their disposition.
#pragma once

#include "core/app_config.h"
#include "core/models.h"
#include "core/quolt_api.h"
#include "ui/page.h"

namespace quolt {

class HomeScreen : public Page {
 public:
  HomeScreen(AppConfig& config, QuoltApi& api, AuthResult session);
  ~HomeScreen() override;
  bool canPop() const override { return false; }

 private:
  AppConfig& config;
  QuoltApi& api;
  AuthResult session;
};

}  // namespace quolt
