/*
 * Reads loosely typed JSON as text, integers and reals. Text is the common ground: textOf gives a
 * value's text form, parseInt and parseDouble read trimmed text strictly to its last character,
 * and intOf joins the two, so that 5 and "5" read alike. The readers that take a key look it up
 * through member, which makes a missing key, a null and a parent that is no object one and the
 * same case. No state is kept between calls.
 */
#include "core/json_read.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace quolt {

std::string formatDouble(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // to_chars writes 1.0 as "1", so ".0" is added; 1e+30 already has its 'e' and stays as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string textOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return v.get_ref<const std::string&>();
    case Json::value_t::number_integer:
      return std::to_string(v.get<long long>());
    case Json::value_t::number_unsigned:
      return std::to_string(v.get<unsigned long long>());
    case Json::value_t::number_float:
      return formatDouble(v.get<double>());
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::null:
      return "null";
    default:
      return v.dump();
  }
}

Json parseJson(std::string_view text) {
  bool tooDeep = false;
  Json j = Json::parse(
      text,
      [&](int depth, Json::parse_event_t, Json&) {
        if (depth <= kMaxJsonDepth) return true;
        tooDeep = true;
        return false;  // skips the value, so the document stays shallow
      },
      /*allow_exceptions=*/false);
  // The callback only drops the deep parts. Without the flag such a document would come back as
  // valid JSON with values silently missing.
  return tooDeep ? Json(Json::value_t::discarded) : j;
}

static std::string_view trimWs(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string trim(std::string_view s) { return std::string(trimWs(s)); }

std::optional<long long> parseInt(std::string_view s) {
  s = trimWs(s);
  // from_chars accepts a leading '-' but not a '+'.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  long long out = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // "12abc" stops at the 'a' and a number beyond 64 bits reports out of range; both give nullopt,
  // not a partial value.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return out;
}

std::optional<double> parseDouble(std::string_view s) {
  s = trimWs(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::string t(s);
  // The three words formatDouble writes for values that are not finite, so its output reads back.
  if (t == "NaN") return std::nan("");
  if (t == "Infinity") return HUGE_VAL;
  if (t == "-Infinity") return -HUGE_VAL;
  double out = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return out;
}

namespace json_read {

// The pointer leads into `obj`, so it is good only while `obj` lives unchanged.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> optText(const Json& obj, std::string_view key) {
  if (auto* m = member(obj, key)) return textOf(*m);
  return std::nullopt;
}

std::string text(const Json& obj, std::string_view key, std::string fallback) {
  if (auto* m = member(obj, key)) return textOf(*m);
  return fallback;
}

std::optional<long long> intOf(const Json& v) {
  if (v.is_null()) return std::nullopt;
  // Unsigned values beyond the signed range go through the text and fail there.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<long long>();
  // Text "42" gives 42, while the real 5.0 becomes "5.0", stops at the point and gives nullopt.
  return parseInt(textOf(v));
}

std::optional<long long> optInt(const Json& obj, std::string_view key) {
  if (auto* m = member(obj, key)) return intOf(*m);
  return std::nullopt;
}

long long integer(const Json& obj, std::string_view key, long long fallback) {
  // The fallback also stands in for a value that is present but does not read as an integer.
  return optInt(obj, key).value_or(fallback);
}

bool isTrue(const Json& obj, std::string_view key) {
  auto* m = member(obj, key);
  return m && m->is_boolean() && m->get<bool>();
}

std::vector<std::string> textList(const Json& obj, std::string_view key) {
  std::vector<std::string> out;
  auto* m = member(obj, key);
  if (!m) return out;
  if (!m->is_array()) throw DataFormatError("\"" + std::string(key) + "\" nao e uma lista");
  for (auto& e : *m) out.push_back(textOf(e));
  return out;
}

}  // namespace json_read
}  // namespace quolt
