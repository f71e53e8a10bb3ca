/*
 * Serves XML requests over TCP from the state in World and pushes events to clients that have
 * logged in. Bytes read gather in a connection's input buffer, cutDocuments() takes out the
 * complete requests, answer() turns each into a response, and send() queues it for flush(). A
 * connection is listed in conns_ from its acceptance until close(), though pending reads and
 * writes keep the object alive longer. setDown() closes the listener with all its connections, and
 * can later reopen it at the same address and port.
 */
#include "eccp_server.h"

#include <algorithm>
#include <cstdio>
#include <pugixml.hpp>
#include <random>

namespace quolt::sim {

// `in` holds received text not yet cut into documents, `out` what waits to be sent, and `writing`
// what the current write is sending. GIO works directly on `buf` and `writing` during an
// operation, so the object must outlive it, and `writing` must not change until the write ends.
struct EccpServer::Conn {
  GSocketConnection* conn = nullptr;
  GCancellable* cancel = nullptr;
  std::string peer;
  std::string in, out, writing;
  bool loggedIn = false, closed = false, flushQueued = false;
  char buf[4096];
  ~Conn() {
    if (cancel) g_object_unref(cancel);
    if (conn) g_object_unref(conn);
  }
};

namespace {

// Async callbacks carry their own reference to the connection.
using ConnRef = std::shared_ptr<EccpServer::Conn>;
// Made for one read or write and freed by its callback. `server` is a plain pointer: callbacks
// check `closed` before using it, because the server's destructor closes every connection and a
// cancelled operation can still report afterwards.
struct Op {
  EccpServer* server;
  ConnRef conn;
};

bool isWs(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Real servers send non-ASCII characters as hexadecimal character references.
std::string asciiOnly(const std::string& utf8) {
  // ASCII bytes pass through unchanged; "é", the bytes C3 A9, becomes "&#xE9;".
  std::string out;
  const char* p = utf8.c_str();
  const char* end = p + utf8.size();
  while (p < end) {
    auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
      out += *p++;
      continue;
    }
    gunichar ch = g_utf8_get_char_validated(p, end - p);
    // An invalid sequence and one cut short at the end are treated alike: one replacement
    // character for one byte, then decoding resumes at the next byte.
    if (ch == static_cast<gunichar>(-1) || ch == static_cast<gunichar>(-2)) {
      out += "&#xFFFD;";
      ++p;
      continue;
    }
    // The longest reference, "&#x10FFFF;", takes 11 bytes with its terminator.
    char ref[16];
    std::snprintf(ref, sizeof ref, "&#x%X;", ch);
    out += ref;
    p = g_utf8_next_char(p);
  }
  return out;
}

std::string serialize(const pugi::xml_node& root) {
  struct Writer : pugi::xml_writer {
    std::string s;
    void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
  } w;
  root.print(w, "", pugi::format_raw, pugi::encoding_utf8);
  // pugixml writes "<a />"; servers write "<a/>". Text never holds " />"
  // because ">" in text is escaped.
  std::string out;
  for (size_t i = 0; i < w.s.size(); ++i) {
    if (w.s.compare(i, 3, " />") == 0) {
      out += "/>";
      i += 2;
    } else {
      out += w.s[i];
    }
  }
  // References are put in after printing; set as node text, their "&" would itself be escaped.
  return asciiOnly(out);
}

void addText(pugi::xml_node parent, const char* name, const std::string& value) {
  parent.append_child(name).text().set(value.c_str());
}

void addFailure(pugi::xml_node parent, int code, const std::string& message) {
  auto f = parent.append_child("failure");
  addText(f, "code", std::to_string(code));
  addText(f, "message", message);
}

std::string cookie() {
  // Seeded once per process; two 64-bit draws give 32 hexadecimal digits.
  static std::mt19937_64 rng(std::random_device{}());
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                static_cast<unsigned long long>(rng()));
  return buf;
}

// Cuts whole top-level documents off the head of `buf`; text that cannot
// start a document is dropped up to the next "<".
std::vector<std::string> cutDocuments(std::string& buf) {
  // Given `<request id="1"><logout/></request><requ`, the first pass returns the whole request and
  // the second leaves "<requ" in the buffer, to be completed by the next read.
  std::vector<std::string> docs;
  for (;;) {
    size_t i = 0;
    while (i < buf.size() && isWs(buf[i])) ++i;
    // An XML declaration is discarded once its end has arrived; until then it waits.
    if (buf.compare(i, 2, "<?") == 0) {
      size_t e = buf.find("?>", i);
      if (e == std::string::npos) break;
      buf.erase(0, e + 2);
      continue;
    }
    if (i >= buf.size()) {
      buf.clear();
      break;
    }
    size_t n = i + 1;
    while (n < buf.size() &&
           (std::isalnum(static_cast<unsigned char>(buf[n])) || buf[n] == '_' || buf[n] == '-'))
      ++n;
    if (buf[i] != '<' || n == i + 1) {
      size_t next = buf.find('<', i + 1);
      if (next == std::string::npos) {
        buf.clear();
        break;
      }
      buf.erase(0, next);
      continue;
    }
    // The name reaches the end of the buffer, so more of it may still be on its way.
    if (n >= buf.size()) break;
    std::string name = buf.substr(i + 1, n - i - 1);
    size_t gt = buf.find('>', n);
    if (gt == std::string::npos) break;
    size_t endPos;
    if (buf[gt - 1] == '/') {
      endPos = gt + 1;
    } else {
      size_t close = buf.find("</" + name + ">", gt);
      if (close == std::string::npos) break;
      // The 3 covers "</" and ">": for "request" the closing tag is 7 + 3 = 10 characters.
      endPos = close + name.size() + 3;
    }
    docs.push_back(buf.substr(i, endPos - i));
    buf.erase(0, endPos);
  }
  return docs;
}

}  // namespace

