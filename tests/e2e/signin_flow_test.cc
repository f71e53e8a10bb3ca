// The sign-in screens driven as a user would (widgets found by name, clicks
// and keys through the X server) against the simulator process.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/sim_fixture.h"
#include "screens/signin/config_screen.h"
#include "screens/signin/connect_screen.h"
#include "screens/home/home_screen.h"
#include "screens/signin/login_screen.h"
#include "screens/signin/splash_screen.h"
#include "support/gui.h"
#include "ui/page_stack.h"
#include "ui/theme_css.h"

namespace quolt {
namespace {

using namespace std::chrono_literals;
using test::find;
using test::SimProcess;

// Keys that are removed from a keyring store before and after a test. A setting the screens start
// to store has to be added here too, or its entry stays behind in the user's keyring.
const std::vector<std::string> kKeys = {
    AppConfig::kBaseUrl,      AppConfig::kApiKey,       AppConfig::kThemeColor, AppConfig::kDashScale,
    AppConfig::kAgentSession, AppConfig::kFormDefaults, AppConfig::kWaCache};

// A keyring store of its own, emptied before and after.
std::shared_ptr<LibsecretStore> freshKeyring() {
  // The process id keeps parallel runs apart and the counter keeps the tests of one run apart: in
  // process 4242 the first store is "test.quolt.Signin.4242.1", the second ends in ".2".
  static int n = 0;
  auto store = std::make_shared<LibsecretStore>("test.quolt.Signin." + std::to_string(getpid()) + "." +
                                                std::to_string(++n));
  // Process ids are reused, so an entry left under the same name by an aborted run could otherwise
  // make a fresh install look configured.
  for (auto& k : kKeys) test::await(store->remove(k));
  return store;
}

// Reads the store directly instead of through AppConfig, so a check sees what was persisted and
// not what a config object holds in memory. An absent key gives nullopt.
std::optional<std::string> stored(SecureStore& store, const std::string& key) {
  return test::await(store.read(key));
}

// Gives each test a window with an empty page stack and short sign-in timings. A test fills a
// store, calls start() and then drives whichever page is on top through the name-based helpers.
// These look widgets up again on each call, because a page change destroys the old ones.
class Signin : public ::testing::Test {
 protected:
  // GTK has to be initialised before any style provider or widget is created, and the timings are
  // shortened before a test can open a screen that uses them.
  void SetUp() override {
    test::initGtk();
    installTheme();
    // Screenshots show the end state, not a colour half-way through its fade.
    static auto still = [] {
      // Runs once per process, because it initialises a static: SetUp runs before each test, and
      // adding a provider every time would pile them up on the screen. The USER priority lets this
      // rule win over application styles.
      auto css = Gtk::CssProvider::create();
      css->load_from_data("* { transition: none; }");
      Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                                 GTK_STYLE_PROVIDER_PRIORITY_USER);
      return css;
    }();
    (void)still;
    // The theme colour is shared by the whole process, and one test changes it to green.
    appThemeColor().set(kDefaultThemeColor);
    SplashScreen::delay = 30ms;
    ConnectScreen::timings = {100ms, 10s};
    stack = Gtk::make_managed<PageStack>();
    window = std::make_unique<test::TestWindow>(*stack);
  }
  // The window goes first, then the loop is drained, so that callbacks still queued run while the
  // configs exist; those are destroyed with the fixture, after TearDown. The delay, timings and
  // colour are process-wide and are put back for whatever test runs next.
  void TearDown() override {
    window.reset();
    test::drainLoop();
    SplashScreen::delay = 1600ms;
    ConnectScreen::timings = {};
    appThemeColor().set(kDefaultThemeColor);
  }

  // What the shell does at start: load the settings, the remembered session
  // when configured, and show the splash.
  AppConfig& start(std::shared_ptr<SecureStore> store) {
    // Each start adds a config and keeps the earlier ones, since a test may start twice and pages
    // of the first start may still refer to their config. The vector holds pointers, so its growth
    // does not move a config and the returned reference stays valid.
    configs.push_back(std::make_unique<AppConfig>(std::move(store)));
    AppConfig& config = *configs.back();
    test::await(config.load());
    std::optional<AuthResult> session;
    // A stored session is ignored while the URL or the key is missing, so an unconfigured start
    // has no user to hand to the splash.
    if (config.isConfigured()) session = test::await(config.loadSession());
    stack->replace(std::make_unique<SplashScreen>(config, std::move(session)));
    return config;
  }

