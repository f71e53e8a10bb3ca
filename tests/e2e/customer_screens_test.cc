// The caller-facing pages against the simulator, driven through the widgets:
// the customer's details and the text size the console takes from them,
// registration in the billing system from a call's CNPJ or a search, its
// template e-mail and client page, and WhatsApp with its stored lists.
#include <gmock/gmock.h>

#include "core/customer_rules.h"
#include "customer_fixture.h"

namespace quolt::test {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

// Pango counts absolute sizes in whole units of 1/PANGO_SCALE (1024ths), so the product is
// rounded, by adding 0.5 before the cast drops the fraction. 14 * 0.95 = 13.3 px gives 13619.2 +
// 0.5, cut to 13619. This rounds to nearest for positive sizes only.
int pangoSize(double px) { return static_cast<int>(px * PANGO_SCALE + 0.5); }

// The registry's formatted CNPJ of the company whose CNPJ starts with `base`.
std::string cnpjOf(CustomerConsole& c, const std::string& base) {
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. With no match the caller gets an empty string back.
  auto found = await(c.sim.api.crmConsulta("1001", "cnpj", base, std::nullopt, std::nullopt));
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? "" : found[0]["cnpj_fmt"].get<std::string>();
}

// Answers the request held back, once it has reached the server.
void releaseHeld(CustomerConsole& c) {
  // Waiting for the count comes first: a release sent before the request arrives would find
  // nothing to answer. A failed ASSERT leaves this helper only, and the calling test carries on.
  ASSERT_TRUE(waitFor([&] { return c.sim.state()["held_requests"] == 1; }));
  EXPECT_EQ(c.sim.control("POST", "/sim/release", Json::object()).body["data"]["released"], 1);
}

// Returned by value, since the state it is taken from is a temporary. The list must not be empty,
// as back() has no meaning on an empty one.
Json lastClient(CustomerConsole& c) { return c.sim.state()["clients"].back(); }

TEST(CustomerScreens, DetailsCopyAndTheTextSizeTheConsoleTakes) {
  CustomerConsole c("127.0.103.1");
  c.start();
  // The generated fields give way to the test's own: one blank, one a number.
  c.call(1, {{"phone", "11987654321"},
             {"fields",
              {{"Nome", "Fernanda Ara\u00FAjo"},
               {"CNPJ", nullptr},
               {"Empresa", nullptr},
               {"Email", nullptr},
               {"Cidade", nullptr},
               {"Obs", "   "},
               {"Qtd", 3}}}});
  // The expected text below depends on whether this call came with a caller ID, so it is read from
  // the console's own state instead of being assumed.
  const std::optional<std::string> callerId = c.home->state().currentCall->callerId;
  ASSERT_TRUE(c.press("home.customer"));
  ASSERT_TRUE(c.waitText("details.scale", "100%"));

  // Fields set to null and the blank Obs have no line here, the number 3 is written as plain text,
  // and no newline follows the last line.
  std::string all = "Nome: Fernanda Ara\u00FAjo\nTelefone: 11987654321\n";
  if (callerId && !trim(*callerId).empty()) all += "Bina (Caller ID): " + *callerId + "\n";
  all += "Campanha: Vendas Fibra Empresas\nQtd: 3";
  ASSERT_TRUE(c.press("details.copyall"));
  // The notice is awaited before the clipboard is read.
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Todos os dados copiados"; }));
  EXPECT_EQ(c.clipboard(), all);
  EXPECT_EQ(c.widget("details.row.Obs"), nullptr);
  EXPECT_EQ(c.text("details.row.Campanha.label"), "CAMPANHA");
  ASSERT_TRUE(c.press("details.row.Telefone.copy"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Telefone copiado"; }));
  EXPECT_EQ(c.clipboard(), "11987654321");
  screenshot(**c.window, "customer_details");

  // Down to the floor and one step up: 0.85, 0.8, 0.8, then 0.95.
  for (const char* want : {"85%", "80%", "80%"}) {
    ASSERT_TRUE(c.press("details.smaller"));
    ASSERT_TRUE(c.waitText("details.scale", want));
  }
  // The steps are 0.15 wide: 1.00 to 0.85, then 0.70 is held at the 0.80 floor, and the third
  // press changes nothing. The step up counts from the clamped value, 0.80 + 0.15 = 0.95, not from
  // an unclamped one.
  ASSERT_TRUE(c.press("details.larger"));
  ASSERT_TRUE(c.waitText("details.scale", "95%"));
  EXPECT_EQ(absoluteSize(*find<Gtk::Label>(*c.stack, "details.row.Qtd.value")), pangoSize(14 * 0.95));
  // The cast to a reference throws if the configuration runs on some other store, so the test
  // cannot go on with a wrong one. The write is then polled for, and the scale is kept as text.
  auto& store = dynamic_cast<MemoryStore&>(c.sim.config.store());
  EXPECT_TRUE(waitFor([&] { return store.values[AppConfig::kDashScale] == "0.95"; }));

  // Closed: the console's caller rows take the size at once; the page starts there next time.
  ASSERT_TRUE(c.back());
  // The row is looked up afresh on each poll and checked for null, so the wait also covers a
  // moment when the row is not on the page.
  ASSERT_TRUE(waitFor([&] {
    auto* v = find<Gtk::Label>(*c.stack, "home.row.Telefone.value");
    return v && absoluteSize(*v) == pangoSize(14 * 0.95);
  }));
  ASSERT_TRUE(c.press("home.customer"));
  EXPECT_TRUE(c.waitText("details.scale", "95%"));
}

TEST(CustomerScreens, RegistrationFromTheCallsCnpjWithTemplateEmailAndClientPage) {
  CustomerConsole c("127.0.103.2");
  const std::string formatted = cnpjOf(c, "44555666");  // a company that is no client yet
  const std::string digits = digitsOnly(formatted);
  // Stops here if cnpjOf found no company: its empty string would make every expectation built
  // from the digits meaningless.
  ASSERT_EQ(digits.size(), 14u);
  c.start();
  // The field carries the formatted number with a blank on either side, while the page's entry
  // below must hold the 14 digits alone.
  Json call = c.call(1, {{"phone", "31991234567"}, {"fields", {{"CNPJ", " " + formatted + " "}}}});
  // Marks the place in the request log, so that the query checks below leave out the cnpjOf lookup
  // made earlier.
  long seq = c.lastSeq();

  // The lookup runs as the page opens.
  ASSERT_TRUE(c.tile("home.menu.register"));
  ASSERT_TRUE(c.waitText("register.details.name", "Concei\u00E7\u00E3o Transportes S.A."));
  EXPECT_EQ(c.entryText("register.cnpj"), digits);
  EXPECT_EQ(c.text("register.detail.Cidade/UF"), "Belo Horizonte / MG");
  EXPECT_EQ(c.text("register.detail.Endere\u00E7o"), "Av. Amazonas, 4500, Gameleira");
  // Opening the page leads to two queries, the company's details and then a check of the e-mail
  // those details contain. Both must have been logged before their order is compared.
  ASSERT_TRUE(waitFor([&] { return c.crmQueries(seq).size() == 2; }));
  EXPECT_THAT(
      c.crmQueries(seq),
      ElementsAre("action=cnpj_detalhe&agent=1001&campaign=1&cnpj=" + digits,
                  "action=cnpj_email_check&agent=1001&campaign=1&email=financeiro%40transconceicao.com.br"));
  ASSERT_TRUE(c.waitWidget("register.cadastrar"));
  screenshot(**c.window, "customer_register_details");

  // Registered with the call: the server links them.
  ASSERT_TRUE(c.press("register.cadastrar"));
  ASSERT_TRUE(
      waitFor([&] { return c.notice() == "Cliente #103 cadastrado no WHMCS e vinculado \u00E0 chamada."; }));
  Json client = lastClient(c);
  EXPECT_EQ(client["cnpj"], digits);
  // The whole object is compared, so an extra or missing key fails too. The call is linked by its
  // id, and the number expected is not the caller's 31991234567.
  EXPECT_EQ(client["registered_with"], Json({{"callid", call["call_id"]}, {"phonenumber", "3132105500"}}));
  EXPECT_THAT(c.text("register.client"), StartsWith("Cliente WHMCS #103\n"));
  EXPECT_EQ(c.widget("register.cadastrar"), nullptr);

  // No templates: asked again at the next attempt, then kept for the page.
  c.crm({{"templates", Json::array()}});
  // An empty list must not be kept as the page's templates, or the second attempt would never see
  // the two names set below.
  ASSERT_TRUE(c.press("register.email"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Sem templates de email no WHMCS."; }));
  c.crm({{"templates", {"Boas-vindas", "Segunda via de boleto"}}});
  ASSERT_TRUE(c.press("register.email"));
  ASSERT_TRUE(c.waitWidget("register.template.1"));
  screenshot(**c.window, "customer_register_templates");
  ASSERT_TRUE(click(*c.widget("register.template.1")));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Email \"Segunda via de boleto\" enviado ao cliente."; }));
  Json sent = c.sim.state()["emails_sent"];
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["clientid"], 103);
  EXPECT_EQ(sent[0]["template"], "Segunda via de boleto");
  EXPECT_EQ(sent[0]["email"], "financeiro@transconceicao.com.br");
  // Dismissed: nothing sent.
  ASSERT_TRUE(c.press("register.email"));
  ASSERT_TRUE(c.waitWidget("register.template.0"));
  c.stack->maybePop();  // what the shell does with Esc
  ASSERT_TRUE(waitFor([&] { return c.widget("register.template.0") == nullptr; }));
  // The empty first attempt asks once and the second asks again and gets two names; the third
  // opening, the dismissed one, uses the kept list, so the total stays 2. The "&" in the prefix
  // keeps longer action names from matching.
  int templateAsks = 0;
  for (const std::string& q : c.crmQueries(seq)) templateAsks += q.starts_with("action=templates&") ? 1 : 0;
  EXPECT_EQ(templateAsks, 2);
  EXPECT_EQ(c.sim.state()["emails_sent"].size(), 1u);

  ASSERT_TRUE(c.press("register.whmcs"));
  EXPECT_THAT(c.opener->opened, ElementsAre(c.sim.baseUrl + "/whmcs/admin/clientssummary.php?userid=103"));
}

TEST(CustomerScreens, ExistingClientFoundByEmailAndALinkThatIsNoWebAddress) {
  CustomerConsole c("127.0.103.3");
  // The client page's address is built on this base, which has no web scheme. The press at the end
  // of the test must therefore give a notice and hand nothing to the opener.
  c.crm({{"admin", "javascript:alert(document.cookie)//"}});
  c.start();

  c.call(3);  // a campaign with CRM off
  ASSERT_TRUE(c.tile("home.menu.register"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "CRM/WHMCS desativado nesta campanha."; }));
  EXPECT_EQ(c.widget("register"), nullptr);
  // The refused call is ended before the next one is injected, which comes from a campaign where
  // the registration page does open.
  c.hangUp();

