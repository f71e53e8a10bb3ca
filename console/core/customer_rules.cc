/*
 * Turns call, registry and messaging data into plain values for the screens and keeps no state
 * between calls. Caller data becomes labelled rows, which can then be joined into one text. A
 * client link is built by one function and judged by another, so a caller has to run the check
 * itself before opening the link. The stored lists are written and read under the same three JSON
 * keys, which must change together.
 */
#include "core/customer_rules.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace quolt {

std::string digitsOnly(std::string_view s) {
  std::string out;
  // "+55 (11) 9" gives "55119". The plain range test avoids std::isdigit, which depends on the
  // locale and is undefined for negative char values.
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

LabelledValues customerRows(const CurrentCall& call) {
  LabelledValues rows;
  auto add = [&](const std::string& label, const std::optional<std::string>& value) {
    // Trimming decides whether the row exists; the value itself is stored with its spaces.
    if (value && !trim(*value).empty()) rows.emplace_back(label, *value);
  };
  // A contact name that is present but blank still hides the form's "Nome".
  add("Nome", call.contactName ? call.contactName : json_read::optText(call.fields, "Nome"));
  add("Telefone", call.phone);
  add("Bina (Caller ID)", call.callerId);
  add("Campanha", call.campaignName);
  if (call.fields.is_object())
    for (const auto& [key, value] : call.fields.items())
      if (key != "Nome" && !value.is_null()) add(key, textOf(value));
  return rows;
}

std::string rowsText(const LabelledValues& rows) {
  std::string out;
  for (const auto& [label, value] : rows) {
    if (!out.empty()) out += '\n';
    out += label + ": " + value;
  }
  return out;
}

double textScale(double value) {
  // NaN fails every comparison, so std::clamp would return it unchanged.
  if (std::isnan(value)) return 1.0;
  return std::clamp(std::round(value * 100) / 100, kMinTextScale, kMaxTextScale);
}

std::optional<std::string> detailValue(const Json& details, std::string_view key) {
  auto v = json_read::optText(details, key);
  if (!v || trim(*v).empty()) return std::nullopt;
  return v;
}

std::optional<std::string> clientLink(const std::optional<std::string>& adminBase,
                                      std::optional<long long> clientId) {
  if (!adminBase || adminBase->empty() || !clientId) return std::nullopt;
  return *adminBase + "/clientssummary.php?userid=" + std::to_string(*clientId);
}

// Bytes are read as unsigned: in a signed char, UTF-8 bytes from 0x80 up would be negative and
// count as control characters.
bool isWebLink(const std::string& url) {
  // Spaces and control characters: a command line, or a URL the browser
  // would read differently from us.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool ok = (scheme == "http" || scheme == "https") && host && *host;
  g_uri_unref(uri);
  return ok;
}

namespace {

// On false, `out` may already hold the items before the bad one; the caller discards the whole
// set.
template <class Record>
bool readList(const Json& cache, const char* key, std::vector<Record>& out) {
  const Json* list = json_read::member(cache, key);
  if (!list) return true;
  if (!list->is_array()) return false;
  for (const Json& item : *list) {
    if (!item.is_object()) return false;
    out.push_back(Record::fromJson(item));
  }
  return true;
}

template <class Record>
Json writeList(const std::vector<Record>& records) {
  Json list = Json::array();
  for (const Record& r : records) list.push_back(r.toJson());
  return list;
}

}  // namespace

std::optional<WaLists> waListsFromCache(const Json& cache) {
  if (!cache.is_object()) return std::nullopt;
  WaLists lists;
  // An exception from any record's fromJson drops all three lists, so a cache is taken whole or
  // not at all.
  try {
    if (!readList(cache, "inboxes", lists.inboxes) || !readList(cache, "canned", lists.canned) ||
        !readList(cache, "macros", lists.macros))
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return lists;
}

Json waCacheJson(const WaLists& lists) {
  Json j = Json::object();
  j["inboxes"] = writeList(lists.inboxes);
  j["canned"] = writeList(lists.canned);
  j["macros"] = writeList(lists.macros);
  return j;
}

std::optional<long long> chooseInbox(const std::vector<WaInbox>& inboxes, std::optional<long long> selected) {
  // With inboxes 4 and 7, where 7 is the first WhatsApp one, a selected 4 stays 4, while a
  // selected 9 or none gives 7.
  if (selected &&
      std::any_of(inboxes.begin(), inboxes.end(), [&](const WaInbox& i) { return i.id == *selected; }))
    return selected;
  for (const WaInbox& i : inboxes)
    if (i.isWhatsapp()) return i.id;
  if (!inboxes.empty()) return inboxes.front().id;
  return std::nullopt;
}

}  // namespace quolt
