// The console's own actions against the simulator, driven through the
// widgets: pause with a searched reason and unpause, transfer and hang-up,
// the menu with its campaign choice and both ways out, and the script panel
// with the window sizes it asks for.
#include <gmock/gmock.h>

#include <map>
#include <set>

#include "home_fixture.h"
#include "screens/signin/connect_screen.h"
#include "screens/signin/login_screen.h"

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

struct Resolved {
  bool done = false;
  std::optional<Json> campaign;
};
Task<void> resolveInto(HomeScreen& home, std::shared_ptr<Resolved> out) {
  out->campaign = co_await home.resolveCampaign();
  out->done = true;
}
std::shared_ptr<Resolved> resolve(Console& c) {
  auto out = std::make_shared<Resolved>();
  spawnDetached(resolveInto(*c.home, out));
  return out;
}

// What the agent's campaign list answers, once.
void answerCampaignsOnce(Console& c, Json campaigns) {
  Json body{{"ok", true}, {"data", {{"campaigns", std::move(campaigns)}}}};
  ASSERT_EQ(c.sim
                .control("POST", "/sim/fault",
                         {{"path", "/quolt-api/mycampaigns"}, {"status", 200}, {"body", body}, {"times", 1}})
                .status,
            200);
}

double lineHeight(Gtk::Label& label) {
  double factor = 0;
  PangoAttrList* list = gtk_label_get_attributes(label.gobj());
  GSList* attrs = list ? pango_attr_list_get_attributes(list) : nullptr;
  for (GSList* a = attrs; a; a = a->next) {
    auto* attr = static_cast<PangoAttribute*>(a->data);
    if (attr->klass->type == PANGO_ATTR_LINE_HEIGHT) factor = reinterpret_cast<PangoAttrFloat*>(attr)->value;
  }
  g_slist_free_full(attrs, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
  return factor;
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
  c.start();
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

TEST(HomeActions, MenuCampaignChoiceAndBothWaysOut) {
  Console c("127.0.93.3");
  c.sim.loginAgent("1001");
  AuthResult session = await(c.sim.api.authLogin("maria", "maria123"));
  await(c.sim.config.saveSession(session));
  c.open();
  ASSERT_TRUE(waitFor([&] { return c.channelTip() == "Tempo real (ECCP)"; }));

  // The menu: its built tiles; a tile closes the sheet before it acts.
  ASSERT_TRUE(c.press("home.menu"));
  ASSERT_TRUE(c.waitWidget("home.menu.pending"));
  EXPECT_TRUE(c.shows("SESS\u00C3O"));
  EXPECT_TRUE(c.shows("Recuperar tab."));
  EXPECT_TRUE(c.shows("Atualizar app"));
  EXPECT_TRUE(c.shows("Trocar agente"));
  screenshot(**c.window, "home_menu");
  // A line of tiles has its icons on one line, labels of one line or two under them.
  std::map<int, std::set<int>> iconTops;  // a tile line's top -> the tops of its icons
  for (const char* tile : {"whatsapp", "register", "history", "report", "callinfo", "dnc", "did", "campaigns",
                           "pending", "update", "switch"}) {
    Gtk::Widget* button = c.widget(std::string("home.menu.") + tile);
    ASSERT_NE(button, nullptr) << tile;
    Gtk::Image* icon = nullptr;
    forEachWidget(*button, [&](Gtk::Widget& w) {
      if (!icon) icon = dynamic_cast<Gtk::Image*>(&w);
    });
    ASSERT_NE(icon, nullptr) << tile;
    int x = 0, buttonTop = 0, iconTop = 0;
    ASSERT_TRUE(button->translate_coordinates(**c.window, 0, 0, x, buttonTop));
    ASSERT_TRUE(icon->translate_coordinates(**c.window, 0, 0, x, iconTop));
    iconTops[buttonTop].insert(iconTop);
  }
  for (const auto& [line, tops] : iconTops) EXPECT_EQ(tops.size(), 1u) << "tiles at " << line;
  ASSERT_TRUE(click(*c.widget("home.menu.pending")));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Nenhuma tabulacao pendente."; }));
  EXPECT_EQ(c.widget("home.menu.sheet"), nullptr);

  // Several campaigns: the agent picks one, in the server's order.
  auto several = resolve(c);
  ASSERT_TRUE(c.waitWidget("choice.3"));
  EXPECT_TRUE(c.shows("Qual campanha?"));
  EXPECT_EQ(c.widget("choice.4"), nullptr);
  EXPECT_TRUE(c.shows("Pesquisa de Satisfa\u00E7\u00E3o"));
  ASSERT_TRUE(click(*c.widget("choice.2")));
  ASSERT_TRUE(waitFor([&] { return several->done; }));
  ASSERT_TRUE(several->campaign);
  EXPECT_EQ((*several->campaign)["id"], 3);

  // Exactly one: no dialog. None: a notice.
  answerCampaignsOnce(
      c, Json::array({{{"id", 2}, {"name", "Cobran\u00E7a Amig\u00E1vel"}, {"wa_enabled", false}}}));
  auto one = resolve(c);
  ASSERT_TRUE(waitFor([&] { return one->done; }));
  ASSERT_TRUE(one->campaign);
  EXPECT_EQ((*one->campaign)["id"], 2);
  EXPECT_EQ(c.widget("choice"), nullptr);
  answerCampaignsOnce(c, Json::array());
  auto none = resolve(c);
  ASSERT_TRUE(waitFor([&] { return none->done; }));
  EXPECT_FALSE(none->campaign);
  EXPECT_EQ(c.notice(), "Nenhuma campanha vinculada ao agente.");

  // A campaign call answers by itself, without asking the server.
  c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 2}, {"duration_ms", 0}});
  ASSERT_TRUE(c.waitWidget("home.call"));
  long seq = c.lastSeq();
  auto current = resolve(c);
  ASSERT_TRUE(waitFor([&] { return current->done; }));
  ASSERT_TRUE(current->campaign);
  EXPECT_EQ(current->campaign->dump(), R"({"id":2,"wa_enabled":false,"crm_enabled":true})");
  EXPECT_EQ(c.count("GET", "/mycampaigns", seq), 0);
  c.endCall();

  // "Encerrar" answered with "Cancelar" changes nothing.
  seq = c.lastSeq();
  ASSERT_TRUE(c.press("home.encerrar"));
  ASSERT_TRUE(c.waitWidget("confirm.cancel"));
  EXPECT_TRUE(c.shows("Deslogar o agente do callcenter e sair?"));
  ASSERT_TRUE(click(*c.widget("confirm.cancel")));
  ASSERT_TRUE(waitFor([&] { return c.widget("confirm") == nullptr; }));
  EXPECT_EQ(c.stack->top(), c.home);
  EXPECT_FALSE(c.home->state().busy);
  EXPECT_EQ(c.count("POST", "/cclive/1001", seq), 0);

  // Confirmed while the server refuses the logout: the console is left all the same.
  ASSERT_EQ(c.sim
                .control("POST", "/sim/fault",
                         {{"path", "/quolt-api/cclive/1001"}, {"method", "POST"}, {"status", 503}})
                .status,
            200);
  ASSERT_TRUE(c.press("home.encerrar"));
  ASSERT_TRUE(c.waitWidget("confirm.ok"));
  ASSERT_TRUE(click(*c.widget("confirm.ok")));
  ASSERT_TRUE(waitFor([&] { return dynamic_cast<ConnectScreen*>(c.stack->top()) != nullptr; }));
  EXPECT_EQ(c.bodies("POST", "/cclive/1001", seq).at(0).dump(), R"({"action":"logout"})");
  EXPECT_EQ(c.count("DELETE", "/agentlogin/1001", seq), 0);  // the first request failed
  seq = c.lastSeq();
  EXPECT_FALSE(waitFor([&] { return c.count("ECCP", "getagentstatus", seq) > 0; }, 1s));
  ASSERT_EQ(c.sim.control("DELETE", "/sim/fault").status, 200);

  // "Trocar agente": both logouts in order, the session forgotten, the login screen.
  c.open();
  ASSERT_TRUE(waitFor([&] { return c.channelTip() == "Tempo real (ECCP)"; }));
  seq = c.lastSeq();
  ASSERT_TRUE(c.press("home.menu"));
  ASSERT_TRUE(c.waitWidget("home.menu.switch"));
  ASSERT_TRUE(click(*c.widget("home.menu.switch")));
  ASSERT_TRUE(waitFor([&] { return dynamic_cast<LoginScreen*>(c.stack->top()) != nullptr; }));
  std::vector<std::string> calls;
  for (const Json& r : c.requests(seq))
    if (r["method"] != "GET" && r["method"] != "ECCP")
      calls.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
  EXPECT_THAT(calls, ElementsAre("POST /quolt-api/cclive/1001", "DELETE /quolt-api/agentlogin/1001"));
  EXPECT_FALSE(await(c.sim.config.loadSession()));
}

