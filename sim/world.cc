#include "world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quolt::sim {

namespace {

// Form fields are stored in the several shapes real forms have; these read
// them for the server's own checks.
std::string textOf(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}
long fieldId(const Json& f) {
  try {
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

// A test's own customer fields over the generated ones; null leaves one out.
void mergeFields(Json& fields, const Json& over) {
  if (!over.is_object()) return;
  for (const auto& [key, value] : over.items()) {
    if (value.is_null())
      fields.erase(key);
    else
      fields[key] = value;
  }
}

}  // namespace

bool Campaign::isActive() const {
  std::string s = settings.value("estatus", "A");
  return s == "A" || s == "a";
}

long Call::seconds() const {
  if (!linkStart) return 0;
  int64_t stop = end ? end : nowSec();
  return static_cast<long>(std::max<int64_t>(0, stop - linkStart));
}

World::World(Timing t, std::string sc, unsigned seedValue)
    : timing(t), scenario(std::move(sc)), rng_(seedValue) {
  seed();
  firstRunCallId_ = nextCallId_;
}

World::~World() {
  for (auto& [n, a] : agents_) {
    cancelTimer(a.pinTimer);
    cancelTimer(a.nextCallTimer);
  }
  for (auto& [id, c] : calls_) cancelTimer(c.endTimer);
}

int World::rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, std::max(lo, hi))(rng_); }

std::string World::newUniqueid() { return std::to_string(nowSec()) + "." + std::to_string(nextUniq_++); }

