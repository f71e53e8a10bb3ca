// The console's own actions against the simulator, driven through the
// widgets: pause with a searched reason and unpause, transfer and hang-up,
// the menu with its campaign choice and both ways out, and the script panel
// with the window sizes it asks for.
#include <gmock/gmock.h>

#include "home_fixture.h"
#include "screens/connect_screen.h"
#include "screens/login_screen.h"

namespace quolt::test {
namespace {

using testing::ElementsAre;

// The breaks whose rows the picker shows, by id.
std::vector<long long> shownBreaks(Console& c) {
  std::vector<long long> ids;
  for (long long id = 1; id <= 5; ++id)
    if (c.widget("break." + std::to_string(id))) ids.push_back(id);
  return ids;
}

int channelHangups(Console& c, long since) {
  int n = 0;
  for (const Json& r : c.requests(since))
    if (r["method"] == "DELETE" && r["path"].get<std::string>().find("/channels/") != std::string::npos) ++n;
  return n;
}

bool typeInto(Gtk::Widget* field, const std::string& keys) {
  auto* entry = dynamic_cast<Gtk::Entry*>(field);
  if (!entry || !type(*entry, keys)) return false;
  return waitFor([&] { return entry->get_text() == keys; });
}

TEST(HomeActions, PauseWithSearchedReasonAndRefusedUnpauseLoadsPendingForm) {
  Console c("127.0.93.1");
  c.sim.loginAgent("1001");
  // A disposition is owed, but the console cannot see it yet.
  c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 2}});
  c.endCall();
  ASSERT_EQ(
      c.sim.control("POST", "/sim/fault", {{"path", "/quolt-api/cclive/1001/pendingtab"}, {"status", 500}})
          .status,
      200);
  c.open();
  ASSERT_TRUE(waitFor([&] { return c.channelTip() == "Tempo real (ECCP)"; }));
  ASSERT_TRUE(waitFor([&] { return c.count("GET", "/pendingtab") >= 1; }));
  EXPECT_EQ(c.widget("home.form"), nullptr);

  ASSERT_TRUE(c.press("home.pause"));
  ASSERT_TRUE(c.waitWidget("break.search"));
  EXPECT_EQ(c.widget("break.search"), (*c.window)->get_focus());
  EXPECT_THAT(shownBreaks(c), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_TRUE(c.home->state().busy);  // the action bar waits meanwhile
  auto* card = c.widget("break");
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(waitFor([&] {
    return card->get_allocated_width() == 360 && card->get_allocated_height() == 440;
  })) << card->get_allocated_width()
      << " x " << card->get_allocated_height();

  // Description alone ("Pausa rápida"), name and description in another case.
  ASSERT_TRUE(typeInto(c.widget("break.search"), "PAUSA"));
  ASSERT_TRUE(waitFor([&] { return shownBreaks(c) == std::vector<long long>{2, 3}; }));
  EXPECT_EQ(c.widget("break.empty"), nullptr);
  ASSERT_TRUE(typeInto(c.widget("break.search"), "PAUSAx"));
  ASSERT_TRUE(c.waitText("break.empty", "Nenhuma pausa encontrada"));
  auto* search = dynamic_cast<Gtk::Entry*>(c.widget("break.search"));
  search->set_text("caf");
  ASSERT_TRUE(waitFor([&] { return shownBreaks(c) == std::vector<long long>{3}; }));
  screenshot(**c.window, "home_break_picker");

  long seq = c.lastSeq();
  ASSERT_TRUE(click(*c.widget("break.3")));
  ASSERT_TRUE(c.waitText("home.pause_banner", "Em pausa: Café"));
  auto posted = c.bodies("POST", "/cclive/1001", seq);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].dump(), R"({"action":"pause","pause_type":3})");
  EXPECT_NE(findButton(*c.stack, "Despausar"), nullptr);
  EXPECT_TRUE(c.waitText("home.status", "EM PAUSA"));
  EXPECT_FALSE(c.home->state().busy);

  // Refused while the disposition is owed: the server's words, then the form.
  ASSERT_EQ(c.sim.control("DELETE", "/sim/fault").status, 200);
  ASSERT_TRUE(c.press("home.pause"));
  ASSERT_TRUE(c.waitWidget("home.form.save"));
  EXPECT_THAT(c.notice(), testing::StartsWith("Tabulacao pendente: salve o formulario da chamada"));
  EXPECT_EQ(c.text("home.pause_banner"), "Em pausa: Café");
  EXPECT_TRUE(c.home->state().paused);
  EXPECT_FALSE(c.home->state().busy);
}

