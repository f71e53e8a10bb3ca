// Session, agent-login and channel endpoints.
#include "quolt_api_fixture.h"

namespace quolt::test {
namespace {

// Rows read as label, call, HTTP method, target and JSON body. agentLogin and agentLoginExternal
// post to the same path and differ only in their keys, while agentLogout deletes by path and
// logoutAgent posts an action. The password keeps its leading space and quotes, so trimming would
// fail here. The slash in SIP/1001-0000002a must become %2F, or the id would split into two path
// segments.
TEST_F(ApiTest, SessionRequests) {
  expectRequests({
      {"validateApiKey", [](QuoltApi& a) { return discard(a.validateApiKey()); }, "GET", "/extensions", ""},
      {"authLogin sends both texts unchanged",
       [](QuoltApi& a) { return discard(a.authLogin("ana", " s3nh@ \"x\"")); }, "POST", "/auth/login",
       R"({"username":"ana","password":" s3nh@ \"x\""})"},
      {"agentLogin", [](QuoltApi& a) { return a.agentLogin("1001"); }, "POST", "/agentlogin",
       R"({"ramal":"1001"})"},
      {"agentLoginExternal", [](QuoltApi& a) { return a.agentLoginExternal("8001", "5511999990000"); },
       "POST", "/agentlogin", R"({"agent":"8001","external":"5511999990000"})"},
      {"getAgentLiveStatus", [](QuoltApi& a) { return discard(a.getAgentLiveStatus("8001")); }, "GET",
       "/cclive/8001", ""},
      {"agentLogout", [](QuoltApi& a) { return a.agentLogout("1001"); }, "DELETE", "/agentlogin/1001", ""},
      {"logoutAgent", [](QuoltApi& a) { return a.logoutAgent("8001"); }, "POST", "/cclive/8001",
       R"({"action":"logout"})"},
      {"getChannels", [](QuoltApi& a) { return discard(a.getChannels()); }, "GET", "/channels", ""},
      {"hangupChannel escapes the id", [](QuoltApi& a) { return a.hangupChannel("SIP/1001-0000002a"); },
       "DELETE", "/channels/SIP%2F1001-0000002a", ""},
  });
}

// The two calls judge a status differently: ping wants 200 and already fails at 204, while
// validateApiKey turns false at 401 but not at 403 or 500.
TEST_F(ApiTest, HealthAndKeyChecksLookOnlyAtTheStatus) {
  struct Case {
    int status;
    std::string ping, keyValid;
  };
  std::vector<Case> cases = {
      {200, "true", "true"},  {204, "false", "true"}, {401, "false", "false"},
      {403, "false", "true"}, {500, "false", "true"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.status);
    // An HTML body would break a JSON reader, so a plain true or false shows that neither call
    // parses it.
    Reply r = json("<html>not json</html>", c.status);
    r.contentType = "text/html";
    server.api("/health", r);
    server.api("/extensions", r);
    // Empties the log so that indexes 0 and 1 below are this row's two calls, in order.
    server.requests.clear();
    EXPECT_EQ(outcome(api->ping()), c.ping);
    EXPECT_EQ(outcome(api->validateApiKey()), c.keyValid);
    // Stops here on a mismatch, since the lines below index the vector.
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_EQ(server.requests[0].apiTarget(), "/health");
    EXPECT_EQ(server.requests[0].count("X-API-Key"), 0);
    EXPECT_EQ(server.requests[1].header("X-API-Key"), kKey);
  }
}

// Dumps the whole record, so one text comparison covers each field, nulls and key order included.
std::string showAuth(const AuthResult& r) { return r.toJson().dump(); }

TEST_F(ApiTest, AuthLoginReading) {
  struct Case {
    std::string name, reply, expected;
  };
  // The result when data is missing or null: username is empty text, not null, while the other
  // single texts are null.
  const std::string empty =
      R"({"username":"","description":null,"ramal":null,"groups":[],"agent_number":null,"agent_exists":false,)"
      R"("agent_active":false,"agent_name":null,"reason":null})";
  // Numbers turn into text, so ramal 1001 reads as "1001" and the group 2 as "2". Flags aren't
  // converted: "true" and 1 both leave false.
  std::vector<Case> cases = {
      {"no data", R"({"ok":true})", empty},
      {"null data", R"({"data":null})", empty},
      {"full",
       R"({"data":{"username":"ana","description":"Ana S","ramal":1001,"groups":["a",2],"agent_number":8001,)"
       R"("agent_exists":true,"agent_active":true,"agent_name":"Ana","reason":null}})",
       R"({"username":"ana","description":"Ana S","ramal":"1001","groups":["a","2"],"agent_number":"8001",)"
       R"("agent_exists":true,"agent_active":true,"agent_name":"Ana","reason":null})"},
      {"only the boolean true counts", R"({"data":{"agent_exists":"true","agent_active":1}})", empty},
      {"data of the wrong kind", R"({"data":[1]})", "DataFormatError"},
      {"groups not a list", R"({"data":{"groups":"a"}})", "DataFormatError"},
      {"refused", R"({"ok":false,"error":"Usuario ou senha invalidos"})",
       "ApiException: Usuario ou senha invalidos"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.api("/auth/login", json(c.reply));
    EXPECT_EQ(outcome(api->authLogin("ana", "x"), showAuth), c.expected);
  }
}

TEST_F(ApiTest, LiveStatusReading) {
  // The status comes from data.status.status, or from data.status when that is text, with its case
  // kept. Numbers differ by level: an inner 5 gives "5", an outer 3 gives "offline". Other shapes,
  // such as a status outside data, fall back to "offline" instead of throwing.
  std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"data":{"status":{"status":"online"}}})", "online"},
      {R"({"data":{"status":{"status":null}}})", "offline"},
      {R"({"data":{"status":{}}})", "offline"},
      {R"({"data":{"status":{"status":5}}})", "5"},
      {R"({"data":{"status":"PAUSED"}})", "PAUSED"},
      {R"({"data":{"status":3}})", "offline"},
      {R"({"data":{"status":null}})", "offline"},
      {R"({"data":[{"status":"online"}]})", "offline"},
      {R"({"data":"online"})", "offline"},
      {R"({"status":"online"})", "offline"},
      {R"({"ok":false,"error":"Agente nao encontrado"})", "ApiException: Agente nao encontrado"},
  };
  for (auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply);
    server.api("/cclive/8001", json(reply));
    EXPECT_EQ(outcome(api->getAgentLiveStatus("8001")), expected);
  }
}

