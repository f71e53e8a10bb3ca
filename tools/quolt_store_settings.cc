// Writes the server address and API key into the desktop's secure store the
// way the console reads them (AppConfig over LibsecretStore). Both values
// come on standard input, one a line, so the key never shows in a process
// list. --clear-session also forgets the remembered user, so that the console
// opens at the login screen.
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "core/app_config.h"
#include "core/async.h"
#include "platform/secret_store.h"

using namespace quolt;

namespace {

Task<void> store(AppConfig& config, std::string url, std::string key, bool clearSession) {
  co_await config.save(std::move(url), std::move(key));
  if (clearSession) co_await config.clearSession();
}

// Reads the values back as the console will at start-up.
Task<bool> check(AppConfig& config, std::string url) {
  co_await config.load();
  co_return config.isConfigured() && config.baseUrl == url;
}

}  // namespace

int main(int argc, char** argv) {
  bool clearSession = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--clear-session") == 0) {
      clearSession = true;
    } else {
      std::cerr << "usage: printf '%s\\n%s\\n' URL KEY | " << argv[0] << " [--clear-session]\n";
      return 2;
    }
  }
  std::string url, key;
  if (!std::getline(std::cin, url) || !std::getline(std::cin, key) || url.empty() || key.empty()) {
    std::cerr << "quolt_store_settings: expected the server address and the API key on standard input\n";
    return 2;
  }
  try {
    AppConfig config(std::make_shared<LibsecretStore>());
    Task<void> saved = store(config, url, key, clearSession);
    runTask(saved, std::chrono::seconds(30));
    AppConfig reread(std::make_shared<LibsecretStore>());
    Task<bool> ok = check(reread, config.baseUrl.value_or(""));
    if (!runTask(ok, std::chrono::seconds(30))) {
      std::cerr << "quolt_store_settings: the settings did not read back (is the keyring unlocked?)\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "quolt_store_settings: " << e.what() << "\n";
    return 1;
  }
  std::cout << "stored the server address " << url << " and its API key in the secure store\n";
  return 0;
}
