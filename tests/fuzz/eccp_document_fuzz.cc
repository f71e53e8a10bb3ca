// One ECCP document through the parser and the readers; the same bytes as a
// request value must reach a server unchanged.
//
// Input: the document text (and the value).
#include <string>

#include "eccp_fuzz.h"

using namespace quolt;
using namespace quolt::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  readDocument(text);

  // XML reads a carriage return as a line feed and a string ends at NUL: such
  // values are not sent as they are by any escaping.
  if (text.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return 0;
  const std::string request = eccp::requestText(7, "getagentstatus", {{"agent_number", std::string(text)}});
  auto doc = eccp::parseDocument(request);
  FUZZ_CHECK(doc.has_value());
  FUZZ_CHECK(eccp::localName(doc->root) == "request");
  FUZZ_CHECK(doc->root.attribute("id").as_llong() == 7);
  auto value = eccp::childText(eccp::firstChild(doc->root, "getagentstatus"), "agent_number");
  std::string_view trimmed = text;
  while (!trimmed.empty() && eccp::isWs(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && eccp::isWs(trimmed.back())) trimmed.remove_suffix(1);
  FUZZ_CHECK(value.value_or("") == trimmed);
  return 0;
}
