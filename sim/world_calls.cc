// Calls for a logged-in agent: their start and end, the forms and
// dispositions ("/ccforms", "/campaigns/{id}/contacts/{id}/disposition",
// "/cclive/{agent}/currentcall" and "pendingtab"), and the scenario that
// brings the next call.
#include "world_rules.h"

namespace quolt::sim {

// Takes a call from its start through its end to its saved form. startCall() picks the campaign
// and contact, stores the call in calls_ and links it to the agent. endCall(), reached from a
// timer, a hang-up, a transfer, a logout or saveDisposition(), unlinks it and, if its campaign has
// a form still to be filled in, adds it to the agent's pending list; saveDisposition() validates
// the answers and takes it off again. In the demo scenario endCall() also asks for the next call,
// whose timer leads through autoCall() back to startCall().
Call& World::startCall(Agent& a, const CallSpec& spec) {
  if (a.login != LoginState::On) throw SimError(409, "Agente " + a.number + " nao esta logado.");
  if (a.callId) throw SimError(409, "Agente " + a.number + " ja esta em chamada.");
  Call c;
  // Taken before the campaign checks, so a start that throws leaves a gap in the ids.
  c.id = nextCallId_++;
  c.agent = a.number;
  c.type = spec.type == "outgoing" ? "outgoing" : "incoming";
  Campaign* camp = nullptr;
  // A given campaign overrides the requested type and, unlike in the search below, need not be
  // active or list the agent.
  if (spec.campaignId) {
    camp = &campaign(*spec.campaignId);
    c.type = camp->type;
  } else if (!spec.noCampaign) {
    // The !camp test keeps the first match, the lowest campaign id. Without a match an incoming
    // call goes on outside any campaign, while an outgoing one is refused.
    for (auto& [id, k] : campaigns_)
      if (k.type == c.type && k.isActive() &&
          std::find(k.agents.begin(), k.agents.end(), a.number) != k.agents.end() && !camp)
        camp = &k;
    if (!camp && c.type == "outgoing")
      throw SimError(409, "Nenhuma campanha ativa para o agente " + a.number + ".");
  }
  // Needs at least one company, because rnd() returns index 0 even for an empty list.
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
        // With contacts 3 and 7 uncalled, 7 is dialled first and 3 next. The following call finds
        // none, clears the flags and picks 7 again in the second round. If the list is empty or
        // wholly blocked, next stays null after two rounds and the company's phone is used.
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
    // Overrides go in before the contact name is read, so a Nome set here becomes the name and a
    // null Nome leaves it empty.
    setKeys(c.fields, spec.fields);
    c.contactName =
        c.fields.contains("Nome") && c.fields["Nome"].is_string() ? c.fields["Nome"].get<std::string>() : "";
  } else {
    c.phone = spec.phone.empty() ? co.data["telefone"].get<std::string>() : spec.phone;
    c.contactName = spec.name;
    setKeys(c.fields, spec.fields);
  }
  int64_t now = nowSec();
  // The queue start is set back to simulate waiting: 2 to 15 seconds for incoming calls, 5 to 20
  // for outgoing.
  c.queueStart = c.type == "incoming" ? now - rnd(2, 15) : now - rnd(5, 20);
  c.linkStart = now;
  c.live = true;
  c.channel = a.external.empty() ? newChannel("SIP/" + a.extension) : a.loginChannel;
  c.remoteChannel = newChannel("SIP/operadora");
  c.uniqueid = newUniqueid();
  c.trunk = "SIP/operadora";
  // A given duration is used unscaled, and 0 sets no timer, so the call lasts until something ends
  // it. A negative one draws from the range and scales it: 25000 ms at speed 5 becomes 5000.
  int duration =
      spec.durationMs >= 0 ? spec.durationMs : timing.scaled(rnd(timing.callMinMs, timing.callMaxMs));
  // Copied out because c is moved into the map below, and the timer needs the id to find the
  // stored call.
  long id = c.id;
  if (duration > 0)
    c.endTimer = after(duration, [this, id] {
      Call* call = findCall(id);
      if (!call) return;
      call->endTimer = 0;
      if (call->live) endCall(*call, call->type == "incoming" ? "Answered" : "Success");
    });
  // Map nodes stay put, so the returned reference remains valid as later calls are added.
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
  // A timer, a hang-up and a delayed transfer may all try to end the same call; the first wins, so
  // one agentunlinked event is sent.
  if (!c.live) return;
  cancelTimer(c.endTimer);
  c.live = false;
  c.end = nowSec();
  c.status = status;
  // Relies on end being set above, so this is the final length; a call ended within the same
  // second has no recording.
  c.hasRecording = c.seconds() >= 1;
  Agent* a = findAgent(c.agent);
  if (a && a->callId == c.id) a->callId.reset();
  // A form saved during the call has already set disposed, so nothing is owed afterwards.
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
  // Does nothing if the agent is logged out or paused, which is why logoutAgent() changes the
  // login state before ending the call.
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
  // A call that was never linked falls back to the time it entered the queue.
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
  // A missing calltype counts as outgoing, so an incoming call must be named as such or it is
  // reported as not found.
  if (incoming != (c->type == "incoming")) throw SimError(404, notFound);
  const Campaign& camp = campaign(campaignId);
  bool endIt = body.value("end_call", Json()) == true;
  bool hasForm = body.contains("form");
  // Ending comes before validation. If the form is then refused, the call stays ended and remains
  // in the pending list.
  if (endIt && c->live) endCall(*c, c->type == "incoming" ? "Answered" : "Success");
  if (endIt && !hasForm) return;
  if (camp.formIds.empty()) throw SimError(422, "A campanha nao tem formulario.");
  // Answers are checked against the campaign's first form, even if it has several.
  const Json& fields = forms_.at(camp.formIds.front())["fields"];
  Json values = hasForm ? body["form"] : Json::object();
  if (!values.is_object()) throw SimError(400, "O formulario (form) deve ser um objeto.");
  // This pass rejects unknown keys and non-text values, so the next one can read the values as
  // strings. Nothing is stored until both have passed.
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
    // Each field except a LABEL is required, and spaces alone count as blank. A LIST answer must
    // also equal one of the options exactly.
    if (blank(v)) throw SimError(422, "Campo obrigatorio: " + fieldLabel(f));
    auto opts = fieldOptions(f);
    if (type == "LIST" && std::find(opts.begin(), opts.end(), v) == opts.end())
      throw SimError(422, "Opcao invalida para " + fieldLabel(f) + ": " + v);
  }
  c->disposition = values;
  c->disposed = true;
  // Once the list is empty, unpause() lets the agent back into the queue.
  if (Agent* a = findAgent(c->agent)) std::erase(a->pending, c->id);
}

