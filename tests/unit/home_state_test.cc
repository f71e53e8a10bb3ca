// The console's decisions without a display: the state machine that follows
// the channel's statuses, and the pure rules of the layout and the form.
#include <gtest/gtest.h>

#include "core/console_state.h"

namespace quolt {
namespace {

struct Step {
  std::string status;
  std::optional<std::string> call{};
};

struct Tally {
  int redraws = 0, pops = 0, refreshes = 0, pendings = 0;
  int leaveAt = -1;  // index of the status that left the console
};

// Feeds the statuses as the console does: once it leaves, `leaving` is set.
Tally run(ConsoleState& st, const std::vector<Step>& steps) {
  Tally t;
  for (size_t i = 0; i < steps.size(); ++i) {
    EccpAgentStatus s{steps[i].status, std::nullopt};
    if (steps[i].call) s.call = EccpCallInfo{*steps[i].call};
    StatusEffects fx = st.onEccpStatus(s);
    EXPECT_EQ(fx.popToFront, fx.refreshCall) << "step " << i;
    t.redraws += fx.redraw;
    t.pops += fx.popToFront;
    t.refreshes += fx.refreshCall;
    t.pendings += fx.checkPending;
    if (fx.leave) {
      EXPECT_EQ(t.leaveAt, -1) << "left twice";
      t.leaveAt = static_cast<int>(i);
      st.leaving = true;
    }
  }
  return t;
}

TEST(HomeState, StatusSequences) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool callShown;  // a call was on the panel before the first status
    int redraws, pops, pendings, leaveAt;
    bool paused;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"offline before any logged-in status changes nothing", {{"offline"}, {"offline"}, {"logged-out"}}, false, 0, 0, 0, -1, false},
      {"one offline between logged-in statuses stays", {{"online"}, {"offline"}, {"online"}, {"offline"}, {"online"}}, false, 0, 0, 0, -1, false},
      {"offline then logged-out leaves at the second", {{"online"}, {"offline"}, {"logged-out"}, {"online"}}, false, 0, 0, 0, 2, false},
      {"empty and Unknown count as logged out", {{"paused"}, {""}, {"Unknown"}}, false, 1, 0, 0, 2, true},
      {"LOGGED-OUT in capitals counts too", {{"online"}, {"LOGGED-OUT"}, {"Offline"}}, false, 0, 0, 0, 2, false},
      {"statuses after leaving are ignored", {{"online"}, {"offline"}, {"offline"}, {"oncall", "7"}, {"paused"}}, false, 0, 0, 0, 2, false},
      {"paus in any case pauses; redraw only on a change", {{"online"}, {"PAUSED"}, {"Em Pausa"}, {"online"}, {"online"}}, false, 2, 0, 0, -1, false},
      {"the same call id many times pops and fetches once", {{"oncall", "7"}, {"oncall", "7"}, {"oncall", "7"}, {"oncall", "7"}}, false, 0, 1, 0, -1, false},
      {"a new call id pops again", {{"oncall", "7"}, {"oncall", "8"}, {"oncall", "8"}}, false, 0, 2, 0, -1, false},
      {"a call that goes clears and looks for a pending form", {{"oncall", "7"}, {"online"}, {"online"}}, false, 1, 1, 1, -1, false},
      {"the same call id coming back counts as new", {{"oncall", "7"}, {"online"}, {"oncall", "7"}}, false, 1, 2, 1, -1, false},
      {"no call and nothing remembered asks nothing", {{"online"}, {"online"}}, false, 0, 0, 0, -1, false},
      {"no call clears a call fetched by other means", {{"online"}, {"online"}}, true, 1, 0, 1, -1, false},
      {"a paused agent on a call", {{"paused", "9"}}, false, 1, 1, 0, -1, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleState st;
    if (c.callShown) st.currentCall = CurrentCall::fromJson({{"call_id", 5}, {"phone", "11"}});
    Tally t = run(st, c.steps);
    EXPECT_EQ(t.redraws, c.redraws);
    EXPECT_EQ(t.pops, c.pops);
    EXPECT_EQ(t.refreshes, c.pops);
    EXPECT_EQ(t.pendings, c.pendings);
    EXPECT_EQ(t.leaveAt, c.leaveAt);
    EXPECT_EQ(st.paused, c.paused);
  }
}

TEST(HomeState, CallGoneForgetsCallAndId) {
  ConsoleState st;
  run(st, {{"oncall", "7"}});
  EXPECT_EQ(st.lastEccpCallId, "7");
  st.currentCall = CurrentCall::fromJson({{"call_id", 7}});
  run(st, {{"online"}});
  EXPECT_FALSE(st.lastEccpCallId);
  EXPECT_FALSE(st.currentCall);
  EXPECT_EQ(st.loggedOutCount, 0);
}

TEST(HomeState, EccpHostOfServerAddress) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"http://pabx.example.com:8080/base", "pabx.example.com"},
      {"https://10.1.2.3", "10.1.2.3"},
      {"http://127.0.0.2:41000/quolt-api/", "127.0.0.2"},
      {"pabx.example.com", ""},  // no scheme: no host
      {"pabx.example.com:8080", ""},
      {"", ""},
      {std::nullopt, ""},
      {"http://", ""},
  };
  for (auto& [url, host] : cases) EXPECT_EQ(eccpHostOf(url), host) << url.value_or("(none)");
}

