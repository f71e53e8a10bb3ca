// EccpClient against a scripted ECCP server on loopback, on the same main loop.
#include "core/eccp_client.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/async.h"

using namespace quolt;
using namespace std::chrono_literals;

namespace {

// These are 39 bytes including the line feed, which the chunking cases count on when they cut
// frames at fixed offsets.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Frames a document as a real server writes it: declaration, line feed,
// the document on one line, line feed.
std::string frame(const std::string& doc) { return kDecl + doc + "\n"; }

// The id is what ties an answer to its request, so a test can answer out of order, twice or with
// an unknown id by choosing the number here.
std::string answer(long long id, const std::string& inner) {
  return "<response id=\"" + std::to_string(id) + "\">" + inner + "</response>";
}

std::string statusAnswer(long long id, const std::string& status, const std::string& callId = "") {
  // An empty callId leaves callinfo out altogether, which the client must read as an agent without
  // a call.
  std::string inner = "<getagentstatus_response><status>" + status + "</status>";
  if (!callId.empty()) inner += "<callinfo><callid>" + callId + "</callid><queue>8001</queue></callinfo>";
  return answer(id, inner + "</getagentstatus_response>");
}

// An unsolicited event about `agent`; `field` is where login events name it.
std::string eventFor(const std::string& agent, const std::string& name = "agentlinked",
                     const std::string& field = "agent_number") {
  // The call id 77 occurs in no status answer of these tests, so a published status that carried
  // it could only have come from the event.
  return "<event><" + name + "><" + field + ">" + agent + "</" + field + "><callid>77</callid></" + name +
         "></event>";
}

// Goes before every answer of the fake server; no test watches this agent.
const std::string kEvent = eventFor("Agent/9999");

// What the exchange answers while it has lost its manager link.
std::string noManagerAnswer(long long id) {
  // The failure sits at the root with no status beside it, so it must count as an error and not as
  // an agent who is offline.
  return answer(id, "<failure><code>500</code><message>No AMI connection</message></failure>");
}

// A scriptable ECCP server: it reads requests, records them, and answers
// through `respond` (an unsolicited event in the same write before each
// answer); `send` pushes raw bytes, `dropAll` closes every connection.
class FakeEccpServer {
 public:
  struct Request {
    int connection = 0;
    long long id = 0;
    std::string name;
    std::vector<std::pair<std::string, std::string>> params;
    std::string raw;
    std::string param(const std::string& key) const {
      for (const auto& [k, v] : params)
        if (k == key) return v;
      // A marker instead of an empty string keeps a missing parameter apart from an empty one.
      // Login requests have no agent_number and so never match when a test counts the polls of an
      // agent.
      return "<absent>";
    }
  };
  // The answer document for a request, or nullopt for none.
  std::function<std::optional<std::string>(const Request&)> respond = [this](const Request& r) {
    return defaultAnswer(r);
  };
  std::string agentStatus = "online";
  std::string callId;
  // Requests pile up over all connections and are not cleared, so tests pick them by connection
  // number or by agent. Connections are numbered from 1 in the order they are accepted.
  std::vector<Request> requests;
  int connections = 0;
  // Counts the ends seen by a pending read. Connections closed by dropAll are not included,
  // because the read callback returns early once the connection is marked closed.
  int closedByPeer = 0;
  std::set<int> peerClosed;   // connections the client closed
  // Setting this stops further reads, but a read already posted still completes and its requests
  // are answered. A new connection gets one read even while this is set, which is how a login can
  // succeed on a server that has otherwise stopped reading. Clearing it does not restart reading
  // on connections that had stopped.
  bool pauseReading = false;  // after the read in flight

  FakeEccpServer() {
    service_ = g_socket_service_new();
    GInetAddress* lo = g_inet_address_new_from_string("127.0.0.1");
    // Port 0 lets the system choose a free port; the address really bound comes back in effective,
    // and the port handed to the clients is read from there.
    GSocketAddress* addr = g_inet_socket_address_new(lo, 0);
    GSocketAddress* effective = nullptr;
    GError* err = nullptr;
    g_socket_listener_add_address(G_SOCKET_LISTENER(service_), addr, G_SOCKET_TYPE_STREAM,
                                  G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &err);
    if (err) ADD_FAILURE() << "listen: " << err->message;
    g_clear_error(&err);
    if (effective) port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_clear_object(&effective);
    g_object_unref(addr);
    g_object_unref(lo);
    g_signal_connect(service_, "incoming", G_CALLBACK(&FakeEccpServer::incoming), this);
    g_socket_service_start(service_);
  }

  ~FakeEccpServer() {
    // The handler goes first, so that no connection can arrive while the server is being torn
    // down.
    g_signal_handlers_disconnect_by_data(service_, this);
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    for (auto& c : conns_) {
      // Callbacks still under way hold their own reference to the connection and can run after the
      // server is gone. The null pointer, with the closed mark set by close(), makes them return
      // before they touch it.
      c->server = nullptr;
      close(*c);
    }
  }

  std::uint16_t port() const { return port_; }

  // Requests other than login and getagentstatus get no answer. The status is read from the
  // members at the time of the request, so a test changes later answers by assigning agentStatus
  // or callId.
  std::optional<std::string> defaultAnswer(const Request& r) const {
    if (r.name == "login")
      return answer(r.id, "<login_response><app_cookie>c0ffee</app_cookie></login_response>");
    if (r.name == "getagentstatus") return statusAnswer(r.id, agentStatus, callId);
    return std::nullopt;
  }

  std::vector<Request> requestsOn(int connection) const {
    std::vector<Request> out;
    for (const auto& r : requests)
      if (r.connection == connection) out.push_back(r);
    return out;
  }

  // Raw bytes to the newest connection, as one write.
  void send(std::string bytes) {
    if (conns_.empty()) {
      ADD_FAILURE() << "no connection to send to";
      return;
    }
    // The bytes join the same queue as the answers, so they cannot land in the middle of one that
    // is still being written.
    write(conns_.back(), std::move(bytes));
  }

  void dropAll() {
    // Closed connections stay in the list; close() ignores them the next time, and send() uses the
    // newest entry.
    for (auto& c : conns_) close(*c);
  }

 private:
  struct Conn {
    FakeEccpServer* server;
    int index;
    GSocketConnection* sc;
    // One cancellable serves both the read and the write under way, so close() ends the two
    // together.
    GCancellable* cancellable = g_cancellable_new();
    char buf[64 * 1024];
    std::string in;
    // The write under way points into the front string. Appending to a deque leaves references to
    // its elements valid, whereas a vector could move the string while GIO is still reading it.
    std::deque<std::string> out;
    bool writing = false;
    bool closed = false;
    ~Conn() {
      g_object_unref(cancellable);
      g_object_unref(sc);
    }
  };

  static gboolean incoming(GSocketService*, GSocketConnection* sc, GObject*, gpointer self) {
    auto* s = static_cast<FakeEccpServer*>(self);
    auto c = std::make_shared<Conn>();
    c->server = s;
    c->index = ++s->connections;
    // The signal merely lends the connection; without a reference of our own it would be released
    // and closed after the handler returns.
    c->sc = G_SOCKET_CONNECTION(g_object_ref(sc));
    s->conns_.push_back(c);
    read(c);
    return TRUE;
  }

  static void close(Conn& c) {
    if (c.closed) return;
    // Marked before anything is cancelled, so the callbacks that the cancellation brings see a
    // closed connection and do not count it as closed by the client. Shutting down both directions
    // gives the client an end of stream; the object itself is released in the destructor of Conn.
    c.closed = true;
    g_cancellable_cancel(c.cancellable);
    g_socket_shutdown(g_socket_connection_get_socket(c.sc), TRUE, TRUE, nullptr);
  }

