// The caller-facing screens' rules that need no display: the customer's rows,
// the text scale, the registry values, which links may reach the browser,
// and which stored WhatsApp caches are trusted.
#include "core/customer_rules.h"

#include <gmock/gmock.h>

using namespace quolt;
using testing::ElementsAre;
using testing::Pair;

namespace {

// The phone is always set, so a call built here has at least that row. An absent contact name and
// an empty one are different inputs, and the name tests rely on the difference.
CurrentCall callWith(Json fields, std::optional<std::string> name = std::nullopt) {
  CurrentCall c;
  c.contactName = std::move(name);
  c.phone = "11987654321";
  c.fields = std::move(fields);
  return c;
}

TEST(CustomerRows, FixedRowsThenFieldsInServerOrderWithoutBlanks) {
  // Zeta ahead of Alpha shows that the fields are not sorted. Obs is blank and Nada null, so both
  // vanish, as does the campaign name made of a tab; the number 3 becomes text. Blankness ignores
  // spaces, but a value that is shown keeps them, as " a " does. The form's Nome gives way to the
  // call's own name.
  CurrentCall c = callWith(Json::parse(R"({"Zeta":"z","Nome":"Form Name","Obs":"  ","Qtd":3,"Nada":null,
                                          "Alpha":" a "})"),
                           "Maria");
  c.callerId = "1130001111";
  c.campaignName = "\t";
  EXPECT_THAT(customerRows(c), ElementsAre(Pair("Nome", "Maria"), Pair("Telefone", "11987654321"),
                                           Pair("Bina (Caller ID)", "1130001111"), Pair("Zeta", "z"),
                                           Pair("Qtd", "3"), Pair("Alpha", " a ")));
}

TEST(CustomerRows, FormNameStandsInOnlyWhenTheCallHasNoName) {
  struct Case {
    std::optional<std::string> contact;
    Json fields;
    std::optional<std::string> shown;
  };
  // An empty or blank contact name still counts as given: its row is dropped as blank, and the
  // form's Nome does not step in. Only an absent name lets the form's value through, be it text or
  // the number 42.
  for (const Case& k : std::vector<Case>{{std::nullopt, {{"Nome", "Ana"}}, "Ana"},
                                         {"", {{"Nome", "Ana"}}, std::nullopt},
                                         {"  ", {{"Nome", "Ana"}}, std::nullopt},
                                         {std::nullopt, {{"Nome", 42}}, "42"},
                                         {std::nullopt, Json::object(), std::nullopt}}) {
    auto rows = customerRows(callWith(k.fields, k.contact));
    std::optional<std::string> name;
    for (auto& [l, v] : rows)
      if (l == "Nome") name = v;
    EXPECT_EQ(name, k.shown) << k.fields.dump() << " contact=" << k.contact.value_or("<none>");
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.first == "Nome"; }),
              k.shown ? 1 : 0);
  }
  // Without values the fixed labels do not appear either, so a default call gives no rows.
  CurrentCall empty;
  EXPECT_TRUE(customerRows(empty).empty());
}

TEST(CustomerRows, CopyAllIsOneLinePerRow) {
  // The line feed separates rows and does not end them: there is none after the last one, and no
  // rows give an empty text.
  EXPECT_EQ(rowsText({{"Nome", "Maria"}, {"Telefone", "11 98765-4321"}}),
            "Nome: Maria\nTelefone: 11 98765-4321");
  EXPECT_EQ(rowsText({}), "");
}

TEST(TextScale, StepsStayInRangeAndLandOnHundredths) {
  // Exact comparison of doubles works because results are rounded to hundredths. The step is 0.15:
  // 1.0 goes down to 0.85, and the next step, 0.70, is held at the lower limit of 0.8.
  EXPECT_EQ(textScale(1.0 - kTextScaleStep), 0.85);
  EXPECT_EQ(textScale(0.85 - kTextScaleStep), 0.8);
  EXPECT_EQ(textScale(0.8 - kTextScaleStep), 0.8);
  double s = 1.0;
  for (int i = 0; i < 2; ++i) s = textScale(s + kTextScaleStep);
  EXPECT_EQ(s, 1.3);
  // From 1.3, eight steps of 0.15 reach 2.5; the other twelve must stay at that upper limit.
  for (int i = 0; i < 20; ++i) s = textScale(s + kTextScaleStep);
  EXPECT_EQ(s, 2.5);
  // NaN compares false with both limits, so clamping alone would not catch it; it has to give the
  // normal scale.
  EXPECT_EQ(textScale(std::nan("")), 1.0);
}