  // Without a CNPJ there is nothing to look up on opening, so the page shows its search with an
  // empty entry.
  Json call = c.call(1, {{"fields", {{"CNPJ", nullptr}}}});
  long seq = c.lastSeq();
  ASSERT_TRUE(c.tile("home.menu.register"));
  ASSERT_TRUE(c.waitWidget("register.search"));
  EXPECT_EQ(c.entryText("register.cnpj"), "");
  ASSERT_TRUE(c.press("register.kind.1"));
  ASSERT_TRUE(
      waitFor([&] { return testing::Value(visibleTexts(*c.stack), testing::Contains("Buscar por email")); }));
  auto* search = find<Gtk::Entry>(*c.stack, "register.search");
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(type(*search, " paoquente"));
  // Enter must wait until the entry holds the whole text, or the search could go out with part of
  // it.
  ASSERT_TRUE(waitFor([&] { return search->get_text() == " paoquente"; }));
  ASSERT_TRUE(pressKey(**c.window, GDK_KEY_Return));
  ASSERT_TRUE(c.waitWidget("register.match.0"));
  EXPECT_EQ(c.widget("register.match.1"), nullptr);
  auto* row = dynamic_cast<ListRow*>(c.widget("register.match.0"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->titleLabel().get_text(), "Padaria P\u00E3o Quente Ltda");
  EXPECT_THAT(std::string(row->subtitleLabel().get_text()), testing::EndsWith("  \u00B7  WHMCS"));
  // The blank typed before the name is trimmed from q, tipo follows the kind chosen above, and the
  // call's id goes along with the search.
  EXPECT_EQ(c.crmQueries(seq).at(0),
            "action=cnpj_consulta&agent=1001&campaign=1&tipo=email&q=paoquente&callid=" +
                std::to_string(call["call_id"].get<long long>()));

  ASSERT_TRUE(click(*row));
  ASSERT_TRUE(c.waitText("register.existing",
                         "J\u00E1 existe cliente WHMCS #101 (Jo\u00E3o da Silva) para este email."));
  // Picking a match clears the result list, fills in the company's CNPJ and shows the client it
  // already has, which is why there is no register button.
  EXPECT_EQ(c.widget("register.match.0"), nullptr);
  EXPECT_EQ(c.entryText("register.cnpj").size(), 14u);
  EXPECT_EQ(c.text("register.client"), "Cliente WHMCS #101\nJo\u00E3o da Silva");
  EXPECT_EQ(c.widget("register.cadastrar"), nullptr);
  screenshot(**c.window, "customer_register_existing");

  ASSERT_TRUE(c.press("register.whmcs"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "N\u00E3o consegui abrir o link."; }));
  EXPECT_TRUE(c.opener->opened.empty());
}

