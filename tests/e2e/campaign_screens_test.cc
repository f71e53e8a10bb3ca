// Campaign editing and adding a contact, driven through the console's menu and
// title bar against the simulator, checking what the server received.
#include "campaign_screens_fixture.h"
#include "ui/pickers.h"

namespace quolt::test {
namespace {

// One session visits campaign 1, then campaign 3, so the steps build on each other. Each `seq` is
// taken just before the action under test, and the request counts that use it cover only what
// follows that point.
TEST(CampaignScreens, EditAndSaveSendsExactChangesAndReloadsTheListOnlyAfterASave) {
  Console c("127.0.102.1");
  c.start();
  ASSERT_TRUE(c.tile("home.menu.campaigns"));
  ASSERT_TRUE(c.waitWidget("campaigns.row.3"));
  EXPECT_TRUE(c.shows("Editar campanha"));
  for (const char* name :
       {"Vendas Fibra Empresas", "Cobrança Amigável", "Pesquisa de Satisfação", "Receptivo SAC"})
    EXPECT_TRUE(c.shows(name)) << name;

  // A stored campaign as read: date-times cut to their dates, times to the minute.
  ASSERT_TRUE(c.press("campaigns.row.1"));
  ASSERT_TRUE(c.waitWidget("campaign.save"));
  // The expected dates come from the simulator's own state, so the test needs no fixed dates.
  // `substr(0, 10)` keeps the "YYYY-MM-DD" part of a stored date-time.
  Json stored = campaignState(c, 1);
  EXPECT_EQ(c.text("campaign.title"), "Vendas Fibra Empresas");
  EXPECT_TRUE(find<Gtk::Switch>(*c.stack, "campaign.active")->get_active());
  EXPECT_TRUE(c.shows("Discando (ATIVA)"));
  EXPECT_EQ(c.entryText("campaign.attempts"), "3");
  EXPECT_EQ(c.text("campaign.start_time.value"), "08:00");
  EXPECT_EQ(c.text("campaign.end_time.value"), "18:00");
  EXPECT_EQ(c.text("campaign.start_date.value"), stored["datetime_init"].get<std::string>().substr(0, 10));
  EXPECT_EQ(c.text("campaign.end_date.value"), stored["datetime_end"].get<std::string>().substr(0, 10));
  screenshot(**c.window, "campaign_edit");

  // Back by the arrow: nothing saved, no reload.
  long seq = c.lastSeq();
  ASSERT_TRUE(c.back());
  ASSERT_TRUE(c.waitWidget("campaigns.row.3"));
  // Read only once the list is back on screen, so that a reload caused by the return has had its
  // chance to show up.
  EXPECT_EQ(c.count("GET", "/mycampaigns", seq), 0);

  // An inactive campaign with no hours or dates: the pickers start at 08:00 and today.
  ASSERT_TRUE(c.press("campaigns.row.3"));
  ASSERT_TRUE(c.waitWidget("campaign.save"));
  EXPECT_TRUE(c.shows("Parada (INATIVA)"));
  EXPECT_EQ(c.text("campaign.start_time.value"), "--:--");
  // The two empty-date placeholders are different texts: the start has an en dash (U+2013) after
  // five hyphens, while the end is ten plain hyphens.
  EXPECT_EQ(c.text("campaign.start_date.value"), "-----\u2013--");
  EXPECT_EQ(c.text("campaign.end_date.value"), "----------");
  ASSERT_TRUE(c.press("campaign.active"));
  ASSERT_TRUE(waitFor([&] { return c.shows("Discando (ATIVA)"); }));
  // `typeKeys` appends to what the field holds, so the field is emptied first. The blanks around
  // the 7 must be gone in the save below, which expects "7".
  entryNamed(c, "campaign.attempts")->set_text("");
  ASSERT_TRUE(typeKeys(c, "campaign.attempts", " 7 "));
  ASSERT_TRUE(c.press("campaign.start_time"));
  ASSERT_TRUE(c.waitWidget("picker.hour"));
  EXPECT_EQ(pickerTime(c), std::make_pair(8, 0));
  ASSERT_TRUE(pickTimeInDialog(c, 9, 5));
  // No wait is needed before this pick: `pickTimeInDialog` waits for the hour field itself, and
  // returns true only once the picker has gone. The start time needed its own wait because
  // `pickerTime` reads at once and gives (-1, -1) when the fields are not there.
  ASSERT_TRUE(c.press("campaign.end_time"));
  ASSERT_TRUE(pickTimeInDialog(c, 18, 30));
  EXPECT_EQ(c.text("campaign.start_time.value"), "09:05");
  // A dismissed picker keeps the value.
  ASSERT_TRUE(c.press("campaign.end_time"));
  ASSERT_TRUE(c.waitWidget("picker.cancel"));
  ASSERT_TRUE(c.press("picker.cancel"));
  ASSERT_TRUE(waitFor([&] { return c.widget("picker") == nullptr; }));
  EXPECT_EQ(c.text("campaign.end_time.value"), "18:30");
  ASSERT_TRUE(c.press("campaign.start_date"));
  ASSERT_TRUE(c.waitWidget("picker.day.15"));
  ASSERT_TRUE(c.press("picker.day.15"));
  ASSERT_TRUE(c.press("picker.ok"));
  // Every month has a day 15, so the button pressed above exists whatever the date. With no stored
  // date the picker opens on the current month, which is why the expected text takes its year and
  // month from today.
  CalendarDate today = CalendarDate::today();
  const std::string fifteenth = CalendarDate{today.year, today.month, 15}.iso();
  ASSERT_TRUE(c.waitText("campaign.start_date.value", fifteenth));
  auto* script = find<Gtk::TextView>(*c.stack, "campaign.script");
  ASSERT_NE(script, nullptr);
  // The outer blanks and the line break must reach the server unchanged, unlike those around the
  // attempts.
  script->get_buffer()->set_text("  Linha 1\nLinha 2  ");

  seq = c.lastSeq();
  ASSERT_TRUE(c.press("campaign.save"));
  ASSERT_TRUE(c.waitWidget("campaigns.row.3"));
  EXPECT_EQ(c.notice(), "Campanha atualizada.");
  auto sent = c.bodies("PUT", "/campaigns/3", seq);
  ASSERT_EQ(sent.size(), 1u);
  // Comparing the dumped text fixes the key order and the value types as well as the values: the
  // attempts go as text, and "09:05" gains seconds to become "09:05:00". No end date was stored or
  // picked, so `datetime_end` must be absent.
  EXPECT_EQ(sent[0].dump(),
            R"({"estatus":"A","retries":"7","daytime_init":"09:05:00","daytime_end":"18:30:00",)"
            R"("datetime_init":")" +
                fifteenth + R"(","script":"  Linha 1\nLinha 2  "})");
  EXPECT_TRUE(waitFor([&] { return c.count("GET", "/mycampaigns", seq) == 1; }));
  EXPECT_EQ(campaignState(c, 3)["estatus"], "A");
}

