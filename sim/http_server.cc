/*
 * Answers HTTP requests from the simulated World through libsoup, in JSON except for recordings,
 * simulated HTML failures and one static page. A request under /quolt-api is parsed into a
 * Request, logged with its secrets masked, matched against the registered faults, and only then
 * checked for its key and routed. Requests under /sim steer the same World, the ECCP server and
 * those faults, so a control call changes how later API calls are answered. Failures travel as
 * SimError and become JSON replies at the top of each branch. An answer can be put off by pausing
 * its message, and a closure made by holdBack later resumes it.
 */
#include "http_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "recording.h"

namespace quolt::sim {

namespace {

// Most entries the request log keeps; record drops the oldest beyond this.
constexpr size_t kLogLimit = 5000;

// Compact JSON. Invalid UTF-8 is written as the replacement character, since the default handler
// would throw, and reply also runs inside catch blocks, where a second exception would escape into
// libsoup's C code.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Sets status and body only. On a paused message nothing goes out until the closure from holdBack
// unpauses it.
void reply(SoupServerMessage* msg, int status, const Json& j) {
  std::string s = dump(j);
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  // The bytes are copied because `s` ends with this function, before libsoup writes the response.
  soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, s.data(), s.size());
}

// Builds the failure body in the shape the throwing route asked for. A 404 with ErrorShape::Result
// gives {"ok":false,"result":{"failure":{"code":404,"message":...}}}; ErrorShape::Error gives the
// message as a plain string under "error". The HTTP status is set separately by the caller.
Json errorBody(const SimError& e) {
  Json failure = {{"failure", {{"code", e.status}, {"message", e.what()}}}};
  switch (e.shape) {
    case ErrorShape::Response:
      return {{"ok", false}, {"response", failure}};
    case ErrorShape::Result:
      return {{"ok", false}, {"result", failure}};
    case ErrorShape::Error:
      break;
  }
  return {{"ok", false}, {"error", e.what()}};
}

Json ok(Json data) { return {{"ok", true}, {"data", std::move(data)}}; }
Json done(const std::string& message) { return {{"ok", true}, {"message", message}}; }

// Secrets never reach the log: the key in a recording address, passwords in bodies.
std::string maskQuery(const std::string& q) {
  std::string out;
  size_t start = 0;
  // `<=` lets a trailing "&" yield one last empty part, so the text keeps its form: "a=1&apikey=k"
  // becomes "a=1&apikey=***", and "a=1&" stays "a=1&".
  while (start <= q.size()) {
    size_t amp = q.find('&', start);
    std::string part = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (part.rfind("apikey=", 0) == 0) part = "apikey=***";
    out += (out.empty() && start == 0 ? "" : "&") + part;
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

// Works on its own copy, so the request still carries the real password to authLogin.
Json maskBody(Json body) {
  if (body.is_object() && body.contains("password")) body["password"] = "***";
  return body;
}

// Turns a path segment or query value into a number; `what` names it in the 400 message. The
// length is checked before std::stol: twelve digits, at most 999999999999, fit a 64-bit long, so
// the conversion does not overflow there.
long idOf(const std::string& t, const char* what = "Id") {
  if (!isDigits(t) || t.size() > 12) throw SimError(400, std::string(what) + " invalido: " + t);
  return std::stol(t);
}

// Reads a text field of the body. Missing and null count as the same: 400 when required, "" when
// optional. A value of another type is refused even for an optional field, while a required field
// that is present but empty passes as "".
std::string str(const Request& r, const char* key, bool required = true,
                ErrorShape shape = ErrorShape::Error) {
  if (!r.body.is_object() || !r.body.contains(key) || r.body[key].is_null()) {
    if (required) throw SimError(400, std::string("Informe ") + key + ".", shape);
    return "";
  }
  if (!r.body[key].is_string())
    throw SimError(400, std::string("O campo ") + key + " deve ser texto.", shape);
  return r.body[key].get<std::string>();
}

// Same rules as str, for whole numbers. An empty optional comes back only when `required` is
// false, so callers that require the field dereference the result at once. 2.0 and "2" are both
// refused, being a float and a string in JSON.
std::optional<long> integer(const Request& r, const char* key, bool required = true,
                            ErrorShape shape = ErrorShape::Error) {
  if (!r.body.is_object() || !r.body.contains(key) || r.body[key].is_null()) {
    if (required) throw SimError(400, std::string("Informe ") + key + ".", shape);
    return std::nullopt;
  }
  if (!r.body[key].is_number_integer())
    throw SimError(400, std::string("O campo ") + key + " deve ser um numero inteiro.", shape);
  return r.body[key].get<long>();
}

// One single "bytes=" range; false when there is none we honour.
bool parseRange(const char* header, long total, long& from, long& to, bool& unsatisfiable) {
  unsatisfiable = false;
  if (!header) return false;
  std::string h = header;
  if (h.rfind("bytes=", 0) != 0 || h.find(',') != std::string::npos) return false;
  std::string spec = h.substr(6);
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return false;
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  if (a.empty() && b.empty()) return false;
  // Up to 15 digits keep std::stol within a 64-bit long; longer numbers are treated as no range
  // instead of throwing.
  if ((!a.empty() && !isDigits(a)) || (!b.empty() && !isDigits(b)) || a.size() > 15 || b.size() > 15)
    return false;
  if (a.empty()) {  // the last N bytes
    // A suffix range counts from the end: with a total of 2000, "bytes=-500" gives 1500 to 1999,
    // and "bytes=-5000" starts at 0 because of the max.
    long n = std::stol(b);
    // "bytes=-0" asks for no bytes at all, so it is reported as unsatisfiable and recording
    // answers 416.
    if (n == 0) {
      unsatisfiable = true;
      return true;
    }
    from = std::max(0L, total - n);
    to = total - 1;
    return true;
  }
  from = std::stol(a);
  // Both ends are inclusive. With a total of 2000, "bytes=500-" and "bytes=500-9999" both end at
  // 1999.
  to = b.empty() ? total - 1 : std::min(std::stol(b), total - 1);
  // True is returned together with the flag: there was a range, but it starts past the last byte.
  // With a total of 2000, "bytes=2000-" ends up here.
  if (from >= total) {
    unsatisfiable = true;
    return true;
  }
  return from <= to;
}

}  // namespace

// A missing parameter and an empty one both give "", so callers that must tell them apart look in
// `query` themselves.
std::string Request::query1(const std::string& key) const {
  auto it = query.find(key);
  return it == query.end() ? "" : it->second;
}

// libsoup keeps `this` as the user data of these handlers, so the object must stay at its address
// while the server can call them. Each handler also receives the paths below its prefix.
HttpServer::HttpServer(World& world, EccpServer& eccp, std::string apiKey)
    : world_(world), eccp_(eccp), apiKey_(std::move(apiKey)) {
  server_ = soup_server_new("server-header", "quolt-pabx-sim", nullptr);
  soup_server_add_handler(server_, "/quolt-api", onApi, this, nullptr);
  soup_server_add_handler(server_, "/sim", onControl, this, nullptr);
  soup_server_add_handler(server_, "/whmcs", onWhmcs, this, nullptr);
  g_signal_connect(server_, "request-finished", G_CALLBACK(onFinished), this);
}

HttpServer::~HttpServer() {
  // Stops listening and drops the connections before this object's reference goes.
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

bool HttpServer::listen(const std::string& address, int port, std::string& error) {
  GInetAddress* ia = g_inet_address_new_from_string(address.c_str());
  GSocketAddress* sa = g_inet_socket_address_new(ia, static_cast<guint16>(port));
  GError* err = nullptr;
  bool okListen = soup_server_listen(server_, sa, static_cast<SoupServerListenOptions>(0), &err);
  g_object_unref(sa);
  g_object_unref(ia);
  if (!okListen) {
    error = err->message;
    g_error_free(err);
    return false;
  }
  // With port 0 the system picks the port, so the real number is read back from the listening
  // address for port_.
  GSList* uris = soup_server_get_uris(server_);
  port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : port;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return true;
}

// Writes one line per finished request to stderr, for every prefix, with the query masked. The
// string from maskQuery is a temporary that lives until the g_printerr call ends, which is why its
// c_str() can be passed directly.
void HttpServer::onFinished(SoupServer*, SoupServerMessage* msg, gpointer) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* q = g_uri_get_query(uri);
  g_printerr("http: %s %s%s%s -> %u\n", soup_server_message_get_method(msg), g_uri_get_path(uri),
             q ? "?" : "", q ? maskQuery(q).c_str() : "", soup_server_message_get_status(msg));
}

// Appends one entry for the control interface to list. `query` arrives already masked, while the
// body is masked here. The new entry is at the back even after the oldest is dropped, and onApi
// relies on that to add the Range header to it.
void HttpServer::record(const std::string& method, const std::string& path, const std::string& query,
                        const Json& body) {
  log_.push_back({{"seq", ++logSeq_},
                  {"time", dateTimeText(nowSec())},
                  {"method", method},
                  {"path", path},
                  {"query", query},
                  {"body", maskBody(body)}});
  if (log_.size() > kLogLimit) log_.pop_front();
}

// Fills `r` from the message and returns false only when the query string cannot be parsed. A bad
// body is flagged in badBody instead, so handleApi can check the key before complaining about it.
bool HttpServer::parse(SoupServerMessage* msg, const char* prefix, Request& r) {
  GUri* uri = soup_server_message_get_uri(msg);
  r.method = soup_server_message_get_method(msg);
  r.rawPath = g_uri_get_path(uri);
  r.rawQuery = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
  // The prefix is cut by length, bounded by the path's own size. "/quolt-api/campaigns/7/contacts"
  // leaves the segments campaigns, 7 and contacts; empty segments are skipped, so doubled or
  // trailing slashes make no difference.
  std::string rest = r.rawPath.substr(std::min(r.rawPath.size(), std::string(prefix).size()));
  bool good = true;
  size_t start = 0;
  while (start < rest.size()) {
    size_t slash = rest.find('/', start);
    std::string seg = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // libsoup hands the path over already decoded.
    if (!seg.empty()) r.segments.push_back(seg);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!r.rawQuery.empty()) {
    GError* err = nullptr;
    // Percent escapes are decoded here and a broken one makes the call fail. Without the form flag
    // a "+" stays a plus sign. A repeated name keeps one value, as the result is a hash table.
    GHashTable* params = g_uri_parse_params(r.rawQuery.c_str(), -1, "&", G_URI_PARAMS_NONE, &err);
    if (params) {
      GHashTableIter it;
      gpointer k, v;
      g_hash_table_iter_init(&it, params);
      while (g_hash_table_iter_next(&it, &k, &v)) r.query[static_cast<char*>(k)] = static_cast<char*>(v);
      g_hash_table_unref(params);
    } else {
      g_error_free(err);
      good = false;
    }
  }
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  if (body && body->length > 0) {
    // Parsing with exceptions off gives a discarded value on bad JSON, which is not an object
    // either, so one test catches broken text, arrays and bare values. The body is then reset to
    // null, so the field readers see it as having no fields. An empty body stays null and is not
    // bad.
    r.body = Json::parse(body->data, body->data + body->length, nullptr, false);
    if (!r.body.is_object()) {
      r.badBody = true;
      r.body = Json();
    }
  }
  return good;
}

// A wrong header does not end the check: where allowQueryKey is set, the apikey parameter can
// still pass. handleApi sets it for recordings alone.
bool HttpServer::keyOk(SoupServerMessage* msg, const Request& r, bool allowQueryKey) const {
  const char* header =
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "X-API-Key");
  if (header && sameSecret(header, apiKey_)) return true;
  return allowQueryKey && r.query.count("apikey") && sameSecret(r.query.at("apikey"), apiKey_);
}

// The first fault that matches and is not used up wins, in the order they were registered; one
// with times at 0 is passed over, which lets a later fault for the same path take its turn. The
// pointer goes into faults_, so it holds only until that list changes.
HttpFault* HttpServer::matchFault(const Request& r) {
  for (auto& f : faults_) {
    if (!f.method.empty() && f.method != r.method) continue;
    bool prefix = !f.path.empty() && f.path.back() == '*';
    bool hit = prefix ? r.rawPath.rfind(f.path.substr(0, f.path.size() - 1), 0) == 0 : r.rawPath == f.path;
    if (hit && f.times != 0) return &f;
  }
  return nullptr;
}

// A client that closed its connection while its request was held: a paused
// message reads nothing, so the close shows only on the socket itself.
static bool clientLeft(SoupServerMessage* msg) {
  GSocket* sock = soup_server_message_get_socket(msg);
  if (!sock) return true;
  // g_socket_condition_check does not wait. Readable input alone proves nothing, as a closed peer
  // and further bytes both show as G_IO_IN.
  auto cond = g_socket_condition_check(sock, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  if (cond & (G_IO_HUP | G_IO_ERR)) return true;
  if (!(cond & G_IO_IN)) return false;
  char b;
  // Peeking leaves any bytes in place for libsoup. A result of 0 means the peer ended its stream;
  // -1 or a positive count means it is still there.
  return recv(g_socket_get_fd(sock), &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Pauses the message and returns a closure that, on its first call, runs `fn` and sends the
// answer. The closure owns a reference to the message until then, so the message outlives a client
// that disconnects; in that case `fn` is not run.
std::function<void()> HttpServer::holdBack(SoupServerMessage* msg,
                                           std::function<void(SoupServerMessage*)> fn) {
  struct Held {
    SoupServerMessage* msg;
    bool gone = false;
    bool released = false;
    gulong handler = 0;
  };
  auto held = std::make_shared<Held>();
  held->msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
  held->handler = g_signal_connect(
      msg, "disconnected",
      G_CALLBACK(+[](SoupServerMessage*, gpointer h) { static_cast<Held*>(h)->gone = true; }), held.get());
  soup_server_message_pause(msg);
  // Tells a closure already running further up the stack that the message has been paused again.
  deferred_ = true;
  return [this, held, fn] {
    // A second call does nothing; otherwise the handler would be disconnected and the reference
    // dropped twice.
    if (std::exchange(held->released, true)) return;
    // The signal handler holds a raw pointer to Held, which dies with the last copy of this
    // closure, so it is removed first.
    g_signal_handler_disconnect(held->msg, held->handler);
    if (!held->gone && !clientLeft(held->msg)) {
      // The answer may itself be held back again (a delayed transcription).
      deferred_ = false;
      fn(held->msg);
      // If `fn` called holdBack again, deferred_ is true and the message must stay paused. A held
      // POST to transcribe works this way: its release starts the transcription delay, and the
      // second closure unpauses when that ends.
      if (!deferred_) soup_server_message_unpause(held->msg);
    }
    // Gives back only this closure's reference; a nested holdBack has taken its own.
    g_object_unref(held->msg);
  };
}

// Holds the answer back for `ms`; a client that leaves meanwhile is not answered.
void HttpServer::later(SoupServerMessage* msg, int ms, std::function<void(SoupServerMessage*)> fn) {
  after(ms, holdBack(msg, std::move(fn)));
}

// Logs before anything can refuse the request, so malformed, unauthorised and faulted requests are
// in the log too. Faults come before the key check, which means a fault with a status answers even
// a caller with a wrong key.
void HttpServer::onApi(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
  auto* s = static_cast<HttpServer*>(self);
  Request r;
  bool good = s->parse(msg, "/quolt-api", r);
  s->record(r.method, r.rawPath, maskQuery(r.rawQuery), r.body);
  // A player's seek shows as the byte range it asked for.
  if (const char* range = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range"))
    s->log_.back()["range"] = range;
  if (!good) {
    reply(msg, 400, {{"ok", false}, {"error", "Requisicao mal formada."}});
    return;
  }
  HttpFault* f = s->matchFault(r);
  if (!f) {
    s->handleApi(msg, r);
    return;
  }
  // Copied because the answer may run much later, when faults_ may have been cleared or extended.
  HttpFault fault = *f;
  // A use is counted when the request arrives, not when it is answered. Negative times are left
  // alone and so never run out.
  if (f->times > 0) --f->times;
  auto answer = [s, r, fault](SoupServerMessage* m) {
    // Status 0 means the fault only delays or holds. The real answer is worked out now, so it
    // shows the World as it is at release, not at arrival.
    if (fault.status == 0) {
      s->handleApi(m, r);
    } else if (!fault.bodyText.empty()) {
      soup_server_message_set_status(m, static_cast<guint>(fault.status), nullptr);
      soup_server_message_set_response(m, "text/html; charset=utf-8", SOUP_MEMORY_COPY, fault.bodyText.data(),
                                       fault.bodyText.size());
    } else {
      reply(
          m, fault.status,
          fault.body.is_null()
              ? Json{{"ok", false}, {"error", "Falha simulada (HTTP " + std::to_string(fault.status) + ")."}}
              : fault.body);
    }
  };
  // Holding takes precedence over a delay. A held request waits until POST /sim/release, which
  // finds it by the raw path stored here.
  if (fault.hold)
    s->held_.emplace_back(r.rawPath, s->holdBack(msg, answer));
  else if (fault.delayMs > 0)
    s->later(msg, fault.delayMs, answer);
  else
    answer(msg);
}

// The order of the checks decides which error a caller sees: health needs no key, a wrong key
// gives 401 even with a bad body, and only then is the body judged. Exceptions from the routes are
// turned into replies here.
void HttpServer::handleApi(SoupServerMessage* msg, const Request& r) {
  if (r.segments.size() == 1 && r.segments[0] == "health" && (r.method == "GET" || r.method == "HEAD")) {
    reply(msg, 200, {{"ok", true}, {"status", "ok"}, {"service", "quolt-pabx-sim"}});
    return;
  }
  bool isRecording = r.segments.size() == 2 && r.segments[0] == "cchistory" && r.segments[1] == "recording";
  if (!keyOk(msg, r, isRecording)) {
    reply(msg, 401, {{"ok", false}, {"error", "API key invalida."}});
    return;
  }
  if (r.badBody) {
    reply(msg, 400, {{"ok", false}, {"error", "Corpo JSON invalido: esperado um objeto."}});
    return;
  }
  try {
    // Recordings skip route because they write audio and headers to the message themselves.
    if (isRecording) {
      recording(msg, r);
      return;
    }
    // Set by a route that has arranged its own reply; the returned JSON is then ignored.
    bool handled = false;
    Json out = route(msg, r, handled);
    if (!handled) reply(msg, 200, out);
  } catch (const SimError& e) {
    reply(msg, e.status, errorBody(e));
  } catch (const std::exception& e) {
    reply(msg, 500, {{"ok", false}, {"error", std::string("Erro interno do simulador: ") + e.what()}});
  }
}

// Tries the routes in turn and returns the JSON for a 200 reply, or throws SimError. Each matching
// block returns or throws, so the end is reached only when nothing matched.
Json HttpServer::route(SoupServerMessage* msg, const Request& r, bool& handled) {
  const auto& s = r.segments;
  const std::string& m = r.method;
  bool pathKnown = false;
  // Compares segment by segment, with "*" standing for any one segment. pathKnown is set before
  // the method is compared, so it records that the path exists even if this method does not fit.
  // HEAD is accepted wherever GET is.
  auto at = [&](const char* method, std::initializer_list<const char*> pattern) {
    if (pattern.size() != s.size()) return false;
    size_t i = 0;
    for (const char* p : pattern) {
      if (std::string(p) != "*" && s[i] != p) return false;
      ++i;
    }
    pathKnown = true;
    return m == method || (m == "HEAD" && std::string(method) == "GET");
  };
  auto agentQuery = [&]() -> Agent& {
    std::string a = r.query1("agent");
    if (a.empty()) throw SimError(400, "Informe o agente (agent).");
    return world_.agent(a);
  };

  if (at("GET", {"extensions"})) return ok(world_.extensions());
  // Missing fields go on as empty strings, leaving the verdict to authLogin.
  if (at("POST", {"auth", "login"}))
    return ok(world_.authLogin(str(r, "username", false), str(r, "password", false)));

  // Agent login on the extension or an external number.
  if (at("POST", {"agentlogin"})) {
    // Errors raised here carry their failure under "result"; the cclive actions below use
    // "response". The shape is passed to each reader so that field errors match too.
    const auto shape = ErrorShape::Result;
    std::string ramal = str(r, "ramal", false, shape);
    // An extension decides the login alone: agent and external are not even read when ramal is
    // given. The empty second argument of startLogin stands for the extension, a number for an
    // external call.
    if (!ramal.empty()) {
      Agent* a = world_.agentForExtension(ramal);
      if (!a) throw SimError(404, "Nenhum agente para o ramal " + ramal + ".", shape);
      world_.startLogin(*a, "");
      return {{"ok", true},
              {"message", "Chamando o ramal " + ramal + ": atenda e digite a senha (PIN)."},
              {"data", {{"agent", a->number}, {"status", "ringing"}}}};
    }
    std::string agentNo = str(r, "agent", false, shape), external = str(r, "external", false, shape);
    if (agentNo.empty() || external.empty())
      throw SimError(400, "Informe o ramal, ou o agente e o numero externo.", shape);
    Agent& a = world_.agent(agentNo, shape);
    // Count and characters are tested separately. A letter in the raw text is refused even when 8
    // to 13 digits are found, and only the digits are dialled.
    std::string digits = digitsOf(external);
    if (digits.size() < 8 || digits.size() > 13 ||
        external.find_first_not_of("0123456789 +-()") != std::string::npos)
      throw SimError(400, "Numero externo invalido: " + external, shape);
    world_.startLogin(a, digits);
    return {{"ok", true},
            {"message", "Ligando para " + digits + ": atenda e digite a senha (PIN)."},
            {"data", {{"agent", a.number}, {"status", "ringing"}, {"external", digits}}}};
  }
  if (at("DELETE", {"agentlogin", "*"})) {
    world_.logoutExtension(s[1]);
    return done("Login do ramal " + s[1] + " removido.");
  }

  if (at("GET", {"cclive", "*"})) return ok(world_.liveStatusJson(world_.agent(s[1])));
  if (at("POST", {"cclive", "*"})) {
    const auto shape = ErrorShape::Response;
    // The agent is looked up before the action is read, so a problem with the agent is reported
    // ahead of a missing action.
    Agent& a = world_.agent(s[1], shape);
    std::string action = str(r, "action", true, shape);
    if (action == "logout") {
      world_.logoutAgent(a, "api");
      return done("Agente " + a.number + " deslogado.");
    }
    if (action == "pause") {
      // `*` needs no test, since a required integer throws when it is absent.
      world_.pause(a, static_cast<int>(*integer(r, "pause_type", true, shape)));
      return done("Agente em pausa.");
    }
    if (action == "unpause") {
      world_.unpause(a);
      return done("Pausa encerrada.");
    }
    if (action == "transfer" || action == "atxfer") {
      // Both actions share this call and the last argument tells them apart: true for atxfer.
      world_.transfer(a, str(r, "extension", true, shape), action == "atxfer");
      return done("Chamada transferida.");
    }
    if (action == "schedule") return ok(world_.schedule(a, r.body));
    throw SimError(400, "Acao invalida: " + action, shape);
  }
  if (at("GET", {"cclive", "*", "currentcall"})) return ok(world_.currentCall(world_.agent(s[1])));
  if (at("GET", {"cclive", "*", "pendingtab"})) return ok(world_.pendingTab(world_.agent(s[1])));

  if (at("GET", {"channels"})) return ok(world_.channels());
  // A channel name holds "/" (SIP/1001-0000002a); the decoded path splits it.
  if (m == "DELETE" && s.size() >= 2 && s[0] == "channels") {
    // Joins the segments after the first again: channels, SIP, 1001-0000002a gives
    // SIP/1001-0000002a. This route does not set pathKnown.
    std::string id = s[1];
    for (size_t i = 2; i < s.size(); ++i) id += "/" + s[i];
    world_.hangupChannel(id);
    return done("Canal desligado.");
  }

  if (at("GET", {"ccforms", "*"})) {
    const Json* f = world_.form(static_cast<int>(idOf(s[1])));
    if (!f) throw SimError(404, "Formulario " + s[1] + " nao encontrado.");
    return ok(*f);
  }
  if (at("POST", {"campaigns", "*", "contacts", "*", "disposition"})) {
    // An absent body is null at this point, so an empty object is passed in its place.
    world_.saveDisposition(static_cast<int>(idOf(s[1])), idOf(s[3]),
                           r.body.is_object() ? r.body : Json::object());
    return done("Tabulacao salva.");
  }
  if (at("GET", {"ccbreaks"})) return ok(world_.breaks());
  if (at("GET", {"campaigns", "*"}))
    return ok(world_.campaignJson(world_.campaign(static_cast<int>(idOf(s[1])))));
  if (at("PUT", {"campaigns", "*"})) {
    Campaign& c = world_.campaign(static_cast<int>(idOf(s[1])));
    world_.updateCampaign(c, r.body.is_object() ? r.body : Json::object());
    return ok(world_.campaignJson(c));
  }
  if (at("POST", {"campaigns", "*", "contacts"}))
    return ok(world_.addContacts(world_.campaign(static_cast<int>(idOf(s[1]))), r.body));
  if (at("GET", {"mycampaigns"})) return ok({{"campaigns", world_.myCampaigns(agentQuery().number)}});

  if (at("GET", {"cchistory"})) {
    Agent& a = agentQuery();
    std::string limitText = r.query1("limit");
    // Without a limit 100 is used. Values outside 1 to 100 are refused, not clamped, so 0 and 101
    // both give 400. The total in the reply counts the calls returned, not all that exist.
    long limit = limitText.empty() ? 100 : idOf(limitText, "limit");
    if (limit < 1 || limit > 100) throw SimError(400, "limit deve estar entre 1 e 100.");
    Json calls = world_.history(a.number, r.query1("phone"), static_cast<int>(limit));
    return ok({{"calls", calls}, {"total", calls.size()}});
  }
  if (at("POST", {"cchistory", "requeue"})) {
    long callId = *integer(r, "call_id");
    std::string agentNo = str(r, "agent");
    // Called for its checks alone: a missing or non-integer sameagent is refused, and the value is
    // not used.
    integer(r, "sameagent");
    return ok(world_.requeue(callId, agentNo));
  }
  if (at("POST", {"transcribe"})) {
    Call& c = world_.recordingCall(*integer(r, "call_id"), str(r, "agent", false));
    // The text is fetched at once, so an error is reported without the delay; only the reply
    // waits.
    Json text = world_.transcript(c);
    // Must be set, or handleApi would put its own 200 on the message that later has just paused.
    handled = true;
    later(msg, world_.timing.scaled(world_.timing.transcribeDelayMs),
          [text](SoupServerMessage* m) { reply(m, 200, ok(text)); });
    return Json();
  }
  if (at("GET", {"ccinfo"})) {
    std::string id = r.query1("call_id");
    if (id.empty()) throw SimError(400, "Informe call_id.");
    return ok(world_.notes(idOf(id, "call_id")));
  }
  if (at("POST", {"ccinfo"})) {
    long id = world_.addNote(*integer(r, "call_id"), str(r, "campo"), str(r, "valor"));
    return ok({{"id", id}});
  }
  if (at("DELETE", {"ccinfo", "*"})) {
    world_.removeNote(idOf(s[1]));
    return done("Informacao removida.");
  }
  if (at("GET", {"agentreport"})) {
    Agent& a = agentQuery();
    // Both ends start as today. With only `from` given, `to` becomes today, or `from` itself if
    // that lies in the future. With only `to` given, a past date is refused, because `from` is
    // still today.
    int64_t today = dayStart(nowSec()), from = today, to = today;
    if (!r.query1("from").empty() && !parseDate(r.query1("from"), from))
      throw SimError(400, "Data invalida: " + r.query1("from"));
    if (!r.query1("to").empty() && !parseDate(r.query1("to"), to))
      throw SimError(400, "Data invalida: " + r.query1("to"));
    if (r.query1("to").empty()) to = std::max(from, today);
    if (to < from) throw SimError(400, "Periodo invalido: a data final vem antes da inicial.");
    return ok(world_.report(a.number, from, dayStart(to, 1)));
  }

  if (at("GET", {"crm"})) {
    // A GET passes its whole query on, each value as a string, while the POST below passes the
    // body with its JSON types.
    Json params = Json::object();
    for (const auto& [k, v] : r.query) params[k] = v;
    std::string action = r.query1("action");
    if (action.empty()) throw SimError(400, "Informe a acao (action).");
    return ok(world_.crm(action, params));
  }
  if (at("POST", {"crm"})) return ok(world_.crm(str(r, "action"), r.body));

  if (at("GET", {"whatsapp", "inboxes"}) || at("GET", {"whatsapp", "canned"}) ||
      at("GET", {"whatsapp", "macros"})) {
    // Tested by presence, so an empty campaign_id is checked as well.
    if (r.query.count("campaign_id")) world_.checkWaCampaign(r.query1("campaign_id"));
    // The condition above admits only three names, so whatever is left here is macros.
    return ok(s[1] == "inboxes"  ? world_.waInboxes()
              : s[1] == "canned" ? world_.waCanned()
                                 : world_.waMacros());
  }
  if (at("POST", {"whatsapp", "send"}))
    return ok(world_.waSend(r.body.is_object() ? r.body : Json::object()));

  if (at("GET", {"dnc"})) return ok(world_.dnc());
  if (at("POST", {"dnc"})) {
    std::string number = str(r, "number");
    // call_id is optional and only has to name an existing call; the number is blocked the same
    // way with or without it.
    if (auto callId = integer(r, "call_id", false); callId && !world_.findCall(*callId))
      throw SimError(404, "Chamada " + std::to_string(*callId) + " nao encontrada.");
    return ok({{"id", world_.blockDnc(number)}});
  }
  if (at("DELETE", {"dnc", "*"})) {
    world_.removeDnc(idOf(s[1]));
    return done("Numero removido da lista.");
  }

  if (at("GET", {"ramaldid"})) {
    std::string ext = r.query1("ext");
    if (ext.empty()) throw SimError(400, "Informe o ramal (ext).");
    return ok(world_.ramalDid(ext));
  }
  if (at("POST", {"ramaldid"})) {
    std::string ext = str(r, "ext");
    world_.setRamalDid(ext, str(r, "did"));
    integer(r, "apply", false);
    // Read back from the World, so the reply shows what is now stored.
    return ok(world_.ramalDid(ext));
  }
  if (at("DELETE", {"ramaldid"})) {
    std::string ext = r.query1("ext");
    if (ext.empty()) throw SimError(400, "Informe o ramal (ext).");
    world_.clearRamalDid(ext);
    return done("DID removido do ramal " + ext + ".");
  }

  // A known path with the wrong method gives 405, an unknown one 404: PUT on ccbreaks matched the
  // GET pattern's path, so it ends here.
  if (pathKnown) throw SimError(405, "Metodo " + m + " nao permitido em " + r.rawPath + ".");
  throw SimError(404, "Rota nao encontrada: " + m + " " + r.rawPath);
}

// Audio with its exact length and byte ranges, so a player can seek.
void HttpServer::recording(SoupServerMessage* msg, const Request& r) {
  if (r.method != "GET" && r.method != "HEAD") throw SimError(405, "Metodo " + r.method + " nao permitido.");
  std::string id = r.query1("call_id");
  if (id.empty()) throw SimError(400, "Informe call_id.");
  Call& c = world_.recordingCall(idOf(id, "call_id"), r.query1("agent"));
  // Audio is kept per call id, so the repeated range requests of a seeking player do not build it
  // again.
  auto it = wavCache_.find(c.id);
  if (it == wavCache_.end()) {
    // At eight entries the first in the container's order makes room, whatever its age. The
    // recording itself is cut at 600 seconds.
    if (wavCache_.size() >= 8) wavCache_.erase(wavCache_.begin());
    it = wavCache_.emplace(c.id, makeRecordingWav(c.id, std::min(c.seconds(), 600L))).first;
  }
  const std::string& wav = it->second;
  const long total = static_cast<long>(wav.size());
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  // Set before the range is examined, so the 416 reply carries these headers too.
  soup_message_headers_replace(out, "Accept-Ranges", "bytes");
  std::string disposition = "inline; filename=\"gravacao-" + std::to_string(c.id) + ".wav\"";
  soup_message_headers_replace(out, "Content-Disposition", disposition.c_str());
  long from = 0, to = total - 1;
  bool unsatisfiable = false;
  const char* range = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range");
  bool partial = parseRange(range, total, from, to, unsatisfiable);
  if (partial && unsatisfiable) {
    soup_message_headers_replace(out, "Content-Range", ("bytes */" + std::to_string(total)).c_str());
    reply(msg, 416, {{"ok", false}, {"error", "Intervalo fora da gravacao."}});
    return;
  }
  if (partial) {
    // Content-Range uses inclusive ends: "bytes=0-99" of 2000 bytes is sent as 0-99/2000, which is
    // 100 bytes.
    soup_message_headers_set_content_range(out, from, to, total);
    soup_server_message_set_status(msg, 206, nullptr);
  } else {
    // A range we do not honour (several, malformed) gets the whole file.
    soup_message_headers_remove(soup_server_message_get_request_headers(msg), "Range");
    soup_server_message_set_status(msg, 200, nullptr);
  }
  soup_server_message_set_response(msg, "audio/wav", SOUP_MEMORY_COPY, wav.data() + from,
                                   static_cast<gsize>(to - from + 1));
}

// Needs no key and is not entered in log_.
void HttpServer::onWhmcs(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  // The billing system's client page, opened in a browser; it shows no client data.
  const char* page =
      "<!doctype html><html lang=\"pt-BR\"><meta charset=\"utf-8\"><title>WHMCS (simulado)</title>"
      "<body><h1>WHMCS simulado</h1><p>Esta pagina representa o cadastro do cliente no sistema de "
      "faturamento.</p></body></html>";
  soup_server_message_set_status(msg, 200, nullptr);
  // The page is a string literal that lives as long as the program, so libsoup may use it without
  // a copy.
  soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_STATIC, page, strlen(page));
}

// Control requests bypass both the request log and the faults, so a fault cannot lock out the call
// that removes it. A malformed request is refused before the key is looked at, and the key is
// taken from the header alone.
void HttpServer::onControl(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
  auto* s = static_cast<HttpServer*>(self);
  Request r;
  if (!s->parse(msg, "/sim", r) || r.badBody) {
    reply(msg, 400, {{"ok", false}, {"error", "Requisicao mal formada."}});
    return;
  }
  if (!s->keyOk(msg, r, false)) {
    reply(msg, 401, {{"ok", false}, {"error", "API key invalida."}});
    return;
  }
  try {
    reply(msg, 200, s->control(r));
  } catch (const SimError& e) {
    reply(msg, e.status, errorBody(e));
  } catch (const std::exception& e) {
    reply(msg, 500, {{"ok", false}, {"error", e.what()}});
  }
}

// Carries out one control command and returns its reply, throwing SimError on failure.
Json HttpServer::control(const Request& r) {
  const auto& s = r.segments;
  const std::string& m = r.method;
  // Stricter than the matcher in route: HEAD does not stand in for GET, and a wrong method is not
  // remembered, so it ends as 404.
  auto is = [&](const char* method, std::initializer_list<const char*> pattern) {
    if (m != method || pattern.size() != s.size()) return false;
    size_t i = 0;
    for (const char* p : pattern) {
      if (std::string(p) != "*" && s[i] != p) return false;
      ++i;
    }
    return true;
  };
  if (is("GET", {"state"})) {
    Json st = world_.snapshot();
    st["eccp"] = {{"down", eccp_.down()},
                  {"port", eccp_.port()},
                  {"slow_ms", eccp_.slowMs},
                  {"status_errors", eccp_.statusErrors},
                  {"events", !eccp_.eventsOff}};
    st["http_faults"] = faults_.size();
    st["held_requests"] = held_.size();
    return ok(st);
  }
  if (is("GET", {"log"})) {
    // Entries numbered above `since` are returned, so a caller passes the `last` of its previous
    // reply: with since=40 and last=43 it gets 41, 42 and 43.
    long since = r.query1("since").empty() ? 0 : idOf(r.query1("since"), "since");
    Json list = Json::array();
    for (const auto& e : log_)
      if (e["seq"].get<long>() > since) list.push_back(e);
    return ok({{"requests", list}, {"last", logSeq_}});
  }
  if (is("DELETE", {"log"})) {
    // logSeq_ is kept, so numbers go on rising and a `since` taken earlier stays valid.
    log_.clear();
    return done("Registro limpo.");
  }
  if (is("POST", {"call"})) {
    // Reading the required agent first also proves that the body is an object, which the value()
    // calls below need, as they throw on null.
    Agent& a = world_.agent(str(r, "agent"));
    CallSpec spec;
    spec.type = r.body.value("type", "incoming");
    if (auto cid = integer(r, "campaign_id", false)) spec.campaignId = static_cast<int>(*cid);
    spec.noCampaign = r.body.value("no_campaign", false);
    spec.phone = str(r, "phone", false);
    spec.name = str(r, "name", false);
    if (auto d = integer(r, "duration_ms", false)) spec.durationMs = static_cast<int>(*d);
    if (r.body.contains("fields")) {
      if (!r.body["fields"].is_object()) throw SimError(400, "fields deve ser um objeto.");
      spec.fields = r.body["fields"];
    }
    return ok(world_.callJson(world_.startCall(a, spec)));
  }
  if (is("POST", {"call", "end"})) {
    Call* c = nullptr;
    // A given call_id decides alone; if it is unknown, the agent's current call is not tried
    // instead.
    if (auto id = integer(r, "call_id", false)) {
      c = world_.findCall(*id);
    } else {
      Agent& a = world_.agent(str(r, "agent"));
      if (a.callId) c = world_.findCall(*a.callId);
    }
    // A call that has already ended counts as not found, so it cannot be ended twice from here.
    if (!c || !c->live) throw SimError(404, "Nenhuma chamada ativa encontrada.");
    std::string status = str(r, "status", false);
    // Without a status, an incoming call ends as Answered and any other type as Success.
    world_.endCall(*c, status.empty() ? (c->type == "incoming" ? "Answered" : "Success") : status);
    return ok(world_.callJson(*c));
  }
  if (s.size() == 3 && s[0] == "agent" && m == "POST") {
    Agent& a = world_.agent(s[1]);
    if (s[2] == "login") {
      // Starts and completes the login in one step, without waiting for a PIN.
      world_.startLogin(a, digitsOf(str(r, "external", false)));
      world_.completeLogin(a);
    } else if (s[2] == "pin") {
      // Completes a login begun earlier by startLogin; in any other state there is nothing to
      // complete, hence 409.
      if (a.login != LoginState::Ringing) throw SimError(409, "Nenhum login aguardando o PIN.");
      world_.completeLogin(a);
    } else if (s[2] == "logout") {
      world_.logoutAgent(a, "queue");
    } else if (s[2] == "status") {
      std::string st = str(r, "status");
      if (st == "online") {
        // An agent already logged in keeps that login and is only taken out of pause.
        if (a.login != LoginState::On) {
          world_.startLogin(a, "");
          world_.completeLogin(a);
        }
        a.pending.clear();
        world_.unpause(a);
      } else if (st == "paused") {
        if (a.login != LoginState::On) throw SimError(409, "Agente " + a.number + " nao esta logado.");
        world_.pause(a, static_cast<int>(integer(r, "break_id", false).value_or(1)));
      } else if (st == "offline") {
        world_.logoutAgent(a, "queue");
      } else {
        throw SimError(400, "Status desconhecido: " + st);
      }
    } else {
      throw SimError(404, "Rota nao encontrada.");
    }
    return ok(world_.liveStatusJson(a));
  }
  if (is("POST", {"crm"})) return ok(world_.configureCrm(r.body.is_object() ? r.body : Json::object()));
  if (is("POST", {"fault"})) {
    // The presence of "eccp" chooses the branch; everything without it is registered as an HTTP
    // fault.
    if (r.body.contains("eccp")) {
      std::string what = str(r, "eccp"), error;
      if (what == "down" || what == "up") {
        if (!eccp_.setDown(what == "down", error)) throw SimError(500, "ECCP nao voltou: " + error);
      } else if (what == "drop") {
        eccp_.dropAll();
      } else if (what == "garbage") {
        std::string bytes = str(r, "bytes", false);
        eccp_.sendGarbage(bytes.empty() ? std::string("\x01\xff garbage <<>> &&\n") : bytes);
      } else if (what == "slow") {
        // Leaving out delay_ms sets 0 and so ends the slowness.
        eccp_.slowMs = static_cast<int>(integer(r, "delay_ms", false).value_or(0));
      } else if (what == "error") {
        eccp_.statusErrors = static_cast<int>(integer(r, "times", false).value_or(-1));
      } else if (what == "events") {
        // Inverted: {"on": false} silences the events, while true or no value at all lets them
        // flow.
        eccp_.eventsOff = r.body.value("on", true) != true;
      } else {
        throw SimError(400, "Falha ECCP desconhecida: " + what);
      }
      return done("ECCP: " + what);
    }
    // Defaults: no status keeps the real answer, and no times means no limit. For example,
    // {"path":"/quolt-api/dnc","status":503,"times":2} fails two requests and then no longer
    // applies, while a delay_ms of 500 alone gives the real answer half a second late.
    HttpFault f;
    f.path = str(r, "path");
    f.method = str(r, "method", false);
    f.status = static_cast<int>(integer(r, "status", false).value_or(0));
    f.delayMs = static_cast<int>(integer(r, "delay_ms", false).value_or(0));
    f.hold = r.body.value("hold", false) == true;
    f.times = static_cast<int>(integer(r, "times", false).value_or(-1));
    if (r.body.contains("body")) f.body = r.body["body"];
    f.bodyText = str(r, "body_text", false);
    if (f.status != 0 && (f.status < 100 || f.status > 599)) throw SimError(400, "Status HTTP invalido.");
    // A fault with no status, delay or hold would change nothing, so it is refused.
    if (f.status == 0 && f.delayMs <= 0 && !f.hold) throw SimError(400, "Informe status, delay_ms ou hold.");
    faults_.push_back(f);
    return done("Falha registrada.");
  }
  if (is("POST", {"release"})) {
    // Answers the held requests (of one path, when given), oldest first.
    std::string path = str(r, "path", false);
    // The closures are moved out first and run afterwards, so held_ is not being walked while
    // answers are produced.
    std::vector<std::function<void()>> go;
    std::erase_if(held_, [&](auto& h) {
      if (!path.empty() && h.first != path) return false;
      go.push_back(std::move(h.second));
      return true;
    });
    for (auto& release : go) release();
    // Counts the closures run, including those whose client had already left and got no answer.
    return ok(Json{{"released", go.size()}});
  }
  if (is("DELETE", {"fault"})) {
    // Held requests are not touched: they stay paused until POST /sim/release.
    faults_.clear();
    std::string error;
    eccp_.slowMs = 0;
    eccp_.statusErrors = 0;
    eccp_.eventsOff = false;
    eccp_.setDown(false, error);
    return done("Falhas removidas.");
  }
  throw SimError(404, "Rota de controle nao encontrada: " + m + " " + r.rawPath);
}

}  // namespace quolt::sim