TEST(Registry, DetailValuesAndClientLink) {
  // A detail is absent when it is blank, null or missing, or when the document is no object.
  // Otherwise it comes back as text with its spaces kept, as for cep.
  Json d = Json::parse(R"({"email":"  ","cidade":"Recife","numero":120,"uf":null,"cep":" 01010-000"})");
  EXPECT_EQ(detailValue(d, "email"), std::nullopt);
  EXPECT_EQ(detailValue(d, "uf"), std::nullopt);
  EXPECT_EQ(detailValue(d, "bairro"), std::nullopt);
  EXPECT_EQ(detailValue(d, "numero"), "120");
  EXPECT_EQ(detailValue(d, "cep"), " 01010-000");
  EXPECT_EQ(detailValue(Json("not an object"), "email"), std::nullopt);

  // The link needs both a base address and a user id, and an empty base counts as none.
  EXPECT_EQ(clientLink("http://h/admin", 7), "http://h/admin/clientssummary.php?userid=7");
  EXPECT_EQ(clientLink("", 7), std::nullopt);
  EXPECT_EQ(clientLink(std::nullopt, 7), std::nullopt);
  EXPECT_EQ(clientLink("http://h/admin", std::nullopt), std::nullopt);
  EXPECT_EQ(digitsOnly(" 44.555.666/0001-62 "), "44555666000162");
  EXPECT_EQ(digitsOnly("١٢٣ abc"), "");  // digits of other scripts are not CNPJ digits
}

TEST(Registry, OnlyWebLinksWithAHostGoToTheBrowser) {
  struct Case {
    const char* url;
    bool web;
  };
  // Accepted are http and https in either letter case, with a host and an optional port. Other
  // schemes, relative paths, bare host names, an empty host, and a space or line feed in the text
  // are refused, even a line feed at the very end.
  for (const Case& k :
       std::vector<Case>{{"http://whmcs.example.com/admin/clientssummary.php?userid=7", true},
                         {"https://whmcs.example.com:8443/admin/clientssummary.php?userid=7", true},
                         {"HTTPS://WHMCS.EXAMPLE.COM/admin", true},
                         {"http://127.0.0.1:8080/whmcs/admin/clientssummary.php?userid=1", true},
                         {"javascript:alert(1)//clientssummary.php?userid=7", false},
                         {"file:///etc/passwd", false},
                         {"/admin/clientssummary.php?userid=7", false},
                         {"whmcs.example.com/admin", false},
                         {"http:///admin", false},
                         {"http:/admin", false},
                         {"xdg-open http://x/; rm -rf ~", false},
                         {"http://x/a b", false},
                         {"http://x/\n", false},
                         {"ftp://x/admin", false},
                         {"data:text/html,<b>x</b>", false},
                         {"", false}}) {
    EXPECT_EQ(isWebLink(k.url), k.web) << k.url;
  }
}

TEST(WhatsappCache, WrongShapesCountAsAbsent) {
  struct Case {
    const char* json;
    bool usable;
  };
  // A missing or null list is usable, while a list of the wrong type, or one element that is no
  // object, spoils the whole cache. The entry with the text id "7" shows that field types inside
  // an entry do not.
  for (const Case& k : std::vector<Case>{{R"({})", true},
                                         {R"({"inboxes":null,"canned":[],"macros":[]})", true},
                                         {R"({"inboxes":[{"id":"7","name":"A"}]})", true},
                                         {R"({"inboxes":5})", false},
                                         {R"({"inboxes":{"id":1}})", false},
                                         {R"({"inboxes":[1,2]})", false},
                                         {R"({"canned":[{"id":1},"x"]})", false},
                                         {R"({"macros":"none"})", false},
                                         {R"([{"inboxes":[]}])", false},
                                         {R"("text")", false}}) {
    EXPECT_EQ(waListsFromCache(Json::parse(k.json)).has_value(), k.usable) << k.json;
  }
}

TEST(WhatsappCache, RoundTripAndInboxChoice) {
  // Both inboxes have the same channel, so it is the name that marks 9 as the WhatsApp one in the
  // choices below.
  WaLists lists{{{4, "Suporte", "Channel::Email"}, {9, "Vendas WhatsApp", "Channel::Email"}},
                {{2, "oi", "Olá"}},
                {{3, "Segunda via"}}};
  Json j = waCacheJson(lists);
  EXPECT_EQ(
      j.dump(),
      R"({"inboxes":[{"id":4,"name":"Suporte","channel":"Channel::Email"},)"
      R"({"id":9,"name":"Vendas WhatsApp","channel":"Channel::Email"}],)"
      R"("canned":[{"id":2,"short_code":"oi","content":"Olá"}],"macros":[{"id":3,"name":"Segunda via"}]})");
  auto back = waListsFromCache(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->inboxes, lists.inboxes);
  EXPECT_EQ(back->canned, lists.canned);
  EXPECT_EQ(back->macros, lists.macros);

  EXPECT_EQ(chooseInbox(lists.inboxes, std::nullopt), 9);  // the WhatsApp one, though second
  EXPECT_EQ(chooseInbox(lists.inboxes, 4), 4);             // a choice still there is kept
  EXPECT_EQ(chooseInbox(lists.inboxes, 5), 9);             // one that went falls back
  // With no WhatsApp inbox and no earlier choice the first inbox is taken; with no inboxes at all,
  // even an earlier choice gives nothing.
  EXPECT_EQ(chooseInbox({{4, "Suporte", "Channel::Email"}, {5, "Vendas", "Channel::Email"}}, std::nullopt),
            4);
  EXPECT_EQ(chooseInbox({}, 4), std::nullopt);
}

}  // namespace