  static void read(const std::shared_ptr<Conn>& c) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(c->sc));
    g_input_stream_read_async(
        in, c->buf, sizeof c->buf, G_PRIORITY_DEFAULT, c->cancellable,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          // Takes back the heap-allocated pointer passed as user data. It kept the connection, and
          // the buffer GIO was writing into, alive during the read, and it is freed on each way
          // out of the callback.
          std::unique_ptr<std::shared_ptr<Conn>> hold(static_cast<std::shared_ptr<Conn>*>(p));
          auto c = *hold;
          gssize n = g_input_stream_read_finish(G_INPUT_STREAM(src), res, nullptr);
          if (c->closed || !c->server) return;
          // Zero is the end of the stream and a negative count an error; both are recorded as the
          // client having closed the connection.
          if (n <= 0) {
            c->server->closedByPeer++;
            c->server->peerClosed.insert(c->index);
            close(*c);
            return;
          }
          c->in.append(c->buf, static_cast<std::size_t>(n));
          c->server->takeRequests(c);
          // The next read is posted only here, after the requests have been handled, so one read
          // at a time uses buf. The closed mark is tested again because a responder may have
          // closed the connection.
          if (!c->closed && !c->server->pauseReading) read(c);
        },
        new std::shared_ptr<Conn>(c));
  }

  void takeRequests(const std::shared_ptr<Conn>& c) {
    static const std::string end = "</request>";
    // One read can hold several requests or a part of one. Complete ones are cut off at the
    // closing tag; the remainder waits in the buffer for the next read.
    for (auto at = c->in.find(end); at != std::string::npos; at = c->in.find(end)) {
      Request r;
      r.connection = c->index;
      r.raw = c->in.substr(0, at + end.size());
      c->in.erase(0, at + end.size());
      pugi::xml_document doc;
      // A request that does not parse is still recorded with its raw text, but with id 0 and no
      // name.
      if (doc.load_string(r.raw.c_str())) {
        auto root = doc.child("request");
        r.id = root.attribute("id").as_llong();
        auto body = root.first_child();
        r.name = body.name();
        for (auto p = body.first_child(); p; p = p.next_sibling())
          r.params.emplace_back(p.name(), p.text().get());
      }
      requests.push_back(r);
      // The request is recorded before respond runs, so a responder can already find it in the
      // list. The event ahead of the answer makes each test check in passing that the client skips
      // documents it did not ask for.
      if (auto doc = respond(r)) write(c, frame(kEvent) + frame(*doc));
    }
  }

  void write(const std::shared_ptr<Conn>& c, std::string bytes) {
    if (c->closed) return;
    c->out.push_back(std::move(bytes));
    // GIO allows one pending write per stream, so later bytes wait in the queue until the callback
    // in writeNext takes them up.
    if (!c->writing) writeNext(c);
  }

  static void writeNext(const std::shared_ptr<Conn>& c) {
    c->writing = true;
    const std::string& s = c->out.front();
    g_output_stream_write_all_async(
        g_io_stream_get_output_stream(G_IO_STREAM(c->sc)), s.data(), s.size(), G_PRIORITY_DEFAULT,
        c->cancellable,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          std::unique_ptr<std::shared_ptr<Conn>> hold(static_cast<std::shared_ptr<Conn>*>(p));
          auto c = *hold;
          bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(src), res, nullptr, nullptr);
          // After a failed write the writing flag stays set, so nothing more goes out on this
          // connection. On success the front string is removed only now, as GIO needed it until
          // completion.
          if (c->closed || !ok) return;
          c->out.pop_front();
          c->writing = false;
          if (!c->out.empty()) writeNext(c);
        },
        new std::shared_ptr<Conn>(c));
  }

  GSocketService* service_ = nullptr;
  std::uint16_t port_ = 0;
  std::vector<std::shared_ptr<Conn>> conns_;
};

// The error text of a task expected to fail with E.
template <typename E, typename T>
std::string failureOf(Task<T>& t) {
  try {
    runTask(t, 5s);
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    // The prefix makes the comparison fail even when an error of the wrong kind carries the
    // expected text.
    return std::string("unexpected error kind: ") + e.what();
  }
  return "no error";
}

class EccpClientTest : public ::testing::Test {
 protected:
  // A member of the fixture outlives the clients, which are locals of the test bodies, so a client
  // can still talk to its server while it is being destroyed.
  FakeEccpServer server;
  // Silence is tested on its own: elsewhere it would reconnect under a busy machine.
  EccpTimings fast{.poll = 25ms,
                   .requestTimeout = 300ms,
                   .reconnectDelay = 20ms,
                   .connectTimeout = 500ms,
                   .silentPolls = 1000};
  EccpSettings account{"testaccount", "secret"};

  std::unique_ptr<EccpClient> makeClient(EccpTimings timings, std::optional<EccpSettings> settings,
                                         std::size_t maxBuffer = EccpStreamCutter::kDefaultMaxBuffer) {
    EccpOptions o;
    o.port = server.port();
    o.timings = timings;
    o.settings = std::move(settings);
    o.maxBuffer = maxBuffer;
    return std::make_unique<EccpClient>("127.0.0.1", o);
  }
  std::unique_ptr<EccpClient> connected(EccpTimings timings) {
    // Returns after the login was answered. The login takes id 1, so the first request a test
    // makes on this client has id 2, a number that many scripted answers rely on.
    auto c = makeClient(timings, account);
    auto t = c->connect();
    runTask(t);
    return c;
  }
  bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
    return runUntil(cond, limit);
  }
};

}  // namespace

TEST_F(EccpClientTest, LoginRequestIsExactAndThePasswordRuleHolds) {
  struct Case {
    const char* name;
    EccpSettings settings;
    std::string sentUser, sentPassword;
  };
  // A password of exactly 32 hex digits, in either letter case, is taken for a finished hash and
  // sent as it is. Everything else is sent as the lower-case MD5 of its bytes: 31 digits are
  // hashed, and so are 32 characters ending in g. In the account name the ampersand and the angle
  // brackets are escaped, quotes are not.
  const std::vector<Case> cases = {
      {"plain password as lower-case MD5",
       {"testaccount", "secret"},
       "testaccount",
       "5eb65d433a752f20d1da4eb86c784c8a"},
      {"the default password",
       {"testaccount", EccpSettings::defaults().password},
       "testaccount",
       "e63e6a9820166cfcb5dc397fc26a35ad"},
      {"MD5 of the UTF-8 bytes",
       {"testaccount", "senh\xC3\xA3"},
       "testaccount",
       "d5585d0a86a0d92448bbb9b886898940"},
      {"32 upper-case hex digits go unchanged",
       {"testaccount", "E63E6A9820166CFCB5DC397FC26A35AD"},
       "testaccount",
       "E63E6A9820166CFCB5DC397FC26A35AD"},
      {"32 lower-case hex digits go unchanged",
       {"testaccount", "e63e6a9820166cfcb5dc397fc26a35ad"},
       "testaccount",
       "e63e6a9820166cfcb5dc397fc26a35ad"},
      {"31 hex digits are hashed",
       {"testaccount", "e63e6a9820166cfcb5dc397fc26a35a"},
       "testaccount",
       "22bbe7d425aadabffef35d07ed48574a"},
      {"32 characters with a non-hex one are hashed",
       {"testaccount", "e63e6a9820166cfcb5dc397fc26a35ag"},
       "testaccount",
       "73d7fb9eb70ebcbf66a9232b0e98880e"},
      {"account name escaped, quotes left alone",
       {"a&b<c>\"'", "a&b<c>\"'"},
       "a&amp;b&lt;c&gt;\"'",
       "efabd35ddbaa510633ef274b00bc5c51"},
  };
  int connection = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = makeClient(fast, c.settings);
    auto t = client->connect();
    EXPECT_NO_THROW(runTask(t));
    // Each round's client opens one new connection, so the counter moves on with the rounds.
    // Exactly one request must be there: connecting sends the login and nothing else.
    auto sent = server.requestsOn(++connection);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].raw, "<request id=\"1\"><login><username>" + c.sentUser + "</username><password>" +
                               c.sentPassword + "</password></login></request>");
  }
}

TEST_F(EccpClientTest, ConnectFailsWithTheLoginErrorOrTimeout) {
  struct Case {
    const char* name;
    std::optional<std::string> loginAnswer;  // inner of the response; none: no answer
    bool timeout;
    std::string message;
  };
  const std::string refused = "ECCP: login de cliente falhou (sem app_cookie)";
  const std::vector<Case> cases = {
      {"answer without app_cookie", "<login_response><failure><code>401</code></failure></login_response>",
       false, refused},
      {"blank app_cookie", "<login_response><app_cookie> \n </app_cookie></login_response>", false, refused},
      {"no login_response", "<other/>", false, refused},
      {"no answer", std::nullopt, true, "ECCP: sem resposta para login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.respond = [&](const FakeEccpServer::Request& r) -> std::optional<std::string> {
      // No answer at all is the fourth case: the login then ends by the request time-out of 300
      // ms, with an error kind different from that of a refusal.
      if (!c.loginAnswer) return std::nullopt;
      return answer(r.id, *c.loginAnswer);
    };
    auto client = makeClient(fast, account);
    auto t = client->connect();
    if (c.timeout) {
      EXPECT_EQ(failureOf<TimeoutError>(t), c.message);
    } else {
      EXPECT_EQ(failureOf<EccpError>(t), c.message);
    }
    EXPECT_TRUE(client->connected()) << "the connection stays open after a failed login";
  }
}