EccpServer::EccpServer(World& world, std::string account, std::string password)
    : world_(world), account_(std::move(account)), password_(std::move(password)) {}

EccpServer::~EccpServer() {
  std::string ignored;
  setDown(true, ignored);
}

bool EccpServer::listen(const std::string& address, int port, std::string& error) {
  // Remembered so that setDown(false) can listen again without being told where.
  address_ = address;
  port_ = port;
  auto* service = g_socket_service_new();
  GInetAddress* ia = g_inet_address_new_from_string(address.c_str());
  GSocketAddress* sa = g_inet_socket_address_new(ia, static_cast<guint16>(port));
  GSocketAddress* effective = nullptr;
  GError* err = nullptr;
  bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service), sa, G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &err);
  g_object_unref(sa);
  g_object_unref(ia);
  if (!ok) {
    error = err->message;
    g_error_free(err);
    g_object_unref(service);
    return false;
  }
  // Port 0 lets the system choose; the port actually bound replaces it, so a later reopening
  // returns to the same one.
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
  g_object_unref(effective);
  g_signal_connect(service, "incoming", G_CALLBACK(onIncoming), this);
  g_socket_service_start(service);
  service_ = service;
  return true;
}

bool EccpServer::setDown(bool down, std::string& error) {
  if (down) {
    if (service_) {
      g_socket_service_stop(service_);
      g_socket_listener_close(G_SOCKET_LISTENER(service_));
      g_signal_handlers_disconnect_by_data(service_, this);
      g_object_unref(service_);
      service_ = nullptr;
    }
    // Reached even when the listener is already closed. The listener goes first, so no new client
    // comes in while the others are dropped.
    dropAll();
    return true;
  }
  // Already listening counts as success; otherwise `error` is filled by listen().
  return service_ || listen(address_, port_, error);
}

gboolean EccpServer::onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
  auto* server = static_cast<EccpServer*>(self);
  auto c = std::make_shared<Conn>();
  // The service drops its own reference after this handler, so the connection needs one to live
  // on.
  c->conn = G_SOCKET_CONNECTION(g_object_ref(connection));
  c->cancel = g_cancellable_new();
  if (GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr)) {
    gchar* host = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote)));
    c->peer = std::string(host) + ":" +
              std::to_string(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote)));
    g_free(host);
    g_object_unref(remote);
  }
  g_printerr("eccp: %s connected\n", c->peer.c_str());
  server->conns_.push_back(c);
  server->startRead(c);
  return TRUE;
}

void EccpServer::startRead(const std::shared_ptr<Conn>& c) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(c->conn));
  g_input_stream_read_async(
      in, c->buf, sizeof c->buf, G_PRIORITY_DEFAULT, c->cancel,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Op> op(static_cast<Op*>(data));
        GError* err = nullptr;
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(src), res, &err);
        if (err) g_error_free(err);
        // A closed connection comes back here through its cancelled read; nothing more may be done
        // with it.
        if (op->conn->closed) return;
        // Zero means the client ended its side, a negative count that the read failed.
        if (n <= 0) {
          op->server->close(op->conn);
          return;
        }
        op->conn->in.append(op->conn->buf, static_cast<size_t>(n));
        op->server->handleData(op->conn);
        // The next read starts only once this one's bytes are consumed, so `buf` never serves two
        // reads. Handling the data may have closed the connection.
        if (!op->conn->closed) op->server->startRead(op->conn);
      },
      new Op{this, c});
}