  // Pages are told apart by widget name, such as "login" or "connect"; an empty stack gives "".
  // The console is recognised by its type instead, with a dynamic_cast to HomeScreen.
  std::string topName() const { return stack->top() ? stack->top()->get_name() : ""; }
  // Returns false when the limit passes, so callers wrap it in ASSERT_TRUE before they touch
  // widgets of the new page.
  bool waitTop(const std::string& name, std::chrono::milliseconds limit = 10s) {
    return test::waitFor([&] { return topName() == name; }, limit);
  }
  Gtk::Widget& widget(const std::string& name) {
    Gtk::Widget* w = test::findByName(*stack, name);
    // The exception makes GoogleTest fail the test with the missing name, where a null pointer
    // would crash the whole run. Use findByName directly when absence is a valid outcome.
    if (!w) throw std::runtime_error("no widget on screen named " + name);
    return *w;
  }
  std::string text(const std::string& name) {
    auto* l = find<Gtk::Label>(*stack, name);
    // "<hidden>" keeps a label that is not there apart from one that is there but empty, and lets
    // the waits poll for a label that has yet to appear.
    return l ? l->get_text() : "<hidden>";
  }
  std::string fieldText(const std::string& name) {
    // The cast is to a reference, so a widget that is not an entry throws std::bad_cast and fails
    // the test.
    return dynamic_cast<Gtk::Entry&>(widget(name)).get_text();
  }
  // Replaces the field's text by typing, as a user would.
  void typeInto(const std::string& name, const std::string& value) {
    Gtk::Widget& w = widget(name);
    // Keys go to the window and from there to the focused widget, so without the focus Ctrl+A and
    // BackSpace would act on another field. BackSpace is a step of its own so that an empty value
    // also clears the field.
    w.grab_focus();
    key(GDK_KEY_a, GDK_CONTROL_MASK);
    key(GDK_KEY_BackSpace);
    test::type(w, value);
  }
  void click(const std::string& name) { test::click(widget(name)); }
  void key(guint keyval, GdkModifierType modifiers = GdkModifierType(0)) {
    test::pressKey(**window, keyval, modifiers);
  }
  void shot(const std::string& name) { test::screenshot(**window, "signin_" + name); }
  // Compares the whole text. Messages that end in a variable part are checked by their prefix with
  // waitFor instead.
  bool waitText(const std::string& name, const std::string& want, std::chrono::milliseconds limit = 10s) {
    return test::waitFor([&] { return text(name) == want; }, limit);
  }
  // The requests the simulator received, as "METHOD path" lines.
  std::vector<std::string> requests(SimProcess& sim) {
    // Covers everything since the log was last cleared. Tests send DELETE /sim/log just before an
    // action, so that a count belongs to that action alone.
    std::vector<std::string> out;
    for (auto& r : log(sim))
      out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }
  // Whole log entries, for checks that need more than method and path, such as the body that was
  // sent.
  static Json log(SimProcess& sim) { return sim.control("GET", "/sim/log?since=0").body["data"]["requests"]; }
  static Json agentState(SimProcess& sim, const std::string& agent) {
    Json state = sim.state();
    for (auto& a : state["agents"])
      if (a["agent"] == agent) return a["status"];
    // An unknown agent gives a JSON null. Indexing that with a key gives null again, so a
    // comparison with the expected status fails instead of throwing.
    return nullptr;
  }
  // Matches whole lines: "POST /quolt-api/agentlogin" does not count a request to
  // "/quolt-api/agentlogin/1001".
  static long count(const std::vector<std::string>& v, const std::string& s) {
    return std::count(v.begin(), v.end(), s);
  }

