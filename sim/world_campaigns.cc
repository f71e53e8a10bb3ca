// The console's lists: breaks and campaigns ("/ccbreaks", "/campaigns",
// "/mycampaigns") and the contacts added to a campaign.
#include "world_rules.h"

namespace quolt::sim {

// Shows breaks and campaigns as JSON and takes in changes to a campaign. The listing walks
// campaigns_ for those that name the agent and renders each match through campaignJson. Updates
// and new contacts work on a Campaign reference passed in, check the whole request first and store
// it last, so a SimError midway leaves the campaign and the contact counter as they were.
Json World::breaks() const { return breaks_; }

Json World::campaignJson(const Campaign& c) const {
  Json j = Json::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["type"] = c.type;
  if (!c.queue.empty()) j["queue"] = c.queue;
  // Settings are laid flat beside the fixed keys, so a setting named like a key written further
  // down would be overwritten by it.
  for (const auto& [k, v] : c.settings.items()) j[k] = v;
  j["wa_enabled"] = c.wa;
  j["crm_enabled"] = c.crm;
  Json forms = Json::array();
  for (int f : c.formIds) forms.push_back(f);
  j["form_ids"] = forms;
  long pending =
      std::count_if(c.contacts.begin(), c.contacts.end(), [](const Contact& k) { return !k.called; });
  j["contacts_total"] = c.contacts.size();
  j["contacts_pending"] = pending;
  return j;
}

Json World::myCampaigns(const std::string& agentNo) {
  agent(agentNo);
  Json list = Json::array();
  for (const auto& [id, c] : campaigns_)
    if (std::find(c.agents.begin(), c.agents.end(), agentNo) != c.agents.end())
      list.push_back(campaignJson(c));
  return list;
}

void World::updateCampaign(Campaign& c, const Json& changes) {
  // Changes gather in this copy, so one bad field discards the whole request.
  Json next = c.settings;
  for (const auto& [k, v] : changes.items()) {
    if (!v.is_string()) throw SimError(400, "O campo " + k + " deve ser texto.");
    std::string s = v.get<std::string>();
    int64_t day = 0;
    if (k == "estatus") {
      if (s != "A" && s != "I") throw SimError(400, "estatus deve ser A ou I.");
    } else if (k == "retries") {
      if (!isDigits(s) || s.size() > 3) throw SimError(400, "Tentativas invalidas: " + s);
    } else if (k == "daytime_init" || k == "daytime_end") {
      if (!validTime(s)) throw SimError(400, "Horario invalido: " + s);
    } else if (k == "datetime_init" || k == "datetime_end") {
      // Length 10 is a bare date, 19 a date with a time such as " 23:59:59".
      if (!parseDate(s.substr(0, 10), day) || (s.size() != 10 && s.size() != 19))
        throw SimError(400, "Data invalida: " + s);
    } else if (k != "script") {
      throw SimError(400, "Campo desconhecido: " + k);
    }
    next[k] = s;
  }
  // Checked on the merged settings, so changing one end is held against the stored other end.
  // Zero-padded times sort as text: "09:00:00" comes before "17:30:00". Equal times are refused.
  if (next.contains("daytime_init") && next.contains("daytime_end") &&
      next["daytime_end"].get<std::string>() <= next["daytime_init"].get<std::string>())
    throw SimError(400, "O horario final deve ser depois do inicial.");
  if (next.contains("datetime_init") && next.contains("datetime_end") &&
      next["datetime_end"].get<std::string>().substr(0, 10) <
          next["datetime_init"].get<std::string>().substr(0, 10))
    throw SimError(400, "A data final deve ser depois da inicial.");
  c.settings = next;
}

Json World::addContacts(Campaign& c, const Json& body) {
  const Json& list = body.value("contacts", Json());
  if (!list.is_array() || list.empty()) throw SimError(400, "Informe ao menos um contato (contacts).");
  std::vector<Contact> add;
  for (const auto& k : list) {
    if (!k.is_object() || !k.contains("phone") || !k["phone"].is_string())
      throw SimError(400, "Contato sem telefone.");
    Contact ct;
    // Ids are provisional until the counter moves below: from 19, three contacts get 19, 20 and
    // 21, and the next call starts at 22.
    ct.id = nextContactId_ + static_cast<long>(add.size());
    ct.phone = phoneDigits(k["phone"].get<std::string>(), 8, "Telefone");
    if (k.contains("fields")) {
      if (!k["fields"].is_object()) throw SimError(400, "fields deve ser um objeto.");
      for (const auto& [fk, fv] : k["fields"].items()) ct.fields[fk == "nome" ? "Nome" : fk] = fv;
    }
    add.push_back(ct);
  }
  Json ids = Json::array();
  for (auto& ct : add) {
    ids.push_back(ct.id);
    c.contacts.push_back(ct);
  }
  nextContactId_ += static_cast<long>(add.size());
  return {{"added", add.size()}, {"ids", ids}, {"campaign_active", c.isActive()}};
}

}  // namespace quolt::sim
