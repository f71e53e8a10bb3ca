// Sign-in, the agent's login and live status, and the channels: what
// "/auth", "/extensions", "/agentlogin", "/cclive" and "/channels" answer.
#include "world_rules.h"

namespace quolt::sim {

// Turns sign-in, queue login, pauses, transfers, callbacks and channel requests into changes of
// the agent's state. A login goes from Off to Ringing in startLogin() and to On in
// completeLogin(), which a timer calls after the PIN delay; logoutAgent() takes it back to Off
// from either state. Session and pause intervals are opened and closed along with these changes,
// and events announce them. After a login or an unpause, scheduleNextCall() is asked for a call.
// Apart from one fixed channel, the channel list is derived from login and call state, and hanging
// up an entry ends the call or login behind it.
Json World::authLogin(const std::string& name, const std::string& password) {
  if (name.empty() || password.empty()) throw SimError(400, "Informe usuario e senha.");
  const User* u = findUser(name);
  // An unknown user and a wrong password get the same 401 text, so the reply does not tell which
  // of the two failed.
  if (!u || !sameSecret(password, u->password)) throw SimError(401, "Usuario ou senha invalidos.");
  Agent* a = u->ramal ? agentForExtension(*u->ramal) : nullptr;
  Json d = Json::object();
  d["username"] = u->username;
  d["description"] = u->description;
  d["ramal"] = u->ramal ? Json(*u->ramal) : Json();
  Json groups = Json::array();
  for (const auto& g : u->groups) groups.push_back(g);
  d["groups"] = groups;
  // Agent 1002 gets a JSON number and other agents get text. Without an agent on the extension,
  // the ramal itself stands in, and a user without a ramal gets null.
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
  // The end of 0 marks the interval as open, which is what closeInterval() searches for.
  list.push_back({agent, nowSec(), 0, breakId});
}

void World::closeInterval(std::vector<Interval>& list, const std::string& agent) {
  // Closes each open interval this agent has in the list. The max keeps the end from falling
  // before the start if the clock was set back.
  for (auto& i : list)
    if (i.agent == agent && i.end == 0) i.end = std::max(nowSec(), i.start);
}

void World::startLogin(Agent& a, const std::string& external) {
  if (!a.active) throw SimError(403, a.reason, ErrorShape::Result);
  if (a.login == LoginState::On) return;  // already in the queue
  // A repeated request while still ringing gets this far: the old timer is dropped, and the
  // channel, unique id and external number are replaced.
  cancelTimer(a.pinTimer);
  a.login = LoginState::Ringing;
  a.external = external;
  // With the channel counter at 0x2a, extension 200 gives "SIP/200-0000002a", and external number
  // 900 gives "Local/900@from-internal-0000002a;1".
  a.loginChannel = external.empty() ? newChannel("SIP/" + a.extension)
                                    : "Local/" + external + "@from-internal" + newChannel("") + ";1";
  a.loginUniqueid = newUniqueid();
  std::string number = a.number;
  // The callback keeps the number rather than the Agent reference and looks the agent up again
  // when it fires. The default 4000 ms becomes 2000 ms at speed 2.
  a.pinTimer = after(timing.scaled(timing.pinDelayMs), [this, number] {
    Agent* ag = findAgent(number);
    if (!ag) return;
    // Cleared first, so that the cancelTimer() in completeLogin() sees 0 and not the id of the
    // timer now running.
    ag->pinTimer = 0;
    completeLogin(*ag);
  });
}

// The phone was answered and the PIN typed.
void World::completeLogin(Agent& a) {
  // Completing twice, or after a logout, does nothing, so a second session interval is not opened.
  if (a.login != LoginState::Ringing) return;
  // Needed when the login is completed before the PIN delay has run out.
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
    // A known extension without an agent has nothing to log out and counts as success; an unknown
    // one is a 404.
    if (!extensionNames_.count(ramal))
      throw SimError(404, "Ramal " + ramal + " nao encontrado.", ErrorShape::Result);
    return;
  }
  if (a->login != LoginState::Off) logoutAgent(*a, "extension");
}