  // Declared before the window on purpose: members are destroyed in reverse order, so the configs
  // outlive the pages that use them even when TearDown did not reset the window.
  std::vector<std::unique_ptr<AppConfig>> configs;
  PageStack* stack = nullptr;
  std::unique_ptr<test::TestWindow> window;
};

// Signs in from a configured store up to the connect screen.
#define SIGN_IN(user, password)                             \
  do {                                                      \
    ASSERT_TRUE(waitTop("login"));                          \
    typeInto("login.user", user);                           \
    typeInto("login.password", password);                   \
    click("login.submit");                                  \
    ASSERT_TRUE(waitTop("connect")) << text("login.error"); \
  } while (0)

// Fills the values directly, without the configuration screen or a keyring, so start() finds a
// configured system with nobody remembered and the splash leads to the login.
std::shared_ptr<MemoryStore> configuredStore(const SimProcess& sim) {
  auto store = std::make_shared<MemoryStore>();
  store->values[AppConfig::kBaseUrl] = sim.baseUrl;
  store->values[AppConfig::kApiKey] = SimProcess::kKey;
  return store;
}

// Walks the first run on one page and one store: each failing check must leave the page open with
// its message and the typed values already stored, and the last, correct attempt moves on to the
// login.
TEST_F(Signin, FreshInstallConfiguresWithChecksThatSaveFirst) {
  SimProcess sim({}, "127.0.0.61");
  auto store = freshKeyring();
  start(store);
  ASSERT_TRUE(test::waitFor([&] { return test::findByName(*stack, "splash.progress") != nullptr; }));
  auto texts = test::visibleTexts(*stack);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "QUOLT CALLCENTER"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Console do Agente"), texts.end());
  shot("splash");

  // First run: its own title, no way back, "https://" ready to complete.
  ASSERT_TRUE(waitTop("config"));
  EXPECT_EQ(text("config.title"), "Configuracao");
  EXPECT_EQ(test::findByName(*stack, "back"), nullptr);
  EXPECT_EQ(fieldText("config.url"), "https://");
  EXPECT_EQ(fieldText("config.key"), "");
  EXPECT_FALSE(dynamic_cast<Gtk::Entry&>(widget("config.key")).get_visibility());
  EXPECT_EQ(text("config.version"), "QUOLT CALLCENTER  v0.1.0 (build 57)");
  EXPECT_NE(test::findButton(*stack, "Validar e continuar"), nullptr);
  EXPECT_NE(test::findButton(*stack, "Atualizar"), nullptr);
  shot("config_first_run");
  key(GDK_KEY_Escape);
  stack->maybePop();  // what the shell's Esc does
  // Neither the key nor the pop may close this page, as there is none underneath to return to.
  EXPECT_EQ(topName(), "config");

  // `error` is the start of the expected message, and a null `fault` means the simulator answers
  // normally.
  struct Case {
    std::string what, url, key, error;
    Json fault;
  };
  const std::string port = sim.baseUrl.substr(sim.baseUrl.rfind(':'));
  std::vector<Case> cases = {
      {"health not 200",
       sim.baseUrl,
       SimProcess::kKey,
       "Nao consegui alcancar o sistema nessa URL.",
       {{"path", "/quolt-api/health"}, {"status", 503}, {"delay_ms", 400}, {"times", 1}}},
      {"key refused", sim.baseUrl + "/", "wrong-key", "Chave de API invalida para este sistema.", nullptr},
      {"nobody listens", "http://127.0.0.1:1", SimProcess::kKey, "Falha ao validar: ", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.fault.is_null()) {
      // The fault counts for one request, so the health check of this case uses it up and the
      // later cases get normal answers. Its 400 ms delay leaves time to look at the busy button
      // before the error shows.
      ASSERT_EQ(sim.control("POST", "/sim/fault", c.fault).status, 200);
    }
    // The added blanks must not reach the store, while a trailing slash, as in the second case,
    // has to be kept.
    typeInto("config.url", "  " + c.url + "  ");
    typeInto("config.key", c.key);
    click("config.save");
    if (!c.fault.is_null()) {  // a slow answer shows the busy button
      auto& save = dynamic_cast<ActionButton&>(widget("config.save"));
      EXPECT_TRUE(save.busy());
      EXPECT_FALSE(widget("config.update").get_sensitive());
    }
    // rfind with position 0 is a prefix test; what follows "Falha ao validar: " depends on the
    // network error. The three prefixes differ, so a message left from the case before cannot end
    // this wait early.
    ASSERT_TRUE(test::waitFor([&] { return text("config.error").rfind(c.error, 0) == 0; }))
        << text("config.error");
    EXPECT_FALSE(dynamic_cast<ActionButton&>(widget("config.save")).busy());
    EXPECT_EQ(topName(), "config");
    // Saved before the checks, trimmed: a later start counts as configured.
    EXPECT_EQ(stored(*store, AppConfig::kBaseUrl), c.url);
    EXPECT_EQ(stored(*store, AppConfig::kApiKey), c.key);
  }
  shot("config_error");

  // Blank after the slash: "/ " must be stored as "/", which shows that blanks are trimmed and the
  // slash is not.
  typeInto("config.url", sim.baseUrl + "/ ");
  typeInto("config.key", SimProcess::kKey);
  click("config.save");
  ASSERT_TRUE(waitTop("login")) << text("config.error");
  EXPECT_EQ(stack->depth(), 1u);  // replaced, not pushed
  EXPECT_EQ(stored(*store, AppConfig::kBaseUrl), sim.baseUrl + "/");
  EXPECT_EQ(stored(*store, AppConfig::kApiKey), std::string(SimProcess::kKey));
  for (auto& k : kKeys) test::await(store->remove(k));
}

// Tries the refusals one after another on the same login page, then a good login with a slow
// answer, which must be sent once and leave its user remembered.
TEST_F(Signin, LoginChecksExtensionAndAgentAndRemembersOnlyAGoodUser) {
  SimProcess sim({}, "127.0.0.62");
  auto store = configuredStore(sim);
  AppConfig& config = start(store);
  ASSERT_TRUE(waitTop("login"));
  EXPECT_NE(test::findButton(*stack, "Configuracao"), nullptr);  // the gear, by its tooltip

  struct Case {
    std::string user, password, error;
    bool refused = false;  // no server to answer
  };
  std::vector<Case> cases = {
      {"pedro", "pedro123", "Seu usuario nao tem ramal associado no perfil (Perfil PBX)."},
      {"carla", "carla123",
       "O agente 1003 (Carla Dias) está desativado no callcenter. Procure o supervisor."},
      {"ana", "ana123", "Nao ha agente ativo para o ramal 1004 (esperado 1004)."},
      // The server's own message; the password keeps its space.
      {"maria", " maria123", "Usuario ou senha invalidos."},
      {"maria", "maria123", "Falha no login: ", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.password);
    // Changes the config the open page already works with, so the next request goes to the new
    // address without reopening the page. Nothing listens on port 1, which makes the connection
    // itself fail.
    config.baseUrl = c.refused ? "http://127.0.0.1:1" : sim.baseUrl;
    typeInto("login.user", c.user);
    typeInto("login.password", c.password);
    click("login.submit");
    ASSERT_TRUE(test::waitFor([&] { return text("login.error").rfind(c.error, 0) == 0; }))
        << text("login.error");
    EXPECT_FALSE(dynamic_cast<ActionButton&>(widget("login.submit")).busy());
    EXPECT_EQ(topName(), "login");
    EXPECT_EQ(fieldText("login.user"), c.user);  // the typed texts stay
    // The first three users are turned down for their extension or agent and not for their
    // password, so a session must not be stored before those checks have passed.
    EXPECT_FALSE(store->values.count(AppConfig::kAgentSession));
  }
  // The last case left the address pointing at port 1, where the logins below would fail.
  config.baseUrl = sim.baseUrl;
  shot("login_error");

  // A slow answer: Enter again while it runs starts no second login.
  ASSERT_EQ(
      sim.control("POST", "/sim/fault", {{"path", "/quolt-api/auth/login"}, {"delay_ms", 500}, {"times", 1}})
          .status,
      200);
  // Drops the refused attempts from the log, so the count of logins further down starts at zero.
  sim.control("DELETE", "/sim/log");
  typeInto("login.user", "  maria ");
  typeInto("login.password", "maria123");
  // The password field still has the focus from typeInto, so Enter submits from there.
  key(GDK_KEY_Return);
  EXPECT_TRUE(dynamic_cast<ActionButton&>(widget("login.submit")).busy());
  EXPECT_FALSE(test::findByName(*stack, "login.error"));  // cleared at the start
  // Falls within the 500 ms in which the first login is unanswered; the count of one below shows
  // it was ignored.
  key(GDK_KEY_Return);
  ASSERT_TRUE(waitTop("connect")) << text("login.error");
  EXPECT_EQ(count(requests(sim), "POST /quolt-api/auth/login"), 1);
  auto session = test::await(config.loadSession());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->username, "maria");  // sent trimmed
  EXPECT_EQ(session->ramal, "1001");
  EXPECT_EQ(text("connect.title"), "Conectar - Maria Souza");
}

