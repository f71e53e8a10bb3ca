// The world's core: its clock and randomness, look-ups every service uses,
// the rules the services share, and the snapshot tests read.
#include "world.h"

#include <algorithm>
#include <cstdio>

#include "world_rules.h"

namespace quolt::sim {

// Helpers that read loosely shaped JSON form fields, check times and phone numbers and merge JSON
// overrides, followed by the World's basics: construction, random numbers, identifiers, event
// delivery, look-ups and the snapshot. The find functions return null when nothing matches, while
// agent() and campaign() build on them and throw a 404 SimError instead. Identifiers come from
// counters in the World, and rnd() draws from its one generator, so results depend on the seed and
// on the order of the draws. Events go to onEvent when it is set and are dropped otherwise.
std::string textOf(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}
long fieldId(const Json& f) {
  try {
    // Going through text lets 12 and "12" both give 12. A missing, non-numeric or too large id
    // makes stol throw, and the result is 0.
    return std::stol(textOf(f.value("id", Json())));
  } catch (...) {
    return 0;
  }
}
std::string fieldLabel(const Json& f) {
  return textOf(f.contains("label") ? f["label"] : f.value("etiqueta", Json()));
}
std::string fieldType(const Json& f) {
  std::string t = f.contains("type") ? textOf(f["type"]) : "TEXT";
  std::transform(t.begin(), t.end(), t.begin(), ::toupper);
  return t;
}
std::vector<std::string> fieldOptions(const Json& f) {
  // One branch is a reference and the other a temporary, so the conditional yields a copy, which
  // this reference keeps alive until the function returns.
  const Json& o = f.contains("value") ? f["value"] : f.value("options", Json());
  std::vector<std::string> out;
  if (o.is_array())
    for (const auto& v : o) out.push_back(textOf(v));
  return out;
}
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }
bool answeredStatus(const std::string& s) { return s == "Success" || s == "Answered"; }

bool validTime(const std::string& t) {
  int h = 0, m = 0, s = 0;
  char tail = 0;
  // The extra %c catches trailing text: "1:02:03x" has 8 characters but gives four conversions, so
  // it fails. "23:59:59" passes and "24:00:00" fails on the hour.
  return t.size() == 8 && std::sscanf(t.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &tail) == 3 && t[2] == ':' &&
         t[5] == ':' && h < 24 && m < 60 && s < 60;
}

std::string phoneDigits(const std::string& raw, int minDigits, const std::string& what) {
  for (char c : raw)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == ' ' || c == '-' || c == '(' || c == ')' ||
          c == '+'))
      throw SimError(400, what + " invalido: " + raw);
  std::string d = digitsOf(raw);
  if (static_cast<int>(d.size()) < minDigits || d.size() > 15)
    throw SimError(400, what + " invalido: " + raw);
  return d;
}

std::string agentIface(const std::string& n) { return "Agent/" + n; }

void setKeys(Json& target, const Json& over) {
  if (!over.is_object()) return;
  for (const auto& [key, value] : over.items()) {
    // Null means remove: {"a":1} with {"a":null,"b":2} becomes {"b":2}. The merge is shallow, so a
    // nested object is replaced whole.
    if (value.is_null())
      target.erase(key);
    else
      target[key] = value;
  }
}

bool Campaign::isActive() const {
  // A campaign without an estatus setting counts as active.
  std::string s = settings.value("estatus", "A");
  return s == "A" || s == "a";
}

long Call::seconds() const {
  if (!linkStart) return 0;
  // An end of 0 means the call is still running, so its length grows with the clock. The clamp
  // gives 0 if the end lies before the start.
  int64_t stop = end ? end : nowSec();
  return static_cast<long>(std::max<int64_t>(0, stop - linkStart));
}

World::World(Timing t, std::string sc, unsigned seedValue)
    : timing(t), scenario(std::move(sc)), rng_(seedValue) {
  seed();
  // Taken after seed(), so calls given ids from nextCallId_ while seeding lie below this mark and
  // snapshot() leaves them out.
  firstRunCallId_ = nextCallId_;
}

World::~World() {
  // The callbacks of these timers capture this, so they must not fire once the World is gone.
  for (auto& [n, a] : agents_) {
    cancelTimer(a.pinTimer);
    cancelTimer(a.nextCallTimer);
  }
  for (auto& [id, c] : calls_) cancelTimer(c.endTimer);
}