std::string World::newChannel(const std::string& tech) {
  char buf[16];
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
// Sign-in

Json World::authLogin(const std::string& name, const std::string& password) {
  if (name.empty() || password.empty()) throw SimError(400, "Informe usuario e senha.");
  const User* u = findUser(name);
  if (!u || !sameSecret(password, u->password)) throw SimError(401, "Usuario ou senha invalidos.");
  Agent* a = u->ramal ? agentForExtension(*u->ramal) : nullptr;
  Json d = Json::object();
  d["username"] = u->username;
  d["description"] = u->description;
  d["ramal"] = u->ramal ? Json(*u->ramal) : Json();
  Json groups = Json::array();
  for (const auto& g : u->groups) groups.push_back(g);
  d["groups"] = groups;
  if (a && a->number == "1002")
    d["agent_number"] = std::stol(a->number);  // some servers send it as a number
  else
    d["agent_number"] = a ? Json(a->number) : u->ramal ? Json(*u->ramal) : Json();
  d["agent_exists"] = a != nullptr;
  d["agent_active"] = a && a->active;
  d["agent_name"] = a ? Json(a->name) : Json();
  d["reason"] = a && !a->active ? Json(a->reason) : Json();
  return d;
}

Json World::extensions() const {
  Json list = Json::array();
  for (const auto& [ext, name] : extensionNames_) list.push_back({{"extension", ext}, {"name", name}});
  return list;
}

// ---------------------------------------------------------------------------
// Agent login and status

void World::openInterval(std::vector<Interval>& list, const std::string& agent, int breakId) {
  list.push_back({agent, nowSec(), 0, breakId});
}

void World::closeInterval(std::vector<Interval>& list, const std::string& agent) {
  for (auto& i : list)
    if (i.agent == agent && i.end == 0) i.end = std::max(nowSec(), i.start);
}

void World::startLogin(Agent& a, const std::string& external) {
  if (!a.active) throw SimError(403, a.reason, ErrorShape::Result);
  if (a.login == LoginState::On) return;  // already in the queue
  cancelTimer(a.pinTimer);
  a.login = LoginState::Ringing;
  a.external = external;
  a.loginChannel = external.empty() ? newChannel("SIP/" + a.extension)
                                    : "Local/" + external + "@from-internal" + newChannel("") + ";1";
  a.loginUniqueid = newUniqueid();
  std::string number = a.number;
  a.pinTimer = after(timing.scaled(timing.pinDelayMs), [this, number] {
    Agent* ag = findAgent(number);
    if (!ag) return;
    ag->pinTimer = 0;
    completeLogin(*ag);
  });
}

// The phone was answered and the PIN typed.
void World::completeLogin(Agent& a) {
  if (a.login != LoginState::Ringing) return;
  cancelTimer(a.pinTimer);
  a.login = LoginState::On;
  // An extension login's ring ends here; an external login stays on the line.
  if (a.external.empty()) a.loginChannel.clear();
  openInterval(sessions_, a.number);
  emit("agentloggedin", {{"agent", agentIface(a.number)}, {"extension", a.extension}});
  scheduleNextCall(a);
}

void World::logoutExtension(const std::string& ramal) {
  Agent* a = agentForExtension(ramal);
  if (!a) {
    if (!extensionNames_.count(ramal))
      throw SimError(404, "Ramal " + ramal + " nao encontrado.", ErrorShape::Result);
    return;
  }
  if (a->login != LoginState::Off) logoutAgent(*a, "extension");
}

void World::logoutAgent(Agent& a, const std::string& why) {
  cancelTimer(a.pinTimer);
  cancelTimer(a.nextCallTimer);
  bool wasOn = a.login == LoginState::On;
  // Out of the queue first, so that ending its call schedules no next one.
  a.login = LoginState::Off;
  if (a.callId)
    if (Call* c = findCall(*a.callId)) endCall(*c, c->type == "incoming" ? "Answered" : "Success");
  if (a.paused) closeInterval(pauses_, a.number);
  a.paused = false;
  a.breakId = 0;
  a.external.clear();
  a.loginChannel.clear();
  if (wasOn) {
    closeInterval(sessions_, a.number);
    emit("agentloggedout", {{"agent", agentIface(a.number)}, {"reason", why}});
  }
}

std::string World::liveStatus(const Agent& a) const {
  if (a.login != LoginState::On) return "offline";
  if (a.callId) return "oncall";
  return a.paused ? "paused" : "online";
}

Json World::liveStatusJson(const Agent& a) const {
  Json s = Json::object();
  s["status"] = liveStatus(a);
  s["login"] = a.login == LoginState::Ringing ? "ringing"
               : a.login == LoginState::On    ? "logged-in"
                                              : "logged-out";
  s["extension"] = a.extension;
  s["external"] = a.external.empty() ? Json() : Json(a.external);
  s["paused"] = a.paused;
  s["break_id"] = a.paused ? Json(a.breakId) : Json();
  s["call_id"] = a.callId ? Json(*a.callId) : Json();
  return {{"agent", a.number}, {"name", a.name}, {"status", s}};
}

bool World::available(const Agent& a) const { return a.login == LoginState::On && !a.paused && !a.callId; }

void World::pause(Agent& a, int breakId) {
  if (a.login != LoginState::On)
    throw SimError(409, "Agente " + a.number + " nao esta logado.", ErrorShape::Response);
  const Json* br = nullptr;
  for (const auto& b : breaks_)
    if (b["id"] == breakId) br = &b;
  if (!br) throw SimError(404, "Pausa " + std::to_string(breakId) + " nao encontrada.", ErrorShape::Response);
  if (a.paused) {
    if (a.breakId == breakId) return;
    closeInterval(pauses_, a.number);
  }
  a.paused = true;
  a.breakId = breakId;
  a.pauseStart = nowSec();
  cancelTimer(a.nextCallTimer);
  openInterval(pauses_, a.number, breakId);
  emit("pausestart", {{"agent_number", agentIface(a.number)},
                      {"pause_class", "break"},
                      {"pauseid", std::to_string(breakId)},
                      {"pause_name", (*br)["name"]},
                      {"pause_start", dateTimeText(a.pauseStart)}});
}

void World::unpause(Agent& a) {
  if (a.login != LoginState::On)
    throw SimError(409, "Agente " + a.number + " nao esta logado.", ErrorShape::Response);
  if (!a.pending.empty())
    throw SimError(409,
                   "Tabulacao pendente: salve o formulario da chamada " + std::to_string(a.pending.back()) +
                       " antes de despausar.",
                   ErrorShape::Response);
  if (!a.paused) return;
  closeInterval(pauses_, a.number);
  int id = a.breakId;
  a.paused = false;
  a.breakId = 0;
  emit("pauseend", {{"agent_number", agentIface(a.number)},
                    {"pauseid", std::to_string(id)},
                    {"pause_end", dateTimeText(nowSec())}});
  scheduleNextCall(a);
}

void World::transfer(Agent& a, const std::string& dest, bool assisted) {
  if (!a.callId) throw SimError(409, "Nenhuma chamada ativa para transferir.", ErrorShape::Response);
  if (dest.empty() || dest.find_first_not_of("0123456789*#") != std::string::npos)
    throw SimError(400, "Destino invalido: " + dest, ErrorShape::Response);
  if (dest == a.extension)
    throw SimError(400, "Nao e possivel transferir para o proprio ramal.", ErrorShape::Response);
  long id = *a.callId;
  if (!assisted) {
    endCall(*findCall(id), "Transferred");
    return;
  }
  // An assisted transfer completes once the destination has been consulted.
  after(timing.scaled(timing.assistedTransferMs), [this, id] {
    Call* c = findCall(id);
    if (c && c->live) endCall(*c, "Transferred");
  });
}

Json World::schedule(Agent& a, const Json& body) {
  const Json& s = body.value("schedule", Json());
  if (!s.is_object()) throw SimError(400, "Informe o agendamento (schedule).");
  auto text = [&](const char* k) {
    return s.contains(k) && s[k].is_string() ? s[k].get<std::string>() : std::string();
  };
  int64_t d0 = 0, d1 = 0;
  if (!parseDate(text("date_init"), d0) || !parseDate(text("date_end"), d1))
    throw SimError(400, "Data invalida no agendamento.");
  if (d1 < d0) throw SimError(400, "A data final vem antes da inicial.");
  if (!validTime(text("time_init")) || !validTime(text("time_end")))
    throw SimError(400, "Horario invalido no agendamento.");
  if (!body.contains("sameagent") || !body["sameagent"].is_boolean())
    throw SimError(400, "Informe sameagent (verdadeiro ou falso).");
  std::string phone;
  Json fields = Json::object();
  if (body.contains("call_id")) {
    if (!body["call_id"].is_number_integer()) throw SimError(400, "call_id invalido.");
    Call* c = findCall(body["call_id"].get<long>());
    if (!c) throw SimError(404, "Chamada " + body["call_id"].dump() + " nao encontrada.");
    phone = c->phone;
    fields = c->fields;
  }
  if (body.contains("newphone")) phone = phoneDigits(body["newphone"].get<std::string>(), 8, "Telefone");
  if (phone.empty()) throw SimError(400, "Informe o telefone para o retorno.");
  Json cb = {{"id", static_cast<long>(callbacks_.size() + 1)},
             {"agent", a.number},
             {"phone", phone},
             {"name", body.value("newcontactname", fields.value("Nome", ""))},
             {"call_id", body.value("call_id", Json())},
             {"sameagent", body["sameagent"]},
             {"schedule", s}};
  callbacks_.push_back(cb);
  return {{"id", cb["id"]}, {"phone", phone}};
}

// ---------------------------------------------------------------------------
// Channels

Json World::channels() const {
  Json list = Json::array();
  if (colleagueUp_)
    list.push_back({{"channel", "SIP/10011-00000011"},
                    {"uniqueid", "1700000000.11"},
                    {"exten", "10011"},
                    {"callerid", "1130009999"},
                    {"state", "Up"}});
  for (const auto& [n, a] : agents_) {
    if (!a.loginChannel.empty())
      list.push_back({{"channel", a.loginChannel},
                      {"uniqueid", a.loginUniqueid},
                      {"exten", a.external.empty() ? a.extension : a.external},
                      {"callerid", a.number},
                      {"state", a.login == LoginState::Ringing ? "Ringing" : "Up"},
                      {"application", "AgentLogin"}});
    if (a.callId) {
      const Call& c = calls_.at(*a.callId);
      if (c.channel != a.loginChannel)
        list.push_back({{"channel", c.channel},
                        {"uniqueid", c.uniqueid},
                        {"exten", a.extension},
                        {"callerid", c.phone},
                        {"state", "Up"},
                        {"duration", c.seconds()}});
      list.push_back({{"channel", c.remoteChannel},
                      {"uniqueid", c.uniqueid + "1"},
                      {"exten", c.phone},
                      {"callerid", c.phone},
                      {"state", "Up"},
                      {"duration", c.seconds()}});
    }
  }
  return list;
}

void World::hangupChannel(const std::string& id) {
  if (id.empty()) throw SimError(400, "Informe o canal.");
  if (id == "SIP/10011-00000011" || id == "1700000000.11") {
    if (colleagueUp_) {
      colleagueUp_ = false;
      return;
    }
  }
  for (auto& [n, a] : agents_) {
    if (a.callId) {
      Call& c = calls_.at(*a.callId);
      if (id == c.channel || id == c.uniqueid || id == c.remoteChannel || id == c.uniqueid + "1") {
        endCall(c, c.type == "incoming" ? "Answered" : "Success");
        return;
      }
    }
    if (!a.loginChannel.empty() && (id == a.loginChannel || id == a.loginUniqueid)) {
      // Hanging up the login line ends the login ("desligou, cai o login").
      logoutAgent(a, "hangup");
      return;
    }
  }
  throw SimError(404, "Canal nao encontrado: " + id);
}

// ---------------------------------------------------------------------------
// Calls

Call& World::startCall(Agent& a, const CallSpec& spec) {
  if (a.login != LoginState::On) throw SimError(409, "Agente " + a.number + " nao esta logado.");
  if (a.callId) throw SimError(409, "Agente " + a.number + " ja esta em chamada.");
  Call c;
  c.id = nextCallId_++;
  c.agent = a.number;
  c.type = spec.type == "outgoing" ? "outgoing" : "incoming";
  Campaign* camp = nullptr;
  if (spec.campaignId) {
    camp = &campaign(*spec.campaignId);
    c.type = camp->type;
  } else if (!spec.noCampaign) {
    for (auto& [id, k] : campaigns_)
      if (k.type == c.type && k.isActive() &&
          std::find(k.agents.begin(), k.agents.end(), a.number) != k.agents.end() && !camp)
        camp = &k;
    if (!camp && c.type == "outgoing")
      throw SimError(409, "Nenhuma campanha ativa para o agente " + a.number + ".");
  }
  const Company& co = companies_[rnd(0, static_cast<int>(companies_.size()) - 1)];
  static const char* people[] = {"João da Silva", "Fernanda Araújo", "Patrícia Gonçalves",
                                 "Roberto Magalhães", "Ana Beatriz Lima"};
  std::string person = spec.name.empty() ? people[rnd(0, 4)] : spec.name;
  if (camp) {
    c.campaignId = camp->id;
    Contact* next = nullptr;
    if (c.type == "outgoing" && spec.phone.empty()) {
      // Newest contact first, so a number just added is dialled soon.
      for (int round = 0; round < 2 && !next; ++round) {
        for (auto& k : camp->contacts)
          if (!k.called && !isBlocked(k.phone) && (!next || k.id > next->id)) next = &k;
        if (!next)
          for (auto& k : camp->contacts) k.called = false;  // start the list over
      }
    }
    if (next) {
      next->called = true;
      c.phone = next->phone;
      c.fields = next->fields;
      if (!spec.name.empty()) c.fields["Nome"] = spec.name;
    } else {
      c.phone = spec.phone.empty() ? co.data["telefone"].get<std::string>() : spec.phone;
      c.fields = customerFields(co.data, person);
    }
    mergeFields(c.fields, spec.fields);
    c.contactName =
        c.fields.contains("Nome") && c.fields["Nome"].is_string() ? c.fields["Nome"].get<std::string>() : "";
  } else {
    c.phone = spec.phone.empty() ? co.data["telefone"].get<std::string>() : spec.phone;
    c.contactName = spec.name;
    mergeFields(c.fields, spec.fields);
  }
  int64_t now = nowSec();
  c.queueStart = c.type == "incoming" ? now - rnd(2, 15) : now - rnd(5, 20);
  c.linkStart = now;
  c.live = true;
  c.channel = a.external.empty() ? newChannel("SIP/" + a.extension) : a.loginChannel;
  c.remoteChannel = newChannel("SIP/operadora");
  c.uniqueid = newUniqueid();
  c.trunk = "SIP/operadora";
  int duration =
      spec.durationMs >= 0 ? spec.durationMs : timing.scaled(rnd(timing.callMinMs, timing.callMaxMs));
  long id = c.id;
  if (duration > 0)
    c.endTimer = after(duration, [this, id] {
      Call* call = findCall(id);
      if (!call) return;
      call->endTimer = 0;
      if (call->live) endCall(*call, call->type == "incoming" ? "Answered" : "Success");
    });
  auto& stored = calls_[id] = std::move(c);
  a.callId = id;
  cancelTimer(a.nextCallTimer);
  emit("agentlinked", {{"agent_number", agentIface(a.number)},
                       {"remote_channel", stored.remoteChannel},
                       {"calltype", stored.type},
                       {"campaign_id", stored.campaignId ? std::to_string(*stored.campaignId) : ""},
                       {"call_id", std::to_string(id)},
                       {"phone", stored.phone},
                       {"queue", camp ? camp->queue : ""},
                       {"contact_name", stored.contactName},
                       {"datetime_linkstart", dateTimeText(stored.linkStart)}});
  return stored;
}

void World::endCall(Call& c, const std::string& status) {
  if (!c.live) return;
  cancelTimer(c.endTimer);
  c.live = false;
  c.end = nowSec();
  c.status = status;
  c.hasRecording = c.seconds() >= 1;
  Agent* a = findAgent(c.agent);
  if (a && a->callId == c.id) a->callId.reset();
  if (a && c.campaignId && !c.disposed) {
    Campaign* camp = findCampaign(*c.campaignId);
    if (camp && !camp->formIds.empty()) a->pending.push_back(c.id);
  }
  emit("agentunlinked", {{"agent_number", agentIface(c.agent)},
                         {"calltype", c.type},
                         {"campaign_id", c.campaignId ? std::to_string(*c.campaignId) : ""},
                         {"call_id", std::to_string(c.id)},
                         {"phone", c.phone},
                         {"datetime_linkend", dateTimeText(c.end)},
                         {"duration", std::to_string(c.seconds())}});
  if (a) scheduleNextCall(*a);
}

Json World::callJson(const Call& c) const {
  Json j = Json::object();
  j["call_id"] = c.id;
  if (c.campaignId) {
    const Campaign& camp = campaigns_.at(*c.campaignId);
    j["campaign_id"] = camp.id;
    j["campaign"] = camp.name;
    Json ids = Json::array();
    for (int f : camp.formIds) ids.push_back(f);
    j["form_ids"] = ids;
    j["whatsapp_enabled"] = camp.wa;
    j["crm_enabled"] = camp.crm;
  } else {
    j["form_ids"] = Json::array();
  }
  j["calltype"] = c.type;
  j["phone"] = c.phone;
  j["callerid"] = c.phone;
  if (!c.contactName.empty()) j["contact_name"] = c.contactName;
  j["uniqueid"] = c.uniqueid;
  j["start_time"] = dateTimeText(c.linkStart ? c.linkStart : c.queueStart);
  j["duration"] = c.seconds();
  j["fields"] = c.fields;
  return j;
}

Json World::currentCall(Agent& a) const {
  if (!a.callId) return {{"active", false}};
  return {{"active", true}, {"call", callJson(calls_.at(*a.callId))}};
}

Json World::pendingTab(Agent& a) const {
  // The latest one: the console is most likely already showing its form.
  if (a.pending.empty()) return {{"pending", false}};
  return {{"pending", true}, {"active", false}, {"call", callJson(calls_.at(a.pending.back()))}};
}

void World::saveDisposition(int campaignId, long callId, const Json& body) {
  Call* c = findCall(callId);
  std::string notFound =
      "Chamada " + std::to_string(callId) + " nao encontrada na campanha " + std::to_string(campaignId) + ".";
  if (!c || !c->campaignId || *c->campaignId != campaignId) throw SimError(404, notFound);
  // Incoming and outgoing calls live in different tables on a real server.
  bool incoming = body.value("calltype", Json()) == "incoming";
  if (incoming != (c->type == "incoming")) throw SimError(404, notFound);
  const Campaign& camp = campaign(campaignId);
  bool endIt = body.value("end_call", Json()) == true;
  bool hasForm = body.contains("form");
  if (endIt && c->live) endCall(*c, c->type == "incoming" ? "Answered" : "Success");
  if (endIt && !hasForm) return;
  if (camp.formIds.empty()) throw SimError(422, "A campanha nao tem formulario.");
  const Json& fields = forms_.at(camp.formIds.front())["fields"];
  Json values = hasForm ? body["form"] : Json::object();
  if (!values.is_object()) throw SimError(400, "O formulario (form) deve ser um objeto.");
  for (const auto& [k, v] : values.items()) {
    bool known = false;
    for (const auto& f : fields)
      if (std::to_string(fieldId(f)) == k) known = true;
    if (!known) throw SimError(422, "Campo desconhecido no formulario: " + k);
    if (!v.is_string()) throw SimError(400, "O valor do campo " + k + " deve ser texto.");
  }
  for (const auto& f : fields) {
    std::string type = fieldType(f), key = std::to_string(fieldId(f));
    if (type == "LABEL") continue;
    std::string v = values.contains(key) ? values[key].get<std::string>() : "";
    if (blank(v)) throw SimError(422, "Campo obrigatorio: " + fieldLabel(f));
    auto opts = fieldOptions(f);
    if (type == "LIST" && std::find(opts.begin(), opts.end(), v) == opts.end())
      throw SimError(422, "Opcao invalida para " + fieldLabel(f) + ": " + v);
  }
  c->disposition = values;
  c->disposed = true;
  if (Agent* a = findAgent(c->agent)) std::erase(a->pending, c->id);
}

// ---------------------------------------------------------------------------
// Scenario

void World::scheduleNextCall(Agent& a) {
  if (scenario != "demo" || !available(a) || a.nextCallTimer) return;
  std::string number = a.number;
  a.nextCallTimer = after(timing.scaled(rnd(timing.callGapMinMs, timing.callGapMaxMs)), [this, number] {
    if (Agent* ag = findAgent(number)) {
      ag->nextCallTimer = 0;
      autoCall(*ag);
    }
  });
}

void World::autoCall(Agent& a) {
  if (!available(a)) return;
  CallSpec spec;
  int pick = rnd(0, 9);
  spec.type = pick < 5 ? "incoming" : "outgoing";
  spec.noCampaign = pick == 0;  // now and then a direct call outside the campaigns
  try {
    startCall(a, spec);
  } catch (const SimError&) {
    scheduleNextCall(a);
  }
}

// ---------------------------------------------------------------------------
// Console lists

Json World::breaks() const { return breaks_; }

Json World::campaignJson(const Campaign& c) const {
  Json j = Json::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["type"] = c.type;
  if (!c.queue.empty()) j["queue"] = c.queue;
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
      if (!parseDate(s.substr(0, 10), day) || (s.size() != 10 && s.size() != 19))
        throw SimError(400, "Data invalida: " + s);
    } else if (k != "script") {
      throw SimError(400, "Campo desconhecido: " + k);
    }
    next[k] = s;
  }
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