void EccpServer::handleData(const std::shared_ptr<Conn>& c) {
  // Requests are carried out in the order they came, and only the sending is reversed. A login
  // followed by a status request in one packet therefore works, though the status answer leaves
  // first.
  std::vector<std::string> answers;
  for (const auto& doc : cutDocuments(c->in)) answers.push_back(answer(*c, doc));
  // Answers to requests that arrived together go back in the other order,
  // as the real service's workers finish them: clients must match by id.
  std::reverse(answers.begin(), answers.end());
  for (const auto& a : answers) {
    if (slowMs > 0) {
      // A delayed answer does not keep its connection alive; if the client has gone by then, it is
      // dropped.
      std::weak_ptr<Conn> weak = c;
      after(slowMs, [this, weak, a] {
        if (auto conn = weak.lock(); conn && !conn->closed) send(conn, a);
      });
    } else {
      send(c, a);
    }
  }
}

std::string EccpServer::answer(Conn& c, const std::string& text) {
  pugi::xml_document req;
  pugi::xml_document out;
  auto resp = out.append_child("response");
  // Text that does not parse, or has another root, gets a 400 without an id, since none has been
  // read.
  if (!req.load_buffer(text.data(), text.size()) || std::string(req.document_element().name()) != "request") {
    addFailure(resp, 400, "Bad request");
    return serialize(resp);
  }
  pugi::xml_node root = req.document_element();
  // The client's id is echoed whatever the outcome, failures included, as it is how answers are
  // matched.
  if (auto id = root.attribute("id")) resp.append_attribute("id") = id.value();
  // Comments and text before the method element are skipped; a request without one has an empty
  // name.
  pugi::xml_node call = root.first_child();
  while (call && call.type() != pugi::node_element) call = call.next_sibling();
  std::string name = call ? call.name() : "";
  Json params = Json::object();
  for (auto p : call.children())
    if (p.type() == pugi::node_element) params[p.name()] = p.text().get();
  // Masked before the hook sees it. The login below reads the request itself, so the mask does not
  // affect the check.
  if (params.contains("password")) params["password"] = "***";
  if (onRequest) onRequest(name, params);

  if (name == "login") {
    auto lr = resp.append_child("login_response");
    std::string user = call.child("username").text().get(), pw = call.child("password").text().get();
    // The password may come as plain text or as its MD5 in hexadecimal; lowercasing lets the
    // digest be sent in either case, while the plain form is compared exactly.
    std::string pwLower = pw;
    std::transform(pwLower.begin(), pwLower.end(), pwLower.begin(), ::tolower);
    bool ok =
        sameSecret(user, account_) && (sameSecret(pw, password_) || sameSecret(pwLower, md5Hex(password_)));
    if (ok) {
      c.loggedIn = true;
      lr.append_child("success");
      addText(lr, "app_cookie", cookie());
      g_printerr("eccp: %s logged in as %s\n", c.peer.c_str(), user.c_str());
    } else {
      addFailure(lr, 401, "Invalid username or password");
      g_printerr("eccp: %s login refused\n", c.peer.c_str());
    }
    return serialize(resp);
  }
  // Tested after login but before the method name, so even an unknown method is answered with 401
  // until the client logs in.
  if (!c.loggedIn) {
    addFailure(resp, 401, "Unauthorized: login required");
    return serialize(resp);
  }
  if (name == "logout") {
    c.loggedIn = false;
    resp.append_child("logout_response").append_child("success");
    return serialize(resp);
  }
  if (name != "getagentstatus") {
    addFailure(resp, 501, "Unimplemented method");
    return serialize(resp);
  }
  // A positive count fails that many status requests: with 2, two fail and the third is answered.
  // A negative one is never counted down, so failures go on until it is changed.
  if (statusErrors != 0) {
    if (statusErrors > 0) --statusErrors;
    addFailure(resp, 500, "No AMI connection");
    return serialize(resp);
  }
  auto r = resp.append_child("getagentstatus_response");
  std::string iface = call.child("agent_number").text().get();
  // "Agent/1001" looks up "1001"; any other prefix is treated as an unknown agent.
  Agent* a = iface.rfind("Agent/", 0) == 0 ? world_.findAgent(iface.substr(6)) : nullptr;
  if (!a) {
    addText(r, "status", "offline");
    addFailure(r, 404, "Invalid agent number");
    return serialize(resp);
  }
  std::string status = world_.liveStatus(*a);
  addText(r, "status", status);
  // Without a current call, `remote_channel` and `callinfo` are left out altogether rather than
  // sent empty.
  Call* cl = a->callId ? world_.findCall(*a->callId) : nullptr;
  if (a->login == LoginState::On) {
    // An agent with no external number gets a channel made from the extension, "SIP/101" for 101;
    // otherwise the login channel is reported.
    addText(r, "channel", a->external.empty() ? "SIP/" + a->extension : a->loginChannel);
    addText(r, "extension", a->extension);
  }
  if (cl) addText(r, "remote_channel", cl->remoteChannel);
  addText(r, "onhold", "0");
  if (a->paused && a->login == LoginState::On) {
    auto p = r.append_child("pauseinfo");
    addText(p, "pauseid", std::to_string(a->breakId));
    // Stays empty if the break is no longer in the list.
    std::string pname;
    for (const auto& b : world_.breaks())
      if (b["id"] == a->breakId) pname = b["name"];
    addText(p, "pausename", pname);
    addText(p, "pausestart", dateTimeText(a->pauseStart));
  }
  if (cl) {
    auto ci = r.append_child("callinfo");
    addText(ci, "calltype", cl->type);
    addText(ci, "callid", std::to_string(cl->id));
    // A call without a known campaign omits `campaign_id` and reports a fixed queue instead.
    Campaign* camp = cl->campaignId ? world_.findCampaign(*cl->campaignId) : nullptr;
    if (camp) addText(ci, "campaign_id", std::to_string(camp->id));
    addText(ci, "queuenumber", camp ? camp->queue : "5000");
    addText(ci, "callnumber", cl->phone);
    addText(ci, "callstatus", cl->type == "incoming" ? "Answered" : "Success");
    addText(ci, "trunk", cl->trunk);
    addText(ci, "queuestart", dateTimeText(cl->queueStart));
    addText(ci, "linkstart", dateTimeText(cl->linkStart));
  }
  return serialize(resp);
}