// An upper bound below lo is raised to lo, since the distribution requires an ordered range:
// rnd(5, 3) gives 5.
int World::rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, std::max(lo, hi))(rng_); }

std::string World::newUniqueid() { return std::to_string(nowSec()) + "." + std::to_string(nextUniq_++); }

std::string World::newChannel(const std::string& tech) {
  char buf[16];
  // With the counter at 0x2a, "SIP/200" becomes "SIP/200-0000002a".
  std::snprintf(buf, sizeof buf, "-%08lx", nextChannel_++);
  return tech + buf;
}

void World::emit(const std::string& name, std::vector<std::pair<std::string, std::string>> fields) {
  if (onEvent) onEvent(Event{name, std::move(fields)});
}

// ---------------------------------------------------------------------------
// Look-ups

const User* World::findUser(const std::string& name) const {
  for (const auto& u : users_)
    if (u.username == name) return &u;
  return nullptr;
}

Agent* World::findAgent(const std::string& number) {
  auto it = agents_.find(number);
  // Map nodes do not move, so the pointer stays valid while the entry exists, even when others are
  // added.
  return it == agents_.end() ? nullptr : &it->second;
}

Agent& World::agent(const std::string& number, ErrorShape shape) {
  if (Agent* a = findAgent(number)) return *a;
  throw SimError(404, "Agente " + number + " nao encontrado.", shape);
}

Agent* World::agentForExtension(const std::string& ext) {
  for (auto& [n, a] : agents_)
    if (a.extension == ext) return &a;
  return nullptr;
}

Campaign* World::findCampaign(int id) {
  auto it = campaigns_.find(id);
  return it == campaigns_.end() ? nullptr : &it->second;
}

Campaign& World::campaign(int id) {
  if (Campaign* c = findCampaign(id)) return *c;
  throw SimError(404, "Campanha " + std::to_string(id) + " nao encontrada.");
}

Call* World::findCall(long id) {
  auto it = calls_.find(id);
  return it == calls_.end() ? nullptr : &it->second;
}

const Json* World::form(int id) const {
  auto it = forms_.find(id);
  return it == forms_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------

Json World::snapshot() const {
  Json agents = Json::array();
  for (const auto& [n, a] : agents_) {
    Json pending = Json::array();
    for (long id : a.pending) pending.push_back(id);
    Json j = liveStatusJson(a);
    j["pending"] = pending;
    j["login_channel"] = a.loginChannel;
    agents.push_back(j);
  }
  Json calls = Json::array();
  for (const auto& [id, c] : calls_) {
    // Calls from before this run are left out here, though findCall() still reaches them.
    if (c.id < firstRunCallId_) continue;
    Json j = callJson(c);
    j["agent"] = c.agent;
    j["live"] = c.live;
    j["status"] = c.status;
    j["disposed"] = c.disposed;
    j["disposition"] = c.disposition;
    j["requeued"] = c.requeued;
    calls.push_back(j);
  }
  Json campaigns = Json::array();
  for (const auto& [id, c] : campaigns_) {
    Json j = campaignJson(c);
    Json contacts = Json::array();
    for (const auto& k : c.contacts)
      contacts.push_back({{"id", k.id}, {"phone", k.phone}, {"fields", k.fields}, {"called", k.called}});
    j["contacts"] = contacts;
    campaigns.push_back(j);
  }
  Json notes = Json::array();
  for (const auto& n : notes_)
    notes.push_back({{"id", n.id}, {"call_id", n.callId}, {"campo", n.campo}, {"valor", n.valor}});
  Json clients = Json::array();
  for (const auto& c : clients_)
    clients.push_back({{"clientid", c.id},
                       {"cnpj", c.cnpj},
                       {"nome", c.nome},
                       {"empresa", c.empresa},
                       {"email", c.email},
                       {"registered_with", registeredWith_.count(c.id) ? registeredWith_.at(c.id) : Json()}});
  Json dids = Json::object();
  for (const auto& [e, d] : dids_) dids[e] = d;
  return {{"agents", agents},
          {"calls", calls},
          {"campaigns", campaigns},
          {"notes", notes},
          {"dnc", dnc()},
          {"dids", dids},
          {"callbacks", callbacks_},
          {"clients", clients},
          {"whatsapp_sent", waSent_},
          {"emails_sent", emailsSent_}};
}

}  // namespace quolt::sim