// The PIN arrives after 1200 ms and the status is polled every 100 ms, so the screen sees the
// agent offline for about a dozen polls before it turns online, well within the 10 s limit.
TEST_F(Signin, ConnectOnTheExtensionOpensTheConsoleOnceThePinIsTyped) {
  // The console's ECCP channel always uses port 20005 on the server's host.
  SimProcess sim({"--pin-delay-ms", "1200"}, "127.0.0.63", 20005);
  auto store = configuredStore(sim);
  start(store);
  SIGN_IN("maria", "maria123");
  EXPECT_EQ(text("connect.agent"), "Agente 1001");
  EXPECT_EQ(text("connect.profile"), "Ramal do perfil: 1001");
  EXPECT_EQ(text("connect.ramal_line"), "Vai logar no ramal 1001 (SIP local).");
  EXPECT_NE(test::findButton(*stack, "Entrar no ramal 1001"), nullptr);
  EXPECT_NE(test::findButton(*stack, "Trocar agente"), nullptr);
  shot("connect");

  sim.control("DELETE", "/sim/log");
  click("connect.submit");
  ASSERT_TRUE(test::waitFor([&] { return test::findByName(*stack, "connect.waiting") != nullptr; }));
  EXPECT_EQ(text("connect.waiting_text"),
            "Chamando o ramal 1001... atenda e digite sua senha (PIN) para concluir.");
  EXPECT_NE(test::findButton(*stack, "Aguardando voce atender..."), nullptr);
  EXPECT_NE(test::findButton(*stack, "Cancelar e tentar de novo"), nullptr);
  EXPECT_FALSE(widget("connect.switch").get_sensitive());
  shot("connect_waiting");

  ASSERT_TRUE(test::waitFor([&] { return dynamic_cast<HomeScreen*>(stack->top()) != nullptr; }, 10s));
  auto sent = requests(sim);
  EXPECT_EQ(count(sent, "POST /quolt-api/agentlogin"), 1);
  EXPECT_GE(count(sent, "GET /quolt-api/cclive/1001"), 2);  // offline while ringing, then online
  EXPECT_EQ(stack->depth(), 1u);
  shot("home");
}

