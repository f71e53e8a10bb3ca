// Call history, recordings, transcripts, call notes and the agent's report
// ("/cchistory", "/transcribe", "/ccinfo", "/agentreport").
#include "world_rules.h"

namespace quolt::sim {

// Answers questions about past calls from calls_, sessions_, pauses_ and notes_. The history and
// the report both read a call's answers through the first form of its campaign, matching the
// form's field ids to the keys of the call's disposition. A recording is reached through
// recordingCall, which refuses live calls, and transcript then composes a text from the call it is
// given. Requeueing is the one step that reaches into a campaign, adding a contact there and
// marking the call.
Json World::history(const std::string& agentNo, const std::string& phone, int limit) const {
  std::vector<const Call*> rows;
  for (const auto& [id, c] : calls_)
    if (c.agent == agentNo && !c.live) rows.push_back(&c);
  // Newest first. The id settles equal start times, because std::sort does not keep the order of
  // ties.
  std::sort(rows.begin(), rows.end(), [](const Call* a, const Call* b) {
    int64_t ta = a->queueStart, tb = b->queueStart;
    return ta != tb ? ta > tb : a->id > b->id;
  });
  std::string want = digitsOf(phone);
  Json list = Json::array();
  for (const Call* c : rows) {
    if (!phone.empty()) {
      // When digitsOf leaves nothing of the search text, the text itself is looked up. Searching
      // for an empty string would succeed at position 0 and match every row.
      bool hit = want.empty() ? c->phone.find(phone) != std::string::npos
                              : digitsOf(c->phone).find(want) != std::string::npos;
      if (!hit) continue;
    }
    // Tested after the phone filter, so the limit counts matching rows; a limit of 0 gives an
    // empty list.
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
      // Relies on the campaign having at least one form, and on both ids being known, since at()
      // throws otherwise.
      const Json& form = forms_.at(campaigns_.at(*c->campaignId).formIds.front());
      for (const auto& f : form["fields"]) {
        std::string key = std::to_string(fieldId(f));
        if (fieldType(f) != "LABEL" && c->disposition.contains(key))
          fields[fieldLabel(f)] = c->disposition[key];
      }
    }
    r["fields"] = fields;
    // Comes last so that the call's own overrides win over the computed values; a null there drops
    // the key from the row.
    setKeys(r, c->rowOverride);
    list.push_back(r);
  }
  return list;
}

// An empty agentNo skips the ownership check. With an agent given, someone else's call gets the
// same 404 as an unknown id.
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
  // A repeated request adds no second contact; it answers "already" and carries no contact_id.
  if (c->requeued) return {{"already", true}, {"campaign_active", camp.isActive()}};
  Contact ct;
  // The contact gets its own copy of the call's phone and fields, and the flag below is what stops
  // the call from being queued twice.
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
  // An end of 0 means still open and is read as now. With from 1000 and to 2000, a span of 900 to
  // 1500 gives 1500 - 1000 = 500; a span outside the period would come out negative and is raised
  // to 0.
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
    // Zero doubles as "none yet". Neither first nor last is cut to the period, so a session begun
    // before it shows its real start.
    if (!first || s.start < first) first = s.start;
    last = std::max(last, s.end ? s.end : now);
  }
  struct Tally {
    int64_t secs = 0;
    long count = 0;
  };
  // A vector of pairs keeps the breaks in the order they first appear, which a map keyed by id
  // would not.
  std::vector<std::pair<int, Tally>> byBreak;
  int64_t paused = 0;
  for (const auto& p : pauses_) {
    if (p.agent != agentNo || !touches(p.start, p.end)) continue;
    int64_t o = overlap(p.start, p.end);
    paused += o;
    auto it = std::find_if(byBreak.begin(), byBreak.end(), [&](auto& b) { return b.first == p.breakId; });
    // insert returns an iterator to the new element, so it stays usable even if the vector moved
    // its storage.
    if (it == byBreak.end()) it = byBreak.insert(byBreak.end(), {p.breakId, Tally{}});
    it->second.secs += o;
    it->second.count += 1;
  }
  Json byType = Json::array();
  for (const auto& [id, t] : byBreak) {
    // Stands when the break id is not in breaks_, for example "Pausa 7".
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
    // The period is half open and judged by queueStart: a call queued exactly at `to` belongs to
    // the next period, and one queued before `from` is left out even if it ended inside.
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
        // The stored answer must be text, since get<std::string>() throws on a number. The seeded
        // data keeps to this by turning numeric options into text.
        if (c.disposition.contains(key)) bump(byOption, c.disposition[key].get<std::string>());
        break;
      }
    }
  }
  // Largest count first; equal counts keep the order in which the options were first met.
  std::stable_sort(byOption.begin(), byOption.end(), [](auto& a, auto& b) { return a.second > b.second; });
  Json statusList = Json::array(), optionList = Json::array();
  for (const auto& [s, n] : byStatus) statusList.push_back({{"status", s}, {"count", n}});
  for (const auto& [o, n] : byOption) optionList.push_back({{"option", o}, {"count", n}});
  // Rounds to one decimal by scaling 3600 by ten and dividing again: 12 answered in 28800 s gives
  // round(15.0) / 10 = 1.5. No connected time gives 0 instead of a division by zero.
  double perHour =
      connected > 0 ? std::round(answered * 36000.0 / static_cast<double>(connected)) / 10.0 : 0.0;
  Json r = Json::object();
  r["agent"] = agentNo;
  r["from"] = dateText(from);
  // `to` is exclusive, so one second less names the last day covered; midnight itself would show
  // the following day.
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

}  // namespace quolt::sim
