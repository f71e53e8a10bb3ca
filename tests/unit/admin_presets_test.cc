// The administrator's presets file against a real AppConfig: taken at the
// first start, never over what the user saved, refused when others could
// have written it.
#include "core/admin_presets.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/app_config.h"
#include "core/eccp_client.h"
#include "platform/secret_store.h"

using namespace quolt;

namespace {

const char* kFull =
    "# preset by IT\n"
    "[server]\nurl=https://pabx.example.com.br/\napi-key= k-123 \n"
    "[eccp]\naccount=roomconsole\npassword=roompw\n"
    "[appearance]\ntheme-color=Azul\n";

struct PresetsTest : ::testing::Test {
  std::string dir;
  std::string folder;
  std::string file;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();

  void SetUp() override {
    gchar* d = g_dir_make_tmp("quolt-presets-XXXXXX", nullptr);
    dir = d;
    g_free(d);
    folder = dir + "/etc";
    g_mkdir(folder.c_str(), 0755);
    file = folder + "/defaults.conf";
    g_setenv("QUOLT_DEFAULTS_FILE", file.c_str(), TRUE);
    // The user's own ECCP file and variables stay out of the way.
    g_setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), TRUE);
    g_unsetenv("QUOLT_ECCP_USER");
    g_unsetenv("QUOLT_ECCP_PASSWORD");
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    g_spawn_command_line_sync(cmd.c_str(), nullptr, nullptr, nullptr, nullptr);
    g_unsetenv("QUOLT_DEFAULTS_FILE");
  }
  void writePresets(const std::string& text, int mode = 0644) {
    ASSERT_TRUE(g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr));
    g_chmod(file.c_str(), mode);
  }
  // One start of the console: load the store, then the presets.
  std::pair<AppConfig, bool> start() {
    AppConfig c(store);
    auto load = c.load();
    runTask(load);
    auto apply = applyAdminPresets(c);
    bool wrote = runTask(apply);
    return {std::move(c), wrote};
  }
  EccpSettings eccp() {
    auto t = EccpSettings::load();
    return runTask(t);
  }
};

TEST_F(PresetsTest, TakenAtTheFirstStartThenNeverOverWhatTheUserSaved) {
  writePresets(kFull);
  auto [first, wrote] = start();
  EXPECT_TRUE(wrote);
  // Stored as the configuration screen stores typed values: trimmed.
  EXPECT_EQ(store->values[AppConfig::kBaseUrl], "https://pabx.example.com.br/");
  EXPECT_EQ(store->values[AppConfig::kApiKey], "k-123");
  EXPECT_EQ(store->values[AppConfig::kThemeColor], "Azul");
  EXPECT_TRUE(first.isConfigured());
  EXPECT_EQ(first.apiBase(), "https://pabx.example.com.br/quolt-api");
  EXPECT_EQ(eccp().accountName, "roomconsole");
  EXPECT_EQ(eccp().password, "roompw");

  // The user saves their own; the administrator changes the file later.
  auto save = first.save("https://mine.example.com", "mykey");
  runTask(save);
  writePresets("[server]\nurl=https://other.example.com\napi-key=other\n[appearance]\ntheme-color=Verde\n");
  auto [second, wroteAgain] = start();
  EXPECT_FALSE(wroteAgain);
  EXPECT_EQ(second.baseUrl, "https://mine.example.com");
  EXPECT_EQ(second.apiKey, "mykey");
  EXPECT_EQ(second.themeColorName, "Azul");

  // The user's own ECCP file wins over the presets.
  std::string conf = EccpSettings::configPath();
  gchar* confDir = g_path_get_dirname(conf.c_str());
  g_mkdir_with_parents(confDir, 0700);
  g_free(confDir);
  ASSERT_TRUE(g_file_set_contents(conf.c_str(), "[eccp]\naccount=myaccount\n", -1, nullptr));
  writePresets(kFull);
  EXPECT_EQ(eccp().accountName, "myaccount");
  EXPECT_EQ(eccp().password, "roompw");
}

TEST_F(PresetsTest, AnAddressWithoutKeyLeavesTheKeyToType) {
  writePresets("[server]\nurl=https://pabx.example.com.br\n[appearance]\ntheme-color=Nenhuma\n");
  auto [c, wrote] = start();
  EXPECT_TRUE(wrote);
  EXPECT_EQ(c.baseUrl, "https://pabx.example.com.br");
  EXPECT_FALSE(c.isConfigured());
  // An unknown colour is left out, the rest is taken.
  EXPECT_EQ(store->values.count(AppConfig::kThemeColor), 0u);
  EXPECT_NE(readAdminPresets(file).problem.find("theme-color \"Nenhuma\""), std::string::npos);
}

TEST_F(PresetsTest, RefusedWhenOthersCouldHaveWrittenIt) {
  struct Case {
    const char* name;
    int fileMode;
    int folderMode;
    uid_t owner;  // 0: keep the test's own
    const char* says;
  };
  const std::vector<Case> cases = {
      {"world-writable file", 0666, 0755, 0, "the file can be written by others (mode 0666"},
      {"group-writable file", 0664, 0755, 0, "the file can be written by others (mode 0664"},
      {"world-writable folder", 0644, 0777, 0, "can be written by others (mode 0777"},
      {"another user's file", 0644, 0755, 65534, "the file belongs to uid 65534"},
      {"not a key file", 0644, 0755, 0, "ignored:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != 0 && getuid() != 0) continue;  // only root can give a file away
    store->values.clear();
    writePresets(std::string(c.name) == "not a key file" ? "url=https://x\n" : kFull, c.fileMode);
    g_chmod(folder.c_str(), c.folderMode);
    if (c.owner) {
      ASSERT_EQ(chown(file.c_str(), c.owner, c.owner), 0);
    }
    AdminPresetsRead read = readAdminPresets(file);
    EXPECT_FALSE(read.presets);
    EXPECT_NE(read.problem.find(c.says), std::string::npos) << read.problem;
    EXPECT_EQ(read.problem.rfind(file + " ignored: ", 0), 0u) << "the message names the file";
    auto [config, wrote] = start();
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(store->values.empty());
    EXPECT_EQ(eccp().accountName, EccpSettings::defaults().accountName);
    g_chmod(folder.c_str(), 0755);
    g_remove(file.c_str());
  }
  // A sticky shared folder (like /tmp) is fine when the file itself is safe;
  // a missing file is no problem at all.
  g_chmod(folder.c_str(), 01777);
  writePresets(kFull);
  EXPECT_TRUE(readAdminPresets(file).presets);
  EXPECT_EQ(readAdminPresets(file).problem, "");
  g_remove(file.c_str());
  AdminPresetsRead none = readAdminPresets(file);
  EXPECT_FALSE(none.presets);
  EXPECT_EQ(none.problem, "");
}

}  // namespace