// The blank number has to be caught on the screen itself, before any request goes out.
TEST_F(Signin, ExternalNumberIsRequiredAndNothingIsSentWithoutIt) {
  SimProcess sim({}, "127.0.0.64");
  start(configuredStore(sim));
  SIGN_IN("maria", "maria123");
  click("connect.mode.1");
  ASSERT_TRUE(test::waitFor([&] { return test::findByName(*stack, "connect.external") != nullptr; }));
  // The mode swaps the extension line for the number field, so the two are not on screen together.
  EXPECT_EQ(test::findByName(*stack, "connect.ramal_line"), nullptr);
  EXPECT_NE(test::findButton(*stack, "Entrar (externo)"), nullptr);
  auto texts = test::visibleTexts(*stack);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Numero externo (destino)"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Liga nesse numero; ao atender, o agente loga. Desligou -> cai o login."),
            texts.end());
  EXPECT_EQ(dynamic_cast<Gtk::Entry&>(widget("connect.external")).get_placeholder_text(), "ex: 11999998888");

  sim.control("DELETE", "/sim/log");
  // Blanks alone count as no number, since the field is trimmed before the check.
  typeInto("connect.external", "   ");
  click("connect.submit");
  ASSERT_TRUE(waitText("connect.error", "Informe o numero externo (destino)."));
  EXPECT_FALSE(dynamic_cast<ActionButton&>(widget("connect.submit")).busy());
  EXPECT_EQ(count(requests(sim), "POST /quolt-api/agentlogin"), 0);
  shot("connect_external");
}

TEST_F(Signin, UnansweredLoginEndsWithTheTargetInTheMessage) {
  // 600000 ms is ten minutes, far beyond the limit set below, so the attempts can end in no other
  // way than by running out of time.
  SimProcess sim({"--pin-delay-ms", "600000"}, "127.0.0.65");
  start(configuredStore(sim));
  SIGN_IN("maria", "maria123");
  // Set after the sign-in and before the first click, so both attempts give up after 700 ms.
  ConnectScreen::timings = {100ms, 700ms};
  struct Case {
    bool external;
    std::string waiting, error;
  };
  std::vector<Case> cases = {
      {false, "Chamando o ramal 1001... atenda e digite sua senha (PIN) para concluir.",
       "Login nao concluido. Atenda o ramal 1001 e digite sua senha (PIN) para entrar."},
      {true, "Ligando no numero externo... atenda e digite sua senha (PIN) para concluir.",
       "Login nao concluido. Atenda o numero externo e digite sua senha (PIN) para entrar."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.external ? "external" : "extension");
    // Both cases share one simulator, so the agent is logged out first and the second attempt does
    // not start from what the first one left.
    sim.control("POST", "/sim/agent/1001/logout", Json::object());
    if (c.external) {
      // The extension case has to come first: the page opens in that mode, and nothing here
      // switches back to it.
      click("connect.mode.1");
      typeInto("connect.external", " 11999998888 ");
    }
    // Cleared in each round, so after the loop the log holds the external attempt alone and its
    // first entry is the login request.
    sim.control("DELETE", "/sim/log");
    click("connect.submit");
    ASSERT_TRUE(waitText("connect.waiting_text", c.waiting));
    ASSERT_TRUE(waitText("connect.error", c.error));
    EXPECT_EQ(test::findByName(*stack, "connect.waiting"), nullptr);
    EXPECT_EQ(test::findByName(*stack, "connect.cancel"), nullptr);
    EXPECT_FALSE(dynamic_cast<ActionButton&>(widget("connect.submit")).busy());
    // No status request starts after the limit: at most one per poll step.
    EXPECT_LE(count(requests(sim), "GET /quolt-api/cclive/1001"), 7);
  }
  Json sent = log(sim);
  ASSERT_FALSE(sent.empty());
  // Compares the whole body, so a missing or an additional field fails as well as an untrimmed
  // number.
  EXPECT_EQ(sent[0]["body"], Json({{"agent", "1001"}, {"external", "11999998888"}}));  // trimmed
}

