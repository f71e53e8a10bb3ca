// Logs the signed-in agent into the queue, on the extension or an external number.
#pragma once

#include "core/app_config.h"
#include "core/models.h"
#include "core/quolt_api.h"
#include "ui/page.h"

namespace quolt {

class ConnectScreen : public Page {
 public:
  ConnectScreen(AppConfig& config, QuoltApi& api, AuthResult session);

 private:
  AppConfig& config;
  QuoltApi& api;
  AuthResult session;
};

}  // namespace quolt
