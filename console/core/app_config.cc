#include "core/app_config.h"

#include <algorithm>
#include <cmath>

namespace quolt {

namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<Json> decodeObject(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  // Bounded like the server's answers: a session read at start-up that
  // exhausted the stack would stop the console from ever starting.
  Json j = parseJson(*text);
  if (!j.is_object()) return std::nullopt;
  return j;
}

}  // namespace

Task<void> AppConfig::load() {
  // The four reads are independent: ask for all of them at once (one round
  // trip to the store instead of four) and apply the answers in order.
  auto url = store_->read(kBaseUrl);
  auto key = store_->read(kApiKey);
  auto theme = store_->read(kThemeColor);
  auto scaleRead = store_->read(kDashScale);
  if (auto v = co_await std::move(url)) baseUrl = *v;
  if (auto v = co_await std::move(key)) apiKey = *v;
  if (auto v = co_await std::move(theme)) themeColorName = *v;
  auto scale = parseDouble((co_await std::move(scaleRead)).value_or(""));
  if (scale && *scale >= 0.8 && *scale <= 2.5) dashScale = *scale;  // NaN fails both
}

bool AppConfig::isConfigured() const { return baseUrl && !baseUrl->empty() && apiKey && !apiKey->empty(); }

std::string AppConfig::apiBase() const {
  std::string b = trim(baseUrl.value_or(""));
  if (endsWith(b, "/")) b.pop_back();
  if (endsWith(b, "/quolt-api")) return b;
  return b + "/quolt-api";
}

Task<void> AppConfig::save(std::string newBaseUrl, std::string newApiKey) {
  baseUrl = trim(newBaseUrl);
  apiKey = trim(newApiKey);
  co_await store_->write(kBaseUrl, *baseUrl);
  co_await store_->write(kApiKey, *apiKey);
}

Task<void> AppConfig::saveThemeColor(std::string name) {
  themeColorName = name;
  co_await store_->write(kThemeColor, name);
}

Task<void> AppConfig::saveDashScale(double value) {
  if (std::isnan(value)) value = 1.0;
  dashScale = std::clamp(value, 0.8, 2.5);
  co_await store_->write(kDashScale, formatDouble(dashScale));
}

Task<std::optional<AuthResult>> AppConfig::loadSession() {
  auto text = co_await store_->read(kAgentSession);
  try {
    if (auto j = decodeObject(text)) co_return AuthResult::fromJson(*j);
  } catch (const std::exception&) {
    // A value that does not decode is left in the store and counts as none.
  }
  co_return std::nullopt;
}

Task<void> AppConfig::saveSession(AuthResult result) {
  co_await store_->write(kAgentSession, result.toJson().dump());
}

Task<void> AppConfig::clearSession() { co_await store_->remove(kAgentSession); }

Task<void> AppConfig::saveFormDefaults(std::map<long long, std::string> values) {
  Json j = Json::object();
  for (auto& [id, v] : values) j[std::to_string(id)] = v;
  co_await store_->write(kFormDefaults, j.dump());
}

Task<std::map<long long, std::string>> AppConfig::loadFormDefaults() {
  std::map<long long, std::string> out;
  auto j = decodeObject(co_await store_->read(kFormDefaults));
  if (!j) co_return out;
  for (auto& [k, v] : j->items())
    if (auto id = parseInt(k)) out[*id] = textOf(v);
  co_return out;
}

Task<void> AppConfig::saveWaCache(Json cache) { co_await store_->write(kWaCache, cache.dump()); }

Task<std::optional<Json>> AppConfig::loadWaCache() {
  co_return decodeObject(co_await store_->read(kWaCache));
}

}  // namespace quolt