// Cancel must log the agent out, then look at the channels, and leave nothing of the old wait
// running.
TEST_F(Signin, CancelLogsTheExtensionOutAndLeavesOnlyTheCancelMessage) {
  SimProcess sim({"--pin-delay-ms", "600000"}, "127.0.0.66");
  start(configuredStore(sim));
  SIGN_IN("maria", "maria123");
  click("connect.submit");
  ASSERT_TRUE(test::waitFor([&] { return test::findByName(*stack, "connect.cancel") != nullptr; }));
  // Drops the login and its polls, so what follows in the log comes from the cancel.
  sim.control("DELETE", "/sim/log");
  click("connect.cancel");
  ASSERT_TRUE(waitText("connect.error", "Login cancelado. Toque em Entrar para tentar de novo."));
  auto sent = requests(sim);
  auto logout = std::find(sent.begin(), sent.end(), "DELETE /quolt-api/agentlogin/1001");
  ASSERT_NE(logout, sent.end());
  // The search starts at the logout, so a channel request sent before it does not count: the order
  // of the two is part of the check.
  EXPECT_NE(std::find(logout, sent.end(), "GET /quolt-api/channels"), sent.end());
  EXPECT_EQ(agentState(sim, "1001")["login"], "logged-out");
  EXPECT_FALSE(dynamic_cast<ActionButton&>(widget("connect.submit")).busy());
  EXPECT_NE(test::findButton(*stack, "Entrar no ramal 1001"), nullptr);

  // The abandoned wait must neither poll on, open the console nor add a message.
  sim.control("POST", "/sim/agent/1001/status", {{"status", "online"}});
  // Cleared once the agent is online. A wait still alive would poll within 100 ms, find the agent
  // online and open the console, so any status request from here on gives it away.
  sim.control("DELETE", "/sim/log");
  // Expects the timeout: the loop runs for the full second, about ten poll steps, and the page
  // must not change.
  EXPECT_FALSE(test::waitFor([&] { return topName() != "connect"; }, 1s));
  EXPECT_EQ(text("connect.error"), "Login cancelado. Toque em Entrar para tentar de novo.");
  EXPECT_EQ(count(requests(sim), "GET /quolt-api/cclive/1001"), 0);
}

TEST_F(Signin, ARetryRightAfterCancelIsNotEndedByTheAbandonedWait) {
  // Ends on the console, so it needs port 20005 as well; the address of its own keeps it apart
  // from the other test that uses that port.
  SimProcess sim({"--pin-delay-ms", "600000"}, "127.0.0.70", 20005);
  start(configuredStore(sim));
  SIGN_IN("maria", "maria123");
  // Short enough for the first attempt's limit to fall inside the 900 ms watched below, which
  // begin after that attempt did: 900 ms from a later start reach past its 800 ms.
  ConnectScreen::timings = {100ms, 800ms};
  click("connect.submit");
  ASSERT_TRUE(test::waitFor([&] { return test::findByName(*stack, "connect.cancel") != nullptr; }));
  click("connect.cancel");
  ASSERT_TRUE(waitText("connect.error", "Login cancelado. Toque em Entrar para tentar de novo."));
  ConnectScreen::timings.limit = 10s;  // the retry's own limit
  click("connect.submit");
  ASSERT_TRUE(test::waitFor([&] { return test::findByName(*stack, "connect.waiting") != nullptr; }));
  EXPECT_EQ(test::findByName(*stack, "connect.error"), nullptr);

  // Past the first attempt's limit the second one still waits, untouched.
  EXPECT_FALSE(test::waitFor(
      [&] {
        // Either sign ends the watch early and fails the test: an error message, or the waiting
        // panel gone.
        return test::findByName(*stack, "connect.error") || !test::findByName(*stack, "connect.waiting");
      },
      900ms))
      << text("connect.error");
  // The PIN is now typed for the agent, and the console must open: the second wait is still
  // polling, not just still drawn.
  ASSERT_EQ(sim.control("POST", "/sim/agent/1001/pin", Json::object()).status, 200);
  EXPECT_TRUE(test::waitFor([&] { return dynamic_cast<HomeScreen*>(stack->top()) != nullptr; }));
}

