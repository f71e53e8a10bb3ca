// Stored text as the settings readers find it in the secure store: the
// session, the form defaults, the WhatsApp cache and the dashboard scale.
// A stored value that does not decode counts as none; one that does must
// survive being saved again.
//
// Input: the stored text, the same under every key.
#include "core/app_config.h"
#include "fuzz_input.h"
#include "platform/secret_store.h"

using namespace quolt;

namespace {

// The memory store answers at once: the tasks are finished when made.
template <typename T>
T run(Task<T> t) {
  return runTask(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto store = std::make_shared<MemoryStore>();
  for (const char* key : {AppConfig::kAgentSession, AppConfig::kFormDefaults, AppConfig::kWaCache,
                          AppConfig::kDashScale, AppConfig::kBaseUrl, AppConfig::kApiKey})
    store->values[key] = text;
  AppConfig config(store);

  run(config.load());
  FUZZ_CHECK(config.dashScale >= 0.8 && config.dashScale <= 2.5);
  (void)config.apiBase();

  if (auto session = run(config.loadSession())) {
    run(config.saveSession(*session));
    FUZZ_CHECK(run(config.loadSession()) == session);
  }

  auto defaults = run(config.loadFormDefaults());
  if (!defaults.empty()) {
    run(config.saveFormDefaults(defaults));
    FUZZ_CHECK(run(config.loadFormDefaults()) == defaults);
  }

  if (auto cache = run(config.loadWaCache())) {
    FUZZ_CHECK(cache->is_object());
    run(config.saveWaCache(*cache));
    FUZZ_CHECK(run(config.loadWaCache()) == cache);
  }
  return 0;
}
