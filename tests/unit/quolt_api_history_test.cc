// History, recordings, transcription, call notes, agent report, and campaign
// maintenance endpoints.
#include "quolt_api_fixture.h"

namespace quolt::test {
namespace {

// Covers the history, call note, report and campaign calls in two ways: the requests they send,
// checked through expectRequests, and how they read replies, checked by turning each result or
// error into text with outcome. The reading tests feed one reply to several calls at once, which
// shows where their rules differ. Recording links stand apart, since they are only built as text
// from the configuration.
TEST_F(ApiTest, HistoryAndReportRequests) {
  // discard wraps the calls that return a value, because a case must be a Task<void>; addCallInfo
  // and removeCallInfo already are. An empty phone filter gives the same request as none, and an
  // empty agent leaves its key out of the transcribe body. The long filter stays a single value:
  // its "&limit=5" goes out as %26limit%3D5 and cannot override limit=100.
  expectRequests({
      {"history without a filter", [](QuoltApi& a) { return discard(a.getAgentHistory("8001")); }, "GET",
       "/cchistory?agent=8001&limit=100", ""},
      {"history with an empty filter", [](QuoltApi& a) { return discard(a.getAgentHistory("8001", "")); },
       "GET", "/cchistory?agent=8001&limit=100", ""},
      {"history filter is one encoded value",
       [](QuoltApi& a) { return discard(a.getAgentHistory("8001", "11 4000&limit=5+Jo\xc3\xa3o")); }, "GET",
       "/cchistory?agent=8001&limit=100&phone=11%204000%26limit%3D5%2BJo%C3%A3o", ""},
      {"transcribe", [](QuoltApi& a) { return discard(a.transcribeCall(55, "8001")); }, "POST", "/transcribe",
       R"({"call_id":55,"agent":"8001"})"},
      {"transcribe without agent", [](QuoltApi& a) { return discard(a.transcribeCall(55, "")); }, "POST",
       "/transcribe", R"({"call_id":55})"},
      {"requeue", [](QuoltApi& a) { return discard(a.requeueCall(55, "8001")); }, "POST",
       "/cchistory/requeue", R"({"call_id":55,"agent":"8001","sameagent":1})"},
      {"call info", [](QuoltApi& a) { return discard(a.getCallInfo(55)); }, "GET", "/ccinfo?call_id=55", ""},
      {"add call info", [](QuoltApi& a) { return a.addCallInfo(55, "Obs", "Cliente pediu retorno"); }, "POST",
       "/ccinfo", R"({"call_id":55,"campo":"Obs","valor":"Cliente pediu retorno"})"},
      {"remove call info", [](QuoltApi& a) { return a.removeCallInfo(9); }, "DELETE", "/ccinfo/9", ""},
      {"report without dates", [](QuoltApi& a) { return discard(a.getAgentReport("8001")); }, "GET",
       "/agentreport?agent=8001", ""},
      {"report with dates",
       [](QuoltApi& a) { return discard(a.getAgentReport("8001", "2024-03-07", "2024-03-31")); }, "GET",
       "/agentreport?agent=8001&from=2024-03-07&to=2024-03-31", ""},
  });
}

TEST_F(ApiTest, CampaignMaintenanceRequests) {
  expectRequests({
      {"update with only status and script",
       [](QuoltApi& a) {
         // The argument holds a real line break, while the expected raw string holds a backslash
         // and an "n", which is how JSON writes it.
         return a.updateCampaign(7, Json{{"estatus", "A"}, {"script", "Ola\nTchau"}});
       },
       "PUT", "/campaigns/7", R"({"estatus":"A","script":"Ola\nTchau"})"},
      {"update in the caller's order, texts stay texts",
       [](QuoltApi& a) {
         // Fields go out in the order given here, and "5" keeps its quotes. An empty script is
         // sent as "", so a script can be blanked; an empty contact name below instead drops the
         // whole "fields" object.
         return a.updateCampaign(7, Json{{"estatus", "I"},
                                         {"retries", "5"},
                                         {"daytime_init", "08:00:00"},
                                         {"daytime_end", "18:30:00"},
                                         {"datetime_init", "2024-03-01"},
                                         {"datetime_end", "2024-03-31"},
                                         {"script", ""}});
       },
       "PUT", "/campaigns/7",
       R"({"estatus":"I","retries":"5","daytime_init":"08:00:00","daytime_end":"18:30:00",)"
       R"("datetime_init":"2024-03-01","datetime_end":"2024-03-31","script":""})"},
      {"contact without a name", [](QuoltApi& a) { return a.addCampaignContact(7, "", "1133334444"); },
       "POST", "/campaigns/7/contacts", R"({"contacts":[{"phone":"1133334444"}]})"},
      {"contact with a name", [](QuoltApi& a) { return a.addCampaignContact(7, "Ana", "11"); }, "POST",
       "/campaigns/7/contacts", R"({"contacts":[{"phone":"11","fields":{"nome":"Ana"}}]})"},
  });
}

// recordingUrl returns plain text rather than a task, so no event loop runs here. The key travels
// in the query instead of the X-API-Key header and therefore needs encoding.
TEST_F(ApiTest, RecordingUrlIsBuiltWithoutARequest) {
  struct Case {
    std::optional<std::string> base, key;
    std::string expected;
  };
  // The API root is added exactly once: a trailing slash is not doubled, and a base already ending
  // in "/quolt-api" is not extended again. Without a key the parameter stays, with an empty value.
  std::vector<Case> cases = {
      {"https://pabx.example/", "a+b/c=d",
       "https://pabx.example/quolt-api/cchistory/recording?call_id=55&agent=8001&apikey=a%2Bb%2Fc%3Dd"},
      {"https://pabx.example/quolt-api", std::nullopt,
       "https://pabx.example/quolt-api/cchistory/recording?call_id=55&agent=8001&apikey="},
      {"http://10.0.0.1:8080", "k 1",
       "http://10.0.0.1:8080/quolt-api/cchistory/recording?call_id=55&agent=8001&apikey=k%201"},
  };
  for (auto& c : cases) {
    // The fixture built api before this point, so the call must read the configuration at the time
    // it runs, not keep a copy from construction.
    config.baseUrl = c.base;
    config.apiKey = c.key;
    EXPECT_EQ(api->recordingUrl(55, "8001"), c.expected);
  }
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(ApiTest, HistoryAndNotesReading) {
  struct Case {
    std::string reply, history, callInfo;
  };
  // History wants an object under "data" with a "calls" list; call notes want "data" to be the
  // list itself. So {"data":{}} is an empty history but a format error for notes. "calls" beside
  // "data" is not looked at: that reply gives an empty history. In both lists each element must be
  // an object, so [1] fails.
  std::vector<Case> cases = {
      {R"({"data":{"calls":[{"id":1,"phone":"11","has_recording":true,"fields":{"Nome":"Ana"}},{"id":2}]}})",
       R"([{"id":1,"phone":"11","has_recording":true,"fields":{"Nome":"Ana"}},{"id":2}])", "DataFormatError"},
      {R"({"data":[{"id":3,"campo":"Obs","valor":"x"}]})", "DataFormatError",
       R"([{"id":3,"campo":"Obs","valor":"x"}])"},
      {R"({"data":null})", "[]", "[]"},
      {R"({})", "[]", "[]"},
      {R"({"data":{}})", "[]", "DataFormatError"},
      {R"({"data":{"calls":null}})", "[]", "DataFormatError"},
      {R"({"calls":[{"id":1}]})", "[]", "[]"},
      {R"({"data":{"calls":{"id":1}}})", "DataFormatError", "DataFormatError"},
      {R"({"data":{"calls":[1]}})", "DataFormatError", "DataFormatError"},
      {R"({"data":[1]})", "DataFormatError", "DataFormatError"},
      {R"({"ok":false,"error":"Sem acesso"})", "ApiException: Sem acesso", "ApiException: Sem acesso"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.reply);
    server.api("/cchistory", json(c.reply));
    server.api("/ccinfo", json(c.reply));
    EXPECT_EQ(outcome(api->getAgentHistory("8001")), c.history);
    EXPECT_EQ(outcome(api->getCallInfo(55)), c.callInfo);
  }
}

TEST_F(ApiTest, MapResultsReadDataOrTheEnvelope) {
  // A null "data" falls back to the whole envelope, but a text or a list there is a
  // DataFormatError. An "error" text alone is handed back as data; it takes "ok":false to turn it
  // into an ApiException.
  std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"data":{"text":"ola","already":true}})", R"({"text":"ola","already":true})"},
      {R"({"ok":true,"text":"ola"})", R"({"ok":true,"text":"ola"})"},
      {R"({"data":null,"campaign_active":false})", R"({"data":null,"campaign_active":false})"},
      {R"({"data":{"connection":{"hms":"01:02:03"},"calls":{"answered":"4","total":5}}})",
       R"({"connection":{"hms":"01:02:03"},"calls":{"answered":"4","total":5}})"},
      {R"({"data":"ola"})", "DataFormatError"},
      {R"({"data":[]})", "DataFormatError"},
      {R"({"error":"Transcricao indisponivel"})", R"({"error":"Transcricao indisponivel"})"},
      {R"({"ok":false,"error":"Transcricao indisponivel"})", "ApiException: Transcricao indisponivel"},
  };
  for (auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply);
    // No route is registered in this test, so the fallback answers all three paths.
    server.fallback = json(reply);
    EXPECT_EQ(outcome(api->transcribeCall(5, "8001")), expected);
    EXPECT_EQ(outcome(api->requeueCall(5, "8001")), expected);
    EXPECT_EQ(outcome(api->getAgentReport("8001", "2024-03-01", "2024-03-31")), expected);
  }
}

TEST_F(ApiTest, WritesReportRefusals) {
  // The message sits two levels down, under response.failure, and must be preferred to a generic
  // text for status 404.
  server.fallback = json(R"({"response":{"failure":{"message":"Campanha nao encontrada"}}})", 404);
  // These writes return nothing, so a refusal can reach the caller only as an exception; outcome
  // would otherwise say "done".
  EXPECT_EQ(outcome(api->updateCampaign(7, Json{{"estatus", "A"}})), "ApiException: Campanha nao encontrada");
  EXPECT_EQ(outcome(api->addCampaignContact(7, "", "11")), "ApiException: Campanha nao encontrada");
  EXPECT_EQ(outcome(api->addCallInfo(1, "a", "b")), "ApiException: Campanha nao encontrada");
  EXPECT_EQ(outcome(api->removeCallInfo(1)), "ApiException: Campanha nao encontrada");
}

}  // namespace
}  // namespace quolt::test
