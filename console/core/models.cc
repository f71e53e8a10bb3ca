#include "core/models.h"

#include <stdexcept>

namespace quolt {

using namespace json_read;

namespace {
Json optJson(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

AuthResult AuthResult::fromJson(const Json& j) {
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

}  // namespace quolt
