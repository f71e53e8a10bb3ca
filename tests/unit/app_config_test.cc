// AppConfig against the real Secret Service of the test session (each test
// gets its own schema so parallel runs never share values).
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cmath>

#include "core/app_config.h"
#include "core/theme.h"
#include "platform/secret_store.h"

using namespace quolt;

namespace {

// The process id keeps test processes apart and the counter keeps tests within one process apart:
// process 4242 gets names ending in ".4242.1", then ".4242.2".
std::shared_ptr<LibsecretStore> freshStore() {
  static int n = 0;
  auto name = "test.quolt.AppConfig." + std::to_string(getpid()) + "." + std::to_string(++n);
  return std::make_shared<LibsecretStore>(name);
}

// Takes the task by value so that a temporary such as store->write(...) can be passed straight in;
// the parameter keeps it alive until runTask has its result.
template <typename T>
T run(Task<T> t) {
  return runTask(t);
}

// The order of the members matters: store is initialised first because config is built from it.
// Both then work on the same stored values, so a test can write raw text with put and read it
// through config, or the reverse.
struct Fixture : ::testing::Test {
  std::shared_ptr<LibsecretStore> store = freshStore();
  AppConfig config{store};

  void put(const char* key, const std::string& v) { run(store->write(key, v)); }
  std::optional<std::string> get(const char* key) { return run(store->read(key)); }
  // A second AppConfig on the same store, as after a restart: what it holds comes from load, not
  // from fields that an earlier save left in config.
  AppConfig reloaded() {
    AppConfig c(store);
    run(c.load());
    return c;
  }
};

}  // namespace

TEST_F(Fixture, StoredDashScaleIsAcceptedOnlyInsideItsRange) {
  // 0.79 and 2.51 lie just outside the range and fall back to 1.0, not to the nearest bound; the
  // bounds 0.8 and 2.5 themselves are accepted, and so are spaces around the number.
  const std::vector<std::pair<std::string, double>> cases = {
      {"0.79", 1.0}, {"2.51", 1.0}, {"abc", 1.0}, {"NaN", 1.0}, {"", 1.0},
      {"0.8", 0.8},  {"2.5", 2.5},  {" 1.5 ", 1.5},
  };
  for (auto& [text, expected] : cases) {
    put(AppConfig::kDashScale, text);
    EXPECT_DOUBLE_EQ(reloaded().dashScale, expected) << "stored '" << text << "'";
  }
}

TEST_F(Fixture, SaveDashScaleClampsAndWritesShortestTextWithPoint) {
  // Unlike loading, saving pulls a value to the nearest bound: 3 becomes 2.5. A whole number keeps
  // its decimal part ("1.0"), and 4/3 needs all 17 digits to read back as the same double.
  const std::vector<std::tuple<double, std::string, double>> cases = {
      {3, "2.5", 2.5}, {0.5, "0.8", 0.8}, {1, "1.0", 1.0}, {1.25, "1.25", 1.25}, {1.0 + 1.0 / 3, "1.3333333333333333", 1.0 + 1.0 / 3}};
  for (auto& [in, text, field] : cases) {
    run(config.saveDashScale(in));
    EXPECT_DOUBLE_EQ(config.dashScale, field);
    EXPECT_EQ(get(AppConfig::kDashScale), text) << "saving " << in;
  }
}

TEST_F(Fixture, ConfiguredOnlyWithNonEmptyUrlAndKey) {
  EXPECT_FALSE(reloaded().isConfigured());
  // Each save replaces both values, so the three saves below try a blank address, a blank key and
  // then both filled in.
  run(config.save("   ", "key"));
  EXPECT_EQ(get(AppConfig::kBaseUrl), "") << "spaces are saved as an empty text";
  EXPECT_FALSE(reloaded().isConfigured());
  run(config.save(" https://pbx.example ", "  "));
  EXPECT_FALSE(reloaded().isConfigured());
  run(config.save(" https://pbx.example ", " k1 "));
  auto c = reloaded();
  EXPECT_TRUE(c.isConfigured());
  EXPECT_EQ(c.baseUrl, "https://pbx.example");
  EXPECT_EQ(c.apiKey, "k1");
}