TEST(HomeActions, ScriptPanelWithAndWithoutACallAndTheWindowSizes) {
  Console c("127.0.93.4");
  c.start();

  // Without a call the agent picks the campaign, even among one.
  c.wm->where = Rect{120, 80, 520, 760};  // where the agent had put the window
  answerCampaignsOnce(c, Json::array({{{"id", 1}, {"name", "Vendas Fibra Empresas"}}}));
  ASSERT_TRUE(c.press("home.script"));
  ASSERT_TRUE(c.waitWidget("choice.0"));
  EXPECT_TRUE(c.shows("Script de qual campanha?"));
  EXPECT_EQ(c.widget("choice.1"), nullptr);
  ASSERT_TRUE(click(*c.widget("choice.0")));
  ASSERT_TRUE(c.waitWidget("home.script.text"));
  EXPECT_EQ(c.text("home.script.campaign"), "Vendas Fibra Empresas");
  Json campaign = c.sim.control("GET", "/sim/state").body["data"]["campaigns"][0];
  auto* text = find<Gtk::Label>(*c.stack, "home.script.text");
  EXPECT_EQ(text->get_text(), campaign["script"].get<std::string>());
  EXPECT_TRUE(text->get_selectable());
  EXPECT_EQ(absoluteSize(*text), 15 * PANGO_SCALE);
  EXPECT_FLOAT_EQ(lineHeight(*text), 1.55f);
  EXPECT_THAT(c.wm->sizes, ElementsAre(std::pair(860, 720)));
  EXPECT_EQ(c.wm->centres, 0);  // opening does not move the window
  screenshot(**c.window, "home_script_panel");

  // Its own close button: the window goes back where it was, as large as it was.
  ASSERT_TRUE(click(*c.widget("home.script.close")));
  ASSERT_TRUE(waitFor([&] { return c.widget("home.script_panel") == nullptr; }));
  EXPECT_THAT(c.wm->sizes, ElementsAre(std::pair(860, 720), std::pair(520, 760)));
  EXPECT_THAT(c.wm->moves, ElementsAre(std::pair(120, 80)));
  EXPECT_EQ(c.wm->centres, 0);
  // A window manager that cannot tell where the window was: narrow again, and centred.
  c.wm->where.reset();

  // A campaign call opens its own script at once; a blank script says so.
  c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 3}, {"duration_ms", 0}});
  ASSERT_TRUE(c.waitWidget("home.call"));
  ASSERT_EQ(c.sim
                .control("POST", "/sim/fault",
                         {{"path", "/quolt-api/campaigns/3"},
                          {"status", 200},
                          {"body", {{"ok", true}, {"data", {{"id", 3}, {"script", "  \n "}}}}},
                          {"times", 1}})
                .status,
            200);
  long seq = c.lastSeq();
  ASSERT_TRUE(c.press("home.script"));
  ASSERT_TRUE(c.waitText("home.script.empty", "Sem script nesta campanha."));
  EXPECT_EQ(c.text("home.script.campaign"), "Pesquisa de Satisfa\u00E7\u00E3o");
  EXPECT_EQ(c.count("GET", "/mycampaigns", seq), 0);
  EXPECT_EQ(c.widget("choice"), nullptr);

  // The title-bar button closes it too.
  const int centres = c.wm->centres;  // the call's arrival brought the window forward
  ASSERT_TRUE(c.press("home.script"));
  ASSERT_TRUE(waitFor([&] { return c.widget("home.script_panel") == nullptr; }));
  EXPECT_EQ(c.wm->sizes.back(), std::pair(430, 700));
  EXPECT_EQ(c.wm->centres, centres + 1);
  EXPECT_EQ(c.wm->moves.size(), 1u);

  // The console closing with the panel open gives the narrow window back.
  ASSERT_TRUE(c.press("home.script"));
  ASSERT_TRUE(c.waitWidget("home.script.text"));
  EXPECT_EQ(c.wm->sizes.back(), std::pair(860, 720));
  size_t asked = c.wm->sizes.size();
  c.stack->replace(std::make_unique<Page>());
  ASSERT_TRUE(waitFor([&] { return c.wm->sizes.size() > asked; }));
  EXPECT_EQ(c.wm->sizes.back(), std::pair(430, 700));
}

}  // namespace
}  // namespace quolt::test
