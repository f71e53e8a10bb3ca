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

// A call of the agent: the live one or one whose disposition is pending.
// Keys come from "call" when the answer nests the call there.
struct CurrentCall {
  bool active = false;
  std::optional<long long> callId;
  std::optional<long long> campaignId;
  std::vector<long long> formIds;
  std::optional<std::string> callerId;
  std::optional<std::string> phone;
  std::optional<std::string> contactName;
  std::optional<std::string> campaignName;
  bool waEnabled = true;
  bool crmEnabled = true;
  Json fields = Json::object();  // customer data by label, in received order
  std::optional<std::string> callType;

  bool isIncoming() const;
  // Throws DataFormatError when `top` is not an object.
  static CurrentCall fromJson(const Json& top);
  bool operator==(const CurrentCall&) const = default;
};

// One field of a disposition form.
struct FormField {
  long long id = 0;
  std::string label;
  std::string type = "TEXT";  // upper case: LABEL, LIST, TEXTAREA, DATE, TEXT, ...
  std::vector<std::string> options;

  bool isInput() const { return type != "LABEL"; }
  static FormField fromJson(const Json& j);
  bool operator==(const FormField&) const = default;
};

// One pause reason.
struct BreakType {
  long long id = 0;
  std::string name;
  std::optional<std::string> description;

  static BreakType fromJson(const Json& j);
  bool operator==(const BreakType&) const = default;
};

// An id with a display name: campaigns, WhatsApp macros.
struct IdName {
  long long id = 0;
  std::string name;

  static IdName fromJson(const Json& j);
  Json toJson() const;
  bool operator==(const IdName&) const = default;
};

// A WhatsApp sending inbox.
struct WaInbox {
  long long id = 0;
  std::string name;
  std::string channel;

  bool isWhatsapp() const;
  static WaInbox fromJson(const Json& j);
  Json toJson() const;
  bool operator==(const WaInbox&) const = default;
};

// A WhatsApp canned response.
struct WaCanned {
  long long id = 0;
  std::string shortCode;
  std::string content;

  static WaCanned fromJson(const Json& j);
  Json toJson() const;
  bool operator==(const WaCanned&) const = default;
};

}  // namespace quolt
