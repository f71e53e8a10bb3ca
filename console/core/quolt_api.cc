/*
 * Talks to the server's JSON API: its coroutines build a path and a body, await the answer and
 * return records or plain JSON. Requests go through call, which runs raw and then decode, so a
 * refusal by status or by "ok": false is thrown as ApiException before a result is read. Only ping
 * and validateApiKey use raw directly, because they judge the status alone. The helpers at the top
 * unwrap the "data" envelope and throw DataFormatError when a value is of the wrong kind.
 */
#include "core/quolt_api.h"

namespace quolt {

using namespace json_read;

namespace {

// Stands both for a body that is not a JSON object and for one that is too large.
ApiException invalidResponse(int status) {
  return ApiException("Resposta invalida do servidor (HTTP " + std::to_string(status) + ")");
}

DataFormatError wrongKind(std::string_view what, const char* kind) {
  return DataFormatError("Resposta inesperada do servidor: \"" + std::string(what) + "\" nao e " + kind);
}

// "data" when present and not null, else the whole envelope; an object.
Json dataObject(const Json& envelope) {
  // The result is a copy, so it may outlive the envelope.
  const Json* d = member(envelope, "data");
  const Json& v = d ? *d : envelope;
  if (!v.is_object()) throw wrongKind("data", "um objeto");
  return v;
}

// The object under "data" for reading a key inside it; nullptr when "data"
// is absent or null.
const Json* dataMember(const Json& envelope) {
  // Unlike dataObject this never falls back to the envelope, and the pointer it returns is good
  // only while `envelope` lives.
  const Json* d = member(envelope, "data");
  if (d && !d->is_object()) throw wrongKind("data", "um objeto");
  return d;
}

// Absent or null → empty; otherwise a list of objects.
std::vector<Json> objectList(const Json* v, std::string_view what) {
  std::vector<Json> out;
  if (!v || v->is_null()) return out;
  if (!v->is_array()) throw wrongKind(what, "uma lista");
  out.reserve(v->size());
  for (auto& e : *v) {
    // One wrong element fails the whole list instead of being skipped; for "calls" the message
    // names "calls[]".
    if (!e.is_object()) throw wrongKind(std::string(what) + "[]", "um objeto");
    out.push_back(e);
  }
  return out;
}

// R needs a static fromJson that takes a Json. What it throws for a single element passes through,
// so no partial list is returned.
template <typename R>
std::vector<R> records(const Json* v, std::string_view what) {
  std::vector<R> out;
  for (auto& e : objectList(v, what)) out.push_back(R::fromJson(e));
  return out;
}

// The value under `key` inside "data"; absent "data" counts as absent.
const Json* inData(const Json& envelope, const char* key) {
  // A missing "data" and a missing key both give nullptr, which objectList turns into an empty
  // list; a "data" that is no object still throws.
  const Json* d = dataMember(envelope);
  return d ? member(*d, key) : nullptr;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

QuoltApi::QuoltApi(AppConfig& config, TimeLimits limits) : config_(config), limits_(limits) {}

// ---------------------------------------------------------------------------
// Mechanics

std::string QuoltApi::uri(std::string_view path) const { return config_.apiBase() + std::string(path); }

HttpHeaders QuoltApi::headers() const {
  // With no key configured the header is still sent, with an empty value.
  return {{"X-API-Key", config_.apiKey.value_or("")},
          {"Content-Type", "application/json"},
          {"Accept", "application/json"}};
}

// Gives back the envelope of a successful answer and throws for the rest. The body must be a JSON
// object whatever the status, so an HTML error page gives the invalid-response text and not "Erro
// HTTP 502".
Json QuoltApi::decode(const HttpResponse& response) {
  const std::string status = std::to_string(response.status);
  Json j = parseJson(response.text());
  if (!j.is_object()) throw invalidResponse(response.status);
  auto ok = j.find("ok");
  // Only a JSON false counts as a refusal; an absent "ok" or one of another type leaves the
  // decision to the status.
  bool okFalse = ok != j.end() && ok->is_boolean() && !ok->get<bool>();
  // Both signs must be good: status 200 with {"ok": false, "error": "x"} goes on and throws "x".
  if (response.status <= 399 && !okFalse) return j;
  if (const Json* e = member(j, "error")) throw ApiException(textOf(*e));
  // Some refusals carry their text deeper, as in {"response": {"failure": {"message": "..."}}}.
  // Each level is checked to be an object before the next is read, so an odd shape falls through
  // to the bare status text.
  for (const char* key : {"response", "result"}) {
    const Json* holder = member(j, key);
    const Json* failure = holder && holder->is_object() ? member(*holder, "failure") : nullptr;
    const Json* message = failure && failure->is_object() ? member(*failure, "message") : nullptr;
    if (message) throw ApiException(textOf(*message));
  }
  throw ApiException("Erro HTTP " + status);
}

// Arguments are taken by value so that the coroutine owns them while it is suspended. The status
// is not judged here; that is left to decode or to the caller.
Task<HttpResponse> QuoltApi::raw(std::string method, std::string path, std::optional<Json> body,
                                 bool withHeaders, std::optional<std::chrono::milliseconds> limit) {
  HttpRequest req;
  req.method = std::move(method);
  req.url = uri(path);
  if (withHeaders) {
    req.headers = headers();
    req.credentialHeader = "X-API-Key";
  }
  // Texts that are not UTF-8 cannot be JSON strings: replaced, never thrown.
  if (body) req.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
  req.timeLimit = limit;
  // Two failures of send become ApiException; any other exception passes through unchanged to
  // whoever awaits.
  try {
    co_return co_await http_.send(std::move(req));
  } catch (const ResponseTooLargeError& e) {
    throw invalidResponse(e.status);
  } catch (const RedirectRefusedError& e) {
    // Shown like the server's refusals: the configured address needs fixing.
    throw ApiException(e.what());
  }
}

// The usual way to the server: the headers with the key are sent, and the answer comes back
// already checked by decode.
Task<Json> QuoltApi::call(std::string method, std::string path, std::optional<Json> body,
                          std::optional<std::chrono::milliseconds> limit) {
  HttpResponse response = co_await raw(std::move(method), std::move(path), std::move(body), true, limit);
  co_return decode(response);
}

// ---------------------------------------------------------------------------
// Session, agent login and channels

Task<bool> QuoltApi::ping() {
  // Sent without the key, so it tests the address and not the credentials. Only 200 counts, and an
  // exception from raw is not turned into false.
  HttpResponse r = co_await raw("GET", "/health", std::nullopt, false, std::nullopt);
  co_return r.status == 200;
}

Task<bool> QuoltApi::validateApiKey() {
  HttpResponse r = co_await raw("GET", "/extensions", std::nullopt, true, std::nullopt);
  // Only 401 says that the key was refused. Other statuses, 500 among them, say nothing against it
  // and give true.
  co_return r.status != 401;
}

Task<AuthResult> QuoltApi::authLogin(std::string username, std::string password) {
  // In a brace list like this, pairs that begin with a string become the members of a JSON object.
  Json body{{"username", username}, {"password", password}};
  Json env = co_await call("POST", "/auth/login", std::move(body));
  const Json* data = member(env, "data");
  // Without "data" the result is an empty record: no username and both agent flags false. The
  // envelope is not read in its place, as dataObject would do.
  if (!data) co_return AuthResult::fromJson(Json::object());
  if (!data->is_object()) throw wrongKind("data", "um objeto");
  co_return AuthResult::fromJson(*data);
}

Task<void> QuoltApi::agentLogin(std::string ramal) {
  Json body{{"ramal", ramal}};
  co_await call("POST", "/agentlogin", std::move(body));
}

// Uses the same path as agentLogin; the keys of the body tell the two kinds of login apart.
Task<void> QuoltApi::agentLoginExternal(std::string agentNumber, std::string external) {
  Json body{{"agent", agentNumber}, {"external", external}};
  co_await call("POST", "/agentlogin", std::move(body));
}

// Never fails over the shape of the answer: a "status" that is missing or of another kind reads as
// "offline".
Task<std::string> QuoltApi::getAgentLiveStatus(std::string agentNumber) {
  Json env = co_await call("GET", "/cclive/" + agentNumber);
  const Json* data = member(env, "data");
  const Json* s = data && data->is_object() ? member(*data, "status") : nullptr;
  // "status" may be an object with the word inside, {"status": {"status": "paused"}}, or the word
  // itself, which the next line handles.
  if (s && s->is_object()) co_return text(*s, "status", "offline");
  if (s && s->is_string()) co_return s->get<std::string>();
  co_return "offline";
}

// Works by exclusion: a word that is not listed counts as logged in, so "paused" gives true, while
// "Logged-Out" gives false in any letter case.
bool QuoltApi::isLoggedInStatus(std::string_view status) {
  std::string s = asciiLower(status);
  return !(s.empty() || s == "offline" || s == "logged-out" || s == "unknown");
}

// Ends the login by ramal, whereas logoutAgent names the agent number and posts an action.
Task<void> QuoltApi::agentLogout(std::string ramal) { co_await call("DELETE", "/agentlogin/" + ramal); }

Task<void> QuoltApi::logoutAgent(std::string agentNumber) {
  Json body{{"action", "logout"}};
  co_await call("POST", "/cclive/" + agentNumber, std::move(body));
}

Task<std::vector<Json>> QuoltApi::getChannels() {
  Json env = co_await call("GET", "/channels");
  co_return objectList(member(env, "data"), "data");
}

Task<void> QuoltApi::hangupChannel(std::string id) {
  // The id may be a channel name, and the '/' in it would split the path if it were not encoded.
  co_await call("DELETE", "/channels/" + encodeUriComponent(id));
}

// Looks for the channel of `ramal` in the live list and hangs it up. The result tells whether one
// was found; a refusal by the server is thrown, not returned as false.
Task<bool> QuoltApi::hangupAgentCall(std::string ramal) {
  // An empty extension would match every channel without "exten": someone
  // else's call.
  if (ramal.empty()) co_return false;
  auto channels = co_await getChannels();
  for (auto& ch : channels) {
    std::string channel = text(ch, "channel");
    // The '/' and '-' fence the number in: ramal 20 looks for "/20-", which is not in
    // "SIP/201-0000001a", while ramal 201 matches it.
    if (channel.find("/" + ramal + "-") != std::string::npos || text(ch, "exten") == ramal) {
      // The channel name stands in when there is no "uniqueid". The search ends at the first
      // match, so at most one channel is hung up.
      co_await hangupChannel(text(ch, "uniqueid", channel));
      co_return true;
    }
  }
  co_return false;
}

// ---------------------------------------------------------------------------
// Live call and console

Task<CurrentCall> QuoltApi::getCurrentCall(std::string agent) {
  Json env = co_await call("GET", "/cclive/" + agent + "/currentcall");
  // A null or missing "data" means that the envelope itself is read as the call;
  // CurrentCall::fromJson then looks for a nested "call" in it.
  co_return CurrentCall::fromJson(dataObject(env));
}

Task<std::optional<CurrentCall>> QuoltApi::getPendingTab(std::string agent) {
  Json env = co_await call("GET", "/cclive/" + agent + "/pendingtab");
  const Json* d = member(env, "data");
  const Json& v = d ? *d : env;
  // Only a JSON true under "pending" yields a call. A "data" that is not an object means nothing
  // is pending and does not throw.
  if (v.is_object() && isTrue(v, "pending")) co_return CurrentCall::fromJson(v);
  co_return std::nullopt;
}

Task<std::vector<FormField>> QuoltApi::getFormFields(long long formId) {
  Json env = co_await call("GET", "/ccforms/" + std::to_string(formId));
  const Json* d = member(env, "data");
  // An answer without a "data" object gives an empty form, but a "fields" that is there and is not
  // a list throws.
  co_return records<FormField>(d && d->is_object() ? member(*d, "fields") : nullptr, "fields");
}

// Sends only what applies: the form when it has values, the other two keys when their flags are
// set. With none of them the body is an empty object, not a missing one.
Task<void> QuoltApi::saveDisposition(long long campaignId, long long callId, bool incoming, bool endCall,
                                     std::optional<FormValues> form) {
  Json body = Json::object();
  if (form && !form->empty()) {
    Json values = Json::object();
    // JSON object keys are text, so field 12 with the value "x" is sent as {"form": {"12": "x"}}.
    for (auto& [id, value] : *form) values[std::to_string(id)] = value;
    body["form"] = std::move(values);
  }
  if (endCall) body["end_call"] = true;
  if (incoming) body["calltype"] = "incoming";
  co_await call(
      "POST",
      "/campaigns/" + std::to_string(campaignId) + "/contacts/" + std::to_string(callId) + "/disposition",
      std::move(body));
}

Task<void> QuoltApi::pause(std::string agent, long long breakId) {
  Json body{{"action", "pause"}, {"pause_type", breakId}};
  co_await call("POST", "/cclive/" + agent, std::move(body));
}

Task<void> QuoltApi::unpause(std::string agent) {
  Json body{{"action", "unpause"}};
  co_await call("POST", "/cclive/" + agent, std::move(body));
}

Task<std::vector<BreakType>> QuoltApi::getBreaks() {
  Json env = co_await call("GET", "/ccbreaks");
  co_return records<BreakType>(member(env, "data"), "data");
}

Task<void> QuoltApi::transferCall(std::string agent, std::string extension, bool assisted) {
  // Both kinds of transfer are the same request and differ only in the action word.
  Json body{{"action", assisted ? "atxfer" : "transfer"}, {"extension", extension}};
  co_await call("POST", "/cclive/" + agent, std::move(body));
}

Task<Json> QuoltApi::getCampaign(long long id) {
  Json env = co_await call("GET", "/campaigns/" + std::to_string(id));
  co_return dataObject(env);
}

Task<std::vector<Json>> QuoltApi::getMyCampaignsFull(std::string agent) {
  Json env = co_await call("GET", "/mycampaigns?agent=" + agent);
  co_return objectList(inData(env, "campaigns"), "campaigns");
}

// Makes the same request as getMyCampaignsFull and keeps just the id and the name of each
// campaign, in the order received.
Task<std::vector<IdName>> QuoltApi::getMyCampaigns(std::string agent) {
  auto campaigns = co_await getMyCampaignsFull(std::move(agent));
  std::vector<IdName> out;
  for (auto& c : campaigns) out.push_back(IdName::fromJson(c));
  co_return out;
}

// ---------------------------------------------------------------------------
// History, recordings, transcription, call notes, agent report

Task<std::vector<Json>> QuoltApi::getAgentHistory(std::string agent, std::optional<std::string> phone) {
  // The limit is fixed, so a longer history is asked for only up to 100 calls.
  std::string path = "/cchistory?agent=" + agent + "&limit=100";
  // An empty phone means no filter. The encoding keeps a leading '+', which a query would
  // otherwise read as a space.
  if (phone && !phone->empty()) path += "&phone=" + encodeUriComponent(*phone);
  Json env = co_await call("GET", std::move(path));
  co_return objectList(inData(env, "calls"), "calls");
}

// Builds the address without sending anything. The key goes into the query, so the address works
// without the X-API-Key header; the returned text therefore contains the key.
std::string QuoltApi::recordingUrl(long long callId, std::string_view agent) const {
  return config_.apiBase() + "/cchistory/recording?call_id=" + std::to_string(callId) +
         "&agent=" + std::string(agent) + "&apikey=" + encodeUriComponent(config_.apiKey.value_or(""));
}

Task<Json> QuoltApi::transcribeCall(long long callId, std::string agent) {
  Json body{{"call_id", callId}};
  if (!agent.empty()) body["agent"] = agent;
  // This request has a time limit of its own, taken from limits_, in place of call's default.
  Json env = co_await call("POST", "/transcribe", std::move(body), limits_.transcribe);
  co_return dataObject(env);
}

Task<Json> QuoltApi::requeueCall(long long callId, std::string agent) {
  Json body{{"call_id", callId}, {"agent", agent}, {"sameagent", 1}};
  Json env = co_await call("POST", "/cchistory/requeue", std::move(body));
  co_return dataObject(env);
}

Task<std::vector<Json>> QuoltApi::getCallInfo(long long callId) {
  Json env = co_await call("GET", "/ccinfo?call_id=" + std::to_string(callId));
  co_return objectList(member(env, "data"), "data");
}

Task<void> QuoltApi::addCallInfo(long long callId, std::string campo, std::string valor) {
  Json body{{"call_id", callId}, {"campo", campo}, {"valor", valor}};
  co_await call("POST", "/ccinfo", std::move(body));
}

Task<void> QuoltApi::removeCallInfo(long long id) {
  co_await call("DELETE", "/ccinfo/" + std::to_string(id));
}

// The two bounds are independent: either may be left out, and its parameter is then not sent.
Task<Json> QuoltApi::getAgentReport(std::string agent, std::optional<std::string> from,
                                    std::optional<std::string> to) {
  std::string path = "/agentreport?agent=" + agent;
  if (from) path += "&from=" + *from;
  if (to) path += "&to=" + *to;
  Json env = co_await call("GET", std::move(path));
  co_return dataObject(env);
}

// ---------------------------------------------------------------------------
// Campaign maintenance

Task<void> QuoltApi::updateCampaign(long long id, Json changes) {
  // Checked before anything is sent, so a null or a list cannot become the body of the PUT.
  if (!changes.is_object()) throw std::invalid_argument("updateCampaign: changes must be an object");
  co_await call("PUT", "/campaigns/" + std::to_string(id), std::move(changes));
}

Task<void> QuoltApi::addCampaignContact(long long id, std::string nome, std::string phone) {
  Json contact{{"phone", phone}};
  // The name goes inside "fields", beside the phone and not at its level; with an empty name the
  // whole "fields" object is left out.
  if (!nome.empty()) contact["fields"] = Json{{"nome", nome}};
  Json body = Json::object();
  // The server is sent a list even for one contact. Json::array says so outright, since a brace
  // list with a single element can also be taken as a copy of that element.
  body["contacts"] = Json::array({std::move(contact)});
  co_await call("POST", "/campaigns/" + std::to_string(id) + "/contacts", std::move(body));
}

// ---------------------------------------------------------------------------
// Customer records

Task<Json> QuoltApi::crm(std::string action, std::string agent, std::optional<long long> campaign,
                         Json params, bool post) {
  // Joins the fixed keys and the caller's `params` into one set, which becomes either a JSON body
  // or a query string. The parameters are copied last, so one named "action", "agent" or
  // "campaign" would replace the fixed value.
  Json set = Json::object();
  set["action"] = action;
  set["agent"] = agent;
  if (campaign) set["campaign"] = *campaign;
  // Anything but an object, such as null, adds no parameters.
  if (params.is_object())
    for (auto& [key, value] : params.items()) set[key] = value;
  Json env;
  if (post) {
    // Posted values keep their JSON types; in the query below each one becomes text.
    env = co_await call("POST", "/crm", std::move(set), limits_.crm);
  } else {
    std::string path = "/crm";
    char sep = '?';
    for (auto& [key, value] : set.items()) {
      // Keys keep the order in which they were set: action "templates", agent "12" and campaign 7
      // give "/crm?action=templates&agent=12&campaign=7". Only the values are encoded, so keys
      // must be plain words.
      path += sep + key + "=" + encodeUriComponent(textOf(value));
      sep = '&';
    }
    env = co_await call("GET", std::move(path), std::nullopt, limits_.crm);
  }
  co_return dataObject(env);
}

Task<std::vector<Json>> QuoltApi::crmConsulta(std::string agent, std::string tipo, std::string q,
                                              std::optional<long long> callid,
                                              std::optional<long long> campaign) {
  Json params{{"tipo", tipo}, {"q", q}};
  if (callid) params["callid"] = *callid;
  Json result = co_await crm("cnpj_consulta", std::move(agent), campaign, std::move(params));
  // A reply without "matches" is an empty result, not an error.
  co_return objectList(member(result, "matches"), "matches");
}

Task<Json> QuoltApi::crmCnpjDetalhe(std::string agent, std::string cnpj, std::optional<long long> campaign) {
  Json params{{"cnpj", cnpj}};
  co_return co_await crm("cnpj_detalhe", std::move(agent), campaign, std::move(params));
}

Task<Json> QuoltApi::crmEmailCheck(std::string agent, std::string email, std::optional<long long> campaign) {
  Json params{{"email", email}};
  co_return co_await crm("cnpj_email_check", std::move(agent), campaign, std::move(params));
}

// Unlike the lookups above, this one is posted. An empty email or phone is left out instead of
// being sent as empty text.
Task<Json> QuoltApi::crmCadastrar(std::string agent, std::string cnpj, std::optional<long long> callid,
                                  std::optional<long long> campaign, std::string email,
                                  std::string phonenumber) {
  Json params{{"cnpj", cnpj}};
  if (callid) params["callid"] = *callid;
  if (!email.empty()) params["email"] = email;
  if (!phonenumber.empty()) params["phonenumber"] = phonenumber;
  co_return co_await crm("cnpj_cadastrar", std::move(agent), campaign, std::move(params), /*post=*/true);
}

Task<std::vector<std::string>> QuoltApi::crmTemplates(std::string agent, std::optional<long long> campaign) {
  Json result = co_await crm("templates", std::move(agent), campaign);
  // A missing list gives no templates; a "templates" of another kind throws DataFormatError.
  co_return textList(result, "templates");
}

Task<Json> QuoltApi::crmSendEmail(std::string agent, long long clientid, std::string templateName,
                                  std::optional<long long> campaign) {
  Json params{{"clientid", clientid}, {"template", templateName}};
  co_return co_await crm("send_email", std::move(agent), campaign, std::move(params), /*post=*/true);
}

// ---------------------------------------------------------------------------
// WhatsApp

std::string QuoltApi::waQ(std::optional<long long> campaignId) {
  // Zero and negative ids count as no campaign; 12 gives "?campaign_id=12". The text brings its
  // own '?', so it must be the first query part of a path.
  if (campaignId && *campaignId > 0) return "?campaign_id=" + std::to_string(*campaignId);
  return "";
}

Task<std::vector<WaInbox>> QuoltApi::getWaInboxes(std::optional<long long> campaignId) {
  Json env = co_await call("GET", "/whatsapp/inboxes" + waQ(campaignId));
  co_return records<WaInbox>(inData(env, "inboxes"), "inboxes");
}

Task<std::vector<WaCanned>> QuoltApi::getWaCanned(std::optional<long long> campaignId) {
  Json env = co_await call("GET", "/whatsapp/canned" + waQ(campaignId));
  co_return records<WaCanned>(inData(env, "canned"), "canned");
}

Task<std::vector<IdName>> QuoltApi::getWaMacros(std::optional<long long> campaignId) {
  Json env = co_await call("GET", "/whatsapp/macros" + waQ(campaignId));
  co_return records<IdName>(inData(env, "macros"), "macros");
}

// Returns the link from the answer, if there is one. An empty result does not mean failure: a
// refused message has already thrown in call.
Task<std::optional<std::string>> QuoltApi::sendWhatsapp(std::optional<long long> campaignId,
                                                        long long inboxId, std::optional<long long> macroId,
                                                        std::string message, std::optional<std::string> name,
                                                        std::string phone) {
  Json body{{"phone", phone}, {"message", message}, {"inbox_id", inboxId}};
  if (name && !name->empty()) body["name"] = *name;
  // Zero or negative ids mean "none" here too, so the key is left out instead of being sent as 0.
  if (macroId && *macroId > 0) body["macro_id"] = *macroId;
  if (campaignId && *campaignId > 0) body["campaign_id"] = *campaignId;
  Json env = co_await call("POST", "/whatsapp/send", std::move(body));
  // The link at the top of the envelope wins over one inside "data".
  if (auto link = optText(env, "link")) co_return link;
  if (const Json* d = member(env, "data")) co_return optText(*d, "link");
  co_return std::nullopt;
}

// ---------------------------------------------------------------------------
// Callback scheduling, do-not-call list, extension DID

Task<void> QuoltApi::scheduleCall(std::string agent, std::optional<long long> callId, std::string dateEnd,
                                  std::string dateInit, std::string contactName,
                                  std::optional<std::string> newPhone, bool sameAgent, std::string timeInit) {
  Json body = Json::object();
  body["action"] = "schedule";
  // The caller chooses both dates and the start time, but the end time is fixed at the last second
  // of the day.
  body["schedule"] =
      Json{{"date_init", dateInit}, {"date_end", dateEnd}, {"time_init", timeInit}, {"time_end", "23:59:59"}};
  // Sent as a JSON boolean here, while requeueCall sends the number 1 under the same key.
  body["sameagent"] = sameAgent;
  if (newPhone && !newPhone->empty()) body["newphone"] = *newPhone;
  if (!contactName.empty()) body["newcontactname"] = contactName;
  if (callId) body["call_id"] = *callId;
  co_await call("POST", "/cclive/" + agent, std::move(body));
}

Task<std::vector<Json>> QuoltApi::getDnc() {
  Json env = co_await call("GET", "/dnc");
  co_return objectList(member(env, "data"), "data");
}

// Blocks by phone number, whereas removeDnc needs the id of the entry.
Task<void> QuoltApi::blockDnc(std::string number, std::optional<long long> callId) {
  Json body{{"number", number}};
  if (callId) body["call_id"] = *callId;
  co_await call("POST", "/dnc", std::move(body));
}

Task<void> QuoltApi::removeDnc(long long id) { co_await call("DELETE", "/dnc/" + std::to_string(id)); }

Task<Json> QuoltApi::getRamalDid(std::string ext) {
  Json env = co_await call("GET", "/ramaldid?ext=" + ext);
  co_return dataObject(env);
}

Task<void> QuoltApi::setRamalDid(std::string ext, std::string did) {
  // "apply" travels in the body here; clearRamalDid puts it in the query, as its DELETE has no
  // body.
  Json body{{"ext", ext}, {"did", did}, {"apply", 1}};
  co_await call("POST", "/ramaldid", std::move(body));
}

Task<void> QuoltApi::clearRamalDid(std::string ext) {
  co_await call("DELETE", "/ramaldid?ext=" + ext + "&apply=1");
}

}  // namespace quolt
