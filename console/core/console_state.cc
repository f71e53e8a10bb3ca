/*
 * Turns channel statuses, call data and form entries into decisions, without touching a widget.
 * onEccpStatus() updates the state and returns the effects for its caller to carry out, while the
 * other functions only compute from what they are given, apart from setFormValue(), which edits
 * the list passed in.
 */
#include "core/console_state.h"

#include <glib.h>

#include <algorithm>

namespace quolt {

namespace {

std::string asciiLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return s;
}

// Blank after trimming: nothing but white space (Unicode white space too).
bool isBlank(const std::string& text) {
  // Invalid UTF-8 cannot be walked by character, so it is judged byte by byte, and a byte that is
  // not ASCII white space makes it non-blank.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return g_ascii_isspace(c); });
  // Validation with an explicit length rejects embedded NULs, so the loop reaches the real end.
  // U+FEFF is tested separately because GLib does not class it as a space.
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p))
    if (!g_unichar_isspace(g_utf8_get_char(p)) && g_utf8_get_char(p) != 0xFEFF) return false;
  return true;
}

}  // namespace

StatusEffects ConsoleState::onEccpStatus(const EccpAgentStatus& status) {
  StatusEffects fx;
  if (leaving) return fx;
  if (QuoltApi::isLoggedInStatus(status.status)) {
    seenLoggedIn = true;
    // A logged-in status breaks the run, so out, in, out leaves the count at 1.
    loggedOutCount = 0;
    bool nowPaused = asciiLower(status.status).find("paus") != std::string::npos;
    if (nowPaused != paused) {
      paused = nowPaused;
      fx.redraw = true;
    }
    if (status.call) {
      // Statuses repeat during a call, so only a changed id asks for a fetch. currentCall is not
      // filled here.
      if (status.call->eccpCallId != lastEccpCallId) {
        lastEccpCallId = status.call->eccpCallId;
        fx.popToFront = true;
        fx.refreshCall = true;
      }
    } else if (currentCall || lastEccpCallId) {
      lastEccpCallId.reset();
      currentCall.reset();
      fx.redraw = true;
      fx.checkPending = true;
    }
    return fx;
  }
  // Logged-out statuses before the first logged-in one are not counted, because && skips the
  // increment.
  if (seenLoggedIn && ++loggedOutCount >= 2) fx.leave = true;
  return fx;
}

StatusView ConsoleState::statusView() const {
  // An active call outranks a pause when both hold.
  if (currentCall && currentCall->active) return {"EM CHAMADA", StatusTone::OnCall};
  if (paused) return {"EM PAUSA", StatusTone::Paused};
  return {"DISPONIVEL", StatusTone::Available};
}

PerfFigures ConsoleState::perfFigures() const {
  PerfFigures f;
  if (!perf) return f;
  // A part that is not an object counts as empty.
  auto part = [&](const char* key) -> const Json* {
    const Json* v = json_read::member(*perf, key);
    return v && v->is_object() ? v : nullptr;
  };
  // The current text is passed as the fallback, so the placeholder remains when there is no usable
  // value.
  if (const Json* c = part("connection")) f.hms = json_read::text(*c, "hms", f.hms);
  if (const Json* c = part("calls")) {
    f.answered = json_read::text(*c, "answered", f.answered);
    f.total = json_read::text(*c, "total", f.total);
  }
  return f;
}

std::string eccpHostOf(const std::optional<std::string>& baseUrl) {
  if (!baseUrl) return "";
  GUri* uri = g_uri_parse(baseUrl->c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return "";
  const char* host = g_uri_get_host(uri);
  // The host belongs to the GUri, so it is copied before the unref.
  std::string out = host ? host : "";
  g_uri_unref(uri);
  return out;
}

bool namesNewForm(const CurrentCall& call, const std::optional<CurrentCall>& formCall,
                  const std::optional<long long>& savedCallId) {
  if (!call.campaignId || !call.callId || call.formIds.empty()) return false;
  if (savedCallId && *savedCallId == *call.callId) return false;
  // With call 7 on screen, another report of 7 gives false and call 8 gives true.
  return !formCall || formCall->callId != call.callId;
}

bool hasComplementary(const CurrentCall& call) {
  if (call.fields.is_object())
    for (auto it = call.fields.begin(); it != call.fields.end(); ++it)
      if (it.key() != "Nome") return true;
  if (call.callerId && !call.callerId->empty()) return true;
  return call.campaignName && !call.campaignName->empty();
}

std::optional<std::string> callerName(const CurrentCall& call) {
  if (call.contactName) return call.contactName;
  return json_read::optText(call.fields, "Nome");
}

// The pointer goes into the list, so adding an entry with setFormValue() can invalidate it.
const std::string* formValue(const FormValues& values, long long id) {
  for (auto& [key, text] : values)
    if (key == id) return &text;
  return nullptr;
}

void setFormValue(FormValues& values, long long id, std::string text) {
  for (auto& [key, old] : values)
    if (key == id) {
      // Replacing in place keeps the order: setting 3 to "c" in (3, "a"), (5, "b") gives (3, "c"),
      // (5, "b").
      old = std::move(text);
      return;
    }
  values.emplace_back(id, std::move(text));
}

FormValues applyFormDefaults(const std::vector<FormField>& fields,
                             const std::map<long long, std::string>& defaults) {
  FormValues out;
  for (const FormField& f : fields) {
    auto it = defaults.find(f.id);
    if (it == defaults.end() || it->second.empty()) continue;
    if (f.type == "LIST" && std::find(f.options.begin(), f.options.end(), it->second) == f.options.end())
      continue;
    setFormValue(out, f.id, it->second);
  }
  return out;
}

std::optional<std::string> firstMissingField(const std::vector<FormField>& fields, const FormValues& values) {
  for (const FormField& f : fields) {
    if (!f.isInput()) continue;
    const std::string* v = formValue(values, f.id);
    if (!v || isBlank(*v)) return f.label;
  }
  return std::nullopt;
}

}  // namespace quolt
