// Sign-in with the agent's user name and password.
#pragma once

#include "core/app_config.h"
#include "core/models.h"
#include "core/quolt_api.h"
#include "ui/page.h"

namespace quolt {

class LoginScreen : public Page {
 public:
  LoginScreen(AppConfig& config, QuoltApi& api);

 private:
  AppConfig& config;
  QuoltApi& api;
};

}  // namespace quolt
