// A call over ECCP and REST, its disposition, and the ECCP channel under
// drops and garbage: the console's clients against the simulator.
#include <gmock/gmock.h>

#include <regex>

#include "sim_fixture.h"

namespace quolt::test {
namespace {

using testing::HasSubstr;

// Collects the status stream of a client.
struct Statuses {
  // Grows for the whole life of the object and is never cleared, so back() is the latest status
  // and size() serves as a progress counter.
  std::vector<EccpAgentStatus> seen;
  // The callback captures this, so the object must stay where it was built and outlive the
  // delivery of statuses. Create it before watchAgent, or the first status can be missed.
  explicit Statuses(EccpClient& c) {
    c.subscribe([this](const EccpAgentStatus& s) { seen.push_back(s); });
  }
  // Judges the latest status alone, and one that arrived before the call counts too. A state that
  // comes and goes between two checks can be missed. An empty stream means not yet, and false
  // means that 10 seconds passed.
  bool waitFor(const std::function<bool(const EccpAgentStatus&)>& want) {
    return runUntil([&] { return !seen.empty() && want(seen.back()); }, 10s);
  }
};

TEST(SimCall, CallArrivesOverEccpAndRest) {
  SimProcess sim;
  sim.loginAgent("1001");
  EccpClient eccp("127.0.0.1", sim.eccpOptions());
  await(eccp.connect());
  Statuses st(eccp);
  eccp.watchAgent("1001");
  // The wait for "no call" sets a clean start: without it, the wait for a call further down could
  // be met by something other than the injected one.
  ASSERT_TRUE(st.waitFor([](auto& s) { return s.status == "online" && !s.call; }));

  Json call = sim.injectCall(
      {{"agent", "1001"}, {"type", "incoming"}, {"campaign_id", 4}, {"name", "Conceição Araújo"}});
  // The control reply gives the id as a number and ECCP gives it as a string, so both sides are
  // compared as text.
  const std::string id = std::to_string(call["call_id"].get<long long>());
  ASSERT_TRUE(st.waitFor([](auto& s) { return s.call.has_value(); }));
  EXPECT_EQ(st.seen.back().status, "oncall");
  // The wait above ended on a status that carries a call, which is what lets the optional be
  // dereferenced here.
  EXPECT_EQ(st.seen.back().call->eccpCallId, id);

  CurrentCall cur = await(sim.api.getCurrentCall("1001"));
  EXPECT_TRUE(cur.active);
  // A missing id becomes "0" and shows up as a plain mismatch.
  EXPECT_EQ(std::to_string(cur.callId.value_or(0)), id);
  EXPECT_EQ(cur.campaignId, 4);
  // Vector equality checks order too: form 4 has to come before form 1.
  EXPECT_EQ(cur.formIds, (std::vector<long long>{4, 1}));
  EXPECT_TRUE(cur.isIncoming());
  EXPECT_EQ(cur.contactName, "Conceição Araújo");
  EXPECT_EQ(cur.fields.value("Nome", ""), "Conceição Araújo");
  // Checks the punctuation and digit groups over the whole string, as in 12.345.678/0001-90, but
  // not the check digits. A missing field yields "" and fails.
  EXPECT_TRUE(std::regex_match(cur.fields.value("CNPJ", ""), std::regex(R"(\d\d\.\d{3}\.\d{3}/\d{4}-\d\d)")))
      << cur.fields.dump();

  // The customer hangs up; a pause shows in the status text.
  ASSERT_EQ(sim.control("POST", "/sim/call/end", {{"agent", "1001"}}).status, 200);
  ASSERT_TRUE(st.waitFor([](auto& s) { return !s.call; }));
  EXPECT_FALSE(await(sim.api.getCurrentCall("1001")).active);
  await(sim.api.pause("1001", 2));
  // A fragment is searched for, so the exact ending of the word does not matter, but its lower
  // case does.
  ASSERT_TRUE(st.waitFor([](auto& s) { return s.status.find("paus") != std::string::npos; }));
  // "oncall" wins over the pause.
  sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}});
  ASSERT_TRUE(st.waitFor([](auto& s) { return s.call.has_value(); }));
  EXPECT_EQ(st.seen.back().status, "oncall");

  // An agent the simulator does not know is answered as offline with no call; it does not raise an
  // error.
  EccpAgentStatus unknown = await(eccp.getAgentStatus("Agent/9999"));
  EXPECT_EQ(unknown.status, "offline");
  EXPECT_FALSE(unknown.call);
  eccp.dispose();
}

