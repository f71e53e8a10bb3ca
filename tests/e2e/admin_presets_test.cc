// The real launcher with an administrator's presets file and an empty store:
// the presets land in the user's store at the first start.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>

#include "core/app_config.h"
#include "platform/secret_store.h"

using namespace quolt;
using namespace std::chrono_literals;

namespace {

// Starts the built launcher as a child process pointed at a temporary presets file, then reads the
// keyring until the preset values show up. The keyring entries are what the test and the child
// share, so they are cleared before the launch and again after the child has ended. Store
// operations are tasks, which the helpers run to completion.
std::optional<std::string> stored(LibsecretStore& store, const char* key) {
  auto t = store.read(key);
  return runTask(t);
}

void clearSettings(LibsecretStore& store) {
  for (const char* key : {AppConfig::kBaseUrl, AppConfig::kApiKey, AppConfig::kThemeColor}) {
    auto t = store.remove(key);
    runTask(t);
  }
}

}  // namespace

TEST(AdminPresets, TheLauncherStoresThemAtTheFirstStart) {
  LibsecretStore store;  // the product's own entries, in the test session's keyring
  // Values left by an earlier run would otherwise satisfy the checks without the launcher storing
  // anything.
  clearSettings(store);
  gchar* dir = g_dir_make_tmp("quolt-presets-e2e-XXXXXX", nullptr);
  std::string file = std::string(dir) + "/defaults.conf";
  const char* text =
      "[server]\nurl=https://pabx.example.com.br\napi-key=room-key\n[appearance]\ntheme-color=Verde\n";
  ASSERT_TRUE(g_file_set_contents(file.c_str(), text, -1, nullptr));
  g_chmod(file.c_str(), 0644);

  GSubprocessLauncher* l = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE);
  // Set for the child only; the test's own environment stays as it is.
  g_subprocess_launcher_setenv(l, "QUOLT_DEFAULTS_FILE", file.c_str(), TRUE);
  std::string exe = std::string(QUOLT_BUILD_DIR) + "/quolt_pabx_desktop";
  GSubprocess* p = g_subprocess_launcher_spawn(l, nullptr, exe.c_str(), nullptr);
  g_object_unref(l);
  ASSERT_NE(p, nullptr);

  EXPECT_TRUE(runUntil([&] { return stored(store, AppConfig::kApiKey) == "room-key"; }, 15s))
      << "the presets never reached the store";
  EXPECT_EQ(stored(store, AppConfig::kBaseUrl), "https://pabx.example.com.br");
  EXPECT_EQ(stored(store, AppConfig::kThemeColor), "Verde");

  g_subprocess_send_signal(p, SIGTERM);
  // Waits for the exit, since a child still running could write to the store after it is cleared.
  g_subprocess_wait(p, nullptr, nullptr);
  g_object_unref(p);
  clearSettings(store);
  g_remove(file.c_str());
  g_rmdir(dir);
  g_free(dir);
}