TEST(CustomerScreens, WhatsappFromAnotherCampaignsCacheThenFreshListsAndSends) {
  CustomerConsole c("127.0.103.4");
  // Saved before the console starts. Its single inbox and single canned text differ from the
  // server's, so the texts and counts below tell which source the page is showing.
  await(c.sim.config.saveWaCache(Json::parse(R"({
    "inboxes": [{"id": 9, "name": "Cobran\u00e7a WhatsApp", "channel": "Channel::Whatsapp"}],
    "canned": [{"id": 5, "short_code": "antiga", "content": "Texto antigo"}],
    "macros": []})")));
  c.start();

  c.call(2);  // WhatsApp off
  ASSERT_TRUE(c.tile("home.menu.whatsapp"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "WhatsApp desativado nesta campanha."; }));
  EXPECT_EQ(c.widget("whatsapp"), nullptr);
  c.hangUp();

  // The cached lists show while the fresh inbox list is held back.
  ASSERT_EQ(
      c.sim
          .control("POST", "/sim/fault",
                   {{"path", "/quolt-api/whatsapp/inboxes"}, {"method", "GET"}, {"hold", true}, {"times", 1}})
          .status,
      200);
  c.call(1, {{"phone", "11987654321"}, {"fields", {{"Nome", "Fernanda Ara\u00FAjo"}}}});
  ASSERT_TRUE(c.tile("home.menu.whatsapp"));
  ASSERT_TRUE(c.waitWidget("whatsapp.inbox"));
  // This pointer is used again after the fresh lists arrive, so the page has to refill the same
  // combo box; replacing the widget would leave the pointer dangling.
  Gtk::ComboBoxText* inbox = c.combo("whatsapp.inbox");
  EXPECT_EQ(inbox->get_active_text(), "Cobran\u00E7a WhatsApp");
  EXPECT_EQ(c.combo("whatsapp.canned")->get_model()->children().size(), 1u);
  // The cached macro list is empty, and an empty list gets no drop-down at all. It appears once
  // the server's macros are in.
  EXPECT_EQ(c.widget("whatsapp.macro"), nullptr);
  EXPECT_EQ(c.entryText("whatsapp.phone"), "11987654321");

  releaseHeld(c);
  ASSERT_TRUE(waitFor([&] { return inbox->get_active_text() == "Atendimento WBA"; }));
  ASSERT_TRUE(c.waitWidget("whatsapp.macro"));
  EXPECT_EQ(c.combo("whatsapp.canned")->get_model()->children().size(), 4u);
  screenshot(**c.window, "customer_whatsapp");
  std::optional<Json> cache;
  // The fresh lists are also written back to the cache. Three inboxes can only be the server's
  // answer, as the cache saved at the start held one.
  ASSERT_TRUE(waitFor([&] {
    cache = await(c.sim.config.loadWaCache());
    return cache && (*cache)["inboxes"].size() == 3;
  }));
  EXPECT_EQ((*cache)["macros"][1], Json({{"id", 2}, {"name", "Encerrar conversa"}}));

  // A canned response replaces what was typed.
  auto* message = find<Gtk::TextView>(*c.stack, "whatsapp.message");
  ASSERT_NE(message, nullptr);
  ASSERT_TRUE(type(*message, "Oi"));
  ASSERT_TRUE(waitFor([&] { return message->get_buffer()->get_text() == "Oi"; }));
  c.combo("whatsapp.canned")->set_active(1);
  const std::string boleto =
      "Segue o link da segunda via do seu boleto. Qualquer d\u00FAvida, estamos \u00E0 disposi\u00E7\u00E3o.";
  EXPECT_EQ(message->get_buffer()->get_text(), boleto);

  // Refused by the server: everything stays as the agent left it.
  inbox->set_active_id("3");
  // Taken before the first send, so the bodies read below include the refused one at index 0 and
  // the macro at index 1.
  long seq = c.lastSeq();
  ASSERT_TRUE(c.press("whatsapp.send"));
  ASSERT_TRUE(
      c.waitText("whatsapp.error", "Falha ao enviar: A caixa Suporte por e-mail nao envia WhatsApp."));
  EXPECT_EQ(message->get_buffer()->get_text(), boleto);
  EXPECT_EQ(inbox->get_active_id(), "3");
  EXPECT_EQ(c.entryText("whatsapp.phone"), "11987654321");
  EXPECT_TRUE(c.widget("whatsapp.send")->get_sensitive());
  EXPECT_EQ(c.sim.state()["whatsapp_sent"].size(), 0u);

  // A macro with no text: sent, and the page closes.
  message->get_buffer()->set_text("");
  c.combo("whatsapp.macro")->set_active_id("1");
  inbox->set_active_id("2");
  ASSERT_TRUE(c.press("whatsapp.send"));
  ASSERT_TRUE(waitFor([&] { return c.widget("whatsapp") == nullptr; }));
  EXPECT_TRUE(waitFor([&] { return c.notice() == "WhatsApp enviado!"; }));
  auto bodies = c.bodies("POST", "/whatsapp/send", seq);
  ASSERT_EQ(bodies.size(), 2u);
  // Comparing the dumped text pins the order of the keys and the types as well: the combo boxes'
  // ids are strings, yet inbox_id and macro_id must go out as numbers.
  EXPECT_EQ(
      bodies[1].dump(),
      R"({"phone":"11987654321","message":"","inbox_id":2,"name":"Fernanda Araújo","macro_id":1,"campaign_id":1})");
  // Two requests were posted but only the second counts as sent, since the first was refused.
  EXPECT_EQ(c.sim.state()["whatsapp_sent"].size(), 1u);
}

