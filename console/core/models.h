// Records read from the server: plain immutable values with fromJson (and
// toJson where they are stored). Every reader goes through json_read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_read.h"

namespace quolt {

// The signed-in user, as login reports it and the session key keeps it.
struct AuthResult {
  std::string username;
  std::optional<std::string> description;
  std::optional<std::string> ramal;
  std::vector<std::string> groups;
  std::optional<std::string> agentNumber;
  bool agentExists = false;
  bool agentActive = false;
  std::optional<std::string> agentName;
  std::optional<std::string> reason;

  // Throws when `j` is not an object or "groups" is not a list.
  static AuthResult fromJson(const Json& j);
  Json toJson() const;
  bool operator==(const AuthResult&) const = default;
};

}  // namespace quolt
