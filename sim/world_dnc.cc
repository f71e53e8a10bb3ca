// The do-not-call list and the extensions' DIDs ("/dnc", "/ramaldid").
#include "world_rules.h"

namespace quolt::sim {

// Keeps two small registers: numbers that must not be called, and the DID held by an extension.
// Blocked numbers are rows in dnc_ whose status letter decides whether they count, so switching a
// row off and on keeps its id. DIDs sit in dids_ by extension, and each DID method first requires
// the extension to exist in extensionNames_.
Json World::dnc() const {
  Json list = Json::array();
  for (const auto& e : dnc_)
    list.push_back(
        {{"id", e.id}, {"caller_id", e.callerId}, {"date_income", e.dateIncome}, {"status", e.status}});
  return list;
}

bool World::isBlocked(const std::string& phone) const {
  for (const auto& e : dnc_)
    if (e.callerId == phone && (e.status == "A" || e.status == "a")) return true;
  return false;
}

// Reuses the row of a known number: an inactive one turns to "A" with a fresh date and its old id
// is returned, while an active one gives 409. Only an unseen number takes a new id.
long World::blockDnc(const std::string& raw) {
  if (blank(raw)) throw SimError(400, "Informe o numero.");
  std::string number = phoneDigits(raw, 8, "Numero");
  for (auto& e : dnc_) {
    if (e.callerId != number) continue;
    if (e.status == "A" || e.status == "a") throw SimError(409, "O numero " + number + " ja esta na lista.");
    e.status = "A";
    e.dateIncome = dateTimeText(nowSec());
    return e.id;
  }
  dnc_.push_back({nextDncId_++, number, dateTimeText(nowSec()), "A"});
  return dnc_.back().id;
}

void World::removeDnc(long id) {
  auto it = std::find_if(dnc_.begin(), dnc_.end(), [&](const DncEntry& e) { return e.id == id; });
  if (it == dnc_.end()) throw SimError(404, "Registro " + std::to_string(id) + " nao encontrado.");
  dnc_.erase(it);
}

Json World::ramalDid(const std::string& ext) const {
  if (!extensionNames_.count(ext)) throw SimError(404, "Ramal " + ext + " nao encontrado.");
  auto it = dids_.find(ext);
  // A known extension without a DID answers with nulls, which tells it apart from the 404 for an
  // unknown one.
  if (it == dids_.end()) return {{"ext", ext}, {"outboundcid", Json()}, {"did", Json()}, {"inbound", Json()}};
  return {{"ext", ext},
          {"outboundcid", it->second},
          {"did", it->second},
          {"inbound", {{"did", it->second}, {"destination", "from-did-direct," + ext + ",1"}}}};
}

void World::setRamalDid(const std::string& ext, const std::string& raw) {
  if (!extensionNames_.count(ext)) throw SimError(404, "Ramal " + ext + " nao encontrado.");
  if (!isDigits(raw) || raw.size() < 8 || raw.size() > 15) throw SimError(400, "DID invalido: " + raw);
  // The extension's own entry is skipped, so setting the same DID again succeeds.
  for (const auto& [e, d] : dids_)
    if (d == raw && e != ext) throw SimError(409, "O DID " + raw + " ja esta no ramal " + e + ".");
  dids_[ext] = raw;
}

void World::clearRamalDid(const std::string& ext) {
  if (!extensionNames_.count(ext)) throw SimError(404, "Ramal " + ext + " nao encontrado.");
  dids_.erase(ext);
}

}  // namespace quolt::sim