void World::logoutAgent(Agent& a, const std::string& why) {
  cancelTimer(a.pinTimer);
  cancelTimer(a.nextCallTimer);
  // Remembered before the state is overwritten: a login that was still ringing has opened no
  // session, so it gets neither an interval end nor a logout event.
  bool wasOn = a.login == LoginState::On;
  // Out of the queue first, so that ending its call schedules no next one.
  a.login = LoginState::Off;
  // endCall() clears a.callId and may add the call to a.pending. Logout leaves that list alone, so
  // the disposition is still owed at the next login.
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
  // The order sets the precedence. startCall() does not refuse a paused agent, so one may be both
  // paused and in a call; this then says "oncall", while the paused and break_id fields of
  // liveStatusJson() still show the pause.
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

// All three conditions gate the automatic calls: scheduleNextCall() checks them before setting its
// timer and autoCall() checks again when it fires.
bool World::available(const Agent& a) const { return a.login == LoginState::On && !a.paused && !a.callId; }

void World::pause(Agent& a, int breakId) {
  if (a.login != LoginState::On)
    throw SimError(409, "Agente " + a.number + " nao esta logado.", ErrorShape::Response);
  const Json* br = nullptr;
  for (const auto& b : breaks_)
    if (b["id"] == breakId) br = &b;
  if (!br) throw SimError(404, "Pausa " + std::to_string(breakId) + " nao encontrada.", ErrorShape::Response);
  if (a.paused) {
    // Asking for the current break again keeps its start time and sends no event. Switching to
    // another break closes the old interval and opens a new one, with a second pausestart and no
    // pauseend between them.
    if (a.breakId == breakId) return;
    closeInterval(pauses_, a.number);
  }
  a.paused = true;
  a.breakId = breakId;
  a.pauseStart = nowSec();
  // A call already scheduled must not arrive during the break; unpause() schedules a new one.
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
  // Checked before the paused flag, so an agent who owes a form gets this 409 even when not
  // paused. The message names the newest owed call, the same one pendingTab() returns.
  if (!a.pending.empty())
    throw SimError(409,
                   "Tabulacao pendente: salve o formulario da chamada " + std::to_string(a.pending.back()) +
                       " antes de despausar.",
                   ErrorShape::Response);
  if (!a.paused) return;
  closeInterval(pauses_, a.number);
  // Kept for the event, since breakId is reset before it is sent.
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
  // Digits, * and # are accepted, so "*72" passes, while "11 3000" fails on the space.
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
    // The request has long returned by now, and the call may have ended during the delay (2500 ms
    // at speed 1). It is therefore looked up again by id and ended if still live.
    Call* c = findCall(id);
    if (c && c->live) endCall(*c, "Transferred");
  });
}

Json World::schedule(Agent& a, const Json& body) {
  const Json& s = body.value("schedule", Json());
  if (!s.is_object()) throw SimError(400, "Informe o agendamento (schedule).");
  auto text = [&](const char* k) {
    // A missing or non-text entry becomes "", so an absent time fails validTime() below with a 400
    // and not a JSON type error.
    return s.contains(k) && s[k].is_string() ? s[k].get<std::string>() : std::string();
  };
  int64_t d0 = 0, d1 = 0;
  if (!parseDate(text("date_init"), d0) || !parseDate(text("date_end"), d1))
    throw SimError(400, "Data invalida no agendamento.");
  // Equal dates pass, which allows a window within one day.
  if (d1 < d0) throw SimError(400, "A data final vem antes da inicial.");
  if (!validTime(text("time_init")) || !validTime(text("time_end")))
    throw SimError(400, "Horario invalido no agendamento.");
  // A real boolean is required: 1 or "true" is refused, and so is leaving it out.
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
  // A new phone replaces the one from the call, but the call's fields are kept, so its Nome can
  // still serve as the default contact name.
  if (body.contains("newphone")) phone = phoneDigits(body["newphone"].get<std::string>(), 8, "Telefone");
  if (phone.empty()) throw SimError(400, "Informe o telefone para o retorno.");
  // The id follows the list's length: with two callbacks stored, the next gets 3.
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
    // completeLogin() clears the channel of an extension login, so that one is listed while
    // ringing. An external login keeps its channel and stays listed as "Up".
    if (!a.loginChannel.empty())
      list.push_back({{"channel", a.loginChannel},
                      {"uniqueid", a.loginUniqueid},
                      {"exten", a.external.empty() ? a.extension : a.external},
                      {"callerid", a.number},
                      {"state", a.login == LoginState::Ringing ? "Ringing" : "Up"},
                      {"application", "AgentLogin"}});
    if (a.callId) {
      const Call& c = calls_.at(*a.callId);
      // With an external login the call runs over the login line, which is already listed above,
      // so it is not listed twice.
      if (c.channel != a.loginChannel)
        list.push_back({{"channel", c.channel},
                        {"uniqueid", c.uniqueid},
                        {"exten", a.extension},
                        {"callerid", c.phone},
                        {"state", "Up"},
                        {"duration", c.seconds()}});
      // The customer's side gets its own unique id by appending "1" to the text: "1700000000.5"
      // becomes "1700000000.51". hangupChannel() builds the same text to recognise it.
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
    // Once this channel is down, a further request falls through to the search below and ends as a
    // 404.
    if (colleagueUp_) {
      colleagueUp_ = false;
      return;
    }
  }
  for (auto& [n, a] : agents_) {
    if (a.callId) {
      Call& c = calls_.at(*a.callId);
      // The call is tested before the login line. With an external login both share one channel
      // name, so hanging that up ends the call first and a second hang-up ends the login; the
      // login's unique id ends the login directly.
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

}  // namespace quolt::sim