void EccpServer::publish(const Event& e) {
  // Events are discarded while this is set, not saved up for later.
  if (eventsOff) return;
  pugi::xml_document out;
  auto ev = out.append_child("event");
  auto body = ev.append_child(e.name.c_str());
  for (const auto& [k, v] : e.fields) addText(body, k.c_str(), v);
  std::string doc = serialize(ev);
  for (auto& c : std::vector<std::shared_ptr<Conn>>(conns_))
    if (c->loggedIn && !c->closed) send(c, doc);
}

void EccpServer::send(const std::shared_ptr<Conn>& c, const std::string& document) {
  c->out += "<?xml version=\"1.0\"?>\n" + document + "\n";
  // Everything queued in this turn of the loop leaves in one write.
  if (c->flushQueued) return;
  c->flushQueued = true;
  std::weak_ptr<Conn> weak = c;
  after(0, [this, weak] {
    if (auto conn = weak.lock()) {
      // Reset before flushing, so that text queued from now on schedules a flush of its own.
      conn->flushQueued = false;
      if (!conn->closed) flush(conn);
    }
  });
}

void EccpServer::flush(const std::shared_ptr<Conn>& c) {
  // One write at a time: text queued during a write stays in `out`, and the write's callback
  // flushes again. The swap hands over all that is waiting and leaves `out` empty for more.
  if (!c->writing.empty() || c->out.empty()) return;
  c->writing.swap(c->out);
  GOutputStream* os = g_io_stream_get_output_stream(G_IO_STREAM(c->conn));
  g_output_stream_write_all_async(
      os, c->writing.data(), c->writing.size(), G_PRIORITY_DEFAULT, c->cancel,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Op> op(static_cast<Op*>(data));
        GError* err = nullptr;
        bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(src), res, nullptr, &err);
        if (err) g_error_free(err);
        // An empty `writing` is what marks the write as finished; left filled, it would make the
        // flush below return at once and sending would stall.
        op->conn->writing.clear();
        if (op->conn->closed) return;
        if (!ok) {
          op->server->close(op->conn);
          return;
        }
        op->server->flush(op->conn);
      },
      new Op{this, c});
}

void EccpServer::close(const std::shared_ptr<Conn>& c) {
  if (c->closed) return;
  // Set ahead of the cancellation, so the callbacks of the pending read and write find it and
  // leave the server alone.
  c->closed = true;
  g_cancellable_cancel(c->cancel);
  g_io_stream_close(G_IO_STREAM(c->conn), nullptr, nullptr);
  g_printerr("eccp: %s closed\n", c->peer.c_str());
  // `c` must refer to a pointer kept outside conns_, as an Op's or the copy in dropAll() is,
  // because erasing moves the list's elements.
  std::erase(conns_, c);
}

void EccpServer::dropAll() {
  // Walks a copy, since close() removes each connection from conns_.
  for (auto& c : std::vector<std::shared_ptr<Conn>>(conns_)) close(c);
}

void EccpServer::sendGarbage(const std::string& bytes) {
  for (auto& c : std::vector<std::shared_ptr<Conn>>(conns_)) {
    // The bytes go out as given, with no declaration or escaping, to clients logged in or not,
    // behind whatever is already queued.
    c->out += bytes;
    flush(c);
  }
}

}  // namespace quolt::sim