TEST_F(EccpClientTest, ConnectionRefusedFailsWithoutReconnecting) {
  std::uint16_t deadPort;
  {
    // Binding and releasing a port gives a number on which nothing listens, so the connection
    // attempt is refused at once instead of timing out.
    FakeEccpServer gone;
    deadPort = gone.port();
  }
  EccpOptions o;
  o.port = deadPort;
  o.timings = fast;
  o.settings = account;
  EccpClient client("127.0.0.1", o);
  auto t = client.connect();
  std::string message = failureOf<EccpError>(t);
  EXPECT_NE(message.find("refused"), std::string::npos) << message;
  EXPECT_FALSE(client.connected());
}

TEST_F(EccpClientTest, ConnectTimesOutWhenThePeerNeverAccepts) {
  // A listener with a full accept queue drops further connection attempts.
  GError* err = nullptr;
  GSocket* listener = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &err);
  ASSERT_NE(listener, nullptr);
  GInetAddress* lo = g_inet_address_new_from_string("127.0.0.1");
  GSocketAddress* any = g_inet_socket_address_new(lo, 0);
  ASSERT_TRUE(g_socket_bind(listener, any, TRUE, nullptr));
  // On Linux a backlog of 0 still lets one connection into the queue; the filler socket takes that
  // place, and since nothing accepts it, the client's attempt stays unanswered.
  g_socket_set_listen_backlog(listener, 0);
  ASSERT_TRUE(g_socket_listen(listener, nullptr));
  GSocketAddress* bound = g_socket_get_local_address(listener, nullptr);
  GSocket* filler = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  ASSERT_TRUE(g_socket_connect(filler, bound, nullptr, nullptr));  // fills the queue, never accepted

  EccpOptions o;
  o.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  o.timings = fast;
  o.timings.connectTimeout = 150ms;
  o.settings = account;
  EccpClient client("127.0.0.1", o);
  auto t = client.connect();
  // The 150 ms limit for connecting must end the attempt, and the error names the host and port so
  // that it can be told from a request time-out.
  EXPECT_EQ(failureOf<TimeoutError>(t),
            "ECCP: tempo esgotado ao conectar a 127.0.0.1:" + std::to_string(o.port));
  EXPECT_FALSE(client.connected());

  // Disposed or destroyed while the connection is still being opened.
  o.timings.connectTimeout = 30s;
  // With 30 s to connect and 5 s allowed by failureOf, the cancelled error can only come from
  // dispose or destruction. The task is held by the test and outlives the destroyed client, so its
  // frame must end without reaching into it.
  for (bool destroy : {false, true}) {
    auto waiting = std::make_unique<EccpClient>("127.0.0.1", o);
    auto attempt = waiting->connect();
    if (destroy) {
      waiting.reset();
    } else {
      waiting->dispose();
    }
    EXPECT_EQ(failureOf<CancelledError>(attempt), "cancelled");
  }

  g_object_unref(filler);
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(lo);
  g_object_unref(listener);
}

// Chunks are sent one by one; each is read by the client before the next goes.
TEST_F(EccpClientTest, AnswersAreCutFromTheStreamWhateverTheChunking) {
  struct Chunk {
    std::string bytes;
    // The number of requests still unanswered once the chunk has been read: 2 means that nothing
    // was completed, 0 that both were.
    std::size_t pendingAfter;
  };
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    std::string first, second;  // status for ids 2 and 3, or "timeout"
  };
  // The login used id 1, so the two status requests made in each round have the ids 2 and 3, in
  // that order.
  const std::string a = statusAnswer(2, "A"), b = statusAnswer(3, "B");
  const std::string fa = frame(a);
  // The three-chunk case cuts at 45, six bytes into the root tag after the 39-byte declaration,
  // and at 105, inside the closing tag of getagentstatus_response. Neither cut may complete a
  // request, so the pending count stays at 2 until the last chunk. In the nested case the document
  // ends at the first closing response tag; the fragment is useless and request 2 times out, while
  // request 3 is still answered.
  const std::vector<Case> cases = {
      {"two answers in one chunk, out of order", {{frame(b) + frame(a), 0}}, "A", "B"},
      {"one answer in three chunks",
       {{fa.substr(0, 45), 2}, {fa.substr(45, 60), 2}, {fa.substr(105) + frame(b), 0}},
       "A",
       "B"},
      {"declaration split before ?>",
       {{kDecl.substr(0, kDecl.size() - 3), 2}, {kDecl.substr(kDecl.size() - 3) + a + "\n" + frame(b), 0}},
       "A",
       "B"},
      {"events, unknown ids, bad ids and missing ids are ignored",
       {{frame(kEvent) + frame(statusAnswer(99, "X")) + frame("<response id=\"abc\"/>") +
             frame("<response><getagentstatus_response><status>X</status></getagentstatus_response></"
                   "response>") +
             frame(a),
         1},
        {frame(kEvent) + frame(b), 0}},
       "A",
       "B"},
      {"character references decoded",
       {{frame(statusAnswer(2, "Em pausa - almo&#xE7;o &amp; caf&#xE9;")) + frame(b), 0}},
       "Em pausa - almo\xC3\xA7o & caf\xC3\xA9",
       "B"},
      {"a UTF-8 character split across chunks is rejoined",
       {{kDecl + "<response id=\"2\"><getagentstatus_response><status>almo\xC3", 2},
        {"\xA7o</status></getagentstatus_response></response>\n" + frame(b), 0}},
       "almo\xC3\xA7o",
       "B"},
      {"a four-byte character split twice",
       {{kDecl + "<response id=\"2\"><getagentstatus_response><status>\xF0\x9F", 2},
        {"\x98", 2},
        {"\x80!</status></getagentstatus_response></response>\n" + frame(b), 0}},
       "\xF0\x9F\x98\x80!",
       "B"},
      {"stray bytes before documents",
       {{"\x01\xFF junk </stray> <!-- x --> < <1" + fa + frame(b), 0}},
       "A",
       "B"},
      {"a malformed document is skipped, the stream goes on",
       {{frame("<response id=\"2\"><a></b></response>") + frame(b), 1}},
       "timeout",
       "B"},
      {"a nested element of the root's name cuts the document short",
       {{frame("<response id=\"2\"><response>x</response><getagentstatus_response><status>A</status>"
               "</getagentstatus_response></response>") +
             frame(b),
         1}},
       "timeout",
       "B"},
      {"an empty-element root answers, with no status",
       {{frame("<response id=\"2\"/>") + frame(b), 0}},
       "ECCP: resposta sem status para getagentstatus",
       "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Status requests get no answer from the responder, so the chunks sent by hand are the only
    // answers the client sees.
    server.respond = [&](const FakeEccpServer::Request& r) -> std::optional<std::string> {
      if (r.name == "login") return server.defaultAnswer(r);
      return std::nullopt;
    };
    auto timings = fast;
    // Two cases end in a time-out by design; the shorter limit keeps them quick.
    timings.requestTimeout = 150ms;
    auto client = connected(timings);
    auto first = client->getAgentStatus("Agent/1");
    auto second = client->getAgentStatus("Agent/2");
    // Three requests are the login and the two questions. Waiting for them makes sure that both
    // ids are pending before the first chunk goes out.
    ASSERT_TRUE(waitFor([&] { return server.requestsOn(server.connections).size() == 3; }));
    for (const auto& chunk : c.chunks) {
      // The target is taken before sending, from the running byte count of the client. Waiting for
      // it keeps two chunks from being merged into one read, which would hide a fault in the
      // cutting.
      std::size_t target = client->receivedBytes() + chunk.bytes.size();
      server.send(chunk.bytes);
      ASSERT_TRUE(waitFor([&] { return client->receivedBytes() == target; }));
      EXPECT_EQ(client->pendingRequests(), chunk.pendingAfter);
    }
    for (auto [task, want] : {std::pair{&first, c.first}, std::pair{&second, c.second}}) {
      // The expected text also selects the check: the word timeout stands for a time-out, a text
      // starting with ECCP: for that error, and the rest for a status.
      if (want == "timeout") {
        EXPECT_EQ(failureOf<TimeoutError>(*task), "ECCP: sem resposta para getagentstatus");
      } else if (want.starts_with("ECCP:")) {
        EXPECT_EQ(failureOf<EccpError>(*task), want);
      } else {
        EXPECT_EQ(runTask(*task).status, want);
      }
    }
  }
}