// The next request to `path` gets `status` and `body` instead of the server's answer.
void answerOnce(CustomerConsole& c, const std::string& method, const std::string& path, int status,
                Json body) {
  Json f{{"path", "/quolt-api" + path}, {"method", method}, {"status", status}, {"times", 1}};
  // A null body leaves the key out, so the simulator fills in its own error text, as the server
  // error case below expects.
  if (!body.is_null()) f["body"] = std::move(body);
  ASSERT_EQ(c.sim.control("POST", "/sim/fault", f).status, 200);
}

TEST(CustomerScreens, RegistryAndBillingAnswersOfOtherShapes) {
  CustomerConsole c("127.0.103.5");
  const std::string formatted = cnpjOf(c, "22333444");  // closed down, no e-mail
  c.start();
  c.call(1, {{"fields", {{"CNPJ", formatted}}}});
  // Set before the page opens, because the lookup starts on opening. A string stands where the
  // details object belongs, and the page must treat that as a company not found.
  answerOnce(c, "GET", "/crm", 200, {{"ok", true}, {"data", {{"detalhe", "nada"}}}});
  ASSERT_TRUE(c.tile("home.menu.register"));
  ASSERT_TRUE(c.waitText("register.error", "CNPJ n\u00E3o encontrado na Receita."));
  EXPECT_EQ(c.widget("register.details"), nullptr);

  // The fault was good for one request, so this retry reaches the server's real answer, and the
  // earlier error has to go.
  ASSERT_TRUE(c.press("register.cnpj.action"));
  ASSERT_TRUE(c.waitText("register.details.name", "Cl\u00EDnica Sorriso Ltda"));
  EXPECT_EQ(c.widget("register.error"), nullptr);
  EXPECT_EQ(c.widget("register.detail.Email"), nullptr);  // an empty value has no row
  EXPECT_EQ(c.text("register.detail.Situa\u00E7\u00E3o"), "BAIXADA");

  struct Case {
    const char* what;
    int status;  // 0: the server's own answer
    Json body;
    const char* error;
  };
  // An ok answer counts as a registration only with a client number; with a null one it is
  // reported as a failure with "?". In the second case the server itself refuses, because the
  // company is closed down.
  std::vector<Case> refusals = {
      {"ok without a client number",
       200,
       {{"ok", true}, {"data", {{"ok", true}, {"clientid", nullptr}}}},
       "Falha ao cadastrar: ?"},
      {"refused by the billing system", 0, nullptr, "Falha ao cadastrar: Empresa com situacao BAIXADA."},
      {"server error", 500, nullptr, "Falha ao cadastrar: Falha simulada (HTTP 500)."},
  };
  for (const Case& k : refusals) {
    SCOPED_TRACE(k.what);
    if (k.status) answerOnce(c, "POST", "/crm", k.status, k.body);
    long seq = c.lastSeq();
    ASSERT_TRUE(c.press("register.cadastrar"));
    // Each case expects a different text, so the error left by the case before cannot satisfy this
    // wait.
    ASSERT_TRUE(c.waitText("register.error", k.error));
    // Exactly one request: a failed registration is not repeated by itself, and the button must be
    // usable again for the agent to retry.
    EXPECT_EQ(c.count("POST", "/crm", seq), 1);
    EXPECT_TRUE(c.widget("register.cadastrar")->get_sensitive());
    EXPECT_EQ(c.widget("register.client"), nullptr);
  }
  // The e-mail already has a client: its number as text, no name, no admin address.
  answerOnce(c, "POST", "/crm", 200,
             {{"ok", true}, {"data", {{"ok", false}, {"exists", true}, {"clientid", "77"}}}});
  ASSERT_TRUE(c.press("register.cadastrar"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "J\u00E1 existe cliente #77 para este email."; }));
  EXPECT_EQ(c.text("register.existing"), "J\u00E1 existe cliente WHMCS #77 para este email.");
  EXPECT_EQ(c.text("register.client"), "Cliente WHMCS #77");
  EXPECT_EQ(c.widget("register.whmcs"), nullptr);
  EXPECT_EQ(c.widget("register.error"), nullptr);
}

