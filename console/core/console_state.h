// The agent console's state and the decisions it takes on it, apart from any
// widget, so that they can be checked without a display. HomeScreen holds one
// ConsoleState and draws it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/eccp_protocol.h"
#include "core/json_read.h"
#include "core/models.h"
#include "core/quolt_api.h"

namespace quolt {

// What the console does after one status from the real-time channel.
struct StatusEffects {
  bool redraw = false;
  bool popToFront = false;    // a new call id: bring the window forward...
  bool refreshCall = false;   // ...and fetch the call once
  bool checkPending = false;  // the call is gone: look for a pending form
  bool leave = false;         // logged out twice in a row: leave the console
  bool operator==(const StatusEffects&) const = default;
};

// Text and colour of the status bar.
enum class StatusTone { OnCall, Paused, Available };
struct StatusView {
  std::string text;
  StatusTone tone;
};

// The performance strip's figures, already in their text form.
struct PerfFigures {
  std::string hms = "--:--:--";
  std::string answered = "0";
  std::string total = "0";
  bool operator==(const PerfFigures&) const = default;
};

struct ConsoleState {
  bool realtime = false;
  std::optional<std::string> lastEccpCallId;
  bool seenLoggedIn = false;
  int loggedOutCount = 0;
  bool leaving = false;
  std::optional<CurrentCall> currentCall;  // only an active call
  bool paused = false;
  bool busy = false;
  std::optional<std::string> pauseBanner;
  std::optional<Json> perf;
  bool scriptOpen = false;
  bool scriptLoading = false;
  std::optional<std::string> script;
  std::optional<std::string> scriptCampaign;
  std::optional<CurrentCall> formCall;
  // The last call whose disposition was saved: polling still reports it
  // while it goes on, and its form must not come back.
  std::optional<long long> savedCallId;
  std::vector<FormField> formFields;
  FormValues formValues;  // field id → text, in the order the entries were made
  bool formLoading = false;
  bool saving = false;
  std::map<long long, std::string> formDefaults;
  double scale = 1.0;

  // The state machine for one status of the channel. The caller ignores
  // statuses once the console is gone, and sets `leaving` when it leaves.
  StatusEffects onEccpStatus(const EccpAgentStatus& status);

  StatusView statusView() const;
  PerfFigures perfFigures() const;
};

// The host part of the server address: what the ECCP channel connects to.
// Empty for no address and for one without a scheme ("pabx.local").
std::string eccpHostOf(const std::optional<std::string>& baseUrl);

// Whether `call` names a disposition form that is not the one on screen nor
// one already saved.
bool namesNewForm(const CurrentCall& call, const std::optional<CurrentCall>& formCall,
                  const std::optional<long long>& savedCallId = std::nullopt);

// The "Ver dados do cliente" button shows only when there is more to see.
bool hasComplementary(const CurrentCall& call);
// The caller's name: the contact name, else the text form of fields["Nome"].
std::optional<std::string> callerName(const CurrentCall& call);

// Form values: one entry per field id, kept in the order they were made.
const std::string* formValue(const FormValues& values, long long id);
void setFormValue(FormValues& values, long long id, std::string text);
// The remembered values that apply to `fields`: non-empty ones, and for a LIST
// only one equal to one of its options.
FormValues applyFormDefaults(const std::vector<FormField>& fields,
                             const std::map<long long, std::string>& defaults);
// The label of the first input field without a non-blank value, if any.
std::optional<std::string> firstMissingField(const std::vector<FormField>& fields, const FormValues& values);

}  // namespace quolt
