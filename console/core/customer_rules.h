// The rules of the caller-facing screens that need no widget: the customer's
// rows and text size, the registry's values and the billing system's link,
// and the WhatsApp lists with their stored cache.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_read.h"
#include "core/models.h"

namespace quolt {

// `s` with every character that is not an ASCII digit removed.
std::string digitsOnly(std::string_view s);

// --- Customer details -----------------------------------------------------------

using LabelledValues = std::vector<std::pair<std::string, std::string>>;

// What the console knows of the caller: the four fixed rows, then the form
// fields in the server's order. Values blank after trimming have no row.
LabelledValues customerRows(const CurrentCall& call);
// "Label: value" lines, in row order.
std::string rowsText(const LabelledValues& rows);

constexpr double kMinTextScale = 0.8, kMaxTextScale = 2.5, kTextScaleStep = 0.15;
// Clamped, and kept to hundredths so that steps land on 1.15, 1.3... rather
// than 1.2999999999999998.
double textScale(double value);

// --- Customer registration --------------------------------------------------------

// A value of the registry details: absent, null or blank is none; otherwise
// its text form, untrimmed.
std::optional<std::string> detailValue(const Json& details, std::string_view key);
// The client's page in the billing system's administration area.
std::optional<std::string> clientLink(const std::optional<std::string>& adminBase,
                                      std::optional<long long> clientId);
// Only an http or https URL with a host may go to the browser: the link is
// built from a server answer.
bool isWebLink(const std::string& url);

// --- WhatsApp ---------------------------------------------------------------------

struct WaLists {
  std::vector<WaInbox> inboxes;
  std::vector<WaCanned> canned;
  std::vector<IdName> macros;
};

// The lists of a stored cache object; a missing or null list is empty. None
// when a list is not a list of objects: such a cache counts as absent.
std::optional<WaLists> waListsFromCache(const Json& cache);
Json waCacheJson(const WaLists& lists);
// The inbox to select once the lists are `inboxes`: `selected` while it is
// still there, else the first WhatsApp inbox, else the first one.
std::optional<long long> chooseInbox(const std::vector<WaInbox>& inboxes, std::optional<long long> selected);

}  // namespace quolt
