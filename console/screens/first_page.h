// Placeholder first page until the splash screen and start routing exist.
#pragma once

#include <optional>

#include "core/app_config.h"
#include "core/models.h"
#include "ui/page.h"

namespace quolt {

class FirstPage : public Page {
 public:
  FirstPage(AppConfig& config, std::optional<AuthResult> session);
  bool canPop() const override { return false; }

 private:
  AppConfig& config;
  std::optional<AuthResult> session;
};

}  // namespace quolt
