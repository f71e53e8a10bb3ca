// The readers the ECCP client applies to every document it cuts, with the
// promises their callers rely on.
#pragma once

#include <string_view>

#include "core/eccp_protocol.h"
#include "fuzz_input.h"

namespace quolt::fuzz {

inline bool trimmedNonEmpty(const std::string& s) {
  return !s.empty() && !eccp::isWs(s.front()) && !eccp::isWs(s.back());
}

inline void readDocument(std::string_view text) {
  auto doc = eccp::parseDocument(text);
  if (!doc) return;
  const pugi::xml_node root = doc->root;
  FUZZ_CHECK(root.type() == pugi::node_element);
  (void)eccp::responseId(root);
  if (auto agent = eccp::eventAgent(root)) FUZZ_CHECK(trimmedNonEmpty(*agent));
  if (eccp::hasAgentStatus(root)) {
    EccpAgentStatus status = eccp::agentStatusFrom(root);
    FUZZ_CHECK(trimmedNonEmpty(status.status));
    if (status.call) FUZZ_CHECK(trimmedNonEmpty(status.call->eccpCallId));
  } else {
    (void)eccp::failureText(root, "getagentstatus");
  }
  if (auto cookie = eccp::loginCookie(root)) FUZZ_CHECK(trimmedNonEmpty(*cookie));
  (void)eccp::failureText(root, "login");
}

}  // namespace quolt::fuzz