TEST(HomeActions, TransferBothWaysAndHangUpCampaignAndDirectCalls) {
  Console c("127.0.93.2");
  c.sim.loginAgent("1001");
  c.open();
  ASSERT_TRUE(waitFor([&] { return c.channelTip() == "Tempo real (ECCP)"; }));
  Json call =
      c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}, {"duration_ms", 0}});
  ASSERT_TRUE(c.waitWidget("home.transfer"));

  // Blank destination: refused after the dialog, nothing sent.
  long seq = c.lastSeq();
  ASSERT_TRUE(c.press("home.transfer"));
  ASSERT_TRUE(c.waitWidget("transfer.destination"));
  EXPECT_EQ(c.widget("transfer.destination"), (*c.window)->get_focus());
  EXPECT_THAT(visibleTexts(*c.stack),
              testing::IsSupersetOf({"Transferir chamada", "Ramal / destino", "Cega (passa direto)",
                                     "Cancelar", "Transferir"}));
  ASSERT_TRUE(typeInto(c.widget("transfer.destination"), "   "));
  ASSERT_TRUE(click(*c.widget("transfer.ok")));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Informe o ramal de destino."; }));
  EXPECT_EQ(c.count("POST", "/cclive/1001", seq), 0);

  // Assisted: the call stays with the agent while the destination is consulted.
  ASSERT_TRUE(c.press("home.transfer"));
  ASSERT_TRUE(c.waitWidget("transfer.destination"));
  ASSERT_TRUE(typeInto(c.widget("transfer.destination"), "3001"));
  auto* sw = find<Gtk::Switch>(*c.stack, "transfer.assisted");
  ASSERT_NE(sw, nullptr);
  ASSERT_TRUE(click(*sw));
  ASSERT_TRUE(waitFor([&] {
    auto t = visibleTexts(*c.stack);
    return std::find(t.begin(), t.end(), "Fala antes de passar") != t.end();
  }));
  screenshot(**c.window, "home_transfer_dialog");
  ASSERT_TRUE(click(*c.widget("transfer.ok")));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Transferência assistida iniciada para 3001."; }));
  EXPECT_NE(c.widget("home.call"), nullptr);  // the transfer leaves the panel as it is
  ASSERT_TRUE(waitFor([&] { return c.widget("home.call") == nullptr; }));  // the server passes it on

  // Blind, trimmed, on the next call.
  c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}, {"duration_ms", 0}});
  ASSERT_TRUE(c.waitWidget("home.transfer"));
  ASSERT_TRUE(c.press("home.transfer"));
  ASSERT_TRUE(c.waitWidget("transfer.destination"));
  ASSERT_TRUE(typeInto(c.widget("transfer.destination"), " 200 "));
  ASSERT_TRUE(click(*c.widget("transfer.ok")));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Chamada transferida para 200."; }));
  auto posted = c.bodies("POST", "/cclive/1001", seq);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].dump(), R"({"action":"atxfer","extension":"3001"})");
  EXPECT_EQ(posted[1].dump(), R"({"action":"transfer","extension":"200"})");
  ASSERT_TRUE(waitFor([&] { return c.widget("home.call") == nullptr; }));

  // A campaign call ends through its disposition.
  call = c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}, {"duration_ms", 0}});
  ASSERT_TRUE(c.waitWidget("home.hangup"));
  seq = c.lastSeq();
  ASSERT_TRUE(c.press("home.hangup"));
  ASSERT_TRUE(waitFor([&] { return c.widget("home.call") == nullptr; }));
  auto ended = c.bodies("POST", dispositionPath(1, call["call_id"]), seq);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].dump(), R"({"end_call":true})");
  EXPECT_EQ(channelHangups(c, seq), 0);
  EXPECT_FALSE(c.home->state().busy);

  // A direct call is hung up at the extension's channel.
  c.sim.injectCall({{"agent", "1001"},
                    {"type", "incoming"},
                    {"no_campaign", true},
                    {"phone", "1130304040"},
                    {"duration_ms", 0}});
  ASSERT_TRUE(c.waitText("home.row.Telefone.value", "1130304040"));
  seq = c.lastSeq();
  ASSERT_TRUE(c.press("home.hangup"));
  ASSERT_TRUE(waitFor([&] { return c.widget("home.call") == nullptr; }));
  EXPECT_EQ(c.count("GET", "/channels", seq), 1);
  EXPECT_EQ(channelHangups(c, seq), 1);
  EXPECT_EQ(c.count("POST", "/disposition", seq), 0);
  EXPECT_THAT(c.notice(), testing::Not(testing::StartsWith("Nao consegui desligar")));
}

}  // namespace
}  // namespace quolt::test