// ---------------------------------------------------------------------------
// History, recordings, notes, report

Json World::history(const std::string& agentNo, const std::string& phone, int limit) const {
  std::vector<const Call*> rows;
  for (const auto& [id, c] : calls_)
    if (c.agent == agentNo && !c.live) rows.push_back(&c);
  std::sort(rows.begin(), rows.end(), [](const Call* a, const Call* b) {
    int64_t ta = a->queueStart, tb = b->queueStart;
    return ta != tb ? ta > tb : a->id > b->id;
  });
  std::string want = digitsOf(phone);
  Json list = Json::array();
  for (const Call* c : rows) {
    if (!phone.empty()) {
      bool hit = want.empty() ? c->phone.find(phone) != std::string::npos
                              : digitsOf(c->phone).find(want) != std::string::npos;
      if (!hit) continue;
    }
    if (static_cast<int>(list.size()) >= limit) break;
    Json r = Json::object();
    r["id"] = c->id;
    r["uniqueid"] = c->uniqueid;
    r["phone"] = c->phone;
    r["status"] = c->status;
    r["calltype"] = c->type;
    r["campaign"] = c->campaignId ? Json(campaigns_.at(*c->campaignId).name) : Json();
    r["start_time"] = c->startTimeNull ? Json() : Json(dateTimeText(c->queueStart));
    r["fecha_llamada"] = dateTimeText(c->end);
    r["duration"] = c->seconds();
    // Both forms occur on real servers.
    r["has_recording"] = c->hasRecording ? (c->id % 2 ? Json(1) : Json(true)) : Json(false);
    Json fields = Json::object();
    if (c->disposed && c->campaignId) {
      const Json& form = forms_.at(campaigns_.at(*c->campaignId).formIds.front());
      for (const auto& f : form["fields"]) {
        std::string key = std::to_string(fieldId(f));
        if (fieldType(f) != "LABEL" && c->disposition.contains(key))
          fields[fieldLabel(f)] = c->disposition[key];
      }
    }
    r["fields"] = fields;
    for (const auto& [key, value] : c->rowOverride.items()) {
      if (value.is_null())
        r.erase(key);
      else
        r[key] = value;
    }
    list.push_back(r);
  }
  return list;
}