TEST(SimCall, DispositionIsPendingUntilSaved) {
  SimProcess sim;
  sim.loginAgent("1001");
  Json call = sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}});
  const long long id = call["call_id"];

  // A campaign call is ended through the disposition endpoint.
  await(sim.api.saveDisposition(1, id, false, true));
  EXPECT_FALSE(await(sim.api.getCurrentCall("1001")).active);
  // The call is over, yet its id, campaign and form must still be retrievable, since the form is
  // what the agent has to fill in next.
  std::optional<CurrentCall> pending = await(sim.api.getPendingTab("1001"));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->callId, id);
  EXPECT_EQ(pending->campaignId, 1);
  ASSERT_EQ(pending->formIds, std::vector<long long>{1});

  std::vector<std::string> types;
  for (const auto& f : await(sim.api.getFormFields(1))) types.push_back(f.type);
  EXPECT_EQ(types, (std::vector<std::string>{"LABEL", "LIST", "TEXT", "DATE", "TEXTAREA"}));
  auto breaks = await(sim.api.getBreaks());
  // Must stop the test on failure, because breaks[3] and breaks[0] are indexed below.
  ASSERT_GE(breaks.size(), 4u);
  EXPECT_FALSE(breaks[3].description) << "one break has no description";

  // Paused with a disposition owed: coming back is refused with a message.
  await(sim.api.pause("1001", breaks[0].id));
  EXPECT_THAT(apiError(sim.api.unpause("1001")), HasSubstr("Tabulacao pendente"));

  // Field 4 is left out, and the refusal names it by its label. The refused save must leave the
  // disposition owed, as the complete one is sent for the same call below.
  FormValues partial = {{2, "Venda realizada"}, {3, "Fibra 500"}};
  EXPECT_EQ(apiError(sim.api.saveDisposition(1, id, false, false, partial)),
            "Campo obrigatorio: Data de retorno");
  // The outer spaces and the check mark in field 5 are there to be found unchanged in the stored
  // disposition, so nothing on the way may trim or re-encode them.
  FormValues full = {{2, "Venda realizada"}, {3, "Fibra 500"}, {4, "2030-01-02"}, {5, " Enviar contrato ✓ "}};
  EXPECT_THAT(apiError(sim.api.saveDisposition(1, id, true, false, full)), HasSubstr("nao encontrada"))
      << "an outgoing call is not found among incoming ones";
  await(sim.api.saveDisposition(1, id, false, false, full));
  // The order matters: the same unpause that was refused above succeeds once nothing is pending.
  EXPECT_FALSE(await(sim.api.getPendingTab("1001")));
  await(sim.api.unpause("1001"));

  // saved stays null when no call has this id, so the comparison below fails.
  Json saved, state = sim.state();
  for (const auto& c : state["calls"])
    if (c["call_id"] == id) saved = c["disposition"];
  EXPECT_EQ(
      saved,
      Json(
          {{"2", "Venda realizada"}, {"3", "Fibra 500"}, {"4", "2030-01-02"}, {"5", " Enviar contrato ✓ "}}));
  // The call just disposed is expected in the first row. Its fields are keyed by label here,
  // whereas the stored disposition is keyed by field id.
  auto rows = await(sim.api.getAgentHistory("1001"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0]["id"], id);
  EXPECT_EQ(rows[0]["fields"]["Resultado"], "Venda realizada");

  // An incoming call's disposition says so.
  Json in = sim.injectCall({{"agent", "1001"}, {"type", "incoming"}, {"campaign_id", 4}});
  FormValues sac = {{11, "Dúvida"}, {12, "Sim"}, {13, "Explicado o boleto"}};
  await(sim.api.saveDisposition(4, in["call_id"].get<long long>(), true, false, sac));
  state = sim.state();
  for (const auto& c : state["calls"]) {
    if (c["call_id"] == in["call_id"]) {
      EXPECT_TRUE(c["disposed"].get<bool>());
    }
  }
}

TEST(SimCall, EccpOnTheFixedPortSurvivesDropsAndGarbage) {
  // The console's fixed port, on a loopback address of this test's own.
  SimProcess sim({}, "127.0.0.23", kEccpPort);
  EccpOptions options = sim.eccpOptions();
  // The port was read from the simulator's ready line, so this proves that it bound the port asked
  // for.
  ASSERT_EQ(options.port, kEccpPort);

  // Works on a copy, so that options keeps the right password for the second client.
  EccpOptions wrong = options;
  wrong.settings->password = "not-the-password";
  EccpClient refused("127.0.0.23", wrong);
  EXPECT_THROW(await(refused.connect()), EccpError);
  refused.dispose();

  sim.loginAgent("1002");
  EccpClient eccp("127.0.0.23", options);
  await(eccp.connect());
  Statuses st(eccp);
  eccp.watchAgent("1002");
  ASSERT_TRUE(st.waitFor([](auto& s) { return s.status == "online"; }));

  ASSERT_EQ(sim.control("POST", "/sim/fault", {{"eccp", "garbage"}}).status, 200);
  // Counted after the fault is accepted. The agent's state does not change meanwhile, so the wait
  // relies on unchanged statuses being delivered at each poll, which the fixture sets to 100 ms.
  size_t before = st.seen.size();
  EXPECT_TRUE(runUntil([&] { return st.seen.size() >= before + 3; }, 10s)) << "statuses go on after garbage";

  ASSERT_EQ(sim.control("POST", "/sim/fault", {{"eccp", "drop"}}).status, 200);
  // Asking for three more, not one, makes it less likely that statuses already under way satisfy
  // the wait before the connection is back.
  before = st.seen.size();
  EXPECT_TRUE(runUntil([&] { return st.seen.size() >= before + 3; }, 10s)) << "the client reconnected";
  // Each matching entry adds 1. The masked password is part of the match, so a login logged in
  // clear would lower the count. The garbage must not cost a login either: a reconnection there
  // would make it 4.
  int logins = 0;
  Json log = sim.control("GET", "/sim/log").body["data"]["requests"];
  for (const auto& r : log)
    logins += r["method"] == "ECCP" && r["path"] == "login" && r["body"]["password"] == "***";
  EXPECT_EQ(logins, 3) << "the refused one, the first and the reconnection; passwords never logged";
  eccp.dispose();
}

}  // namespace
}  // namespace quolt::test
