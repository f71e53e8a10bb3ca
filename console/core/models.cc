/*
 * Builds the records from server JSON and writes the stored ones back. Each fromJson refuses a
 * non-object first, then picks its keys with the lenient json_read readers, so a missing or null
 * field becomes empty, zero or a default instead of an error. Where a value may come under several
 * names, the first one present wins. Each toJson writes the keys its fromJson reads, so a stored
 * record reads back equal.
 */
#include "core/models.h"

#include <initializer_list>
#include <stdexcept>

namespace quolt {

using namespace json_read;

namespace {
// An empty optional is written as null, which the readers take as absent again.
Json optJson(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

AuthResult AuthResult::fromJson(const Json& j) {
  // This is a std::logic_error, unlike the DataFormatError of the other records; a handler for one
  // does not catch the other.
  if (!j.is_object()) throw std::invalid_argument("AuthResult: not an object");
  AuthResult r;
  r.username = text(j, "username");
  r.description = optText(j, "description");
  r.ramal = optText(j, "ramal");
  r.groups = textList(j, "groups");
  r.agentNumber = optText(j, "agent_number");
  r.agentExists = isTrue(j, "agent_exists");
  r.agentActive = isTrue(j, "agent_active");
  r.agentName = optText(j, "agent_name");
  r.reason = optText(j, "reason");
  return r;
}

Json AuthResult::toJson() const {
  Json j = Json::object();
  j["username"] = username;
  j["description"] = optJson(description);
  j["ramal"] = optJson(ramal);
  j["groups"] = groups;
  j["agent_number"] = optJson(agentNumber);
  j["agent_exists"] = agentExists;
  j["agent_active"] = agentActive;
  j["agent_name"] = optJson(agentName);
  j["reason"] = optJson(reason);
  return j;
}

namespace {

// The records below read objects only; anything else is a data-format error.
void requireObject(const Json& j, const char* what) {
  if (!j.is_object()) throw DataFormatError(std::string(what) + ": nao e um objeto");
}

// Only A to Z change, so the bytes of UTF-8 letters stay whole and the locale has no say.
std::string asciiLower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string asciiUpper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The first of `keys` that is present (not null), in its text form.
std::optional<std::string> firstText(const Json& j, std::initializer_list<const char*> keys) {
  for (auto* k : keys)
    if (auto v = optText(j, k)) return v;
  return std::nullopt;
}

// Absent, null and non-boolean values all count as true; only a JSON false turns the feature off.
bool falseOnlyWhenFalse(const Json& j, const char* key) {
  auto* m = member(j, key);
  return !(m && m->is_boolean() && !m->get<bool>());
}

}  // namespace

CurrentCall CurrentCall::fromJson(const Json& top) {
  requireObject(top, "chamada");
  const Json* inner = member(top, "call");
  const Json& call = inner && inner->is_object() ? *inner : top;
  CurrentCall c;
  if (auto* ids = member(call, "form_ids"); ids && ids->is_array()) {
    // Elements that are not positive integers are skipped without failing the call: [3, "7", 0,
    // "x"] gives 3 and 7.
    for (auto& e : *ids)
      if (long long id = intOf(e).value_or(-1); id > 0) c.formIds.push_back(id);
  }
  c.active =
      !call.empty() && (member(call, "call_id") || member(call, "phone") || member(call, "callnumber"));
  // Read from `top`, not from the nested call. It can only raise the flag: "active": false does
  // not clear what the call's own keys showed.
  if (isTrue(top, "active")) c.active = true;
  c.callId = optInt(call, "call_id");
  c.campaignId = optInt(call, "campaign_id");
  c.callerId = optText(call, "callerid");
  // "callerid" comes last, so it serves as the phone only when no other key is there.
  c.phone = firstText(call, {"phone", "callnumber", "number", "callerid"});
  c.contactName = firstText(call, {"contact_name", "name", "contact"});
  c.campaignName = firstText(call, {"campaign", "campaign_name"});
  c.waEnabled = falseOnlyWhenFalse(call, "whatsapp_enabled");
  c.crmEnabled = falseOnlyWhenFalse(call, "crm_enabled");
  if (auto* f = member(call, "fields"); f && f->is_object()) c.fields = *f;
  c.callType = optText(call, "calltype");
  return c;
}

bool CurrentCall::isIncoming() const { return asciiLower(callType.value_or("")) == "incoming"; }

FormField FormField::fromJson(const Json& j) {
  requireObject(j, "campo do formulario");
  FormField f;
  f.id = integer(j, "id");
  f.label = firstText(j, {"label", "etiqueta"}).value_or("");
  f.type = asciiUpper(text(j, "type", "TEXT"));
  // "options" is looked at only when "value" is absent or null; a "value" that is plain text
  // leaves the list empty.
  const Json* opts = member(j, "value");
  if (!opts) opts = member(j, "options");
  if (opts && opts->is_array())
    for (auto& e : *opts) f.options.push_back(textOf(e));
  return f;
}

BreakType BreakType::fromJson(const Json& j) {
  requireObject(j, "pausa");
  return BreakType{integer(j, "id"), text(j, "name"), optText(j, "description")};
}

IdName IdName::fromJson(const Json& j) {
  requireObject(j, "item");
  return IdName{integer(j, "id"), firstText(j, {"name", "label"}).value_or("")};
}

Json IdName::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["name"] = name;
  return j;
}

WaInbox WaInbox::fromJson(const Json& j) {
  requireObject(j, "caixa de entrada");
  return WaInbox{integer(j, "id"), text(j, "name"), text(j, "channel")};
}

// Either the channel or the name is enough: channel "Channel::Api" matches by "api", name "Vendas
// WhatsApp" by "whats".
bool WaInbox::isWhatsapp() const {
  auto n = asciiLower(name);
  return asciiLower(channel).find("api") != std::string::npos || n.find("wba") != std::string::npos ||
         n.find("whats") != std::string::npos;
}

Json WaInbox::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["name"] = name;
  j["channel"] = channel;
  return j;
}

WaCanned WaCanned::fromJson(const Json& j) {
  requireObject(j, "resposta pronta");
  return WaCanned{integer(j, "id"), text(j, "short_code"), text(j, "content")};
}

Json WaCanned::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["short_code"] = shortCode;
  j["content"] = content;
  return j;
}

}  // namespace quolt
