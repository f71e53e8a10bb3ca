// Callback scheduling, do-not-call list and extension DID endpoints.
#include "quolt_api_fixture.h"

namespace quolt::test {
namespace {

// Checks the scheduling, do-not-call and DID calls: first the method, target and body each sends,
// then how the two reads interpret a reply, and last how the writes report a refusal. Requests go
// through expectRequests; the other tests set the server's answer before each call and compare the
// text from outcome. Reads use a route per path, while the refusal test changes the fallback
// between steps, so the order of its lines matters.
TEST_F(ApiTest, SchedulingDncAndDidRequests) {
  expectRequests({
      {"callback for the current call, same number, no name",
       [](QuoltApi& a) {
         // The end date is passed before the start date: "2024-03-08" lands in date_end and
         // "2024-03-07" in date_init. Only a start time is given; time_end goes out as 23:59:59.
         return a.scheduleCall("8001", 1234, "2024-03-08", "2024-03-07", "", std::nullopt, true, "14:30:00");
       },
       "POST", "/cclive/8001",
       R"({"action":"schedule","schedule":{"date_init":"2024-03-07","date_end":"2024-03-08",)"
       R"("time_init":"14:30:00","time_end":"23:59:59"},"sameagent":true,"call_id":1234})"},
      {"callback to a typed number, without a call",
       [](QuoltApi& a) {
         // Without a call there is no call_id key at all, not a null one. The typed number and
         // name go out as newphone and newcontactname.
         return a.scheduleCall("8001", std::nullopt, "2024-03-09", "2024-03-09", "Ana", "11988887777", false,
                               "09:00:00");
       },
       "POST", "/cclive/8001",
       R"({"action":"schedule","schedule":{"date_init":"2024-03-09","date_end":"2024-03-09",)"
       R"("time_init":"09:00:00","time_end":"23:59:59"},"sameagent":false,"newphone":"11988887777",)"
       R"("newcontactname":"Ana"})"},
      {"an empty number is left out",
       [](QuoltApi& a) {
         // An empty number counts the same as nullopt, so no blank newphone is sent.
         return a.scheduleCall("8001", 5, "2024-03-09", "2024-03-09", "", "", false, "09:00:00");
       },
       "POST", "/cclive/8001",
       R"({"action":"schedule","schedule":{"date_init":"2024-03-09","date_end":"2024-03-09",)"
       R"("time_init":"09:00:00","time_end":"23:59:59"},"sameagent":false,"call_id":5})"},
      {"do-not-call list", [](QuoltApi& a) { return discard(a.getDnc()); }, "GET", "/dnc", ""},
      {"block with a call", [](QuoltApi& a) { return a.blockDnc("1133334444", 55); }, "POST", "/dnc",
       R"({"number":"1133334444","call_id":55})"},
      {"block without a call", [](QuoltApi& a) { return a.blockDnc("1133334444", std::nullopt); }, "POST",
       "/dnc", R"({"number":"1133334444"})"},
      {"unblock", [](QuoltApi& a) { return a.removeDnc(17); }, "DELETE", "/dnc/17", ""},
      {"read DID", [](QuoltApi& a) { return discard(a.getRamalDid("1001")); }, "GET", "/ramaldid?ext=1001",
       ""},
      {"set DID", [](QuoltApi& a) { return a.setRamalDid("1001", "1140001000"); }, "POST", "/ramaldid",
       R"({"ext":"1001","did":"1140001000","apply":1})"},
      {"clear DID", [](QuoltApi& a) { return a.clearRamalDid("1001"); }, "DELETE",
       "/ramaldid?ext=1001&apply=1", ""},
  });
}

TEST_F(ApiTest, DncAndDidReading) {
  struct Case {
    std::string reply, dnc, did;
  };
  // The list call needs an array of objects under "data" and treats a missing or null one as
  // empty. The DID call needs an object and falls back to the envelope, so {"data":null} comes
  // back whole.
  std::vector<Case> cases = {
      {R"({"data":[{"id":17,"caller_id":"1133334444","status":"I"},{"id":"18"}]})",
       R"([{"id":17,"caller_id":"1133334444","status":"I"},{"id":"18"}])", "DataFormatError"},
      {R"({"data":{"outboundcid":"1140001000","inbound":{"id":3}}})", "DataFormatError",
       R"({"outboundcid":"1140001000","inbound":{"id":3}})"},
      {R"({"ok":true,"did":"1140001000","inbound":null})", "[]",
       R"({"ok":true,"did":"1140001000","inbound":null})"},
      {R"({"data":null})", "[]", R"({"data":null})"},
      {R"({"data":["1133334444"]})", "DataFormatError", "DataFormatError"},
      {R"({"ok":false,"error":"Ramal inexistente"})", "ApiException: Ramal inexistente",
       "ApiException: Ramal inexistente"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.reply);
    server.api("/dnc", json(c.reply));
    server.api("/ramaldid", json(c.reply));
    EXPECT_EQ(outcome(api->getDnc()), c.dnc);
    EXPECT_EQ(outcome(api->getRamalDid("1001")), c.did);
  }
}

TEST_F(ApiTest, SchedulingDncAndDidWritesReportRefusals) {
  // The status here is 200, so the refusal has to be recognised from "ok":false in the body.
  server.fallback = json(R"({"ok":false,"error":"Numero ja bloqueado"})");
  EXPECT_EQ(outcome(api->blockDnc("11", std::nullopt)), "ApiException: Numero ja bloqueado");
  EXPECT_EQ(outcome(api->removeDnc(1)), "ApiException: Numero ja bloqueado");
  EXPECT_EQ(outcome(api->setRamalDid("1001", "1")), "ApiException: Numero ja bloqueado");
  EXPECT_EQ(outcome(api->clearRamalDid("1001")), "ApiException: Numero ja bloqueado");
  // With no message in the body, the error text is made from the status code.
  server.fallback = json("{}", 500);
  EXPECT_EQ(
      outcome(api->scheduleCall("8001", 1, "2024-03-09", "2024-03-09", "", std::nullopt, true, "09:00:00")),
      "ApiException: Erro HTTP 500");
  // A write checks only for refusal and does not interpret "data", so text in place of an object
  // still ends in "done".
  server.fallback = json(R"({"data":"ignored"})");
  EXPECT_EQ(outcome(api->setRamalDid("1001", "1")), "done");
}

}  // namespace
}  // namespace quolt::test