Call& World::recordingCall(long callId, const std::string& agentNo) {
  Call* c = findCall(callId);
  if (!c || c->live || (!agentNo.empty() && c->agent != agentNo))
    throw SimError(404, "Gravacao da chamada " + std::to_string(callId) + " nao encontrada.");
  if (!c->hasRecording) throw SimError(404, "A chamada " + std::to_string(callId) + " nao tem gravacao.");
  return *c;
}

Json World::transcript(const Call& c) const {
  const Agent* a = nullptr;
  if (auto it = agents_.find(c.agent); it != agents_.end()) a = &it->second;
  std::string agentName = a ? a->name : "Agente";
  std::string who = c.contactName.empty() ? "cliente" : c.contactName;
  std::string text;
  if (c.type == "incoming") {
    text = "Agente: Atendimento QUOLT, " + agentName +
           ", bom dia!\n"
           "Cliente: Bom dia, aqui é " +
           who +
           ". Estou com uma dúvida sobre a minha fatura.\n"
           "Agente: Claro, pode me informar o CNPJ da empresa?\n"
           "Cliente: Posso sim, um momento.\n"
           "Agente: Obrigada. Já localizei o cadastro, vou verificar a fatura.\n"
           "Cliente: Perfeito, obrigado pela ajuda.";
  } else {
    text = "Agente: Olá, falo com " + who + "? Aqui é " + agentName +
           " da QUOLT Telecom.\n"
           "Cliente: Sim, sou eu.\n"
           "Agente: Estou ligando para apresentar o plano Fibra Empresas de 500 Mb.\n"
           "Cliente: Interessante, qual é o valor?\n"
           "Agente: R$ 199,90 por mês, com instalação gratuita.\n"
           "Cliente: Vou pensar e retorno, obrigado.";
  }
  return {{"call_id", c.id}, {"text", text}, {"language", "pt-BR"}, {"duration", c.seconds()}};
}

