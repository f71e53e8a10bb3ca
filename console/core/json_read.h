// The lenient reading rules every record uses: a server value is read through
// its text form, integers are parsed from that text, null counts as absent.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quolt {

using Json = nlohmann::ordered_json;

// A server value of the wrong kind where an object or a list was required.
class DataFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Shortest round-trip decimal text, always with a decimal point ("1.0").
std::string formatDouble(double v);

// Text form: a string unchanged, integers as digits, fractions in shortest
// round-trip form, true/false/null as words; arrays and objects as JSON text.
std::string textOf(const Json& v);

// Deeper JSON is refused: copying or printing it recurses through the whole
// depth and could exhaust the stack.
constexpr int kMaxJsonDepth = 256;

// The value of a JSON text; discarded when the text is not JSON or nests
// deeper than kMaxJsonDepth.
Json parseJson(std::string_view text);

// Decimal integer with optional sign and surrounding white space; no fraction.
std::optional<long long> parseInt(std::string_view s);

// `s` without surrounding white space (space, tab, line breaks, form feed).
std::string trim(std::string_view s);

// Decimal real with surrounding white space; nullopt for anything else.
std::optional<double> parseDouble(std::string_view s);

namespace json_read {

// The member, or nullptr when `obj` is not an object, lacks `key` or holds null.
const Json* member(const Json& obj, std::string_view key);

std::optional<std::string> optText(const Json& obj, std::string_view key);
std::string text(const Json& obj, std::string_view key, std::string fallback = {});
std::optional<long long> optInt(const Json& obj, std::string_view key);
long long integer(const Json& obj, std::string_view key, long long fallback = 0);
// Integer read of a bare value (its text form).
std::optional<long long> intOf(const Json& v);
// True only for the JSON boolean true.
bool isTrue(const Json& obj, std::string_view key);
// Each element's text form; absent or null → empty list; any other non-list
// throws DataFormatError.
std::vector<std::string> textList(const Json& obj, std::string_view key);

}  // namespace json_read
}  // namespace quolt
