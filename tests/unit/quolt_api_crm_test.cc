// Customer-record endpoints: the generic "/crm" call and its six operations.
#include "quolt_api_fixture.h"

namespace quolt::test {
namespace {

// Pins down the CRM calls from both ends: the exact request each one sends, and the result it
// makes of a reply. The first test gives a table to expectRequests, which runs each call against
// the loopback server and compares what was recorded. The second registers one reply and runs the
// six operations over it, comparing their results as text. The operations share the path "/crm"
// and differ by "action", so a single route can answer them all.
TEST_F(ApiTest, CrmRequests) {
  expectRequests({
      {"search by telephone",
       [](QuoltApi& a) { return discard(a.crmConsulta("8001", "telefone", "11 4000", 1234, 7)); }, "GET",
       "/crm?action=cnpj_consulta&agent=8001&campaign=7&tipo=telefone&q=11%204000&callid=1234", ""},
      {"search text arrives intact; no campaign, no call",
       [](QuoltApi& a) {
         // The text has to survive as one query value: a bare "&" would end q early and a bare "+"
         // can be read back as a space. So "+" goes out as %2B, "&" as %26, and the two UTF-8
         // bytes of the accented letter as %C3%A9.
         return discard(
             a.crmConsulta("8001", "email", "ana+x@ex.com & Jos\xc3\xa9", std::nullopt, std::nullopt));
       },
       "GET", "/crm?action=cnpj_consulta&agent=8001&tipo=email&q=ana%2Bx%40ex.com%20%26%20Jos%C3%A9", ""},
      {"details",
       [](QuoltApi& a) { return discard(a.crmCnpjDetalhe("8001", "12345678000199", std::nullopt)); }, "GET",
       "/crm?action=cnpj_detalhe&agent=8001&cnpj=12345678000199", ""},
      {"email check", [](QuoltApi& a) { return discard(a.crmEmailCheck("8001", "a.b@c.com.br", 3)); }, "GET",
       "/crm?action=cnpj_email_check&agent=8001&campaign=3&email=a.b%40c.com.br", ""},
      {"register with everything",
       [](QuoltApi& a) {
         // The call id (1234) comes before the campaign (7) here, but the body has campaign first.
         // Bodies are compared as exact text, so key order counts as well as values.
         return discard(a.crmCadastrar("8001", "12345678000199", 1234, 7, "a@b.c", "1133334444"));
       },
       "POST", "/crm",
       R"({"action":"cnpj_cadastrar","agent":"8001","campaign":7,"cnpj":"12345678000199","callid":1234,)"
       R"("email":"a@b.c","phonenumber":"1133334444"})"},
      {"register leaves out what is missing",
       [](QuoltApi& a) { return discard(a.crmCadastrar("8001", "123", std::nullopt, std::nullopt, "", "")); },
       "POST", "/crm", R"({"action":"cnpj_cadastrar","agent":"8001","cnpj":"123"})"},
      {"templates", [](QuoltApi& a) { return discard(a.crmTemplates("8001", std::nullopt)); }, "GET",
       "/crm?action=templates&agent=8001", ""},
      {"send e-mail", [](QuoltApi& a) { return discard(a.crmSendEmail("8001", 42, "Boas vindas", 7)); },
       "POST", "/crm",
       R"({"action":"send_email","agent":"8001","campaign":7,"clientid":42,"template":"Boas vindas"})"},
      {"generic GET writes text forms",
       [](QuoltApi& a) {
         // Campaign 0 is a real value and is sent; only nullopt drops the parameter. The extras
         // keep the order f, b, n, which is not alphabetical.
         return discard(a.crm("x", "8001", 0, Json{{"f", 1.5}, {"b", true}, {"n", -3}}));
       },
       "GET", "/crm?action=x&agent=8001&campaign=0&f=1.5&b=true&n=-3", ""},
      {"generic POST keeps numbers",
       [](QuoltApi& a) {
         // The last argument switches to POST, where the extras join the same flat object and 5
         // stays an unquoted number.
         return discard(a.crm("x", "8001", 2, Json{{"n", 5}}, true));
       },
       "POST", "/crm", R"({"action":"x","agent":"8001","campaign":2,"n":5})"},
  });
}

TEST_F(ApiTest, CrmResultsReading) {
  struct Case {
    // Expected text for the three result shapes: the "matches" list, the "templates" list as
    // strings (12 becomes "12"), and the whole object with its numbers untouched.
    std::string reply, matches, templates, map;
  };
  // The object under "data" is used when there is one, otherwise the envelope itself, as with a
  // null "data". A missing or null list reads as empty, but one of the wrong type is a
  // DataFormatError. "ok":false raises ApiException only at the top level.
  std::vector<Case> cases = {
      {R"({"data":{"matches":[{"cnpj":"1","onde":"whmcs"}],"templates":["Boas vindas",12,1.5]}})",
       R"([{"cnpj":"1","onde":"whmcs"}])", R"(["Boas vindas","12","1.5"])",
       R"({"matches":[{"cnpj":"1","onde":"whmcs"}],"templates":["Boas vindas",12,1.5]})"},
      {R"({"ok":true,"matches":[{"cnpj":"2"}]})", R"([{"cnpj":"2"}])", "[]",
       R"({"ok":true,"matches":[{"cnpj":"2"}]})"},
      {R"({"data":null,"exists":true,"clientid":"9"})", "[]", "[]",
       R"({"data":null,"exists":true,"clientid":"9"})"},
      {R"({"data":{}})", "[]", "[]", "{}"},
      {R"({"data":{"matches":null,"templates":null}})", "[]", "[]", R"({"matches":null,"templates":null})"},
      // A refused registration is a result, not an error.
      {R"({"data":{"ok":false,"exists":true,"error":"E-mail ja cadastrado"}})", "[]", "[]",
       R"({"ok":false,"exists":true,"error":"E-mail ja cadastrado"})"},
      {R"({"data":{"matches":{"cnpj":"1"},"templates":"Boas vindas"}})", "DataFormatError", "DataFormatError",
       R"({"matches":{"cnpj":"1"},"templates":"Boas vindas"})"},
      {R"({"data":{"matches":["1"]}})", "DataFormatError", "[]", R"({"matches":["1"]})"},
      {R"({"data":[{"cnpj":"1"}]})", "DataFormatError", "DataFormatError", "DataFormatError"},
      {R"({"ok":false,"error":"CNPJ invalido"})", "ApiException: CNPJ invalido",
       "ApiException: CNPJ invalido", "ApiException: CNPJ invalido"},
      {R"(<html>)", "ApiException: Resposta invalida do servidor (HTTP 200)",
       "ApiException: Resposta invalida do servidor (HTTP 200)",
       "ApiException: Resposta invalida do servidor (HTTP 200)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // Routes match without the query, so GET and POST calls get this same reply until the next
    // round replaces it.
    server.api("/crm", json(c.reply));
    EXPECT_EQ(outcome(api->crmConsulta("8001", "cnpj", "1", std::nullopt, 7)), c.matches);
    EXPECT_EQ(outcome(api->crmTemplates("8001", 7)), c.templates);
    EXPECT_EQ(outcome(api->crmCnpjDetalhe("8001", "1", 7)), c.map);
    EXPECT_EQ(outcome(api->crmEmailCheck("8001", "a@b.c", 7)), c.map);
    EXPECT_EQ(outcome(api->crmCadastrar("8001", "1", 5, 7, "a@b.c", "")), c.map);
    EXPECT_EQ(outcome(api->crmSendEmail("8001", 9, "T", 7)), c.map);
  }
}

}  // namespace
}  // namespace quolt::test