Json World::requeue(long callId, const std::string& agentNo) {
  Call* c = findCall(callId);
  if (!c || (!agentNo.empty() && c->agent != agentNo))
    throw SimError(404, "Chamada " + std::to_string(callId) + " nao encontrada.");
  if (!c->campaignId)
    throw SimError(422, "A chamada " + std::to_string(callId) + " nao pertence a uma campanha.");
  Campaign& camp = campaign(*c->campaignId);
  if (c->requeued) return {{"already", true}, {"campaign_active", camp.isActive()}};
  Contact ct;
  ct.id = nextContactId_++;
  ct.phone = c->phone;
  ct.fields = c->fields;
  camp.contacts.push_back(ct);
  c->requeued = true;
  return {{"already", false}, {"campaign_active", camp.isActive()}, {"contact_id", ct.id}};
}

Json World::notes(long callId) const {
  Json list = Json::array();
  for (const auto& n : notes_)
    if (n.callId == callId)
      list.push_back({{"id", n.id}, {"call_id", n.callId}, {"campo", n.campo}, {"valor", n.valor}});
  return list;
}

long World::addNote(long callId, const std::string& campo, const std::string& valor) {
  if (!findCall(callId)) throw SimError(404, "Chamada " + std::to_string(callId) + " nao encontrada.");
  if (blank(campo)) throw SimError(400, "Informe o campo.");
  notes_.push_back({nextNoteId_++, callId, campo, valor});
  return notes_.back().id;
}