TEST_F(EccpClientTest, StatusAnswersAreReadByLocalName) {
  struct Case {
    const char* name;
    std::string inner;
    EccpAgentStatus want;
    std::string error = "";  // when set: no status, this error instead
  };
  const std::string noStatus = "ECCP: resposta sem status para getagentstatus";
  // Whether a status element exists decides the outcome. An empty or blank one is read as offline,
  // and a 404 failure beside a status does not matter; without one the request fails, with the
  // failure's code and message in brackets when there are some. Texts are trimmed, a blank callid
  // means no call, and prefixes are ignored in names, but letter case is not.
  const std::vector<Case> cases = {
      {"status only",
       "<getagentstatus_response><status>online</status></getagentstatus_response>",
       {"online", {}}},
      {"status trimmed, with a call",
       "<getagentstatus_response><status>\n Em pausa \t</status><callinfo><callid> 1712.5 </callid>"
       "</callinfo><other/></getagentstatus_response>",
       {"Em pausa", EccpCallInfo{"1712.5"}}},
      {"no getagentstatus_response", "<failure><code>404</code></failure>", {}, noStatus + " (404)"},
      {"the exchange lost its manager link: a failure at the root",
       "<failure><code>500</code><message> No AMI connection </message></failure>",
       {},
       noStatus + " (500 No AMI connection)"},
      {"a failure inside the answer and no status",
       "<getagentstatus_response><failure><code>503</code><message>Busy</message></failure>"
       "</getagentstatus_response>",
       {},
       noStatus + " (503 Busy)"},
      {"an empty response", "", {}, noStatus},
      {"unknown agent: a 404 failure that still carries offline",
       "<getagentstatus_response><status>offline</status><failure><code>404</code><message>Invalid agent "
       "number</message></failure></getagentstatus_response>",
       {"offline", {}}},
      {"empty status", "<getagentstatus_response><status/></getagentstatus_response>", {"offline", {}}},
      {"blank status",
       "<getagentstatus_response><status> \r\n</status></getagentstatus_response>",
       {"offline", {}}},
      {"empty callid gives no call",
       "<getagentstatus_response><status>oncall</status><callinfo><callid> </callid></callinfo>"
       "</getagentstatus_response>",
       {"oncall", {}}},
      {"callinfo without callid",
       "<getagentstatus_response><status>oncall</status><callinfo/></getagentstatus_response>",
       {"oncall", {}}},
      {"prefixed names match by local name",
       "<e:getagentstatus_response xmlns:e=\"urn:x\"><e:status>online</e:status><e:callinfo><e:callid>9"
       "</e:callid></e:callinfo></e:getagentstatus_response>",
       {"online", EccpCallInfo{"9"}}},
      {"text content of every descendant",
       "<getagentstatus_response><status>on<b>li</b><![CDATA[ne]]></status>"
       "</getagentstatus_response>",
       {"online", {}}},
      {"names match case-sensitively",
       "<getagentstatus_response><Status>online</Status></getagentstatus_response>",
       {},
       noStatus},
  };
  // The responder is installed once and reads the current case through this pointer. It may be
  // null during the login, which is answered before the pointer is used.
  const Case* current = nullptr;
  server.respond = [&](const FakeEccpServer::Request& r) -> std::optional<std::string> {
    if (r.name == "login") return server.defaultAnswer(r);
    return answer(r.id, current->inner);
  };
  auto client = connected(fast);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    auto t = client->getAgentStatus("Agent/1001");
    if (c.error.empty()) {
      EXPECT_EQ(runTask(t), c.want);
    } else {
      EXPECT_EQ(failureOf<EccpError>(t), c.error);
    }
  }
}

TEST_F(EccpClientTest, ParameterValuesAreEscapedAmpersandFirst) {
  auto client = connected(fast);
  // The value already contains an escaped less-than sign, whose ampersand must be escaped again
  // for the server to get the same text back. Replacing the ampersand after the brackets would
  // also alter the ones just written for them.
  auto t = client->getAgentStatus("Agent/1&<2>&lt;\"'");
  runTask(t);
  EXPECT_EQ(server.requests.back().raw,
            "<request id=\"2\"><getagentstatus><agent_number>Agent/1&amp;&lt;2&gt;&amp;lt;\"'</agent_number>"
            "</getagentstatus></request>");
}

TEST_F(EccpClientTest, WatchAgentPollsAtOnceThenPeriodically) {
  // A bare number, a number with the Agent prefix and one with a trailing space must all end up as
  // the same agent, both in watchedAgent and in the requests.
  for (const char* number : {"1001", "Agent/1001", "1001 "}) {
    SCOPED_TRACE(number);
    auto client = connected(fast);
    std::vector<EccpAgentStatus> seen;
    client->subscribe([&](const EccpAgentStatus& s) { seen.push_back(s); });
    server.callId = "55.1";
    client->watchAgent(number);
    EXPECT_EQ(client->watchedAgent(), "Agent/1001");
    EXPECT_EQ(client->pendingRequests(), 1u) << "the first poll goes out before watchAgent returns";
    // Four statuses cannot come from the immediate poll alone, so the periodic ones must have
    // followed.
    ASSERT_TRUE(waitFor([&] { return seen.size() >= 4; }));
    for (const auto& r : server.requestsOn(server.connections)) {
      if (r.name == "getagentstatus") {
        EXPECT_EQ(r.param("agent_number"), "Agent/1001");
      }
    }
    EXPECT_EQ(seen[0], (EccpAgentStatus{"online", EccpCallInfo{"55.1"}}));
  }
}

TEST_F(EccpClientTest, WatchAgentAgainRestartsTheOneTimer) {
  auto timings = fast;
  timings.poll = 20ms;
  auto client = connected(timings);
  // Counts over all connections by agent number, so the polls of the old and the new agent are
  // kept apart even though they share one connection.
  auto polls = [&](const std::string& agent) {
    int n = 0;
    for (const auto& r : server.requests) n += r.param("agent_number") == agent;
    return n;
  };
  client->watchAgent("1001");
  ASSERT_TRUE(waitFor([&] { return polls("Agent/1001") >= 3; }));
  client->watchAgent("2002");
  EXPECT_GE(client->pendingRequests(), 1u);
  // A reference timer of the same period, started with the restart: one poll
  // timer keeps pace with it; a leftover second one would poll twice as often.
  int reference = 0;
  RepeatingTimer ref;
  ref.start(timings.poll, [&] { ++reference; });
  ASSERT_TRUE(waitFor([&] { return reference >= 10; }));
  ref.stop();
  // The immediate poll of watchAgent is taken off. After 10 reference ticks one timer has given
  // about 10 polls, while a leftover second timer would bring it near 20, above the limit of 12.
  // The lower bound of 5 allows for a slow machine.
  int periodic = polls("Agent/2002") - 1;
  EXPECT_GE(periodic, 5);
  EXPECT_LE(periodic, reference + 2);
}

TEST_F(EccpClientTest, AnAnswerArrivingAfterItsTimeoutIsDropped) {
  server.respond = [&](const FakeEccpServer::Request& r) -> std::optional<std::string> {
    // The login has id 1 and the late request id 2, which stays unanswered; the follow-up request
    // has id 3 and must work as usual.
    if (r.name == "login" || r.id == 3) return server.defaultAnswer(r);
    return std::nullopt;
  };
  auto timings = fast;
  timings.requestTimeout = 60ms;
  auto client = connected(timings);
  auto late = client->getAgentStatus("Agent/1001");
  EXPECT_EQ(failureOf<TimeoutError>(late), "ECCP: sem resposta para getagentstatus");
  // The time-out has removed the request, so the answer sent below finds no one waiting for id 2
  // and must be dropped without harm to the next request.
  EXPECT_EQ(client->pendingRequests(), 0u);
  std::size_t target = client->receivedBytes() + frame(statusAnswer(2, "late")).size();
  server.send(frame(statusAnswer(2, "late")));
  ASSERT_TRUE(waitFor([&] { return client->receivedBytes() == target; }));
  auto next = client->getAgentStatus("Agent/1001");
  EXPECT_EQ(runTask(next).status, "online");
}

