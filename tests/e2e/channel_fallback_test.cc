// The real-time channel when it stops telling the truth: a connection that
// stays up but answers nothing, and error answers in place of statuses.
#include <gmock/gmock.h>

#include "home_fixture.h"
#include "screens/signin/connect_screen.h"

namespace quolt::test {
namespace {

HomeScreen::Options quickChannel() {
  HomeScreen::Options o = Console::fastEccp();
  o.pollInterval = 300ms;
  o.eccp.timings.reconnectDelay = 300ms;
  o.eccp.timings.requestTimeout = 1s;
  o.eccp.timings.connectTimeout = 2s;
  o.eccp.timings.silentPolls = 4;
  return o;
}

TEST(ChannelFallback, ASilentChannelHandsOverToPollingAndTakesBackWhenStatusesFlow) {
  Console c("127.0.94.6");
  c.start(quickChannel());
  EXPECT_FALSE(c.home->pollingRuns());

  // The connection stays up; the server answers nothing on it any more.
  ASSERT_EQ(c.sim.control("POST", "/sim/fault", {{"eccp", "slow"}, {"delay_ms", 600000}}).status, 200);
  ASSERT_TRUE(waitFor([&] { return c.channelTip() == "Atualizacao por API"; }));
  EXPECT_TRUE(c.home->pollingRuns());
  // A call still pops, through the API.
  c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}, {"phone", "1130002222"}});
  ASSERT_TRUE(c.waitText("home.row.Telefone.value", "1130002222"));
  EXPECT_EQ(c.text("home.status"), "EM CHAMADA");

  // The server answers again: the channel (reconnected meanwhile) takes over.
  ASSERT_EQ(c.sim.control("POST", "/sim/fault", {{"eccp", "slow"}, {"delay_ms", 0}}).status, 200);
  ASSERT_TRUE(waitFor([&] { return c.channelTip() == "Tempo real (ECCP)"; }, 20s));
  EXPECT_FALSE(c.home->pollingRuns());
  c.endCall();
  EXPECT_TRUE(c.waitText("home.status", "DISPONIVEL"));
}

TEST(ChannelFallback, ErrorAnswersDoNotSignTheAgentOut) {
  Console c("127.0.94.7");
  c.start(quickChannel());
  long seq = c.lastSeq();
  // What the exchange answers while it has lost its manager link.
  ASSERT_EQ(c.sim.control("POST", "/sim/fault", {{"eccp", "error"}, {"times", 3}}).status, 200);
  ASSERT_TRUE(waitFor([&] {
    return c.sim.control("GET", "/sim/state").body["data"]["eccp"].value("status_errors", -1) == 0;
  }));
  // Statuses flow again after the errors, and the console is still there.
  ASSERT_TRUE(waitFor([&] { return c.count("ECCP", "getagentstatus", seq) >= 5; }));
  EXPECT_EQ(dynamic_cast<ConnectScreen*>(c.stack->top()), nullptr);
  EXPECT_NE(dynamic_cast<HomeScreen*>(c.stack->top()), nullptr);
  EXPECT_EQ(c.notice(), "");
}

}  // namespace
}  // namespace quolt::test
