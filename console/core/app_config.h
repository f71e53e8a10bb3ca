// Settings and session store over the desktop's secure per-user store.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/json_read.h"
#include "core/models.h"
#include "platform/services.h"

namespace quolt {

// Holds the settings in memory as public fields and shares ownership of the store that keeps them
// under the fixed key names below. Constructing one reads nothing: the fields keep their defaults
// until they are loaded or set. The operations that return a Task have to be awaited before their
// outcome can be relied on.
class AppConfig {
 public:
  static constexpr const char* kBaseUrl = "quolt_base_url";
  static constexpr const char* kApiKey = "quolt_api_key";
  static constexpr const char* kThemeColor = "quolt_theme_color";
  static constexpr const char* kDashScale = "quolt_dash_scale";
  static constexpr const char* kAgentSession = "quolt_agent_session";
  static constexpr const char* kFormDefaults = "quolt_form_defaults";
  static constexpr const char* kWaCache = "quolt_wa_cache";

  explicit AppConfig(std::shared_ptr<SecureStore> store) : store_(std::move(store)) {}

  std::optional<std::string> baseUrl;
  std::optional<std::string> apiKey;
  std::optional<std::string> themeColorName;
  double dashScale = 1.0;

  Task<void> load();
  // The keys that load() and loadSession() read: start-up reads them first.
  static std::vector<std::string> startupKeys() {
    // Leaves out kFormDefaults and kWaCache, which have loaders of their own.
    return {kBaseUrl, kApiKey, kThemeColor, kDashScale, kAgentSession};
  }
  bool isConfigured() const;
  std::string apiBase() const;

  Task<void> save(std::string baseUrl, std::string apiKey);
  Task<void> saveThemeColor(std::string name);
  Task<void> saveDashScale(double value);

  Task<std::optional<AuthResult>> loadSession();
  Task<void> saveSession(AuthResult result);  // by value: the caller may be gone before it ends
  Task<void> clearSession();

  Task<void> saveFormDefaults(std::map<long long, std::string> values);
  Task<std::map<long long, std::string>> loadFormDefaults();

  Task<void> saveWaCache(Json cache);
  Task<std::optional<Json>> loadWaCache();

  // Dereferences without a check, so the constructor needs a non-null store. The reference stays
  // valid only while some shared owner remains.
  SecureStore& store() { return *store_; }

 private:
  std::shared_ptr<SecureStore> store_;
};

}  // namespace quolt
