// Administrator presets: a system-wide key file that fills an empty store at
// the first start, as if the user had typed the values and saved them.
//
//   [server]      url=https://pabx.example.com.br   api-key=...
//   [eccp]        account=...                        password=...
//   [appearance]  theme-color=Azul   (a name from the colour table)
//
// The file must be a regular file owned by root or by the user, that neither
// its group nor others can write, in a folder nobody else can write;
// otherwise it is refused with a message and nothing of it is used.
#pragma once

#include <optional>
#include <string>

#include "core/async.h"

namespace quolt {

class AppConfig;

struct AdminPresets {
  std::optional<std::string> baseUrl;
  std::optional<std::string> apiKey;
  std::optional<std::string> themeColorName;
  std::optional<std::string> eccpAccount;
  std::optional<std::string> eccpPassword;
};

struct AdminPresetsRead {
  std::optional<AdminPresets> presets;  // none: no file, or refused
  std::string problem;                  // why it was refused or partly ignored; empty when fine
};

// $QUOLT_DEFAULTS_FILE, else /etc/quolt-callcenter/defaults.conf.
std::string adminPresetsPath();

// A missing file is no problem.
AdminPresetsRead readAdminPresets(const std::string& path);

// At the first start (a store with no address, key or colour) writes the
// presets through the same calls the configuration screen uses. Anything the
// user saved stays. Problems go to stderr. True when something was written.
Task<bool> applyAdminPresets(AppConfig& config);

}  // namespace quolt