void World::removeNote(long id) {
  auto it = std::find_if(notes_.begin(), notes_.end(), [&](const Note& n) { return n.id == id; });
  if (it == notes_.end()) throw SimError(404, "Informacao " + std::to_string(id) + " nao encontrada.");
  notes_.erase(it);
}

Json World::report(const std::string& agentNo, int64_t from, int64_t to) const {
  const int64_t now = nowSec();
  auto overlap = [&](int64_t s, int64_t e) {
    return std::max<int64_t>(0, std::min(e ? e : now, to) - std::max(s, from));
  };
  // A session or pause that began this very second still counts.
  auto touches = [&](int64_t s, int64_t e) { return s < to && (s >= from || (e ? e : now) > from); };
  int64_t connected = 0, first = 0, last = 0;
  long sessions = 0;
  for (const auto& s : sessions_) {
    if (s.agent != agentNo || !touches(s.start, s.end)) continue;
    connected += overlap(s.start, s.end);
    ++sessions;
    if (!first || s.start < first) first = s.start;
    last = std::max(last, s.end ? s.end : now);
  }
  struct Tally {
    int64_t secs = 0;
    long count = 0;
  };
  std::vector<std::pair<int, Tally>> byBreak;
  int64_t paused = 0;
  for (const auto& p : pauses_) {
    if (p.agent != agentNo || !touches(p.start, p.end)) continue;
    int64_t o = overlap(p.start, p.end);
    paused += o;
    auto it = std::find_if(byBreak.begin(), byBreak.end(), [&](auto& b) { return b.first == p.breakId; });
    if (it == byBreak.end()) it = byBreak.insert(byBreak.end(), {p.breakId, Tally{}});
    it->second.secs += o;
    it->second.count += 1;
  }
  Json byType = Json::array();
  for (const auto& [id, t] : byBreak) {
    std::string name = "Pausa " + std::to_string(id);
    for (const auto& b : breaks_)
      if (b["id"] == id) name = b["name"];
    byType.push_back({{"break", name}, {"hms", hms(t.secs)}, {"count", t.count}});
  }
  long total = 0, answered = 0, tabs = 0;
  std::vector<std::pair<std::string, long>> byStatus, byOption;
  auto bump = [](auto& list, const std::string& key) {
    auto it = std::find_if(list.begin(), list.end(), [&](auto& e) { return e.first == key; });
    if (it == list.end())
      list.push_back({key, 1});
    else
      ++it->second;
  };
  for (const auto& [id, c] : calls_) {
    if (c.agent != agentNo || c.live || c.queueStart < from || c.queueStart >= to) continue;
    ++total;
    if (answeredStatus(c.status)) ++answered;
    bump(byStatus, c.status);
    if (c.disposed && c.campaignId) {
      ++tabs;
      const Json& form = forms_.at(campaigns_.at(*c.campaignId).formIds.front());
      // The form's first list is its answer; the percentages are of it.
      for (const auto& f : form["fields"]) {
        if (fieldType(f) != "LIST") continue;
        std::string key = std::to_string(fieldId(f));
        if (c.disposition.contains(key)) bump(byOption, c.disposition[key].get<std::string>());
        break;
      }
    }
  }
  std::stable_sort(byOption.begin(), byOption.end(), [](auto& a, auto& b) { return a.second > b.second; });
  Json statusList = Json::array(), optionList = Json::array();
  for (const auto& [s, n] : byStatus) statusList.push_back({{"status", s}, {"count", n}});
  for (const auto& [o, n] : byOption) optionList.push_back({{"option", o}, {"count", n}});
  double perHour =
      connected > 0 ? std::round(answered * 36000.0 / static_cast<double>(connected)) / 10.0 : 0.0;
  Json r = Json::object();
  r["agent"] = agentNo;
  r["from"] = dateText(from);
  r["to"] = dateText(to - 1);
  r["connection"] = {{"hms", hms(connected)},
                     {"seconds", connected},
                     {"sessions", sessions},
                     {"first", first ? Json(dateTimeText(first)) : Json()},
                     {"last", last ? Json(dateTimeText(last)) : Json()}};
  r["available"] = {{"hms", hms(connected - paused)}, {"seconds", std::max<int64_t>(0, connected - paused)}};
  r["breaks"] = {{"total_hms", hms(paused)}, {"total_seconds", paused}, {"by_type", byType}};
  r["calls"] = {{"answered", answered}, {"total", total}, {"per_hour", perHour}, {"by_status", statusList}};
  r["tabulations"] = {{"total", tabs}, {"by_option", optionList}};
  return r;
}

// ---------------------------------------------------------------------------
// Do-not-call list and extension DIDs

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
  if (it == dids_.end()) return {{"ext", ext}, {"outboundcid", Json()}, {"did", Json()}, {"inbound", Json()}};
  return {{"ext", ext},
          {"outboundcid", it->second},
          {"did", it->second},
          {"inbound", {{"did", it->second}, {"destination", "from-did-direct," + ext + ",1"}}}};
}

void World::setRamalDid(const std::string& ext, const std::string& raw) {
  if (!extensionNames_.count(ext)) throw SimError(404, "Ramal " + ext + " nao encontrado.");
  if (!isDigits(raw) || raw.size() < 8 || raw.size() > 15) throw SimError(400, "DID invalido: " + raw);
  for (const auto& [e, d] : dids_)
    if (d == raw && e != ext) throw SimError(409, "O DID " + raw + " ja esta no ramal " + e + ".");
  dids_[ext] = raw;
}

void World::clearRamalDid(const std::string& ext) {
  if (!extensionNames_.count(ext)) throw SimError(404, "Ramal " + ext + " nao encontrado.");
  dids_.erase(ext);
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
