// The agent console against the simulator, driven as an agent would: calls
// reach the panel over ECCP (or by polling when ECCP is down), the form loads
// with the remembered values, refuses a blank field, posts the disposition
// and pre-fills the next one; two logged-out statuses leave the console.
// Each test runs its simulator on its own loopback address with ECCP on the
// console's fixed port 20005.
#include <gmock/gmock.h>

#include "core/window_util.h"
#include "home_fixture.h"
#include "screens/signin/connect_screen.h"
#include "screens/home/home_screen.h"
#include "sim_fixture.h"
#include "support/gui.h"
#include "ui/page_stack.h"
#include "ui/theme_css.h"
#include "widgets/caller_row.h"

namespace quolt::test {
namespace {

TEST(HomeConsole, EccpCallFormSaveAndPrefilledNextForm) {
  Console c("127.0.77.1");
  c.sim.loginAgent("1001");
  // Remembered from an earlier form: a label's value, a text, and a LIST
  // value that differs from its option only in case.
  await(c.sim.config.saveFormDefaults({{1, "lembrado"}, {2, "venda realizada"}, {3, "Fibra 500"}}));
  c.sim.config.dashScale = 2.0;
  c.open();

  ASSERT_TRUE(waitFor([&] { return c.channelTip() == "Tempo real (ECCP)"; }));
  EXPECT_EQ(c.text("home.status"), "DISPONIVEL");
  EXPECT_TRUE(c.waitStatusColour(currentPalette().neutral.hex()));
  EXPECT_EQ(c.text("home.title"), "Maria Souza");
  EXPECT_THAT(visibleTexts(*c.stack), testing::Contains("Ramal 1001 \u00B7 Ag 1001"));
  EXPECT_TRUE(c.waitText("home.waiting", "Aguardando chamada..."));
  EXPECT_EQ(c.widget("home.callinfo"), nullptr);
  screenshot(**c.window, "home_waiting");

  Json call = c.sim.injectCall({{"agent", "1001"},
                                {"type", "outgoing"},
                                {"campaign_id", 1},
                                {"phone", "11987654321"},
                                {"name", "Conceição Araújo"}});
  const long long id = call["call_id"];
  ASSERT_TRUE(c.waitText("home.row.Telefone.value", "11987654321"));
  EXPECT_EQ(c.text("home.status"), "EM CHAMADA");
  EXPECT_TRUE(c.waitStatusColour(currentPalette().success.hex()));
  EXPECT_EQ(c.text("home.row.Nome.value"), "Conceição Araújo");
  EXPECT_NE(c.widget("home.callinfo"), nullptr);
  EXPECT_NE(findButton(*c.stack, "Ver dados do cliente (" + std::to_string(call["fields"].size()) + ")"),
            nullptr);
  // Caller rows follow the scale: 14 × 2 for the value, 0.92 of it for the label.
  EXPECT_EQ(absoluteSize(*find<Gtk::Label>(*c.stack, "home.row.Telefone.value")), 28 * PANGO_SCALE);
  EXPECT_EQ(absoluteSize(*find<Gtk::Label>(*c.stack, "home.row.Telefone.label")),
            int(25.76 * PANGO_SCALE + 0.5));

  // The form of the call loads with what applies of the remembered values.
  ASSERT_TRUE(c.waitWidget("home.form.save"));
  EXPECT_EQ(c.text("home.form.field.1"), "Dados da venda");
  ASSERT_NE(c.entry(3), nullptr);
  EXPECT_EQ(c.entry(3)->get_text(), "Fibra 500");
  EXPECT_EQ(c.combo(2)->get_active_row_number(), -1);
  EXPECT_EQ(c.entry(4)->get_placeholder_text(), "aaaa-mm-dd");

  // The same call id on further statuses neither pops nor fetches again.
  long seq = c.lastSeq();
  ASSERT_TRUE(waitFor([&] { return c.count("ECCP", "getagentstatus", seq) >= 4; }));
  EXPECT_EQ(c.wm->shows, 1);
  EXPECT_EQ(c.wm->focuses, 1);
  EXPECT_EQ(c.count("GET", "/cclive/1001/currentcall"), 1);

  // Copying a caller row.
  ASSERT_TRUE(click(*c.widget("home.row.Telefone")));
  EXPECT_EQ(c.notice(), "Telefone copiado");
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "11987654321");

  screenshot(**c.window, "home_call_form");

  // A blank required field stops the save before anything is sent.
  ASSERT_TRUE(c.press("home.form.save"));
  EXPECT_EQ(c.notice(), "Preencha: Resultado");
  c.combo(2)->set_active_id("Venda realizada");
  ASSERT_TRUE(c.press("home.form.save"));
  EXPECT_EQ(c.notice(), "Preencha: Data de retorno");
  ASSERT_TRUE(c.typeInto(4, "2024-03-07", "2024-03-07"));
  ASSERT_TRUE(c.typeInto(5, "   ", "   "));
  ASSERT_TRUE(c.press("home.form.save"));
  EXPECT_EQ(c.notice(), "Preencha: Observações");
  EXPECT_EQ(c.count("POST", dispositionPath(1, id)), 0);