TEST(CustomerScreens, WhatsappCacheOfTheWrongShapeIsNoCache) {
  CustomerConsole c("127.0.103.6");
  c.start();
  c.call(1);
  // A number where a list belongs, a list of numbers where objects belong, and text that is not
  // JSON.
  for (const char* stored : {R"({"inboxes": 5})", R"({"inboxes": [1, 2], "canned": []})", "{not json"}) {
    SCOPED_TRACE(stored);
    auto& store = dynamic_cast<MemoryStore&>(c.sim.config.store());
    // Written straight into the store, past saveWaCache, and again in each round, because the good
    // answer of the previous round has replaced it.
    store.values[AppConfig::kWaCache] = stored;
    // With the fresh list held back, only the cache could fill the inbox. The loading mark without
    // an inbox therefore shows that the stored value was rejected.
    ASSERT_EQ(
        c.sim
            .control(
                "POST", "/sim/fault",
                {{"path", "/quolt-api/whatsapp/inboxes"}, {"method", "GET"}, {"hold", true}, {"times", 1}})
            .status,
        200);
    ASSERT_TRUE(c.tile("home.menu.whatsapp"));
    ASSERT_TRUE(c.waitWidget("whatsapp.loading"));
    EXPECT_EQ(c.widget("whatsapp.inbox"), nullptr);
    releaseHeld(c);
    ASSERT_TRUE(waitFor([&] {
      auto* inbox = c.combo("whatsapp.inbox");
      return inbox && inbox->get_active_text() == "Atendimento WBA";
    }));
    // The next good answer takes its place.
    ASSERT_TRUE(waitFor([&] {
      auto cache = await(c.sim.config.loadWaCache());
      // The null test comes first, as there may be no cache to read. Parsing it with
      // waListsFromCache also shows that the new value has a shape the page accepts.
      return cache && waListsFromCache(*cache) && (*cache)["inboxes"].size() == 3;
    }));
    c.stack->maybePop();
    ASSERT_TRUE(waitFor([&] { return c.widget("whatsapp") == nullptr; }));
  }
}