TEST(ApiStatus, IsLoggedInStatus) {
  // Case is ignored but spaces are not trimmed, so " offline" counts as logged in. The fallback
  // "offline" of getAgentLiveStatus lands on the logged-out side.
  for (auto s : {"", "offline", "OFFLINE", "logged-out", "Logged-Out", "unknown", "UnKnown"})
    EXPECT_FALSE(QuoltApi::isLoggedInStatus(s)) << s;
  for (auto s : {"online", "PAUSED", "oncall", " offline", "offline ", "ringing"})
    EXPECT_TRUE(QuoltApi::isLoggedInStatus(s)) << s;
}

TEST_F(ApiTest, ChannelListReading) {
  // Entries keep their keys as received, even without "channel", but must be objects: a bare name
  // throws, and so does a single object in place of the list.
  std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", "[]"},
      {R"({"data":null})", "[]"},
      {R"({"data":[{"channel":"SIP/1-a"},{"x":1}]})", R"([{"channel":"SIP/1-a"},{"x":1}])"},
      {R"({"data":{"channel":"SIP/1-a"}})", "DataFormatError"},
      {R"({"data":["SIP/1-a"]})", "DataFormatError"},
  };
  for (auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply);
    server.api("/channels", json(reply));
    EXPECT_EQ(outcome(api->getChannels()), expected);
  }
}

TEST_F(ApiTest, HangupAgentCallMatchesTheFirstChannelOfTheExtension) {
  struct Case {
    std::string name, ramal, channels;
    std::string result;
    std::string hungUp;  // the DELETE target, empty when none
  };
  // The extension must match the whole part between slash and hyphen: SIP/10011-01 begins with
  // SIP/1001 yet is skipped for 1001, and the next entry is hung up by its uniqueid 1699.42. A
  // numeric exten 1001 matches the text "1001" even when the name holds no extension.
  std::vector<Case> cases = {
      {"10011 is not 1001", "1001", R"([{"channel":"SIP/10011-0000001","uniqueid":"u1"}])", "false", ""},
      {"by name, uniqueid preferred", "1001",
       R"([{"channel":"SIP/10011-01","uniqueid":"u1"},{"channel":"SIP/1001-0000002a","uniqueid":"1699.42"}])",
       "true", "/channels/1699.42"},
      {"by exten whatever the name", "1001", R"([{"channel":"Local/x@ctx","exten":1001,"uniqueid":"u3"}])",
       "true", "/channels/u3"},
      {"no uniqueid: the channel name, escaped", "1001",
       R"([{"channel":"PJSIP/1001-00000001","uniqueid":null}])", "true", "/channels/PJSIP%2F1001-00000001"},
      {"only the first match", "1001",
       R"([{"channel":"SIP/1001-a","uniqueid":"first"},{"channel":"SIP/1001-b","uniqueid":"second"}])",
       "true", "/channels/first"},
      {"no channels", "1001", "[]", "false", ""},
      // An empty extension would otherwise match every channel without "exten".
      {"empty extension matches nothing", "", R"([{"channel":"SIP/2002-1","uniqueid":"u"}])", "false", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.requests.clear();
    server.api("/channels", json(R"({"data":)" + c.channels + "}"));
    EXPECT_EQ(outcome(api->hangupAgentCall(c.ramal)), c.result);
    // Leaves out the GET that lists the channels; comparing the whole list also catches a second
    // hangup.
    std::vector<std::string> deletes;
    for (auto& r : server.requests)
      if (r.method == "DELETE") deletes.push_back(r.apiTarget());
    EXPECT_EQ(deletes, c.hungUp.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.hungUp});
  }
  // A refused hangup surfaces as the server's error, unlike the false returned when no channel
  // matches.
  server.api("/channels", json(R"({"data":[{"channel":"SIP/1001-a","uniqueid":"u"}]})"));
  server.api("/channels/u", json(R"({"ok":false,"error":"Canal inexistente"})"));
  EXPECT_EQ(outcome(api->hangupAgentCall("1001")), "ApiException: Canal inexistente");
}

}  // namespace
}  // namespace quolt::test