TEST(HomeState, StatusBarAndFigures) {
  ConsoleState st;
  EXPECT_EQ(st.statusView().text, "DISPONIVEL");
  st.paused = true;
  EXPECT_EQ(st.statusView().text, "EM PAUSA");
  st.currentCall = CurrentCall::fromJson({{"call_id", 1}});
  EXPECT_EQ(st.statusView().text, "EM CHAMADA");  // a call wins over a pause

  EXPECT_EQ(st.perfFigures(), (PerfFigures{"--:--:--", "0", "0"}));
  st.perf = Json{{"connection", {{"hms", "01:02:03"}}}, {"calls", {{"answered", 4}, {"total", "9"}}}};
  EXPECT_EQ(st.perfFigures(), (PerfFigures{"01:02:03", "4", "9"}));
  st.perf = Json{{"connection", "01:00:00"}, {"calls", Json::array({1, 2})}};
  EXPECT_EQ(st.perfFigures(), (PerfFigures{"--:--:--", "0", "0"}));
  st.perf = Json{{"connection", {{"hms", nullptr}}}, {"calls", {{"answered", 2.5}}}};
  EXPECT_EQ(st.perfFigures(), (PerfFigures{"--:--:--", "2.5", "0"}));
}

TEST(HomeState, CallerPanelRules) {
  auto call = [](Json j) { return CurrentCall::fromJson(j); };
  EXPECT_FALSE(hasComplementary(call({{"call_id", 1}, {"fields", {{"Nome", "Ana"}}}})));
  EXPECT_TRUE(
      hasComplementary(call({{"call_id", 1}, {"fields", {{"Nome", "Ana"}}}, {"campaign", "Vendas"}})));
  EXPECT_TRUE(hasComplementary(call({{"call_id", 1}, {"fields", {{"CNPJ", "1"}}}})));
  EXPECT_TRUE(hasComplementary(call({{"call_id", 1}, {"callerid", "1130"}})));
  EXPECT_FALSE(hasComplementary(call({{"call_id", 1}, {"callerid", ""}, {"campaign_name", ""}})));

  EXPECT_EQ(callerName(call({{"contact_name", "Bia"}, {"fields", {{"Nome", "Ana"}}}})), "Bia");
  EXPECT_EQ(callerName(call({{"call_id", 1}, {"fields", {{"Nome", 42}}}})), "42");
  EXPECT_EQ(callerName(call({{"call_id", 1}})), std::nullopt);
}

TEST(HomeState, WhichAnswersBringANewForm) {
  CurrentCall withForm = CurrentCall::fromJson({{"call_id", 5}, {"campaign_id", 1}, {"form_ids", {3}}});
  EXPECT_TRUE(namesNewForm(withForm, std::nullopt));
  EXPECT_FALSE(namesNewForm(withForm, withForm));  // already shown, even after a failed load
  EXPECT_FALSE(namesNewForm(withForm, std::nullopt, withForm.callId));  // its disposition was saved
  EXPECT_TRUE(namesNewForm(withForm, std::nullopt, *withForm.callId + 1));
  EXPECT_TRUE(namesNewForm(withForm, CurrentCall::fromJson({{"call_id", 6}})));
  EXPECT_FALSE(namesNewForm(CurrentCall::fromJson({{"call_id", 5}, {"form_ids", {3}}}), std::nullopt));
  EXPECT_FALSE(namesNewForm(CurrentCall::fromJson({{"campaign_id", 1}, {"form_ids", {3}}}), std::nullopt));
  EXPECT_FALSE(namesNewForm(CurrentCall::fromJson({{"call_id", 5}, {"campaign_id", 1}}), std::nullopt));
}

TEST(HomeState, RememberedValuesAndRequiredFields) {
  auto field = [](long long id, std::string label, std::string type, std::vector<std::string> options = {}) {
    return FormField{id, std::move(label), std::move(type), std::move(options)};
  };
  std::vector<FormField> fields = {
      field(1, "Resultado", "LIST", {"Venda", "Sem interesse"}),
      field(2, "Titulo", "LABEL"),
      field(3, "Obs", "TEXTAREA"),
      field(4, "Data", "DATE"),
      field(5, "Canal", "LIST", {"Email"}),
  };
  std::map<long long, std::string> defaults = {{1, "Venda"}, {2, "lembrado"}, {3, "  com espacos "},
                                               {4, ""},      {5, "email"},    {9, "outro form"}};
  FormValues values = applyFormDefaults(fields, defaults);
  // Exact option for a LIST; a LABEL takes its value too; empty and other
  // forms' values are left out.
  EXPECT_EQ(values, (FormValues{{1, "Venda"}, {2, "lembrado"}, {3, "  com espacos "}}));
  EXPECT_EQ(firstMissingField(fields, values), "Data");
  setFormValue(values, 4, " \t ");
  EXPECT_EQ(firstMissingField(fields, values), "Data");  // blank after trimming
  setFormValue(values, 4, "2024-03-07");
  EXPECT_EQ(firstMissingField(fields, values), "Canal");
  setFormValue(values, 5, "Email");
  EXPECT_EQ(firstMissingField(fields, values), std::nullopt);  // LABEL never required
  EXPECT_EQ(*formValue(values, 3), "  com espacos ");          // kept untrimmed
  EXPECT_EQ(values.size(), 5u);
  EXPECT_EQ(values[3], (std::pair<long long, std::string>{4, "2024-03-07"}));
}

}  // namespace
}  // namespace quolt
