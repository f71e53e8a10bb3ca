// Server address, API key and theme colour; version and update check.
// First run: the only page, leads to login. Later use: pushed over login.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/quolt_api.h"
#include "core/theme.h"
#include "ui/controls.h"
#include "ui/page.h"

namespace quolt {

class ConfigScreen : public Page {
 public:
  static constexpr const char* kVersionLine = "QUOLT CALLCENTER  v" QUOLT_VERSION " (build 57)";

  ConfigScreen(AppConfig& config, QuoltApi& api, bool firstRun);
  bool canPop() const override { return !firstRun; }
  void onShown() override;

  Task<void> validateAndSave();
  Task<void> pickColor(std::string name, Color color);
  Task<void> checkUpdate();

 private:
  void redraw();
  void redrawSwatches();

  AppConfig& config;
  QuoltApi& api;
  const bool firstRun;
  bool busy = false;
  std::optional<std::string> error;

  TextField* url = nullptr;
  TextField* key = nullptr;
  std::vector<Gtk::Button*> swatches;
  std::vector<Gtk::Image*> checks;
  ActionButton* update = nullptr;
  Gtk::Label* errorLabel = nullptr;
  ActionButton* save = nullptr;
};

}  // namespace quolt
