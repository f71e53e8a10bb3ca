// The first page: the brand for a moment, then the first working screen.
#pragma once

#include <chrono>
#include <optional>

#include "core/app_config.h"
#include "core/async.h"
#include "core/models.h"
#include "core/quolt_api.h"
#include "ui/page.h"

namespace quolt {

class SplashScreen : public Page {
 public:
  // The product waits 1600 ms; tests shorten it.
  inline static std::chrono::milliseconds delay{1600};

  SplashScreen(AppConfig& config, std::optional<AuthResult> session);
  bool canPop() const override { return false; }

  // Routes to configuration, login or agent connect; started after the first frame.
  Task<void> go();

 private:
  AppConfig& config;
  std::optional<AuthResult> session;
};

// The one QuoltApi of the process, made by the splash; null before that.
QuoltApi* sharedApi();

}  // namespace quolt
