// Sign-in, the API key and the agent login, console client against the simulator.
#include <gmock/gmock.h>

#include "sim_fixture.h"

namespace quolt::test {
namespace {

// Polls the live status until it says logged in (or the bound passes).
Task<std::string> waitLoggedIn(QuoltApi& api, std::string agent) {
  // A hundred rounds with 100 ms between them take about 10 seconds plus the requests, which is
  // meant to end before the 15 second limit of await.
  for (int i = 0; i < 100; ++i) {
    std::string s = co_await api.getAgentLiveStatus(agent);
    if (QuoltApi::isLoggedInStatus(s)) co_return s;
    co_await sleepFor(100ms);
  }
  // Running out of rounds gives an empty string, so the caller's comparison fails with a readable
  // value.
  co_return "";
}

TEST(SimSession, SignInDataForEveryKindOfUser) {
  SimProcess sim;
  EXPECT_TRUE(await(sim.api.ping()));
  EXPECT_TRUE(await(sim.api.validateApiKey()));

  // reason tells whether an explanation is expected, not what it says. An empty ramal or agent
  // means that the answer must lack it, as an empty optional equals nothing but another empty one.
  struct Case {
    const char *user, *password;
    std::optional<std::string> ramal, agent;
    bool exists, active, reason;
  };
  const Case cases[] = {
      {"maria", "maria123", "1001", "1001", true, true, false},
      {"joao", "joao123", "1002", "1002", true, true, false},  // agent number sent as a JSON number
      {"carla", "carla123", "1003", "1003", true, false, true},
      {"pedro", "pedro123", std::nullopt, std::nullopt, false, false, false},
      {"ana", "ana123", "1004", "1004", false, false, false},
  };
  // A sign-in with the right password succeeds even when the agent is missing or inactive; those
  // conditions come back as data in the result, not as errors.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    AuthResult r = await(sim.api.authLogin(c.user, c.password));
    EXPECT_EQ(r.username, c.user);
    EXPECT_EQ(r.ramal, c.ramal);
    EXPECT_EQ(r.agentNumber, c.agent);
    EXPECT_EQ(r.agentExists, c.exists);
    EXPECT_EQ(r.agentActive, c.active);
    EXPECT_EQ(r.reason.has_value(), c.reason);
  }
  // A wrong password and an empty one are told apart by their messages.
  EXPECT_EQ(apiError(sim.api.authLogin("maria", "maria1234")), "Usuario ou senha invalidos.");
  EXPECT_EQ(apiError(sim.api.authLogin("maria", "")), "Informe usuario e senha.");
}

TEST(SimSession, WrongKeyIsRefusedAndLeaksNothing) {
  SimProcess sim;
  auto rows = await(sim.api.getAgentHistory("1001"));
  // Must be collected while the key is still valid, as the history is refused afterwards. The last
  // recorded call wins, and 0 means that there was none.
  long long recorded = 0;
  for (const auto& r : rows)
    if (r["has_recording"] == true || r["has_recording"] == 1) recorded = r["id"].get<long long>();
  ASSERT_GT(recorded, 0);

  // The fixture's api was built from this config, and the test relies on later requests picking up
  // the changed key. control() is not affected, as it passes a key of its own.
  sim.config.apiKey = "not-the-key";
  EXPECT_TRUE(await(sim.api.ping()));  // the health check needs no key
  EXPECT_FALSE(await(sim.api.validateApiKey()));
  EXPECT_EQ(apiError(sim.api.getAgentHistory("1001")), "API key invalida.");
  EXPECT_EQ(apiError(sim.api.authLogin("maria", "maria123")), "API key invalida.");
  // The address is built after the change and so carries the wrong key. The call does have a
  // recording, so the refusal can come from nothing but the key.
  HttpResponse audio = sim.get(sim.api.recordingUrl(recorded, "1001"));
  EXPECT_EQ(audio.status, 401);
  EXPECT_EQ(audio.body.find("RIFF"), std::string::npos);
  EXPECT_EQ(sim.control("GET", "/sim/state", nullptr, "not-the-key").status, 401);

  // stop() returns -1 when the process has to be killed or ends by a signal, so 0 means that it
  // handled SIGTERM and exited by itself.
  EXPECT_EQ(sim.stop(), 0) << "SIGTERM stops the simulator cleanly";
}

TEST(SimSession, AgentLoginWaitsForTheAnswerAndPin) {
  // Extra arguments are appended after the fixture's own, which already set this delay to 300, so
  // the test relies on the last value winning. The longer delay leaves time to see the agent still
  // offline.
  SimProcess sim({"--pin-delay-ms", "1500"});
  await(sim.api.agentLogin("1001"));
  EXPECT_EQ(await(sim.api.getAgentLiveStatus("1001")), "offline") << "still ringing";
  // Polls until the delay has passed; no control request completes the login here.
  EXPECT_EQ(await(waitLoggedIn(sim.api, "1001")), "online");

  EXPECT_EQ(apiError(sim.api.agentLogin("1009")), "Nenhum agente para o ramal 1009.");
  EXPECT_THAT(apiError(sim.api.agentLoginExternal("1002", "abc")),
              testing::HasSubstr("Numero externo invalido"));
  EXPECT_THAT(apiError(sim.api.agentLogin("1003")), testing::HasSubstr("desativado"));
}

TEST(SimSession, PendingLoginIsCancelledByLogoutOrHangUp) {
  // A minute is far longer than the test should take, so a pending login does not complete by
  // itself and the /pin requests decide when one is answered.
  SimProcess sim({"--pin-delay-ms", "60000"});
  // External number: the extension's logout cancels it.
  await(sim.api.agentLoginExternal("1002", "11999998888"));
  bool ringing = false;
  // Any channel may match, so the results are gathered over the whole list.
  for (const auto& c : await(sim.api.getChannels())) ringing |= c["exten"] == "11999998888";
  EXPECT_TRUE(ringing);
  await(sim.api.agentLogout("1002"));
  // Status 409 shows that the pending login is gone; an agent that merely looks offline could
  // still be ringing.
  EXPECT_EQ(sim.control("POST", "/sim/agent/1002/pin", Json::object()).status, 409)
      << "nothing left to answer";
  EXPECT_EQ(await(sim.api.getAgentLiveStatus("1002")), "offline");

  // Extension: hanging up its ringing channel cancels it; the busy channel of
  // extension 10011 is not taken for 1001's.
  EXPECT_FALSE(await(sim.api.hangupAgentCall("1001")));
  await(sim.api.agentLogin("1001"));
  EXPECT_TRUE(await(sim.api.hangupAgentCall("1001")));
  EXPECT_EQ(sim.control("POST", "/sim/agent/1001/pin", Json::object()).status, 409);
  auto channels = await(sim.api.getChannels());
  // One channel is left, that of 10011. A comparison by prefix would have matched it for 1001 too
  // and hung it up.
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0]["exten"], "10011");

  // Logged in, then out again through the live endpoint and the extension.
  await(sim.api.agentLogin("1001"));
  // Answers the login at once, without waiting for the long delay, so the status can be checked
  // right after.
  ASSERT_EQ(sim.control("POST", "/sim/agent/1001/pin", Json::object()).status, 200);
  EXPECT_EQ(await(sim.api.getAgentLiveStatus("1001")), "online");
  await(sim.api.logoutAgent("1001"));
  await(sim.api.agentLogout("1001"));
  EXPECT_EQ(await(sim.api.getAgentLiveStatus("1001")), "offline");
}

}  // namespace
}  // namespace quolt::test