// Uses a real keyring store and repeated starts, each with a new AppConfig, so what carries over
// from one start to the next has to come from the keyring.
TEST_F(Signin, TrocarAgenteForgetsTheUserSoTheNextStartAsksForLogin) {
  SimProcess sim({}, "127.0.0.67");
  auto store = freshKeyring();
  // Serves to write the settings; start() loads them back into a config of its own.
  AppConfig setup(store);
  test::await(setup.save(sim.baseUrl, SimProcess::kKey));
  start(store);
  SIGN_IN("maria", "maria123");

  // A failed attempt first: the server refuses the agent login.
  ASSERT_EQ(
      sim.control("POST", "/sim/fault",
                  {{"path", "/quolt-api/agentlogin"},
                   {"status", 500},
                   {"body", {{"ok", false}, {"result", {{"failure", {{"message", "Ramal ocupado."}}}}}}},
                   {"times", 1}})
          .status,
      200);
  click("connect.submit");
  ASSERT_TRUE(waitText("connect.error", "Ramal ocupado."));

  // A restart now goes straight to the connect screen, no password asked.
  start(store);
  ASSERT_TRUE(waitTop("connect"));
  EXPECT_EQ(text("connect.title"), "Conectar - Maria Souza");

  click("connect.switch");
  ASSERT_TRUE(waitTop("login"));
  EXPECT_EQ(stored(*store, AppConfig::kAgentSession), std::nullopt);
  EXPECT_EQ(stored(*store, AppConfig::kBaseUrl), sim.baseUrl);  // only the session goes
  start(store);
  // Waits for the splash to go instead of for "login", so a wrong page is reported by name at once
  // and not after a timeout.
  ASSERT_TRUE(test::waitFor([&] { return topName() != "splash"; }));
  EXPECT_EQ(topName(), "login");
  for (auto& k : kKeys) test::await(store->remove(k));
}

// Routing rests on the stored values alone: no simulator runs here, and the addresses in the cases
// are not meant to answer.
TEST_F(Signin, SplashRoutesByWhatTheStoreHolds) {
  AuthResult maria;
  maria.username = "maria";
  maria.ramal = "1001";
  maria.agentNumber = "1001";
  maria.agentExists = maria.agentActive = true;
  struct Case {
    std::string what;
    std::map<std::string, std::string> values;
    std::string page;
  };
  const std::map<std::string, std::string> server = {{AppConfig::kBaseUrl, "http://127.0.0.68:1"},
                                                     {AppConfig::kApiKey, "k"}};
  // Adds the server settings to a case's own values. map::insert keeps a key that is already
  // there, so a case could still give its own URL or key.
  auto with = [&](std::map<std::string, std::string> extra) {
    extra.insert(server.begin(), server.end());
    return extra;
  };
  // The missing key outranks a remembered user, so that case goes to the configuration. A session
  // that is cut short, or whose groups are text, counts as nobody remembered and leads to the
  // login instead of failing the start.
  std::vector<Case> cases = {
      {"nothing stored", {}, "config"},
      {"no key",
       {{AppConfig::kBaseUrl, "http://x"}, {AppConfig::kAgentSession, maria.toJson().dump()}},
       "config"},
      {"configured, nobody remembered", with({}), "login"},
      {"remembered user", with({{AppConfig::kAgentSession, maria.toJson().dump()}}), "connect"},
      {"session that does not decode", with({{AppConfig::kAgentSession, "{\"username\": \"maria\", "}}),
       "login"},
      {"session with bad groups", with({{AppConfig::kAgentSession, R"({"username":"maria","groups":"x"})"}}),
       "login"},
  };
  // Ten times the fixture's delay, so a splash that routed as soon as the store was read would
  // miss the lower bound below.
  SplashScreen::delay = 300ms;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = std::make_shared<MemoryStore>();
    store->values = c.values;
    // Taken before start(), so the time for loading is included; that can only lengthen the
    // measured span, and a slow machine does not break the check.
    auto began = std::chrono::steady_clock::now();
    AppConfig& config = start(store);
    ASSERT_TRUE(test::waitFor([&] { return topName() != "splash"; }));
    EXPECT_GE(std::chrono::steady_clock::now() - began, SplashScreen::delay);  // the delay runs in full
    EXPECT_EQ(topName(), c.page);
    EXPECT_EQ(stack->depth(), 1u);
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(sharedApi(), nullptr);
    EXPECT_EQ(sharedApi()->uri("/health"), config.apiBase() + "/health");  // built on this config
    if (c.page == "config") {
      EXPECT_EQ(text("config.title"), "Configuracao");
    }
    // The bad value stays where it was.
    EXPECT_EQ(store->values, c.values);
  }
}