TEST_F(EccpClientTest, WhileDisconnectedNothingIsWrittenAndRequestsTimeOut) {
  auto timings = fast;
  timings.requestTimeout = 50ms;
  auto client = makeClient(timings, account);
  std::vector<EccpAgentStatus> seen;
  client->subscribe([&](const EccpAgentStatus& s) { seen.push_back(s); });
  // connect() is never called here: watching and asking must not open a connection by themselves,
  // which the count of 0 connections confirms at the end.
  client->watchAgent("1001");
  auto t = client->getAgentStatus("Agent/1001");
  EXPECT_EQ(failureOf<TimeoutError>(t), "ECCP: sem resposta para getagentstatus");
  // Ticks go on; each request is removed by its own time-out, so few wait at once.
  std::size_t most = 0;
  waitFor(
      [&] {
        most = std::max(most, client->pendingRequests());
        return false;
      },
      200ms);
  EXPECT_GE(most, 1u);
  // With a time-out of 50 ms and a poll each 25 ms about two requests wait at once; the limit of
  // 50 / 25 + 2 = 4 leaves room for late ticks. Without removal, 200 ms of polling would pile up
  // about eight.
  EXPECT_LE(most, 50 / 25 + 2u);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(server.connections, 0);
  client->dispose();
}

TEST_F(EccpClientTest, ReconnectsAfterADropAndWatchesAgain) {
  auto timings = fast;
  timings.poll = 60s;  // only the immediate polls of watchAgent can answer in time
  auto client = connected(timings);
  std::vector<EccpAgentStatus> seen;
  client->subscribe([&](const EccpAgentStatus& s) { seen.push_back(s); });
  client->watchAgent("1001");
  ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
  // Changed before the drop, so a status with this text can only have been asked for on the new
  // connection.
  server.agentStatus = "after reconnect";
  server.dropAll();
  ASSERT_TRUE(waitFor([&] { return !seen.empty() && seen.back().status == "after reconnect"; }));
  auto second = server.requestsOn(2);
  // The login must come before the poll on the new connection, and the client repeats the poll by
  // itself: the test does not call watchAgent again.
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ(second[0].name, "login");
  EXPECT_EQ(second[1].name, "getagentstatus");
  EXPECT_EQ(second[1].param("agent_number"), "Agent/1001");
  EXPECT_TRUE(client->connected());
}

TEST_F(EccpClientTest, ReconnectKeepsTryingWhileLoginIsRefused) {
  auto client = connected(fast);
  std::vector<EccpAgentStatus> seen;
  client->subscribe([&](const EccpAgentStatus& s) { seen.push_back(s); });
  client->watchAgent("1001");
  ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
  server.respond = [&](const FakeEccpServer::Request& r) -> std::optional<std::string> {
    // The first connection was accepted earlier, so the logins on connections 2 and 3 are refused
    // and the one on connection 4 succeeds.
    if (r.name == "login" && r.connection < 4) return answer(r.id, "<login_response/>");
    return server.defaultAnswer(r);
  };
  server.dropAll();
  std::size_t before = seen.size();
  ASSERT_TRUE(waitFor([&] { return server.connections >= 4 && seen.size() > before + 1; }));
  // Exactly 4 shows that the retries stop with the first accepted login. The closed count of at
  // least 2 stands for connections 2 and 3; the first was closed by the server and is not counted.
  EXPECT_EQ(server.connections, 4);
  EXPECT_GE(server.closedByPeer, 2) << "refused connections are closed, not left open";
  for (const auto& r : server.requestsOn(4)) {
    if (r.name == "getagentstatus") {
      EXPECT_EQ(r.param("agent_number"), "Agent/1001");
    }
  }
}

TEST_F(EccpClientTest, DisposeStopsEverythingForGood) {
  server.respond = [&](const FakeEccpServer::Request& r) -> std::optional<std::string> {
    // Holding back the answer for this agent leaves one request in flight at the moment of
    // dispose, next to the poll timer and the open connection.
    if (r.param("agent_number") == "Agent/7") return std::nullopt;  // held back
    return server.defaultAnswer(r);
  };
  auto client = connected(fast);
  std::vector<EccpAgentStatus> seen;
  client->subscribe([&](const EccpAgentStatus& s) { seen.push_back(s); });
  client->watchAgent("1001");
  ASSERT_TRUE(waitFor([&] { return seen.size() >= 2; }));
  auto waiting = client->getAgentStatus("Agent/7");
  ASSERT_TRUE(waitFor([&] {
    return std::any_of(server.requests.begin(), server.requests.end(),
                       [](const auto& r) { return r.param("agent_number") == "Agent/7"; });
  }));

  client->dispose();
  EXPECT_EQ(failureOf<CancelledError>(waiting), "cancelled");
  ASSERT_TRUE(waitFor([&] { return server.closedByPeer == 1; }));
  auto events = seen.size();
  auto requests = server.requests.size();
  // Several poll periods and reconnect delays, all quiet.
  EXPECT_FALSE(waitFor(
      [&] { return seen.size() != events || server.requests.size() != requests || server.connections != 1; },
      250ms));
  // Calls after dispose must have no effect: watching starts no polls, connecting fails as
  // cancelled, and subscribing gives 0 in place of an id.
  client->watchAgent("1001");
  auto again = client->connect();
  EXPECT_EQ(failureOf<CancelledError>(again), "cancelled");
  EXPECT_EQ(client->subscribe([](const EccpAgentStatus&) {}), 0);
  EXPECT_EQ(client->pendingRequests(), 0u);
  EXPECT_EQ(server.connections, 1);
}

TEST_F(EccpClientTest, AListenerMayUnsubscribeDisposeOrDestroyTheClient) {
  enum class Action { unsubscribeOther, dispose, destroy };
  for (Action action : {Action::unsubscribeOther, Action::dispose, Action::destroy}) {
    SCOPED_TRACE(static_cast<int>(action));
    auto client = connected(fast);
    // secondId is declared before the first listener and captured by reference, because the second
    // subscription, which sets it, is made after that listener exists.
    int firstCalls = 0, secondCalls = 0, secondId = 0;
    client->subscribe([&](const EccpAgentStatus&) {
      ++firstCalls;
      if (action == Action::unsubscribeOther) client->unsubscribe(secondId);
      if (action == Action::dispose) client->dispose();
      // The client is destroyed from within its own notification, so the code that called the
      // listener must not touch the client again, nor go on to the next listener.
      if (action == Action::destroy) client.reset();
    });
    secondId = client->subscribe([&](const EccpAgentStatus&) { ++secondCalls; });
    client->watchAgent("1001");
    if (action == Action::unsubscribeOther) {
      ASSERT_TRUE(waitFor([&] { return firstCalls >= 3; }));
    } else {
      ASSERT_TRUE(waitFor([&] { return firstCalls >= 1; }));
      EXPECT_FALSE(waitFor([&] { return firstCalls > 1; }, 100ms)) << "no event after dispose";
    }
    // Zero shows that removal takes effect at once: the first listener is called first and takes
    // the second away before its turn in the same round.
    EXPECT_EQ(secondCalls, 0);
  }
}