// Spaces are trimmed, then one trailing slash is dropped, then the suffix is added unless it is
// already there. The address ending in "//" loses one slash and keeps the other, which gives
// "//quolt-api".
TEST(AppConfigApiBase, OneApiRootWhateverTheAddressLooksLike) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"https://pbx.example", "https://pbx.example/quolt-api"},
      {"https://pbx.example/", "https://pbx.example/quolt-api"},
      {"https://pbx.example/quolt-api", "https://pbx.example/quolt-api"},
      {"https://pbx.example/quolt-api/", "https://pbx.example/quolt-api"},
      {"  https://pbx.example//  ", "https://pbx.example//quolt-api"},
      {std::nullopt, "/quolt-api"},
      {"", "/quolt-api"},
  };
  AppConfig c(std::make_shared<MemoryStore>());
  for (auto& [base, expected] : cases) {
    c.baseUrl = base;
    EXPECT_EQ(c.apiBase(), expected) << base.value_or("<none>");
  }
}

TEST_F(Fixture, SessionRoundTripsAndClearingKeepsEverythingElse) {
  AuthResult a;
  a.username = "maria";
  a.ramal = "2001";
  a.groups = {"agentes", "vendas"};
  a.agentNumber = "1001";
  a.agentExists = true;
  a.agentActive = true;
  a.agentName = "Maria Souza";
  run(config.save("https://pbx.example", "k"));
  run(config.saveThemeColor("Verde"));
  run(config.saveDashScale(1.5));
  run(config.saveSession(a));
  EXPECT_EQ(run(config.loadSession()), a);
  // Pins the stored text itself, including the order of the fields: description and reason were
  // not set and are written as null rather than left out.
  EXPECT_EQ(get(AppConfig::kAgentSession),
            R"({"username":"maria","description":null,"ramal":"2001","groups":["agentes","vendas"],)"
            R"("agent_number":"1001","agent_exists":true,"agent_active":true,"agent_name":"Maria Souza","reason":null})");

  run(config.clearSession());
  EXPECT_EQ(run(config.loadSession()), std::nullopt);
  // Read through a new AppConfig, so the values checked are those still in the store after the
  // session was cleared.
  auto c = reloaded();
  EXPECT_EQ(c.baseUrl, "https://pbx.example");
  EXPECT_EQ(c.apiKey, "k");
  EXPECT_EQ(c.themeColorName, "Verde");
  EXPECT_DOUBLE_EQ(c.dashScale, 1.5);
}

TEST_F(Fixture, SessionThatDoesNotDecodeIsNoneAndStaysStored) {
  // Broken JSON, an array, an object whose groups is a string, and a bare string: one field of the
  // wrong shape is enough to reject the whole session.
  const std::vector<std::string> bad = {"{not json", "[1,2]", R"({"username":"x","groups":"admins"})", "\"text\""};
  for (auto& text : bad) {
    put(AppConfig::kAgentSession, text);
    EXPECT_EQ(run(config.loadSession()), std::nullopt) << text;
    EXPECT_EQ(get(AppConfig::kAgentSession), text);
  }
  // Scalars are treated more leniently than groups: the number 1001 becomes the text "1001", and a
  // missing groups gives an empty list.
  put(AppConfig::kAgentSession, R"({"username":1001,"agent_exists":"true","ramal":null})");
  auto s = run(config.loadSession());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->username, "1001");
  EXPECT_FALSE(s->agentExists) << "only the JSON boolean true counts";
  EXPECT_EQ(s->ramal, std::nullopt);
  EXPECT_TRUE(s->groups.empty());
}

TEST_F(Fixture, FormDefaultsKeepIntegerKeysOnly) {
  // The key " 7 " is trimmed and its number 5 becomes the text "5"; "abc" and "3.5" are not
  // integers, so those entries are dropped while the others stay.
  put(AppConfig::kFormDefaults, R"({"12":"Venda"," 7 ":5,"abc":"x","3.5":"y"})");
  auto d = run(config.loadFormDefaults());
  EXPECT_EQ(d, (std::map<long long, std::string>{{12, "Venda"}, {7, "5"}}));
  for (auto bad : {"[]", "oops", ""}) {
    put(AppConfig::kFormDefaults, bad);
    EXPECT_TRUE(run(config.loadFormDefaults()).empty()) << bad;
  }
  run(config.saveFormDefaults({{4, "a"}, {10, "b c"}}));
  EXPECT_EQ(run(config.loadFormDefaults()), (std::map<long long, std::string>{{4, "a"}, {10, "b c"}}));
}

