// Answers that come late: after their page is gone (they must find no code
// of the page left to run: in the sanitizer build any access to the freed
// page fails the run, and no notice but the one for the page the agent is
// left on may show), or after a later answer to the same question.
#include <gmock/gmock.h>

#include "home_fixture.h"
#include "screens/signin/config_screen.h"
#include "screens/signin/connect_screen.h"
#include "screens/signin/login_screen.h"

namespace quolt::test {
namespace {

const Json kRefusal = {{"ok", false}, {"response", {{"failure", {{"code", 409}, {"message", "Recusado."}}}}}};

// The next request to `path` is answered only when released, with `status`
// and `body` (0: answered normally).
void hold(Console& c, const std::string& method, const std::string& path, int status = 0,
          const Json& body = kRefusal) {
  Json f{{"path", "/quolt-api" + path}, {"method", method}, {"hold", true}, {"times", 1}};
  if (status) {
    f["status"] = status;
    f["body"] = body;
  }
  ASSERT_EQ(c.sim.control("POST", "/sim/fault", f).status, 200);
}
int heldRequests(Console& c) {
  return c.sim.control("GET", "/sim/state").body["data"].value("held_requests", 0);
}
void release(Console& c) {
  ASSERT_EQ(c.sim.control("POST", "/sim/release", Json::object()).status, 200);
  // The answer reaches the console and is handled (or dropped) meanwhile.
  waitFor([] { return false; }, 500ms);
}

bool onConnectScreen(Console& c) { return dynamic_cast<ConnectScreen*>(c.stack->top()) != nullptr; }

struct HomeCase {
  const char* name;
  std::function<void(Console&)> prepare;  // before the console opens
  std::function<void(Console&)> act;      // sets the hold and starts the action
};

TEST(LateAnswer, ConsoleActionAnsweredAfterAForcedLogout) {
  auto call = [](Console& c, long long campaign) {
    c.sim.injectCall(
        {{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", campaign}, {"phone", "1130001111"}});
  };
  std::vector<HomeCase> cases = {
      {"break list held, then refused", nullptr,
       [](Console& c) {
         hold(c, "GET", "/ccbreaks", 500);
         ASSERT_TRUE(c.press("home.pause"));
       }},
      {"pause held, then refused", nullptr,
       [](Console& c) {
         hold(c, "POST", "/cclive/1001", 409);
         ASSERT_TRUE(c.press("home.pause"));
         ASSERT_TRUE(c.waitWidget("break.3"));
         ASSERT_TRUE(click(*c.widget("break.3")));
       }},
      {"unpause held, then refused", [](Console& c) { c.status("paused"); },
       [](Console& c) {
         ASSERT_TRUE(waitFor([&] { return findButton(*c.stack, "Despausar") != nullptr; }));
         hold(c, "POST", "/cclive/1001", 409);
         ASSERT_TRUE(c.press("home.pause"));
       }},
      {"transfer held, then refused", [call](Console& c) { call(c, 1); },
       [](Console& c) {
         ASSERT_TRUE(c.waitWidget("home.transfer"));
         ASSERT_TRUE(c.press("home.transfer"));
         ASSERT_TRUE(c.waitWidget("transfer.destination"));
         auto* field = dynamic_cast<Gtk::Entry*>(c.widget("transfer.destination"));
         ASSERT_NE(field, nullptr);
         field->set_text("3001");
         hold(c, "POST", "/cclive/1001", 409);
         ASSERT_TRUE(click(*c.widget("transfer.ok")));
       }},
      {"hang-up held, then refused", [call](Console& c) { call(c, 2); },
       [](Console& c) {
         ASSERT_TRUE(c.waitWidget("home.hangup"));
         hold(c, "POST", "/campaigns/*", 500);
         ASSERT_TRUE(c.press("home.hangup"));
       }},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    Console c("127.0.94.1");
    c.sim.loginAgent("1001");
    if (k.prepare) k.prepare(c);
    c.open();
    ASSERT_TRUE(waitFor([&] { return c.channelTip() == "Tempo real (ECCP)"; }));
    k.act(c);
    ASSERT_TRUE(waitFor([&] { return heldRequests(c) == 1; }));

    // The queue logs the agent out: two offline statuses replace the console.
    ASSERT_EQ(c.sim.control("POST", "/sim/agent/1001/logout", Json::object()).status, 200);
    ASSERT_TRUE(waitFor([&] { return onConnectScreen(c); }));
    c.home = nullptr;
    ASSERT_TRUE(waitFor([&] { return c.notice() == "Voce foi desconectado do callcenter."; }));

    release(c);
    EXPECT_TRUE(onConnectScreen(c));
    EXPECT_EQ(c.notice(), "Voce foi desconectado do callcenter.");
    EXPECT_EQ(c.stack->modalCount(), 0u);
  }
}

TEST(LateAnswer, ConfigurationLeftDuringAHeldHealthCheck) {
  Console c("127.0.94.2");
  c.openWindow();
  c.stack->replace(std::make_unique<LoginScreen>(c.sim.config, c.sim.api));
  c.stack->push(std::make_unique<ConfigScreen>(c.sim.config, c.sim.api, false));
  ASSERT_TRUE(c.waitWidget("config.save"));
  hold(c, "GET", "/health");
  ASSERT_TRUE(c.press("config.save"));
  ASSERT_TRUE(waitFor([&] { return heldRequests(c) == 1; }));
  c.stack->maybePop();  // Esc
  ASSERT_TRUE(waitFor([&] { return dynamic_cast<LoginScreen*>(c.stack->top()) != nullptr; }));
  release(c);
  EXPECT_NE(dynamic_cast<LoginScreen*>(c.stack->top()), nullptr);
  EXPECT_EQ(c.stack->depth(), 1u);
  EXPECT_EQ(c.notice(), "");
  EXPECT_TRUE(c.sim.config.isConfigured());  // saved before the checks, kept
}

// A cancel keeps the screen busy until both of its requests are done: a
// retry in between would ring the phone and be hung up by the old cancel.
TEST(LateAnswer, AgentLoginCancelKeepsTheScreenBusyUntilItEnds) {
  Console c("127.0.94.3");
  ASSERT_EQ(c.sim.control("POST", "/sim/agent/1001/logout", Json::object()).status, 200);
  AuthResult session = await(c.sim.api.authLogin("maria", "maria123"));
  ConnectScreen::timings = {100ms, 60s};
  c.openWindow();
  c.stack->replace(std::make_unique<ConnectScreen>(c.sim.config, c.sim.api, session));
  ASSERT_TRUE(c.waitWidget("connect.submit"));
  ASSERT_TRUE(c.press("connect.submit"));
  ASSERT_TRUE(c.waitWidget("connect.cancel"));
  hold(c, "DELETE", "/agentlogin/1001");
  ASSERT_TRUE(click(*c.widget("connect.cancel")));
  ASSERT_TRUE(waitFor([&] { return heldRequests(c) == 1; }));

  // Neither a retry nor "Trocar agente" while the cancel runs.
  auto* submit = dynamic_cast<ActionButton*>(c.widget("connect.submit"));
  ASSERT_NE(submit, nullptr);
  EXPECT_TRUE(submit->busy());
  long seq = c.lastSeq();
  c.press("connect.submit");
  c.press("connect.switch");
  waitFor([] { return false; }, 300ms);
  EXPECT_EQ(c.count("POST", "/agentlogin", seq), 0);
  EXPECT_NE(dynamic_cast<ConnectScreen*>(c.stack->top()), nullptr);

  release(c);
  ASSERT_TRUE(c.waitText("connect.error", "Login cancelado. Toque em Entrar para tentar de novo."));
  EXPECT_FALSE(submit->busy());
  EXPECT_EQ(c.count("GET", "/channels", seq), 1);  // the hang-up comes after the logout
  ConnectScreen::timings = {};
}

TEST(LateAnswer, AnEarlierCallReadDoesNotBringBackAnEndedCall) {
  Console c("127.0.94.4");
  c.start();
  // The read that the call's status starts answers only after the channel
  // said the call ended.
  hold(c, "GET", "/cclive/1001/currentcall", 200,
       {{"ok", true}, {"data", {{"active", true}, {"call", {{"call_id", 999}, {"phone", "1130009999"}}}}}});
  c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}});
  ASSERT_TRUE(waitFor([&] { return heldRequests(c) == 1; }));
  c.endCall();
  ASSERT_TRUE(waitFor([&] { return c.text("home.status") == "DISPONIVEL"; }));
  release(c);
  EXPECT_EQ(c.widget("home.call"), nullptr);
  EXPECT_EQ(c.text("home.status"), "DISPONIVEL");
}

TEST(LateAnswer, ASavedFormDoesNotComeBackWhilePolling) {
  Console c("127.0.94.5");
  ASSERT_EQ(c.sim.control("POST", "/sim/fault", {{"eccp", "down"}}).status, 200);
  c.sim.loginAgent("1001");
  HomeScreen::Options o;
  o.pollInterval = 200ms;
  c.open(o);
  ASSERT_TRUE(waitFor([&] { return c.home->pollingRuns(); }));
  c.sim.injectCall({{"agent", "1001"}, {"type", "incoming"}, {"campaign_id", 4}, {"duration_ms", 0}});
  ASSERT_TRUE(c.waitWidget("home.form.save"));
  c.combo(11)->set_active_id("Suporte técnico");
  c.combo(12)->set_active_id("Sim");
  ASSERT_TRUE(c.typeInto(13, "Resolvido", "Resolvido"));
  ASSERT_TRUE(c.press("home.form.save"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Tabulacao salva."; }));

  // The call goes on: every poll still names it and its form.
  long seq = c.lastSeq();
  ASSERT_TRUE(waitFor([&] { return c.count("GET", "/cclive/1001/currentcall", seq) >= 3; }));
  EXPECT_EQ(c.widget("home.form.save"), nullptr);
  EXPECT_NE(c.widget("home.call"), nullptr);
}

}  // namespace
}  // namespace quolt::test