TEST_F(EccpClientTest, DestroyingTheClientEndsWaitingCoroutinesSafely) {
  enum class While { login, request, readingSettings };
  for (While w : {While::login, While::request, While::readingSettings}) {
    SCOPED_TRACE(static_cast<int>(w));
    server.respond = [&](const FakeEccpServer::Request& r) -> std::optional<std::string> {
      if (w == While::login) return std::nullopt;
      if (r.name == "login") return server.defaultAnswer(r);
      return std::nullopt;
    };
    std::optional<EccpSettings> settings;
    // Without settings, connect() has to load them before it can log in. In that round the client
    // is destroyed with no turn of the loop in between, while the loading is still under way.
    if (w != While::readingSettings) settings = account;
    auto client = makeClient(fast, settings);
    Task<void> connecting = client->connect();
    // Left empty except in the request round, and so run only there.
    Task<EccpAgentStatus> asking;
    if (w == While::request) {
      runTask(connecting);
      asking = client->getAgentStatus("Agent/1");
      ASSERT_TRUE(waitFor([&] {
        return client->pendingRequests() == 1 && !server.requests.empty() &&
               server.requests.back().name == "getagentstatus";
      }));
    } else if (w == While::login) {
      ASSERT_TRUE(waitFor([&] { return client->pendingRequests() == 1; }));
    }
    // The tasks stay with the test while the client goes. Each must end with the cancelled error
    // instead of hanging or resuming into freed memory.
    client.reset();
    if (w == While::request) {
      EXPECT_EQ(failureOf<CancelledError>(asking), "cancelled");
    } else {
      EXPECT_EQ(failureOf<CancelledError>(connecting), "cancelled");
    }
  }
}