TEST_F(Signin, LaterUseConfigLeavesWithoutSavingAndColoursPersist) {
  SimProcess sim({}, "127.0.0.69");
  auto store = freshKeyring();
  AppConfig setup(store);
  test::await(setup.save(sim.baseUrl, SimProcess::kKey));
  AppConfig& config = start(store);
  ASSERT_TRUE(waitTop("login"));

  for (std::string way : {"back arrow", "Esc"}) {
    SCOPED_TRACE(way);
    click("login.config");
    ASSERT_TRUE(waitTop("config"));
    EXPECT_EQ(text("config.title"), "Configuracoes");
    EXPECT_NE(test::findButton(*stack, "Salvar"), nullptr);
    EXPECT_EQ(fieldText("config.url"), sim.baseUrl);
    EXPECT_EQ(fieldText("config.key"), SimProcess::kKey);
    // Typed and then abandoned. The second round finds the simulator's URL in the field again, so
    // the text is not carried over to the next visit either.
    typeInto("config.url", "http://elsewhere.invalid");
    if (way == "Esc")
      stack->maybePop();  // the shell's Esc
    else
      click("back");
    ASSERT_TRUE(waitTop("login"));
    // Both copies are checked: the value in memory, which the next request uses, and the stored
    // one, which the next start reads.
    EXPECT_EQ(config.baseUrl, sim.baseUrl);
    EXPECT_EQ(stored(*store, AppConfig::kBaseUrl), sim.baseUrl);
  }

  click("login.config");
  ASSERT_TRUE(waitTop("config"));
  // Both references belong to this visit of the page and must not be used after the save below
  // closes it. The purple swatch starts out selected because SetUp set the default colour and
  // nothing is stored yet.
  auto& purple = widget("config.color.0");
  auto& green = widget("config.color.1");
  EXPECT_TRUE(purple.get_style_context()->has_class("q-swatch-selected"));
  EXPECT_EQ(green.get_tooltip_text(), "Verde");
  click("config.color.1");
  // Checked without a wait, since the colour and the palette have to change within the click.
  // Storing the name takes a round trip to the keyring, hence the waitFor further down.
  EXPECT_EQ(appThemeColor().value(), colorForKey("Verde"));  // at once
  EXPECT_EQ(currentPalette().primary, paletteFromSeed(colorForKey("Verde")).primary);
  EXPECT_TRUE(green.get_style_context()->has_class("q-swatch-selected"));
  EXPECT_FALSE(purple.get_style_context()->has_class("q-swatch-selected"));
  ASSERT_TRUE(test::waitFor([&] { return stored(*store, AppConfig::kThemeColor) == "Verde"; }));
  shot("config_later_green");

  // "Salvar" checks and goes back to the login underneath.
  click("config.save");
  ASSERT_TRUE(waitTop("login")) << text("config.error");
  EXPECT_EQ(stack->depth(), 1u);

  // A sign-in that ends while the configuration covers the login goes on
  // to the connect screen once the configuration is closed.
  ASSERT_EQ(
      sim.control("POST", "/sim/fault", {{"path", "/quolt-api/auth/login"}, {"delay_ms", 400}, {"times", 1}})
          .status,
      200);
  typeInto("login.user", "maria");
  typeInto("login.password", "maria123");
  click("login.submit");
  // Opens the configuration while the login answer is still held back for 400 ms, so the login
  // page is covered when it arrives.
  click("login.config");
  ASSERT_TRUE(waitTop("config"));
  // The stored session is the sign that the covered login has handled its answer; checking the top
  // page before that would prove nothing.
  ASSERT_TRUE(test::waitFor([&] { return stored(*store, AppConfig::kAgentSession).has_value(); }));
  EXPECT_EQ(topName(), "config");
  click("back");
  ASSERT_TRUE(waitTop("connect"));
  // The connect screen took the place of the login page and was not put on top of it.
  EXPECT_EQ(stack->depth(), 1u);
  for (auto& k : kKeys) test::await(store->remove(k));
}

}  // namespace
}  // namespace quolt