// Three failures in turn: a value the form itself rejects, one the server rejects, and a read that
// fails. `seq` is not moved between the first two, so the later counts cover both attempts to
// save.
TEST(CampaignScreens, RefusedSaveAndFailedReadKeepTheForm) {
  Console c("127.0.102.2");
  c.start();
  ASSERT_TRUE(c.tile("home.menu.campaigns"));
  ASSERT_TRUE(c.waitWidget("campaigns.row.2"));
  ASSERT_TRUE(c.press("campaigns.row.2"));
  ASSERT_TRUE(c.waitWidget("campaign.save"));
  // No end date stored: the key stays out of the save.
  EXPECT_EQ(c.text("campaign.end_date.value"), "----------");

  // Not a number: refused before any request.
  long seq = c.lastSeq();
  // The leading digit matters: a conversion that stops at the first non-digit would accept this as
  // 3.
  entryNamed(c, "campaign.attempts")->set_text("3x");
  ASSERT_TRUE(c.press("campaign.save"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Tentativas deve ser um número."; }));
  EXPECT_EQ(c.count("PUT", "/campaigns/2", seq), 0);

  // The server refuses: its words, everything typed kept, the button usable again.
  entryNamed(c, "campaign.attempts")->set_text("1000");
  // The switch slides before it changes.
  ASSERT_TRUE(c.press("campaign.active"));
  ASSERT_TRUE(waitFor([&] { return c.shows("Parada (INATIVA)"); }));
  ASSERT_TRUE(c.press("campaign.save"));
  ASSERT_TRUE(c.waitText("campaign.error", "Falha ao salvar: Tentativas invalidas: 1000"));
  auto sent = c.bodies("PUT", "/campaigns/2", seq);
  // Exactly one, counted from before the "3x" attempt: only the value 1000, which is a number and
  // so passes the form's own check, went out.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["estatus"], "I");
  EXPECT_FALSE(sent[0].contains("datetime_end"));
  EXPECT_EQ(sent[0]["datetime_init"].get<std::string>().size(), 10u);
  EXPECT_EQ(c.entryText("campaign.attempts"), "1000");
  EXPECT_FALSE(find<Gtk::Switch>(*c.stack, "campaign.active")->get_active());
  EXPECT_TRUE(c.sensitive("campaign.save"));
  EXPECT_EQ(c.count("GET", "/mycampaigns", seq), 0);

  // Back, and a campaign whose read fails: the initial form, the error above a
  // save that would overwrite the stored status and script.
  ASSERT_TRUE(c.back());
  ASSERT_TRUE(c.waitWidget("campaigns.row.4"));
  // Set before the row is pressed, because opening the campaign is what triggers this read.
  c.answer("GET", "/campaigns/4", 500, {{"ok", false}, {"error", "Banco fora do ar"}});
  ASSERT_TRUE(c.press("campaigns.row.4"));
  ASSERT_TRUE(c.waitText("campaign.error", "Falha ao carregar: Banco fora do ar"));
  EXPECT_TRUE(find<Gtk::Switch>(*c.stack, "campaign.active")->get_active());
  EXPECT_EQ(c.entryText("campaign.attempts"), "");
  EXPECT_FALSE(c.sensitive("campaign.save"));
}

TEST(CampaignScreens, ServerCampaignWithOddMembersShowsDefaults) {
  Console c("127.0.102.3");
  c.start();
  // Lower-case status, a time without ":", a short date, numbers where texts go.
  Json odd{{"ok", true},
           {"data",
            {{"id", 1},
             {"estatus", "a"},
             {"retries", 4},
             {"daytime_init", "0830"},
             {"daytime_end", "17:45:30:99"},
             {"datetime_init", "2024-1-1"},
             {"script", nullptr}}}};
  // Only the GET is replaced; the save further down still goes to the simulator's own handler.
  c.answer("GET", "/campaigns/1", 200, odd);
  ASSERT_TRUE(c.tile("home.menu.campaigns"));
  ASSERT_TRUE(c.waitWidget("campaigns.row.1"));
  ASSERT_TRUE(c.press("campaigns.row.1"));
  ASSERT_TRUE(c.waitWidget("campaign.save"));
  EXPECT_TRUE(find<Gtk::Switch>(*c.stack, "campaign.active")->get_active());
  EXPECT_EQ(c.entryText("campaign.attempts"), "4");
  EXPECT_EQ(c.text("campaign.start_time.value"), "--:--");
  EXPECT_EQ(c.text("campaign.end_time.value"), "17:45");
  EXPECT_EQ(c.text("campaign.start_date.value"), "-----\u2013--");
  long seq = c.lastSeq();
  ASSERT_TRUE(c.press("campaign.save"));
  ASSERT_TRUE(c.waitWidget("campaigns.row.1"));
  auto sent = c.bodies("PUT", "/campaigns/1", seq);
  ASSERT_EQ(sent.size(), 1u);
  // Each odd member traced to the save: "a" becomes "A", the number 4 becomes "4", and
  // "17:45:30:99" is cut to 17:45 and sent with zero seconds. "0830" and "2024-1-1" were shown as
  // placeholders, so their keys are left out, as is the end date that never came. The null script
  // is sent as an empty text.
  EXPECT_EQ(sent[0].dump(), R"({"estatus":"A","retries":"4","daytime_end":"17:45:00","script":""})");
}

TEST(CampaignScreens, AddContactFromACallAndWithoutOne) {
  Console c("127.0.102.4");
  c.start();
  callFrom(c, "11987654321", 2, "Ana Lima");

  ASSERT_TRUE(c.press("home.newcall"));
  ASSERT_TRUE(c.waitWidget("contact.add"));
  EXPECT_TRUE(c.shows("Nova chamada na campanha"));
  EXPECT_EQ(c.entryText("contact.phone"), "11987654321");
  EXPECT_EQ(c.entryText("contact.name"), "Ana Lima");
  auto* campaign = find<Gtk::ComboBoxText>(*c.stack, "contact.campaign");
  ASSERT_NE(campaign, nullptr);
  EXPECT_EQ(campaign->get_active_text(), "Vendas Fibra Empresas");  // the first in the server's order
  // The call came from campaign 2, yet the form preselects the first campaign, so 2 has to be
  // chosen here.
  campaign->set_active_id("2");

  // Refused: the message, everything typed kept.
  long seq = c.lastSeq();
  entryNamed(c, "contact.phone")->set_text("123");
  ASSERT_TRUE(c.press("contact.add"));
  ASSERT_TRUE(c.waitText("contact.message", "Falha ao adicionar: Telefone invalido: 123"));
  EXPECT_EQ(c.entryText("contact.name"), "Ana Lima");
  EXPECT_EQ(campaign->get_active_id(), "2");
  EXPECT_TRUE(c.sensitive("contact.add"));

  entryNamed(c, "contact.phone")->set_text(" (11) 98765-4321 ");
  ASSERT_TRUE(c.press("contact.add"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Contato adicionado a campanha!"; }));
  // The page closes after a successful add, so the `campaign` pointer found on it must not be used
  // from here on.
  EXPECT_EQ(c.widget("contact.add"), nullptr);
  auto sent = c.bodies("POST", "/campaigns/2/contacts", seq);
  // The refused "123" was sent too, so the accepted contact is the second body.
  ASSERT_EQ(sent.size(), 2u);
  // The form trims only the outer blanks and leaves the separators. The server reduces the number
  // to its digits, and stores the name under "Nome" although it was sent as "nome".
  EXPECT_EQ(sent[1].dump(), R"({"contacts":[{"phone":"(11) 98765-4321","fields":{"nome":"Ana Lima"}}]})");
  Json kept = campaignState(c, 2)["contacts"].back();
  EXPECT_EQ(kept["phone"], "11987654321");
  EXPECT_EQ(kept["fields"], Json({{"Nome", "Ana Lima"}}));

  // Without a call: empty fields; the telephone is asked for first, and a
  // name of blanks is no name.
  c.endCall();
  // The form fills itself from the current call, so it may be opened only after the call has left
  // the console.
  ASSERT_TRUE(waitFor([&] { return c.widget("home.call") == nullptr; }));
  ASSERT_TRUE(c.press("home.newcall"));
  ASSERT_TRUE(c.waitWidget("contact.add"));
  EXPECT_EQ(c.entryText("contact.phone"), "");
  EXPECT_EQ(c.entryText("contact.name"), "");
  seq = c.lastSeq();
  ASSERT_TRUE(c.press("contact.add"));
  ASSERT_TRUE(c.waitText("contact.message", "Informe o telefone."));
  ASSERT_TRUE(typeKeys(c, "contact.phone", "1130001234"));
  ASSERT_TRUE(typeKeys(c, "contact.name", "   "));
  ASSERT_TRUE(c.press("contact.add"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Contato adicionado a campanha!"; }));
  sent = c.bodies("POST", "/contacts", seq);
  // One body in total shows that the earlier press with an empty telephone sent nothing.
  ASSERT_EQ(sent.size(), 1u);
  // A blank name drops the whole `fields` object instead of sending an empty one.
  EXPECT_EQ(sent[0].dump(), R"({"contacts":[{"phone":"1130001234"}]})");
  // No campaign was picked this time, so the contact lands in the preselected first one.
  EXPECT_EQ(campaignState(c, 1)["contacts"].back()["phone"], "1130001234");
}

TEST(CampaignScreens, AgentInNoCampaign) {
  Console c("127.0.102.5");
  c.start();
  // A successful answer with an empty list, not an error: both the list and the contact form must
  // cope with it.
  c.answer("GET", "/mycampaigns", 200, {{"ok", true}, {"data", {{"campaigns", Json::array()}}}});
  ASSERT_TRUE(c.tile("home.menu.campaigns"));
  ASSERT_TRUE(c.waitText("campaigns.empty", "Nenhuma campanha."));
  ASSERT_TRUE(c.back());
  ASSERT_TRUE(waitFor([&] { return c.widget("campaigns.empty") == nullptr; }));

  ASSERT_TRUE(c.press("home.newcall"));
  ASSERT_TRUE(c.waitText("contact.message", "Voce nao participa de nenhuma campanha (fila)."));
  EXPECT_FALSE(c.sensitive("contact.campaign"));
  long seq = c.lastSeq();
  // The telephone is checked before the campaign, so it has to be filled in for the missing
  // campaign to be reported.
  ASSERT_TRUE(typeKeys(c, "contact.phone", "1130001234"));
  ASSERT_TRUE(c.press("contact.add"));
  ASSERT_TRUE(c.waitText("contact.message", "Selecione a campanha."));
  EXPECT_EQ(c.count("POST", "/contacts", seq), 0);
}

}  // namespace
}  // namespace quolt::test
