// Callback scheduling, the do-not-call list and the extension's DID, driven
// through the console against the simulator, checking what the server
// received and kept.
#include "campaign_screens_fixture.h"
#include "screens/lists/schedule_screen.h"

namespace quolt::test {
namespace {

// The page opens at `at` on the local clock, for as long as it lives.
struct ClockAt {
  // The lambda holds a copy of `at`, so the page reads the same moment however long the test runs.
  // ScheduleScreen::clock is shared by the whole class: make a ClockAt before pressing
  // home.schedule, since the tests check the date and time that the page offers on opening.
  explicit ClockAt(LocalMoment at) {
    ScheduleScreen::clock = [at] { return at; };
  }
  // Without this the fixed moment would stay for later tests in the same process. It clears the
  // clock rather than putting an earlier one back, so two ClockAt objects must not overlap: the
  // first to go would take the other's moment with it.
  ~ClockAt() { ScheduleScreen::clock = nullptr; }
};

// Asks the simulator for its state anew, so call it after the success notice. With no callback
// kept it gives a null Json instead of calling back() on an empty array; the comparison with the
// expected phone then fails.
Json lastCallback(Console& c) {
  Json all = c.sim.state()["callbacks"];
  return all.empty() ? Json() : all.back();
}

TEST(DiallingLists, CallbackDuringACallReturnsThatCall) {
  Console c("127.0.102.11");
  c.start();
  Json call = callFrom(c, "11987654321", 1);
  const long long callId = call["call_id"];
  // The page offers one hour from now: 14:37 on 7 March gives 15:37:00 on the same day.
  ClockAt clock({{2030, 3, 7}, {14, 37}});

  ASSERT_TRUE(c.press("home.schedule"));
  ASSERT_TRUE(c.waitWidget("schedule.submit"));
  EXPECT_TRUE(c.shows("Agendar ligacao"));
  EXPECT_TRUE(c.shows("Agendando um retorno desta chamada (copia os dados)."));
  EXPECT_EQ(c.text("schedule.date.value"), "2030-03-07");
  EXPECT_EQ(c.text("schedule.time.value"), "15:37:00");
  EXPECT_EQ(c.entryText("schedule.phone"), "11987654321");
  screenshot(**c.window, "schedule_callback");

  // Yesterday is the first day offered; the time picker starts at the shown time.
  ASSERT_TRUE(c.press("schedule.date.pick"));
  ASSERT_TRUE(c.waitWidget("picker.day.6"));
  EXPECT_FALSE(c.sensitive("picker.day.5"));
  ASSERT_TRUE(c.press("picker.day.6"));
  ASSERT_TRUE(c.press("picker.ok"));
  ASSERT_TRUE(c.waitText("schedule.date.value", "2030-03-06"));
  ASSERT_TRUE(c.press("schedule.time.pick"));
  ASSERT_TRUE(c.waitWidget("picker.hour"));
  EXPECT_EQ(pickerTime(c), std::make_pair(15, 37));
  ASSERT_TRUE(pickTimeInDialog(c, 9, 5));
  ASSERT_TRUE(c.waitText("schedule.time.value", "09:05:00"));

  // The call's number with blanks around it is the call's number: not sent.
  entryNamed(c, "schedule.phone")->set_text(" 11987654321  ");
  ASSERT_TRUE(c.press("schedule.same_agent"));
  auto* sameAgent = find<Gtk::Switch>(*c.stack, "schedule.same_agent");
  // The switch changes its state after the slide, and a submit sent before that would still carry
  // sameagent true, the value a newly opened page starts with.
  ASSERT_TRUE(waitFor([&] { return !sameAgent->get_active(); }));  // it slides first
  // Requests numbered after this are the ones looked at, so the bodies below hold what this submit
  // sent and nothing from opening the page.
  long seq = c.lastSeq();
  ASSERT_TRUE(c.press("schedule.submit"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Ligacao agendada!"; }));
  EXPECT_EQ(c.widget("schedule.submit"), nullptr);
  auto sent = c.bodies("POST", "/cclive/1001", seq);
  ASSERT_EQ(sent.size(), 1u);
  // The dumped text is compared, so the order of the keys counts, and so does the absence of
  // newphone and newcontactname. The window runs from the chosen time to the end of the same day:
  // 09:05:00 to 23:59:59 on the 6th.
  EXPECT_EQ(sent[0].dump(),
            R"({"action":"schedule","schedule":{"date_init":"2030-03-06","date_end":"2030-03-06",)"
            R"("time_init":"09:05:00","time_end":"23:59:59"},"sameagent":false,"call_id":)" +
                std::to_string(callId) + "}");
  Json kept = lastCallback(c);
  EXPECT_EQ(kept["phone"], "11987654321");
  EXPECT_EQ(kept["call_id"], callId);

  // Another number for the same call: both go.
  ASSERT_TRUE(c.press("home.schedule"));
  ASSERT_TRUE(c.waitWidget("schedule.submit"));
  entryNamed(c, "schedule.phone")->set_text("11 3333-2222");
  ASSERT_TRUE(typeKeys(c, "schedule.name", " Rui "));
  seq = c.lastSeq();
  ASSERT_TRUE(c.press("schedule.submit"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Ligacao agendada!"; }));
  sent = c.bodies("POST", "/cclive/1001", seq);
  ASSERT_EQ(sent.size(), 1u);
  // The page was opened afresh, so the switch is back on although the first callback went with it
  // off.
  EXPECT_EQ(sent[0]["sameagent"], true);
  EXPECT_EQ(sent[0]["newphone"], "11 3333-2222");
  EXPECT_EQ(sent[0]["newcontactname"], "Rui");
  EXPECT_EQ(sent[0]["call_id"], callId);
  EXPECT_EQ(lastCallback(c)["phone"], "1133332222");
}

TEST(DiallingLists, CallbackWithoutACallAtElevenAtNightIsForTomorrow) {
  Console c("127.0.102.12");
  c.start();
  // One hour after 23:10 on 31 December is 00:10 on 1 January, so the date has to move with the
  // time across day, month and year.
  ClockAt clock({{2030, 12, 31}, {23, 10}});

  ASSERT_TRUE(c.press("home.schedule"));
  ASSERT_TRUE(c.waitWidget("schedule.submit"));
  EXPECT_FALSE(c.shows("Agendando um retorno desta chamada (copia os dados)."));
  EXPECT_EQ(c.text("schedule.date.value"), "2031-01-01");
  EXPECT_EQ(c.text("schedule.time.value"), "00:10:00");
  EXPECT_EQ(c.entryText("schedule.phone"), "");

  // Nothing is checked before sending: the server's refusal, every entry kept.
  ASSERT_TRUE(typeKeys(c, "schedule.name", "Rui"));
  // Taken before the refused submit and not renewed, so two bodies are expected later and the
  // accepted one is sent[1].
  long seq = c.lastSeq();
  ASSERT_TRUE(c.press("schedule.submit"));
  ASSERT_TRUE(c.waitText("schedule.error", "Falha ao agendar: Informe o telefone para o retorno."));
  EXPECT_EQ(c.entryText("schedule.name"), "Rui");
  EXPECT_EQ(c.text("schedule.date.value"), "2031-01-01");
  EXPECT_TRUE(c.sensitive("schedule.submit"));

  ASSERT_TRUE(typeKeys(c, "schedule.phone", "(11) 95555-4444"));
  ASSERT_TRUE(c.press("schedule.submit"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Ligacao agendada!"; }));
  auto sent = c.bodies("POST", "/cclive/1001", seq);
  ASSERT_EQ(sent.size(), 2u);
  // With no call there is no call_id key at all, rather than a null one, and the typed number and
  // name both go.
  EXPECT_EQ(sent[1].dump(),
            R"({"action":"schedule","schedule":{"date_init":"2031-01-01","date_end":"2031-01-01",)"
            R"("time_init":"00:10:00","time_end":"23:59:59"},"sameagent":true,)"
            R"("newphone":"(11) 95555-4444","newcontactname":"Rui"})");
  Json kept = lastCallback(c);
  EXPECT_EQ(kept["phone"], "11955554444");
  EXPECT_EQ(kept["name"], "Rui");
  EXPECT_TRUE(kept["call_id"].is_null());
}

TEST(DiallingLists, BlockTheCallersNumberThenReleaseIt) {
  Console c("127.0.102.13");
  c.start();
  Json call = callFrom(c, "11987654321", 1);

  ASSERT_TRUE(c.tile("home.menu.dnc"));
  ASSERT_TRUE(c.waitWidget("dnc.row.11911112222"));
  EXPECT_TRUE(c.shows("Nao Perturbe (DNC)"));
  // The field starts with the number of the call in progress; the next test opens the page without
  // a call.
  EXPECT_EQ(c.entryText("dnc.number"), "11987654321");
  // Inactive entries ("I", "i") are not listed.
  EXPECT_NE(c.widget("dnc.row.11955556666"), nullptr);
  EXPECT_EQ(c.widget("dnc.row.2133334444"), nullptr);
  EXPECT_EQ(c.widget("dnc.row.31977778888"), nullptr);

  long seq = c.lastSeq();
  ASSERT_TRUE(c.press("dnc.block"));
  // The notice comes before the list is read again, and lasts 4 s.
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Numero bloqueado (Nao Perturbe)."; }));
  ASSERT_TRUE(c.waitWidget("dnc.row.11987654321"));
  auto sent = c.bodies("POST", "/dnc", seq);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dump(), R"({"number":"11987654321","call_id":)" + call["call_id"].dump() + "}");
  EXPECT_EQ(c.entryText("dnc.number"), "11987654321");
  screenshot(**c.window, "dnc_list");

  // Blocked twice: the server's refusal as a notice, the list as it was.
  ASSERT_TRUE(c.press("dnc.block"));
  ASSERT_TRUE(
      waitFor([&] { return c.notice() == "Falha ao bloquear: O numero 11987654321 ja esta na lista."; }));
  EXPECT_NE(c.widget("dnc.row.11987654321"), nullptr);

  // Blanks only: refused before any request.
  seq = c.lastSeq();
  entryNamed(c, "dnc.number")->set_text("   ");
  ASSERT_TRUE(c.press("dnc.block"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Informe o numero."; }));
  EXPECT_EQ(c.count("POST", "/dnc", seq), 0);

  // The row's widget is named by its number but the server removes by id, so the id is looked up
  // in the simulator's state. Zero stands for not found and stops the test before it is used in
  // the path.
  long long id = 0;
  Json listed = c.sim.state()["dnc"];
  for (const Json& e : listed)
    if (e["caller_id"] == "11987654321") id = e["id"];
  ASSERT_NE(id, 0);
  ASSERT_TRUE(c.press("dnc.remove.11987654321"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "11987654321 desbloqueado."; }));
  // The row is also missing while no list is shown, so the list itself must be there before its
  // absence counts as a removal.
  ASSERT_TRUE(waitFor([&] { return c.widget("dnc.row.11987654321") == nullptr && c.widget("dnc.list"); }));
  EXPECT_EQ(c.count("DELETE", "/dnc/" + std::to_string(id), seq), 1);
  listed = c.sim.state()["dnc"];
  for (const Json& e : listed) EXPECT_NE(e["caller_id"], "11987654321");
}

TEST(DiallingLists, DoNotCallEntriesAsTheServerWritesThem) {
  Console c("127.0.102.14");
  c.start();
  // 1111 has no id, 2222 has an id that is not a number, 3333 is inactive, and 4444 has its id as
  // the text "6", which counts as usable. The lowercase status of 1111 and the missing status of
  // 2222 and 4444 both leave the entry in the list.
  Json odd = Json::array({{{"caller_id", "1111"}, {"status", "a"}},
                          {{"id", "x"}, {"caller_id", "2222"}},
                          {{"id", 5}, {"caller_id", "3333"}, {"status", "I"}},
                          {{"id", "6"}, {"caller_id", "4444"}, {"date_income", "2024-01-02 10:00:00"}}});
  // The last argument limits this answer to one request; it is set before the page is opened
  // because opening it is what reads the list.
  c.answer("GET", "/dnc", 200, {{"ok", true}, {"data", odd}}, 1);
  ASSERT_TRUE(c.tile("home.menu.dnc"));
  ASSERT_TRUE(c.waitWidget("dnc.row.4444"));
  EXPECT_EQ(c.entryText("dnc.number"), "");
  EXPECT_EQ(c.widget("dnc.row.3333"), nullptr);
  // Without a usable id an entry cannot be removed.
  EXPECT_FALSE(c.sensitive("dnc.remove.1111"));
  EXPECT_FALSE(c.sensitive("dnc.remove.2222"));
  EXPECT_TRUE(c.sensitive("dnc.remove.4444"));
  EXPECT_TRUE(c.shows("Bloqueado em 2024-01-02 10:00:00"));
  auto texts = visibleTexts(*c.stack);
  // One of the three listed entries has a date, so the text must appear once: the others show no
  // line with a blank date.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("Bloqueado em"); }),
            1);

  // Everything inactive; then a list that is not a list.
  Json inactive = Json::array({{{"id", 1}, {"caller_id", "1111"}, {"status", "I"}}});
  c.answer("GET", "/dnc", 200, {{"ok", true}, {"data", inactive}}, 1);
  ASSERT_TRUE(c.press("dnc.refresh"));
  ASSERT_TRUE(c.waitText("dnc.empty", "Nenhum numero bloqueado."));
  c.answer("GET", "/dnc", 200, {{"ok", true}, {"data", "nada"}}, 1);
  ASSERT_TRUE(c.press("dnc.refresh"));
  ASSERT_TRUE(waitFor([&] { return c.text("dnc.error").starts_with("Falha ao carregar: "); }));
}

TEST(DiallingLists, DidSetWithPunctuationThenRemovedAfterConfirmation) {
  Console c("127.0.102.15");
  c.start();
  ASSERT_TRUE(c.tile("home.menu.did"));
  ASSERT_TRUE(c.waitText("did.status", "DID atual: 1130001001  \u00B7  entrada OK"));
  EXPECT_TRUE(c.shows("CallerID / DID do ramal"));
  EXPECT_EQ(c.text("did.ramal"), "Ramal 1001");
  EXPECT_EQ(c.entryText("did.number"), "1130001001");
  EXPECT_TRUE(c.shows("Atualizar"));

  // No digits: refused before any request; the server's refusal in red.
  long seq = c.lastSeq();
  entryNamed(c, "did.number")->set_text("(--)");
  ASSERT_TRUE(c.press("did.save"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Informe o número (DID)."; }));
  EXPECT_EQ(c.count("POST", "/ramaldid", seq), 0);
  // This one has digits, so it passes the page's own check and goes to the server as 123, which
  // refuses it. The field keeps the text as typed.
  entryNamed(c, "did.number")->set_text("12-3");
  ASSERT_TRUE(c.press("did.save"));
  ASSERT_TRUE(c.waitText("did.error", "Falha ao salvar: DID invalido: 123"));
  EXPECT_EQ(c.entryText("did.number"), "12-3");

  entryNamed(c, "did.number")->set_text("");
  ASSERT_TRUE(typeKeys(c, "did.number", "(11) 3030-4040"));
  ASSERT_TRUE(c.press("did.save"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "DID 1130304040 vinculado ao ramal 1001."; }));
  ASSERT_TRUE(c.waitText("did.status", "DID atual: 1130304040  \u00B7  entrada OK"));
  EXPECT_FALSE(c.widget("did.error"));
  auto sent = c.bodies("POST", "/ramaldid", seq);
  // The mark is from before the first try: "12-3" and the good number reached the server, "(--)"
  // did not.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].dump(), R"({"ext":"1001","did":"1130304040","apply":1})");
  EXPECT_EQ(c.sim.state()["dids"]["1001"], "1130304040");

  // Cancelled: nothing sent.
  seq = c.lastSeq();
  ASSERT_TRUE(c.press("did.clear"));
  ASSERT_TRUE(c.waitWidget("confirm.cancel"));
  EXPECT_TRUE(c.shows("Remover a rota de entrada e limpar a bina de saída do ramal 1001?"));
  screenshot(**c.window, "did_confirm");
  ASSERT_TRUE(c.press("confirm.cancel"));
  ASSERT_TRUE(waitFor([&] { return c.widget("confirm") == nullptr; }));
  EXPECT_EQ(c.count("DELETE", "/ramaldid", seq), 0);

  ASSERT_TRUE(c.press("did.clear"));
  ASSERT_TRUE(c.waitWidget("confirm.ok"));
  ASSERT_TRUE(c.press("confirm.ok"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Configuração removida."; }));
  ASSERT_TRUE(c.waitText("did.status", "Sem DID configurado"));
  EXPECT_EQ(c.entryText("did.number"), "");
  EXPECT_TRUE(c.shows("Configurar"));
  EXPECT_EQ(c.widget("did.clear"), nullptr);
  auto removed = c.requests(seq);
  ASSERT_EQ(c.count("DELETE", "/ramaldid", seq), 1);
  for (const Json& r : removed)
    if (r["method"] == "DELETE") {
      // The removal gives the extension and apply in the query, where saving puts them in the
      // body.
      EXPECT_EQ(r["query"], "ext=1001&apply=1");
    }
  EXPECT_FALSE(c.sim.state()["dids"].contains("1001"));
}

TEST(DiallingLists, DidRecordsAsTheServerWritesThem) {
  Console c("127.0.102.16");
  c.start();
  struct Case {
    Json body;
    std::string status;
  };
  // The fields may stand at the top level or under data. outboundcid comes before did, so the
  // first case shows 1133334444; a null outboundcid gives way to did, which may be a number. An
  // inbound with a value adds "entrada OK", while null or a missing one does not.
  const std::vector<Case> cases = {
      {{{"ok", true}, {"outboundcid", "1133334444"}, {"did", "1199998888"}}, "DID atual: 1133334444"},
      {{{"ok", true}, {"data", {{"outboundcid", nullptr}, {"did", 1144445555}, {"inbound", nullptr}}}},
       "DID atual: 1144445555"},
      {{{"ok", true}, {"data", {{"did", "1155556666"}, {"inbound", "sim"}}}},
       "DID atual: 1155556666  \u00B7  entrada OK"},
      {{{"ok", true}, {"data", {{"outboundcid", ""}}}}, "Sem DID configurado"},
  };
  bool first = true;
  for (const Case& k : cases) {
    c.answer("GET", "/ramaldid", 200, k.body, 1);
    if (first)
      ASSERT_TRUE(c.tile("home.menu.did"));
    else
      ASSERT_TRUE(c.press("did.refresh"));
    first = false;
    EXPECT_TRUE(c.waitText("did.status", k.status)) << k.body.dump() << " shows " << c.text("did.status");
    EXPECT_EQ(c.widget("did.clear") != nullptr, k.status != "Sem DID configurado") << k.body.dump();
  }
  // A failed load keeps what was shown.
  c.answer("GET", "/ramaldid", 500, {{"ok", false}, {"error", "PABX ocupado"}}, 1);
  ASSERT_TRUE(c.press("did.refresh"));
  ASSERT_TRUE(c.waitText("did.error", "Falha ao carregar: PABX ocupado"));
  EXPECT_EQ(c.text("did.status"), "Sem DID configurado");
}

TEST(DiallingLists, ProfileWithoutExtensionHasNoDidPage) {
  Console c("127.0.102.17");
  c.sim.loginAgent("1001");
  // Logs in through the API and changes the session before HomeScreen gets it, so the page is
  // built here by hand instead of calling start().
  AuthResult session = await(c.sim.api.authLogin("maria", "maria123"));
  session.ramal = "";
  c.openWindow();
  auto page = std::make_unique<HomeScreen>(c.sim.config, c.sim.api, session, Console::fastEccp());
  // Taken before the move, which leaves `page` null; the stack owns the screen from then on.
  c.home = page.get();
  c.stack->replace(std::move(page));
  ASSERT_TRUE(waitFor([&] { return c.channelTip() == "Tempo real (ECCP)"; }, 15s));
  ASSERT_TRUE(c.tile("home.menu.did"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Ramal indisponivel."; }));
  EXPECT_EQ(c.widget("did.status"), nullptr);
  EXPECT_EQ(c.count("GET", "/ramaldid"), 0);
}

}  // namespace
}  // namespace quolt::test