// ---------------------------------------------------------------------------
// Scenario

void World::scheduleNextCall(Agent& a) {
  // A non-zero timer means a call is already on its way, so repeated requests do not stack up.
  if (scenario != "demo" || !available(a) || a.nextCallTimer) return;
  std::string number = a.number;
  a.nextCallTimer = after(timing.scaled(rnd(timing.callGapMinMs, timing.callGapMaxMs)), [this, number] {
    if (Agent* ag = findAgent(number)) {
      // Must be cleared before autoCall(), or the check above would block the retry when no call
      // can be started.
      ag->nextCallTimer = 0;
      autoCall(*ag);
    }
  });
}

void World::autoCall(Agent& a) {
  if (!available(a)) return;
  CallSpec spec;
  // Of ten equally likely values, 0 gives a direct incoming call, 1 to 4 an ordinary incoming one
  // and 5 to 9 an outgoing one.
  int pick = rnd(0, 9);
  spec.type = pick < 5 ? "incoming" : "outgoing";
  spec.noCampaign = pick == 0;  // now and then a direct call outside the campaigns
  try {
    startCall(a, spec);
  } catch (const SimError&) {
    // An outgoing pick fails when the agent has no active outgoing campaign; after another gap a
    // new draw may choose an incoming call.
    scheduleNextCall(a);
  }
}

}  // namespace quolt::sim