// Answers that arrive after their page is gone find nothing of it to run: no
// notice, no page back, the console as it was.
TEST(CustomerScreens, AnswersAfterThePageIsGone) {
  CustomerConsole c("127.0.103.7");
  c.start();
  struct Case {
    const char* what;
    std::string method, path, tile, page;
    std::function<void()> act;  // on the open page
  };
  // Only the named method and path is held. In the last two cases the GETs still go through, so
  // the inbox and the register button can appear before the write is sent.
  std::vector<Case> cases = {
      {"registry lookup started on opening", "GET", "/crm", "home.menu.register", "register", [] {}},
      {"WhatsApp send", "POST", "/whatsapp/send", "home.menu.whatsapp", "whatsapp", [&c] {
         ASSERT_TRUE(c.waitWidget("whatsapp.inbox"));
         find<Gtk::TextView>(*c.stack, "whatsapp.message")->get_buffer()->set_text("Oi");
         ASSERT_TRUE(c.press("whatsapp.send"));
       }},
      {"billing registration", "POST", "/crm", "home.menu.register", "register", [&c] {
         ASSERT_TRUE(c.waitWidget("register.cadastrar"));
         ASSERT_TRUE(c.press("register.cadastrar"));
       }}};
  // Counted before any case runs, so the last check sees only the client added by the held
  // registration.
  const std::size_t clientsBefore = c.sim.state()["clients"].size();
  c.call(1, {{"phone", "11987654321"}, {"fields", {{"CNPJ", cnpjOf(c, "44555666")}}}});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(
        c.sim
            .control("POST", "/sim/fault",
                     {{"path", "/quolt-api" + k.path}, {"method", k.method}, {"hold", true}, {"times", 1}})
            .status,
        200);
    ASSERT_TRUE(c.tile(k.tile));
    ASSERT_TRUE(c.waitWidget(k.page));
    k.act();
    // The request must be at the server before the page closes; otherwise the case would not test
    // an answer that comes late.
    ASSERT_TRUE(waitFor([&] { return c.sim.state()["held_requests"] == 1; }));
    c.stack->maybePop();
    ASSERT_TRUE(waitFor([&] { return c.stack->top() == c.home; }));
    releaseHeld(c);
    // The answer reaches the console meanwhile.
    waitFor([] { return false; }, 500ms);
    EXPECT_EQ(c.stack->top(), c.home);
    EXPECT_EQ(c.stack->depth(), 1u);
    EXPECT_EQ(c.notice(), "");
  }
  // Writes that were sent ran to their end: the server did them.
  EXPECT_EQ(c.sim.state()["whatsapp_sent"].size(), 1u);
  EXPECT_EQ(c.sim.state()["clients"].size(), clientsBefore + 1);
}
}  // namespace
}  // namespace quolt::test
