// WhatsApp endpoints and records.
#include "quolt_api_fixture.h"

namespace quolt::test {
namespace {

// A campaign that is absent, zero or negative sends no query at all; 7 gives ?campaign_id=7. The
// send body carries phone, message and inbox_id in each row, even when the message is empty, while
// an empty name and a macro or campaign of 0 are dropped.
TEST_F(ApiTest, WhatsappRequests) {
  expectRequests({
      {"inboxes without campaign", [](QuoltApi& a) { return discard(a.getWaInboxes(std::nullopt)); }, "GET",
       "/whatsapp/inboxes", ""},
      {"inboxes of campaign 0", [](QuoltApi& a) { return discard(a.getWaInboxes(0)); }, "GET",
       "/whatsapp/inboxes", ""},
      {"inboxes of a negative campaign", [](QuoltApi& a) { return discard(a.getWaInboxes(-3)); }, "GET",
       "/whatsapp/inboxes", ""},
      {"inboxes of campaign 7", [](QuoltApi& a) { return discard(a.getWaInboxes(7)); }, "GET",
       "/whatsapp/inboxes?campaign_id=7", ""},
      {"canned", [](QuoltApi& a) { return discard(a.getWaCanned(7)); }, "GET",
       "/whatsapp/canned?campaign_id=7", ""},
      {"canned bare", [](QuoltApi& a) { return discard(a.getWaCanned(0)); }, "GET", "/whatsapp/canned", ""},
      {"macros", [](QuoltApi& a) { return discard(a.getWaMacros(12)); }, "GET",
       "/whatsapp/macros?campaign_id=12", ""},
      {"macros bare", [](QuoltApi& a) { return discard(a.getWaMacros(std::nullopt)); }, "GET",
       "/whatsapp/macros", ""},
      {"send: the three required keys",
       [](QuoltApi& a) {
         // Arguments run campaign, inbox, macro, message, name, phone, which is not the order of
         // the body; swapping campaign and macro would still compile.
         return discard(a.sendWhatsapp(std::nullopt, 3, std::nullopt, "Ola", std::nullopt, "11999"));
       },
       "POST", "/whatsapp/send", R"({"phone":"11999","message":"Ola","inbox_id":3})"},
      {"send: empty name and macro 0 are left out",
       [](QuoltApi& a) { return discard(a.sendWhatsapp(0, 3, 0, "Ola", "", "11999")); }, "POST",
       "/whatsapp/send", R"({"phone":"11999","message":"Ola","inbox_id":3})"},
      {"send: everything, in order",
       [](QuoltApi& a) { return discard(a.sendWhatsapp(7, 3, 5, "", "Ana", "11999")); }, "POST",
       "/whatsapp/send",
       R"({"phone":"11999","message":"","inbox_id":3,"name":"Ana","macro_id":5,"campaign_id":7})"},
  });
}

// Adds "+wa" after an inbox that isWhatsapp accepts, so one text checks the fields and that
// verdict together.
std::string showInboxes(const std::vector<WaInbox>& v) {
  std::string s;
  for (auto& i : v) s += i.toJson().dump() + (i.isWhatsapp() ? "+wa;" : ";");
  return s;
}

TEST_F(ApiTest, WhatsappListsReading) {
  struct Case {
    std::string reply, expected;
  };
  // An inbox counts as WhatsApp by its channel or its name: "API" is enough with the name Vendas,
  // and "Loja wBa" is enough with an email channel, whatever the case, while Suporte on email gets
  // no mark. The id "7" is read as 7, but 12.0 is not taken as an integer and becomes 0. A missing
  // or null list reads as empty; one of the wrong kind throws.
  std::vector<Case> cases = {
      {R"({"data":{"inboxes":[{"id":"7","name":"Vendas","channel":"API"}]}})",
       R"({"id":7,"name":"Vendas","channel":"API"}+wa;)"},
      {R"({"data":{"inboxes":[{"id":8,"name":"Suporte WhatsApp","channel":"email"}]}})",
       R"({"id":8,"name":"Suporte WhatsApp","channel":"email"}+wa;)"},
      {R"({"data":{"inboxes":[{"id":9,"name":"Loja wBa","channel":"Channel::Email"}]}})",
       R"({"id":9,"name":"Loja wBa","channel":"Channel::Email"}+wa;)"},
      {R"({"data":{"inboxes":[{"id":10,"name":"Suporte","channel":"email"}]}})",
       R"({"id":10,"name":"Suporte","channel":"email"};)"},
      {R"({"data":{"inboxes":[{"id":12.0},{"name":5}]}})",
       R"({"id":0,"name":"","channel":""};{"id":0,"name":"5","channel":""};)"},
      {R"({"data":null})", ""},
      {R"({"data":{}})", ""},
      {R"({"data":{"inboxes":null}})", ""},
      {R"({"inboxes":[{"id":1}]})", ""},
      {R"({"data":[]})", "DataFormatError"},
      {R"({"data":{"inboxes":"x"}})", "DataFormatError"},
      {R"({"data":{"inboxes":[[1]]}})", "DataFormatError"},
      {R"({"ok":false,"error":"Sem caixas"})", "ApiException: Sem caixas"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.reply);
    server.api("/whatsapp/inboxes", json(c.reply));
    EXPECT_EQ(outcome(api->getWaInboxes(7), showInboxes), c.expected);
  }

  auto showCanned = [](const std::vector<WaCanned>& v) {
    std::string s;
    for (auto& c : v) s += c.toJson().dump();
    return s;
  };
  // A missing short_code becomes empty text, and the number 5 as content becomes "5".
  server.api(
      "/whatsapp/canned",
      json(R"({"data":{"canned":[{"id":"7","content":"Ola!"},{"id":2,"short_code":"oi","content":5}]}})"));
  EXPECT_EQ(outcome(api->getWaCanned(1), showCanned),
            R"({"id":7,"short_code":"","content":"Ola!"}{"id":2,"short_code":"oi","content":"5"})");
  // An empty object is not taken for an empty list.
  server.api("/whatsapp/canned", json(R"({"data":{"canned":{}}})"));
  EXPECT_EQ(outcome(api->getWaCanned(1), showCanned), "DataFormatError");

  auto showMacros = [](const std::vector<IdName>& v) {
    std::string s;
    for (auto& m : v) s += m.toJson().dump();
    return s;
  };
  // A macro without "name" takes its name from "label", and toJson writes it under "name".
  server.api("/whatsapp/macros",
             json(R"({"data":{"macros":[{"id":"3","label":"Encerrar"},{"id":4,"name":"N"}]}})"));
  EXPECT_EQ(outcome(api->getWaMacros(1), showMacros), R"({"id":3,"name":"Encerrar"}{"id":4,"name":"N"})");
}

TEST_F(ApiTest, WhatsappSendLink) {
  // The outer link wins over the one in data. Null counts as absent, so the third row goes on to
  // data and reads 7 as "7". A reply without a link is no error and shows as "(none)", even when
  // data is plain text.
  std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"link":"https://a","data":{"link":"https://b"}})", "https://a"},
      {R"({"data":{"link":"https://b"}})", "https://b"},
      {R"({"link":null,"data":{"link":7}})", "7"},
      {R"({"ok":true})", "(none)"},
      {R"({"data":null})", "(none)"},
      {R"({"data":"https://c"})", "(none)"},
      {R"({"ok":false,"error":"Numero invalido"})", "ApiException: Numero invalido"},
  };
  for (auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply);
    server.api("/whatsapp/send", json(reply));
    EXPECT_EQ(outcome(api->sendWhatsapp(7, 3, std::nullopt, "Ola", "Ana", "11999")), expected);
  }
}

// The dumps pin the key names and their order, and the round trip shows that fromJson accepts what
// toJson writes.
TEST(WaRecords, StoredFormReadsBackEqual) {
  WaInbox inbox{5, "Vendas", "api"};
  // Holds a real newline, which the dump must show as a backslash and an n.
  WaCanned canned{6, "oi", "Ola!\nTudo bem?"};
  IdName macro{7, "Encerrar"};
  EXPECT_EQ(inbox.toJson().dump(), R"({"id":5,"name":"Vendas","channel":"api"})");
  EXPECT_EQ(canned.toJson().dump(), R"({"id":6,"short_code":"oi","content":"Ola!\nTudo bem?"})");
  EXPECT_EQ(macro.toJson().dump(), R"({"id":7,"name":"Encerrar"})");
  EXPECT_EQ(WaInbox::fromJson(inbox.toJson()), inbox);
  EXPECT_EQ(WaCanned::fromJson(canned.toJson()), canned);
  EXPECT_EQ(IdName::fromJson(macro.toJson()), macro);
  // A record must be an object; a list is refused even when empty.
  EXPECT_THROW(WaInbox::fromJson(Json::array()), DataFormatError);
}

}  // namespace
}  // namespace quolt::test