  // Saved as entered, untrimmed, in the order the values were made.
  ASSERT_TRUE(c.typeInto(5, "ok ", "   ok "));
  ASSERT_TRUE(c.press("home.form.save"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Tabulacao salva."; }));
  EXPECT_EQ(c.widget("home.form"), nullptr);
  auto posted = c.bodies("POST", dispositionPath(1, id));
  ASSERT_EQ(posted.size(), 1u);
  const std::string values =
      R"({"1":"lembrado","3":"Fibra 500","2":"Venda realizada","4":"2024-03-07","5":"   ok "})";
  EXPECT_EQ(posted[0].dump(), R"({"form":)" + values + "}");
  auto stored = await(c.sim.config.loadFormDefaults());
  EXPECT_EQ(
      stored,
      (std::map<long long, std::string>{
          {1, "lembrado"}, {2, "Venda realizada"}, {3, "Fibra 500"}, {4, "2024-03-07"}, {5, "   ok "}}));

  // The call ends: the panel clears; nothing is pending.
  c.endCall();
  ASSERT_TRUE(c.waitText("home.waiting", "Aguardando chamada..."));
  EXPECT_EQ(c.text("home.status"), "DISPONIVEL");

  // The next form of the same shape starts with every value and saves as is.
  Json next = c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}});
  ASSERT_TRUE(c.waitWidget("home.form.save"));
  EXPECT_EQ(c.wm->shows, 2);
  EXPECT_EQ(c.combo(2)->get_active_text(), "Venda realizada");
  EXPECT_EQ(c.areaText(5), "   ok ");
  ASSERT_TRUE(c.press("home.form.save"));
  ASSERT_TRUE(waitFor([&] { return c.widget("home.form") == nullptr; })) << c.notice();
  EXPECT_EQ(c.notice(), "Tabulacao salva.");
  posted = c.bodies("POST", dispositionPath(1, next["call_id"]));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(
      posted[0].dump(),
      R"({"form":{"1":"lembrado","2":"Venda realizada","3":"Fibra 500","4":"2024-03-07","5":"   ok "}})");
}

TEST(HomeConsole, EccpDownPollsAndStillShowsCalls) {
  Console c("127.0.77.2");
  ASSERT_EQ(c.sim.control("POST", "/sim/fault", {{"eccp", "down"}}).status, 200);
  c.sim.loginAgent("1001");
  // A disposition still owed from before the console opened.
  c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 2}});
  c.endCall();
  HomeScreen::Options o;
  o.pollInterval = 300ms;
  o.perfInterval = 300ms;
  c.open(o);

  ASSERT_TRUE(waitFor([&] { return c.home->pollingRuns(); }));
  EXPECT_EQ(c.channelTip(), "Atualizacao por API");
  EXPECT_FALSE(c.home->channelKept());
  // The pending form comes up on its own, without a call panel.
  ASSERT_TRUE(c.waitWidget("home.form.save"));
  EXPECT_NE(c.combo(6), nullptr);
  EXPECT_EQ(c.widget("home.call"), nullptr);
  screenshot(**c.window, "home_polling_pending");

  c.sim.injectCall({{"agent", "1001"}, {"type", "incoming"}, {"no_campaign", true}, {"phone", "1130304040"}});
  ASSERT_TRUE(c.waitText("home.row.Telefone.value", "1130304040"));
  EXPECT_EQ(c.text("home.status"), "EM CHAMADA");
  EXPECT_EQ(c.widget("home.customer"),
            findButton(*c.stack, "Ver dados do cliente"));  // the caller id is enough
  WeakWidget panel(c.widget("home.call"));
  c.endCall();
  ASSERT_TRUE(waitFor([&] { return c.widget("home.call") == nullptr; }));
  EXPECT_TRUE(waitFor([&] { return panel.get() == nullptr; }));  // destroyed, not just hidden
  EXPECT_NE(c.widget("home.form.save"), nullptr);                // the form stays until saved
  EXPECT_EQ(c.text("home.status"), "DISPONIVEL");
  EXPECT_EQ(c.wm->shows, 0);  // only the channel brings the window forward
  // The figures refresh on their own timer; the day's answered call shows.
  ASSERT_TRUE(waitFor([&] { return c.count("GET", "/agentreport") >= 3; }));
  EXPECT_TRUE(c.waitText("home.perf.total", "2"));
}