TEST_F(EccpClientTest, HostileStreamsStayWithinTheBufferCapAndTheChannelRecovers) {
  const std::size_t cap = 64 * 1024;
  struct Case {
    const char* name;
    std::string hostile;
    bool reconnects;  // the stream is lost: a new connection, else the same goes on
  };
  // Three megabytes are 48 times the cap of 64 KiB, so the document cannot pass through the buffer
  // whole, whether it is closed properly or not.
  const std::string big = "<data>" + std::string(3 * 1024 * 1024, 'x') + "</data>";
  const std::vector<Case> cases = {
      {"megabytes of garbage are dropped as they come", std::string(2 * 1024 * 1024, '\x7f'), false},
      {"a complete document of several megabytes for a pending id", frame(answer(2, big)), true},
      {"a document that never closes", kDecl + "<response id=\"2\">" + big, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = server.connections;
    server.respond = [&](const FakeEccpServer::Request& r) -> std::optional<std::string> {
      // The first connection of each round answers just the login, so that id 2 stays pending for
      // the hostile bytes. The connections after it answer normally, which lets the recovery be
      // checked.
      if (r.name == "login" || r.connection > before + 1) return server.defaultAnswer(r);
      return std::nullopt;
    };
    auto timings = fast;
    timings.requestTimeout = 10s;  // nothing here ends by time-out
    auto client = makeClient(timings, account, cap);
    auto login = client->connect();
    runTask(login);
    auto first = client->getAgentStatus("Agent/1");  // id 2, the hostile stream's target
    std::size_t peak = 0;
    std::size_t target = client->receivedBytes() + c.hostile.size();
    server.send(c.hostile);
    ASSERT_TRUE(waitFor([&] {
      // Sampled each time the condition is evaluated, while the stream is still coming in. The
      // limit checked below is 128 KiB in all, far under the megabytes sent.
      peak = std::max(peak, client->bufferedBytes());
      return c.reconnects ? server.connections == before + 2 && client->connected()
                          : client->receivedBytes() == target;
    }));
    EXPECT_LE(peak, cap + 64 * 1024);
    if (c.reconnects) {
      // The request must fail as soon as its link is lost: with a time-out of 10 s, waiting for
      // that would exceed the 5 s of failureOf.
      EXPECT_EQ(failureOf<EccpError>(first), "ECCP: conexao encerrada sem resposta para getagentstatus");
      ASSERT_TRUE(waitFor([&] { return server.peerClosed.count(before + 1) == 1; }))
          << "the client closed the lost stream";
      auto next = client->getAgentStatus("Agent/1");
      EXPECT_EQ(runTask(next).status, "online");
      EXPECT_EQ(server.requestsOn(before + 2).front().name, "login");
    } else {
      // Garbage outside a document costs nothing but itself: request 2 is still pending, and the
      // same connection then delivers both answers, sent in reverse order.
      EXPECT_EQ(client->pendingRequests(), 1u);
      auto second = client->getAgentStatus("Agent/1");  // id 3
      std::string pair = frame(statusAnswer(3, "second")) + frame(statusAnswer(2, "first"));
      server.send(pair);
      EXPECT_EQ(runTask(second).status, "second");
      EXPECT_EQ(runTask(first).status, "first");
      EXPECT_EQ(server.connections, before + 1);
    }
    client->dispose();
  }
}

TEST_F(EccpClientTest, APeerThatStopsReadingIsDroppedAndReconnected) {
  // One request per loop turn, each smaller than what the server reads per
  // turn: a reading peer keeps up; one that stops reading fills the kernel's
  // buffers, then the client's own queue, whose cap breaks the connection.
  const std::string agent(8 * 1024, '9');
  // At 8 KiB each, 2000 requests make about 16 MB, the traffic offered to a peer that has stopped
  // reading before the test gives up on seeing a drop.
  const std::size_t limit = 2000;
  for (bool stopsReading : {false, true}) {
    SCOPED_TRACE(stopsReading ? "peer stops reading" : "peer keeps reading");
    auto timings = fast;
    timings.requestTimeout = 60s;
    int before = server.connections;
    auto client = connected(timings);
    // Set after the login, so a read is already posted and the first requests may still be
    // answered. The replacement connection gets its single read too, which is enough for its
    // login.
    server.pauseReading = stopsReading;
    std::vector<Task<EccpAgentStatus>> asks;
    ASSERT_TRUE(waitFor(
        [&] {
          // The condition is used as a hook that sends one request each time it is evaluated,
          // until the limit is reached or a second connection appears.
          if (asks.size() < limit) asks.push_back(client->getAgentStatus(agent));
          return asks.size() == limit || server.connections > before + 1;
        },
        60s));
    if (stopsReading) {
      EXPECT_EQ(server.connections, before + 2) << "dropped and reconnected";
      EXPECT_LT(asks.size(), limit);
      client->dispose();
      int lost = 0;
      for (auto& t : asks) {
        // A request can end in three ways here: answered before the pause took hold, lost with the
        // dropped link, or cancelled by the dispose above. At least one must have been lost, or
        // the drop would not have failed the requests it carried.
        try {
          runTask(t, 5s);  // answered before the pause took hold
        } catch (const EccpError& e) {
          EXPECT_STREQ(e.what(), "ECCP: conexao encerrada sem resposta para getagentstatus");
          ++lost;  // went out on the dropped link
        } catch (const CancelledError&) {
        }
      }
      EXPECT_GT(lost, 0);
    } else {
      for (auto& t : asks) EXPECT_EQ(runTask(t).status, "online");
      EXPECT_EQ(server.connections, before + 1);
    }
    server.pauseReading = false;
  }
}

TEST_F(EccpClientTest, ErrorAnswersPublishNothingWhileTheAgentIsFollowed) {
  // The answers to the watched agent's polls, in order; later polls go unanswered.
  const std::vector<std::function<std::string(long long)>> script = {
      [](long long id) { return statusAnswer(id, "online"); },
      noManagerAnswer,
      noManagerAnswer,
      noManagerAnswer,
      [](long long id) { return statusAnswer(id, "paused"); },
      [](long long id) { return answer(id, "<getagentstatus_response><status/></getagentstatus_response>"); },
      [](long long id) {
        return answer(id,
                      "<getagentstatus_response><status>offline</status><failure><code>404</code>"
                      "<message>Invalid agent number</message></failure></getagentstatus_response>");
      },
  };
  std::size_t polls = 0;
  server.respond = [&](const FakeEccpServer::Request& r) -> std::optional<std::string> {
    // Covers the login, which names no agent, and the closing request for Agent/7; neither uses up
    // an entry of the script.
    if (r.param("agent_number") != "Agent/1001") return server.defaultAnswer(r);
    if (polls == script.size()) return std::nullopt;
    return script[polls++](r.id);
  };
  auto timings = fast;
  timings.requestTimeout = 10s;  // every scripted answer is read, however busy the machine
  auto client = connected(timings);
  std::vector<std::string> seen;
  client->subscribe([&](const EccpAgentStatus& s) { seen.push_back(s.status); });
  client->watchAgent("1001");
  ASSERT_TRUE(waitFor([&] { return polls == script.size(); }));
  // Answered after every scripted answer on the same connection, so read after them.
  auto last = client->getAgentStatus("Agent/7");
  runTask(last);
  // Seven answers give four statuses. The three failures without a status publish nothing, neither
  // an error nor offline; the empty status and the 404 that carries a status each give offline.
  EXPECT_EQ(seen, (std::vector<std::string>{"online", "paused", "offline", "offline"}));
}

TEST_F(EccpClientTest, ALoginLeftOnADroppedConnectionDoesNotCloseTheNewOne) {
  auto timings = fast;
  timings.requestTimeout = 1s;
  auto client = connected(timings);
  std::vector<EccpAgentStatus> seen;
  client->subscribe([&](const EccpAgentStatus& s) { seen.push_back(s); });
  client->watchAgent("1001");
  ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
  server.respond = [&](const FakeEccpServer::Request& r) -> std::optional<std::string> {
    // The first reconnect gets no answer to its login, so that login is still waiting when the
    // connection under it is dropped.
    if (r.name == "login" && r.connection == 2) return std::nullopt;
    return server.defaultAnswer(r);
  };
  server.dropAll();
  ASSERT_TRUE(waitFor([&] { return !server.requestsOn(2).empty(); })) << "the reconnect logs in";
  server.dropAll();  // with that login unanswered
  // Polls on the third connection for well past the abandoned login's time-out.
  const int enough = 2 * static_cast<int>(timings.requestTimeout / timings.poll);
  // The login is taken off, being the first request on the connection. The goal is 2 * 1000 / 25 =
  // 80 polls, about two seconds, so the old login's time-out of one second falls well inside the
  // watch.
  auto pollsOnThird = [&] { return static_cast<int>(server.requestsOn(3).size()) - 1; };
  ASSERT_TRUE(waitFor([&] { return pollsOnThird() >= enough || server.connections > 3; }));
  EXPECT_EQ(server.connections, 3);
  // Both drops were made by the server and are not counted, so a count above zero would mean that
  // the abandoned login closed a link that was not its own.
  EXPECT_EQ(server.closedByPeer, 0) << "no connection closed by the client";
  EXPECT_TRUE(client->connected());
}

TEST_F(EccpClientTest, EventsNamingTheWatchedAgentBringOnePollAtOnce) {
  auto timings = fast;
  timings.poll = 60s;             // only watchAgent's own poll comes from the timer
  timings.requestTimeout = 10s;   // the held poll waits for its answer
  std::optional<long long> held;  // a poll of the watched agent left unanswered
  bool holding = false;
  server.respond = [&](const FakeEccpServer::Request& r) -> std::optional<std::string> {
    if (holding && r.param("agent_number") == "Agent/1001") {
      // Overwritten with each held poll, so it names the latest one; the two answers sent by hand
      // below therefore go to different requests.
      held = r.id;
      return std::nullopt;
    }
    return server.defaultAnswer(r);
  };
  auto client = connected(timings);
  std::vector<EccpAgentStatus> seen;
  client->subscribe([&](const EccpAgentStatus& s) { seen.push_back(s); });
  client->watchAgent("1001");
  ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
  auto polls = [&] {
    return std::count_if(server.requests.begin(), server.requests.end(),
                         [](const auto& r) { return r.param("agent_number") == "Agent/1001"; });
  };
  // Everything the client sent before it has been answered and read.
  auto roundTrip = [&] {
    auto t = client->getAgentStatus("Agent/7");
    runTask(t);
  };

  // A burst in one write: the agent named every way, and other agents.
  std::string burst;
  for (const char* name : {"agentlinked", "pausestart", "agentunlinked"})
    burst += frame(eventFor("Agent/1001", name));
  burst += frame(eventFor("Agent/1001", "agentloggedin", "agent"));
  // Agent/10011 begins with the watched name and Agent/100, sent later, is the beginning of it, so
  // the comparison must cover the whole name.
  burst += frame(eventFor("Agent/2002")) + frame(eventFor("Agent/10011"));
  server.agentStatus = "paused";
  server.send(burst);
  ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
  roundTrip();
  // One poll came from watchAgent and one from the burst: its four events for the watched agent
  // must be merged into a single question.
  EXPECT_EQ(polls(), 2);
  EXPECT_EQ(seen[1], (EccpAgentStatus{"paused", {}})) << "the answer is published, not the event's call";

  // Events for other agents bring nothing.
  server.send(frame(eventFor("Agent/2002")) + frame(eventFor("Agent/100")));
  roundTrip();
  EXPECT_EQ(polls(), 2);

  // Events while that poll is unanswered bring one more, after it.
  holding = true;
  server.send(frame(eventFor("Agent/1001")));
  ASSERT_TRUE(waitFor([&] { return polls() == 3; }));
  for (int i = 0; i < 3; ++i) {
    // Further events during an unanswered poll are remembered but send nothing yet. The round trip
    // proves that the client has read each of them before the count is checked.
    server.send(frame(eventFor("Agent/1001", "pauseend")));
    roundTrip();
  }
  EXPECT_EQ(polls(), 3);
  server.send(frame(statusAnswer(*held, "online")));
  // The answer may have been outdated by the later events, so it is published and one more poll
  // follows at once, however many events came in.
  ASSERT_TRUE(waitFor([&] { return polls() == 4; }));
  EXPECT_EQ(seen.size(), 3u);
  server.send(frame(statusAnswer(*held, "oncall", "5.1")));
  ASSERT_TRUE(waitFor([&] { return seen.size() == 4; }));
  roundTrip();
  // A fifth poll would mean that the remembered events had not been used up by the fourth.
  EXPECT_EQ(polls(), 4);
  EXPECT_EQ(seen[3], (EccpAgentStatus{"oncall", EccpCallInfo{"5.1"}}));
}

TEST_F(EccpClientTest, ASilentChannelIsReportedReconnectedAndLiveAgainOnceStatusesFlow) {
  enum class Silence { noAnswers, errorAnswers, halfOpen };
  struct Case {
    const char* name;
    Silence silence;
  };
  const std::vector<Case> cases = {
      {"the server stops answering", Silence::noAnswers},
      {"the server answers with errors", Silence::errorAnswers},
      {"half-open: the connection stays up, nothing is read or answered", Silence::halfOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool answering = true;
    server.respond = [&](const FakeEccpServer::Request& r) -> std::optional<std::string> {
      if (r.name == "login" || answering) return server.defaultAnswer(r);
      // The answers arrive but carry no status. They must count as silence just like no answer, or
      // a server that returns nothing but errors would look live.
      if (c.silence == Silence::errorAnswers) return noManagerAnswer(r.id);
      return std::nullopt;
    };
    auto timings = fast;
    timings.poll = 50ms;  // a slow sanitizer build still writes each new link's first poll in time
    timings.silentPolls = 3;
    timings.requestTimeout = 10s;  // silence is noticed long before any time-out
    // The number that the server will give to the connection opened next; the links that replace
    // it follow on from there.
    const int first = server.connections + 1;
    auto client = connected(timings);
    std::vector<bool> health;
    client->subscribeHealth([&](bool live) { health.push_back(live); });
    std::vector<EccpAgentStatus> seen;
    client->subscribe([&](const EccpAgentStatus& s) { seen.push_back(s); });
    client->watchAgent("1001");
    ASSERT_TRUE(waitFor([&] { return seen.size() >= 3; }));
    // Health listeners hear of changes only: a client that is live from the start reports nothing
    // until the first silence.
    EXPECT_TRUE(health.empty());
    EXPECT_TRUE(client->live());

    answering = false;
    server.pauseReading = c.silence == Silence::halfOpen;
    // Reported once, and the link replaced again and again while the silence lasts.
    ASSERT_TRUE(waitFor([&] { return server.connections >= first + 3; }));
    // One single report, although each new link logs in successfully: a login alone must not make
    // the channel live again.
    EXPECT_EQ(health, std::vector<bool>{false});
    EXPECT_FALSE(client->live());
    // The half-open server has no read posted on these links, so it cannot notice that the client
    // closed them.
    if (c.silence != Silence::halfOpen) {
      for (int conn = first; conn <= first + 2; ++conn) {
        EXPECT_TRUE(waitFor([&] { return server.peerClosed.count(conn) == 1; }))
            << "the client closed the silent link " << conn;
        if (conn == first) continue;
        auto sent = server.requestsOn(conn);
        EXPECT_TRUE(
            std::any_of(sent.begin(), sent.end(), [](const auto& r) { return r.name == "getagentstatus"; }))
            << "polls go on after the reconnect " << conn;
      }
    }

    std::size_t silentSeen = seen.size();
    answering = true;
    server.pauseReading = false;
    // Three more statuses after the recovery make sure that the channel stays live, with no second
    // false following the true.
    ASSERT_TRUE(waitFor([&] { return health.size() == 2 && seen.size() >= silentSeen + 3; }));
    EXPECT_EQ(health, (std::vector<bool>{false, true}));
    EXPECT_TRUE(client->live());
    EXPECT_EQ(seen.back().status, "online");
    client->dispose();
  }
}

TEST_F(EccpClientTest, AnOutageLongerThanTheSilenceIsReportedAndTheNewLinkKept) {
  auto timings = fast;
  // Room for answers that lag a few ticks on a loaded machine: only a link that stays
  // silent for the whole window may be replaced.
  timings.poll = 40ms;
  timings.silentPolls = 8;
  // The wait before reconnecting is 20 * 40 = 800 ms and the silence limit 8 * 40 = 320 ms, so the
  // silence must be noticed while there is no connection at all.
  timings.reconnectDelay = 20 * timings.poll;
  timings.requestTimeout = 10s;
  auto client = connected(timings);
  std::vector<bool> health;
  client->subscribeHealth([&](bool live) { health.push_back(live); });
  std::vector<EccpAgentStatus> seen;
  client->subscribe([&](const EccpAgentStatus& s) { seen.push_back(s); });
  client->watchAgent("1001");
  ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
  server.dropAll();
  ASSERT_TRUE(waitFor([&] { return !health.empty(); }));
  EXPECT_EQ(server.connections, 1) << "reported while the reconnect waits";
  std::size_t before = seen.size();
  // The new link must get a full silence window of its own. If the ticks counted during the outage
  // were held against it, it would be replaced before its first answer and a third connection
  // would appear.
  ASSERT_TRUE(waitFor([&] { return health.size() == 2 && seen.size() >= before + 6; }));
  EXPECT_EQ(health, (std::vector<bool>{false, true}));
  EXPECT_EQ(server.connections, 2) << "the new link is polled, not replaced";
}

TEST_F(EccpClientTest, AHealthListenerMayUnsubscribeDisposeOrDestroyTheClient) {
  enum class Action { unsubscribeOther, dispose, destroy };
  bool answering = true;
  server.respond = [&](const FakeEccpServer::Request& r) -> std::optional<std::string> {
    if (r.name == "login" || answering) return server.defaultAnswer(r);
    return std::nullopt;
  };
  auto timings = fast;
  timings.silentPolls = 3;
  timings.requestTimeout = 10s;
  for (Action action : {Action::unsubscribeOther, Action::dispose, Action::destroy}) {
    SCOPED_TRACE(static_cast<int>(action));
    // The flag is shared by all rounds, and the listener under test is first called when the
    // answers stop, so each round has to begin with a server that answers.
    answering = true;
    auto client = connected(timings);
    std::vector<bool> first;
    int secondCalls = 0, secondId = 0, statuses = 0;
    client->subscribeHealth([&](bool live) {
      first.push_back(live);
      if (action == Action::unsubscribeOther) client->unsubscribeHealth(secondId);
      if (action == Action::dispose) client->dispose();
      if (action == Action::destroy) client.reset();
    });
    secondId = client->subscribeHealth([&](bool) { ++secondCalls; });
    client->subscribe([&](const EccpAgentStatus&) { ++statuses; });
    client->watchAgent("1001");
    // A status shows that the channel is working before the answers are withheld, so the report
    // that follows is a real change from live to silent.
    ASSERT_TRUE(waitFor([&] { return statuses >= 1; }));
    answering = false;
    ASSERT_TRUE(waitFor([&] { return !first.empty(); }));
    answering = true;
    if (action == Action::unsubscribeOther) {
      ASSERT_TRUE(waitFor([&] { return first.size() == 2; }));
      EXPECT_EQ(first, (std::vector<bool>{false, true}));
    } else {
      int before = server.connections;
      // Ten reconnect delays of 20 ms without a new connection show that ending the client inside
      // the report also stops the reconnect that the silence would bring.
      EXPECT_FALSE(waitFor([&] { return first.size() > 1 || server.connections > before; }, 200ms))
          << "nothing after dispose";
    }
    EXPECT_EQ(secondCalls, 0);
  }
}

TEST(EccpSettingsTest, EnvironmentOverFileOverDefaults) {
  gchar* dir = g_dir_make_tmp("eccp-settings-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  // Points the configuration at a temporary directory, so the test neither reads nor overwrites
  // the settings of the user who runs it.
  g_setenv("XDG_CONFIG_HOME", dir, TRUE);
  std::string confDir = std::string(dir) + "/quolt_pabx_desktop";
  g_mkdir_with_parents(confDir.c_str(), 0700);
  EXPECT_EQ(EccpSettings::configPath(), confDir + "/eccp.conf");
  const auto defaults = EccpSettings::defaults();
  EXPECT_EQ(defaults.accountName.size(), 12u);
  for (char ch : defaults.accountName) EXPECT_TRUE(ch >= 'a' && ch <= 'z');

  struct Case {
    const char* name;
    std::optional<std::string> file;
    const char* envUser;
    const char* envPassword;
    std::string wantUser, wantPassword;
  };
  // Account and password are looked up separately: environment first, then file, then default. A
  // file with just the account therefore takes the default password, and the environment still
  // supplies one when the file cannot be parsed. Empty values are passed over in both places.
  const std::vector<Case> cases = {
      {"nothing configured", std::nullopt, nullptr, nullptr, defaults.accountName, defaults.password},
      {"file with both", "[eccp]\naccount=fileuser\npassword=filepw\n", nullptr, nullptr, "fileuser",
       "filepw"},
      {"file with the account only", "[eccp]\naccount=fileuser\n", nullptr, nullptr, "fileuser",
       defaults.password},
      {"environment over file", "[eccp]\naccount=fileuser\npassword=filepw\n", "envuser", "envpw", "envuser",
       "envpw"},
      {"empty values count as unset", "[eccp]\naccount=\n", "", "", defaults.accountName, defaults.password},
      {"unreadable file", "not a key file \x01", nullptr, "envpw", defaults.accountName, "envpw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = EccpSettings::configPath();
    if (c.file) {
      ASSERT_TRUE(
          g_file_set_contents(path.c_str(), c.file->data(), static_cast<gssize>(c.file->size()), nullptr));
    } else {
      // Files and environment variables outlast a round, so what a case leaves out has to be
      // removed, or the values of the previous case would be used.
      g_remove(path.c_str());
    }
    if (c.envUser)
      g_setenv("QUOLT_ECCP_USER", c.envUser, TRUE);
    else
      g_unsetenv("QUOLT_ECCP_USER");
    if (c.envPassword)
      g_setenv("QUOLT_ECCP_PASSWORD", c.envPassword, TRUE);
    else
      g_unsetenv("QUOLT_ECCP_PASSWORD");
    auto t = EccpSettings::load();
    auto s = runTask(t);
    EXPECT_EQ(s.accountName, c.wantUser);
    EXPECT_EQ(s.password, c.wantPassword);
  }

  // A client built without settings reads them at its first connect.
  g_setenv("QUOLT_ECCP_USER", "envaccount", TRUE);
  g_setenv("QUOLT_ECCP_PASSWORD", "secret", TRUE);
  FakeEccpServer server;
  EccpOptions o;
  o.port = server.port();
  EccpClient client("127.0.0.1", o);
  auto t = client.connect();
  runTask(t);
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(server.requests[0].param("username"), "envaccount");
  // The variable holds the plain password and the login sends its MD5, so loaded settings go
  // through the same rule as those passed in.
  EXPECT_EQ(server.requests[0].param("password"), "5eb65d433a752f20d1da4eb86c784c8a");

  // The environment belongs to the whole process; values left behind would reach later tests that
  // load their settings.
  g_unsetenv("QUOLT_ECCP_USER");
  g_unsetenv("QUOLT_ECCP_PASSWORD");
  g_unsetenv("XDG_CONFIG_HOME");
  // The file goes before its directory and that before its parent, since a directory must be empty
  // to be removed.
  g_remove((confDir + "/eccp.conf").c_str());
  g_rmdir(confDir.c_str());
  g_rmdir(dir);
  g_free(dir);
}