TEST_F(Fixture, WhatsappCacheIsAnObjectOrNone) {
  EXPECT_EQ(run(config.loadWaCache()), std::nullopt);
  Json cache = {{"inboxes", Json::array({{{"id", 1}, {"name", "Vendas"}, {"channel", "whatsapp"}}})},
                {"canned", Json::array()},
                {"macros", Json::array()}};
  run(config.saveWaCache(cache));
  EXPECT_EQ(run(config.loadWaCache()), cache);
  // Valid JSON is not enough: an array replaces the cached object here and must load as none.
  put(AppConfig::kWaCache, "[1]");
  EXPECT_EQ(run(config.loadWaCache()), std::nullopt);
}

// The start-up warm-up reads the first values on a thread; each answers the
// first read of its key. Removing an item behind the store's back shows
// which reads the warm-up answered.
TEST_F(Fixture, WarmUpAnswersEachKeysFirstReadAndYieldsToLaterChanges) {
  const std::string schemaName = "test.quolt.Warm." + std::to_string(getpid());
  auto warmStore = std::make_shared<LibsecretStore>(schemaName);
  run(warmStore->write("url", "https://pabx.example/quolt-api"));
  run(warmStore->write("colour", "Azul \xc3\xa9"));
  run(warmStore->write("rewritten", "old"));
  run(warmStore->remove("absent"));

  prewarmSecretService({"url", "colour", "rewritten", "absent"}, schemaName);
  // Has the same name and "key" attribute as the store's items, so libsecret can find them without
  // going through warmStore. It points into schemaName, which must outlive it.
  SecretSchema schema{};
  schema.name = schemaName.c_str();
  schema.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  // Runs the loop until the warm-up is done, so the items below go after it.
  EXPECT_EQ(run(warmStore->read("absent")), std::nullopt);
  // The clear returns true only if it removed something, so this also proves that the item was
  // there until now.
  for (const char* key : {"url", "colour"})
    ASSERT_TRUE(secret_password_clear_sync(&schema, nullptr, nullptr, "key", key, nullptr));
  // Written after the warm-up has read "old", so the read below fails the test if the warmed value
  // outlives a later write.
  run(warmStore->write("rewritten", "new"));

  EXPECT_EQ(run(warmStore->read("url")), "https://pabx.example/quolt-api");
  EXPECT_EQ(run(warmStore->read("colour")), "Azul \xc3\xa9");
  EXPECT_EQ(run(warmStore->read("rewritten")), "new");
  // Once only: the next read asks the store, where the item is gone.
  EXPECT_EQ(run(warmStore->read("url")), std::nullopt);
  // Removes the last item this test left in the session's secret service.
  run(warmStore->remove("rewritten"));
}

TEST(AppConfigNoStore, ReadsCountAsAbsentAndWritesFail) {
  // libsecret keeps its service connection for the process: run in a fresh
  // child whose bus address nobody serves.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 needs both the absent reads and the failed write.
  EXPECT_EXIT(
      {
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quolt-no-bus", TRUE);
        AppConfig c(std::make_shared<LibsecretStore>("test.quolt.nobus", std::chrono::seconds(5)));
        run(c.load());
        bool readsAbsent = !c.isConfigured() && c.dashScale == 1.0;
        bool writeFailed = false;
        try {
          // If this returns without throwing, writeFailed stays false and the child exits with 1.
          run(c.save("https://x", "k"));
        } catch (const StoreError& e) {
          writeFailed = std::string(e.what()).find("armazenamento seguro") != std::string::npos;
        }
        std::_Exit(readsAbsent && writeFailed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Theme, ColorForKeyAndTheObservableColour) {
  EXPECT_EQ(colorForKey("Verde").hex(), "#19B552");
  EXPECT_EQ(colorForKey("Grafite").hex(), "#334155");
  EXPECT_EQ(colorForKey("nope"), kDefaultThemeColor);
  EXPECT_EQ(colorForKey(std::nullopt).hex(), "#6C5CE7");
  ASSERT_EQ(themeColors().size(), 7u);
  EXPECT_EQ(themeColors().front().first, "Roxo QUOLT");

  std::vector<std::string> seen;
  // The callback holds a reference to seen, so it must be unsubscribed before the test returns.
  int id = appThemeColor().subscribe([&](Color c) { seen.push_back(c.hex()); });
  appThemeColor().set(colorForKey("Azul"));
  appThemeColor().set(colorForKey("Azul"));  // same value: no news
  appThemeColor().unsubscribe(id);
  // The colour is shared by the whole process, so the default is put back for later tests. With
  // the subscription gone, this change must not reach seen, which keeps its single entry.
  appThemeColor().set(kDefaultThemeColor);
  EXPECT_EQ(seen, std::vector<std::string>{"#2563EB"});
}