TEST(HomeConsole, TwoLoggedOutStatusesLeaveOneDoesNot) {
  Console c("127.0.77.3");
  c.sim.loginAgent("1001");
  c.open(HomeScreen::Options{});  // the channel's own 1.5 s between statuses
  ASSERT_TRUE(waitFor([&] { return c.home->state().seenLoggedIn; }));

  // A pause made elsewhere shows from the channel's status.
  c.status("paused");
  ASSERT_TRUE(c.waitText("home.status", "EM PAUSA"));
  EXPECT_TRUE(c.waitStatusColour(currentPalette().warning.hex()));
  EXPECT_NE(findButton(*c.stack, "Despausar"), nullptr);
  screenshot(**c.window, "home_paused");

  // One logged-out status between logged-in ones is not enough.
  c.status("offline");
  ASSERT_TRUE(waitFor([&] { return c.home->state().loggedOutCount == 1; }));
  c.status("online");
  ASSERT_TRUE(waitFor([&] { return c.home->state().loggedOutCount == 0; }));
  EXPECT_EQ(c.stack->top(), c.home);
  EXPECT_EQ(c.text("home.status"), "DISPONIVEL");
  EXPECT_NE(findButton(*c.stack, "Pausar"), nullptr);
  EXPECT_EQ(c.wm->shows, 0);

  long seq = c.lastSeq();
  c.status("offline");
  ASSERT_TRUE(waitFor([&] { return dynamic_cast<ConnectScreen*>(c.stack->top()) != nullptr; }));
  EXPECT_EQ(c.notice(), "Voce foi desconectado do callcenter.");
  EXPECT_EQ(c.wm->shows, 1);
  EXPECT_EQ(c.count("POST", "/cclive/1001", seq), 0);  // no logout request: the queue did it
  // The channel is gone with the console.
  seq = c.lastSeq();
  EXPECT_FALSE(waitFor([&] { return c.count("ECCP", "getagentstatus", seq) > 0; }, 3500ms));
}

TEST(HomeConsole, PendingFormAppearsWhenTheCallEnds) {
  Console c("127.0.77.4");
  c.sim.loginAgent("1001");
  // The call itself cannot be read, so its form only comes as pending.
  ASSERT_EQ(c.sim
                .control("POST", "/sim/fault",
                         {{"path", "/quolt-api/cclive/1001/currentcall"},
                          {"status", 500},
                          {"body", {{"ok", false}, {"error", "falhou"}}}})
                .status,
            200);
  c.open();
  ASSERT_TRUE(waitFor([&] { return c.channelTip() == "Tempo real (ECCP)"; }));
  Json call = c.sim.injectCall({{"agent", "1001"}, {"type", "incoming"}, {"campaign_id", 4}});
  ASSERT_TRUE(waitFor([&] { return c.wm->shows == 1; }));
  ASSERT_TRUE(waitFor([&] { return c.count("GET", "/cclive/1001/currentcall") == 1; }));
  EXPECT_EQ(c.widget("home.call"), nullptr);
  EXPECT_EQ(c.widget("home.form"), nullptr);

  c.endCall();
  ASSERT_TRUE(c.waitWidget("home.form.save"));
  EXPECT_EQ(c.widget("home.call"), nullptr);
  EXPECT_EQ(c.notice(), "");  // it comes on its own, without a word
  c.combo(11)->set_active_id("Suporte técnico");
  c.combo(12)->set_active_id("Sim");
  ASSERT_TRUE(c.typeInto(13, "Resolvido", "Resolvido"));
  ASSERT_TRUE(c.press("home.form.save"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Tabulacao salva."; }));
  auto posted = c.bodies("POST", dispositionPath(4, call["call_id"]));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].dump(),
            R"({"form":{"11":"Suporte técnico","12":"Sim","13":"Resolvido"},"calltype":"incoming"})");
}

TEST(HomeConsole, LateFormAnswerOfAnEarlierCallIsDropped) {
  Console c("127.0.77.5");
  c.sim.loginAgent("1001");
  ASSERT_EQ(
      c.sim
          .control("POST", "/sim/fault", {{"path", "/quolt-api/ccforms/1"}, {"delay_ms", 2500}, {"times", 1}})
          .status,
      200);
  c.open();
  c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}, {"phone", "1111"}});
  ASSERT_TRUE(c.waitWidget("home.form.loading"));
  c.endCall();
  Json second =
      c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 2}, {"phone", "2222"}});
  ASSERT_TRUE(c.waitText("home.row.Telefone.value", "2222"));
  ASSERT_TRUE(waitFor([&] { return c.combo(6) != nullptr; }));
  screenshot(**c.window, "home_call_form_scale1");
  // The first call's fields arrive late and are not shown under the second form.
  EXPECT_FALSE(waitFor([&] { return c.combo(2) != nullptr; }, 3s));
  EXPECT_NE(c.combo(6), nullptr);
  EXPECT_EQ(c.home->state().formCall->callId, second["call_id"].get<long long>());
}

TEST(HomeConsole, ChannelThatComesUpAfterTheConsoleClosedIsDisposed) {
  Console c("127.0.77.6");
  c.sim.loginAgent("1001");
  ASSERT_EQ(c.sim.control("POST", "/sim/fault", {{"eccp", "slow"}, {"delay_ms", 1500}}).status, 200);
  c.open();
  ASSERT_TRUE(waitFor([&] { return c.count("ECCP", "login") == 1; }));
  c.stack->replace(std::make_unique<Page>());  // the console closes while the login is answered
  long seq = c.lastSeq();
  EXPECT_FALSE(waitFor(
      [&] { return c.count("ECCP", "getagentstatus", seq) + c.count("GET", "/currentcall", seq) > 0; }, 4s));
}

}  // namespace
}  // namespace quolt::test
