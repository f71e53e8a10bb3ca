// The client's mechanics: envelope decoding, text reading, headers, bodies,
// redirects, TLS, transport errors, time limits and the owner going away.
#include <glib/gstdio.h>

#include "quolt_api_fixture.h"

// The TLS handshake runs GnuTLS (a loaded module) on a worker thread; the
// leak checker of this toolchain crashes walking such dynamic TLS blocks.
// Static TLS and everything else are still scanned.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace quolt::test {
namespace {

// expected holds the returned JSON as text, or the exception name followed by its message where
// the message is part of the check.
struct DecodeCase {
  std::string name;
  Reply reply;
  std::string expected;
};

// Swaps the content type of a JSON reply, which decides how its bytes are read. A charset in the
// type wins; without one, JSON is UTF-8 and other types are Latin-1. The byte \xe3 is therefore a
// valid letter in a text/plain reply and must come out as \xc3\xa3, while in plain JSON it is
// malformed and gives DataFormatError.
Reply typed(std::string contentType, std::string body, int status = 200) {
  Reply r = json(std::move(body), status);
  r.contentType = std::move(contentType);
  return r;
}

// getCampaign suits these cases because it returns the envelope itself when there is no data, so
// the decoded object is visible in full. A reply fails when its status is 400 or above, or when
// "ok" is the boolean false. Neither can excuse the other: 400 with ok=true and 200 with ok=false
// both throw.
TEST_F(ApiTest, EnvelopeDecodingAndResponseText) {
  // This is well-formed JSON, 100000 arrays deep. It must be refused as an invalid answer like any
  // other bad body, not exhaust the stack of a recursive parser.
  std::string deep = "{\"data\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The message comes from the first of these that is present and not null: error,
  // response.failure.message, result.failure.message. If none is usable, the text is "Erro HTTP"
  // with the status. Numbers and booleans are turned into text, so 42 and true are valid messages.
  // A body that is not a JSON object takes another path, and its message also carries the status.
  std::vector<DecodeCase> cases = {
      {"200 without ok", json(R"({"id":1})"), R"({"id":1})"},
      {"200 ok true", json(R"({"ok":true,"id":1})"), R"({"ok":true,"id":1})"},
      {"ok null or a string counts as success", json(R"({"ok":null,"x":"false"})"),
       R"({"ok":null,"x":"false"})"},
      {"ok as the string false", json(R"({"ok":"false"})"), R"({"ok":"false"})"},
      {"3xx without Location is a status below 400", json(R"({"x":1})", 300), R"({"x":1})"},
      {"200 ok false with error", json(R"({"ok":false,"error":"Sem permissao"})"),
       "ApiException: Sem permissao"},
      {"200 ok false alone", json(R"({"ok":false})"), "ApiException: Erro HTTP 200"},
      {"failure under response", json(R"({"response":{"failure":{"message":"Falha A"}}})", 500),
       "ApiException: Falha A"},
      {"failure under result", json(R"({"result":{"failure":{"message":"Falha B"}}})", 500),
       "ApiException: Falha B"},
      {"response wins over result",
       json(R"({"result":{"failure":{"message":"B"}},"response":{"failure":{"message":"A"}}})", 500),
       "ApiException: A"},
      {"error wins over both",
       json(R"({"response":{"failure":{"message":"A"}},"result":{"failure":{"message":"B"}},"error":"E"})",
            500),
       "ApiException: E"},
      {"null message skipped",
       json(R"({"error":null,"response":{"failure":{"message":null}},"result":{"failure":{"message":"B"}}})",
            500),
       "ApiException: B"},
      {"failure not an object", json(R"({"response":{"failure":"x"}})", 500), "ApiException: Erro HTTP 500"},
      {"404 empty object", json("{}", 404), "ApiException: Erro HTTP 404"},
      {"4xx with ok true is still an error", json(R"({"ok":true})", 400), "ApiException: Erro HTTP 400"},
      {"numeric error", json(R"({"ok":false,"error":42})"), "ApiException: 42"},
      {"fraction error", json(R"({"error":12.5})", 500), "ApiException: 12.5"},
      {"boolean error", json(R"({"error":true})", 500), "ApiException: true"},
      {"array body", json("[1,2]"), "ApiException: Resposta invalida do servidor (HTTP 200)"},
      {"html page", typed("text/html", "<html><body>Oops</body></html>"),
       "ApiException: Resposta invalida do servidor (HTTP 200)"},
      {"html error page", typed("text/html", "<html>Bad gateway</html>", 502),
       "ApiException: Resposta invalida do servidor (HTTP 502)"},
      {"empty body", json(""), "ApiException: Resposta invalida do servidor (HTTP 200)"},
      {"truncated json", json(R"({"data": {"id": 1)"),
       "ApiException: Resposta invalida do servidor (HTTP 200)"},
      {"number out of range", json(R"({"a":1e400})"),
       "ApiException: Resposta invalida do servidor (HTTP 200)"},
      {"nesting too deep", json(deep), "ApiException: Resposta invalida do servidor (HTTP 200)"},
      // Text is read in the charset of the content type.
      {"json without charset is UTF-8", json("{\"error\":\"n\xc3\xa3o\"}", 400), "ApiException: n\xc3\xa3o"},
      {"json with malformed UTF-8", json("{\"error\":\"n\xe3o\"}", 400), "DataFormatError"},
      {"json with charset latin-1",
       typed("application/json; charset=ISO-8859-1", "{\"error\":\"n\xe3o\"}", 400),
       "ApiException: n\xc3\xa3o"},
      {"other type without charset is Latin-1", typed("text/plain", "{\"error\":\"n\xe3o\"}", 400),
       "ApiException: n\xc3\xa3o"},
      {"no content type is Latin-1", typed("", "{\"error\":\"n\xe3o\"}", 400), "ApiException: n\xc3\xa3o"},
      {"other type with charset utf-8", typed("text/plain; charset=utf-8", "{\"error\":\"n\xc3\xa3o\"}", 400),
       "ApiException: n\xc3\xa3o"},
      {"unknown charset", typed("application/json; charset=x-nada", "{}"), "DataFormatError"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.api("/campaigns/1", c.reply);
    EXPECT_EQ(outcome(api->getCampaign(1)), c.expected);
  }
}

// Follows the headers from the list the client builds to what the server receives, then changes
// the configuration under a living client to see the next request pick it up.
TEST_F(ApiTest, StandardHeadersAndJsonBodies) {
  // The list is built in its order, but libsoup 3 writes the headers it
  // knows (Content-Type, Accept) before all others: on the wire only their
  // relative order holds.
  HttpHeaders expected = {
      {"X-API-Key", kKey}, {"Content-Type", "application/json"}, {"Accept", "application/json"}};
  // This compares the list before it reaches the transport, so here the order of all three headers
  // counts.
  EXPECT_EQ(api->headers(), expected);

  EXPECT_EQ(outcome(api->addCallInfo(5, "Observa\xc3\xa7\xc3\xa3o", "a \"b\"")), "done");
  // Stops the test when the count is wrong, because the next line takes a reference to the first
  // request.
  ASSERT_EQ(server.requests.size(), 1u);
  const Recorded& post = server.requests[0];
  // Quotes inside the value are escaped, while the accented letters stay as raw UTF-8 bytes.
  EXPECT_EQ(post.body, "{\"call_id\":5,\"campo\":\"Observa\xc3\xa7\xc3\xa3o\",\"valor\":\"a \\\"b\\\"\"}");
  // Counting catches a header that is appended twice, which reading its value alone would not
  // show.
  EXPECT_EQ(post.count("Content-Type"), 1);
  EXPECT_EQ(post.header("Content-Type"), "application/json");  // no charset
  EXPECT_EQ(post.count("X-API-Key"), 1);
  std::vector<std::string> order;
  // Other headers may stand between these two on the wire, so they are filtered out before the
  // order is compared.
  for (auto& [k, v] : post.headers)
    if (k == "Content-Type" || k == "Accept") order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"Content-Type", "Accept"}));

  // The configuration is read at every request; an empty key is still sent.
  config.apiKey = "";
  EXPECT_EQ(outcome(api->removeCallInfo(9)), "done");
  // An empty string means the header was sent with no value. A header that was not sent would read
  // as absent and fail this comparison.
  EXPECT_EQ(server.requests.back().header("X-API-Key"), "");
  EXPECT_EQ(server.requests.back().body, "");
  // A key that was not set at all behaves like an empty one: the header still goes out.
  config.apiKey.reset();
  EXPECT_EQ(outcome(api->getDnc()), "[]");
  EXPECT_EQ(server.requests.back().header("X-API-Key"), "");

  TestServer other;
  // This base already ends in "/quolt-api/", while the other tests give just the origin. The path
  // must come out as /quolt-api/dnc in both forms, with neither the prefix nor the slash doubled.
  config.baseUrl = other.origin() + "/quolt-api/";
  config.apiKey = "nova";
  EXPECT_EQ(outcome(api->getDnc()), "[]");
  ASSERT_EQ(other.requests.size(), 1u);
  EXPECT_EQ(other.requests[0].path, "/quolt-api/dnc");
  EXPECT_EQ(other.requests[0].header("X-API-Key"), "nova");
}

// The reply is HTML, which the envelope decoder would refuse, so a true result shows that ping
// does not decode the body.
TEST_F(ApiTest, HealthCheckSendsNoHeadersAndConnectionsPersist) {
  server.api("/health", typed("text/html", "<html>up</html>"));
  EXPECT_EQ(outcome(api->ping()), "true");
  EXPECT_EQ(outcome(api->ping()), "true");
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_FALSE(server.requests[0].header("X-API-Key"));
  EXPECT_FALSE(server.requests[0].header("Accept"));
  EXPECT_FALSE(server.requests[0].header("Content-Type"));
  // A new TCP connection would normally come from another client port, so equal ports show that
  // the second ping reused the first connection.
  EXPECT_EQ(server.requests[0].clientPort, server.requests[1].clientPort) << "one kept-alive connection";
}

// The limit counts redirects, not requests: five redirects make six requests.
TEST_F(ApiTest, RedirectsAreFollowedAtMostFiveTimes) {
  // Builds /ccbreaks -> /hop1 -> ... -> /hopN, where the last one answers with data. The recorded
  // requests are cleared first so that the counts below belong to one chain.
  auto chain = [&](int hops) {
    server.requests.clear();
    for (int i = 0; i < hops; ++i) {
      Reply r = json("{}", 302);
      // The Location carries the full path with its /quolt-api prefix, while paths given to
      // server.api leave the prefix out.
      r.headers = {{"Location", "/quolt-api/hop" + std::to_string(i + 1)}};
      // With six hops this also replaces /hop5, which answered with data in the five-hop chain and
      // now has to redirect.
      server.api(i == 0 ? "/ccbreaks" : "/hop" + std::to_string(i), r);
    }
    server.api("/hop" + std::to_string(hops), json(R"({"data":[{"id":1,"name":"Cafe"}]})"));
    return outcome(api->getBreaks(),
                   [](const std::vector<BreakType>& v) { return std::to_string(v.size()); });
  };
  EXPECT_EQ(chain(5), "1");
  EXPECT_EQ(server.requests.size(), 6u);
  // The requests are /ccbreaks and /hop1 to /hop5. The redirect from /hop5 would be the sixth, so
  // the call fails there instead of returning the data waiting at /hop6.
  EXPECT_EQ(chain(6), "TransportError");
  EXPECT_EQ(server.requests.size(), 6u) << "the sixth Location is not fetched";
}

TEST_F(ApiTest, WritesThatAreRedirectedFailNamingTheNewAddress) {
  // An http:// address on a server that forces https: re-sent as reads, these
  // would be answered 200 and reported done.
  struct Case {
    std::string name;
    // One function type holds all the rows; authLogin returns data, so it goes through discard to
    // fit.
    std::function<Task<void>(QuoltApi&)> call;
  };
  std::vector<Case> cases = {
      {"pause", [](QuoltApi& a) { return a.pause("8001", 2); }},
      {"unpause", [](QuoltApi& a) { return a.unpause("8001"); }},
      {"transferCall", [](QuoltApi& a) { return a.transferCall("8001", "1002", true); }},
      {"logoutAgent", [](QuoltApi& a) { return a.logoutAgent("8001"); }},
      {"scheduleCall",
       [](QuoltApi& a) {
         return a.scheduleCall("8001", 5, "2024-05-02", "2024-05-01", "Maria", std::nullopt, true,
                               "09:00:00");
       }},
      {"blockDnc", [](QuoltApi& a) { return a.blockDnc("11999990000", 5); }},
      {"authLogin", [](QuoltApi& a) { return discard(a.authLogin("ana", "segredo")); }},
      {"updateCampaign (PUT)",
       [](QuoltApi& a) {
         return a.updateCampaign(7, Json{{"estatus", "A"}});
       }},
      {"removeDnc (DELETE)", [](QuoltApi& a) { return a.removeDnc(3); }},
  };
  // Gives the 303 step at the end something to read. Having its own reply also keeps /moved from
  // being answered by the fallback, which by then is itself a redirect to /moved.
  server.api("/moved", json(R"({"ok":true})"));
  // The same host and port with the scheme changed: the message has to show the new scheme for the
  // user to correct the configured address.
  const std::string secure = "https://127.0.0.1:" + std::to_string(server.port());
  for (auto& c : cases) {
    // Clients commonly repeat a POST as a GET after 301 or 302, while 307 and 308 ask for the same
    // method and body again. The write is refused in both groups, so neither a silent read nor a
    // second write can happen.
    for (int status : {301, 302, 307, 308}) {
      SCOPED_TRACE(c.name + " answered " + std::to_string(status));
      server.requests.clear();
      Reply r = json("{}", status);
      // The query may carry the key: it is not shown.
      r.headers = {{"Location", secure + "/quolt-api/moved?key=" + encodeUriComponent(kKey)}};
      // The rows call different paths, so the redirect is set as the fallback rather than path by
      // path.
      server.fallback = r;
      // The expected address ends at /moved: the query is cut off, and the scheme, host and port
      // stay.
      EXPECT_EQ(outcome(c.call(*api)), "ApiException: O servidor redirecionou para " + secure +
                                           "/quolt-api/moved: corrija o endereco configurado");
      EXPECT_EQ(server.requests.size(), 1u) << "nothing is sent to the new address";
    }
  }

  // A 303 says the write was done: its answer is read with GET, no body.
  server.requests.clear();
  // Unlike the statuses above, this one is followed even for a write.
  Reply seeOther = json("{}", 303);
  seeOther.headers = {{"Location", "/quolt-api/moved"}};
  server.fallback = seeOther;
  EXPECT_EQ(outcome(api->unpause("8001")), "done");
  // Exactly two requests: the POST and the read of its answer. A third would mean the redirect was
  // followed again or the write repeated.
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[0].method, "POST");
  EXPECT_EQ(server.requests[1].method, "GET");
  EXPECT_EQ(server.requests[1].path, "/quolt-api/moved");
  EXPECT_EQ(server.requests[1].body, "");
  EXPECT_EQ(server.requests[1].header("X-API-Key"), kKey) << "same host keeps the key";
}

// The key belongs to the configured host, so a redirect to another host name must go out without
// it.
TEST_F(ApiTest, RedirectToAnotherHostDropsTheKey) {
  Reply r = json("{}", 302);
  // The same test server reached under another name. The comparison is by host name, so this
  // counts as another host even though both requests land in one list.
  r.headers = {{"Location", server.origin("localhost") + "/quolt-api/elsewhere"}};
  server.api("/dnc", r);
  EXPECT_EQ(outcome(api->getDnc()), "[]");
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[0].header("X-API-Key"), kKey);
  EXPECT_EQ(server.requests[1].path, "/quolt-api/elsewhere");
  EXPECT_FALSE(server.requests[1].header("X-API-Key"));
  // The key is removed by itself; Accept still goes along, so the redirected read asks for JSON as
  // before.
  EXPECT_EQ(server.requests[1].header("Accept"), "application/json");
}

// Failures below HTTP must surface as TransportError, not as the ApiException used for messages
// from the server.
TEST_F(ApiTest, TransportFailuresKeepTheirOwnType) {
  int freePort;
  {
    // The server takes a port and gives it up at the end of this block, which leaves a port number
    // that nothing is expected to listen on.
    TestServer gone;
    freePort = gone.port();
  }
  struct Case {
    std::string base;
    std::string expected;
  };
  // After the refused connection come addresses that cannot be used at all: no host, an unclosed
  // IPv6 bracket, a port above 65535 and a scheme other than HTTP. They must fail in the same way,
  // not with an error type of their own.
  std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(freePort), "TransportError"},  // refused
      {"", "TransportError"},                                              // "/quolt-api" alone
      {"http://[::1", "TransportError"},
      {"http://127.0.0.1:99999", "TransportError"},
      {"ftp://127.0.0.1", "TransportError"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.base);
    config.baseUrl = c.base;
    EXPECT_EQ(outcome(api->getBreaks(), [](const auto&) { return std::string("ok"); }), c.expected);
    // ping skips the headers and the decoding, so it is checked separately for the same failure.
    EXPECT_EQ(outcome(api->ping()), c.expected);
  }
  // The text is the transport's own, never the server-message form.
  config.baseUrl = "http://127.0.0.1:" + std::to_string(freePort);
  // Run by hand because outcome gives just the type name for this error, and here the text
  // matters.
  auto t = api->getDnc();
  try {
    runTask(t);
    // Without this line a call that succeeded would pass the test unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const TransportError& e) {
    EXPECT_NE(std::string(e.what()), "");
  }
}

// A line break ends a header, so the rest of this key would reach the server as a header of its
// own. The request has to be refused before anything is sent, which the empty request list
// confirms.
TEST_F(ApiTest, HeaderValuesThatWouldSplitTheRequestAreRefused) {
  config.apiKey = "abc\r\nX-Evil: 1";
  EXPECT_EQ(outcome(api->getDnc()), "TransportError");
  EXPECT_TRUE(server.requests.empty());
}

// The unescaped set is that of JavaScript's encodeURIComponent: letters, digits and -_.!~*'(). A
// space becomes %20 and not "+", and a real "+" becomes %2B. Other text is escaped byte by byte
// from UTF-8, so one accented letter gives two escapes, %C3%A3.
TEST_F(ApiTest, UriComponentEncoding) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"11 4000", "11%204000"},
      {"a@b.com", "a%40b.com"},
      {"1+1=2&x/y?", "1%2B1%3D2%26x%2Fy%3F"},
      {"-_.!~*'()", "-_.!~*'()"},
      {"Jo\xc3\xa3o", "Jo%C3%A3o"},
      {"%", "%25"},
      {"", ""},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(encodeUriComponent(in), out) << in;
}

// ---------------------------------------------------------------------------
// TLS

struct SelfSigned {
  // The paths live as long as the object, and the files are removed with it, so it must outlive
  // the calls that read them.
  std::string dir, cert, key;
  SelfSigned() {
    GError* err = nullptr;
    // GLib replaces the X characters to make a new directory name, so runs side by side do not
    // share files.
    char* d = g_dir_make_tmp("quolt-tls-XXXXXX", &err);
    if (!d) throw std::runtime_error(err->message);
    dir = d;
    // The string was allocated by GLib and has been copied into dir, so it is released here with
    // GLib's own function.
    g_free(d);
    cert = dir + "/cert.pem";
    key = dir + "/key.pem";
    const char* argv[] = {"openssl",
                          "req",
                          "-x509",
                          "-newkey",
                          "ec",
                          "-pkeyopt",
                          "ec_paramgen_curve:prime256v1",
                          "-nodes",
                          "-days",
                          "2",
                          "-subj",
                          "/CN=127.0.0.1",
                          "-addext",
                          "subjectAltName=IP:127.0.0.1",
                          "-keyout",
                          key.c_str(),
                          "-out",
                          cert.c_str(),
                          nullptr};
    int status = 0;
    // A false result means openssl could not be started, for example because it is not installed.
    // The cast is needed because the function takes a non-const array.
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, &err))
      throw std::runtime_error(std::string("openssl: ") + err->message);
    // The program may start and still fail, which shows up in its exit status and not in the
    // result above.
    if (!g_spawn_check_wait_status(status, nullptr)) throw std::runtime_error("openssl failed");
  }
  ~SelfSigned() {
    g_remove(cert.c_str());
    g_remove(key.c_str());
    // g_rmdir removes a directory only when it is empty, so the two files have to go first.
    g_rmdir(dir.c_str());
  }

  // A server that presents this certificate.
  std::unique_ptr<TestServer> server() const {
    GError* err = nullptr;
    // Loads the certificate together with its private key, which a server needs to complete the
    // handshake.
    GTlsCertificate* c = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &err);
    if (!c) throw std::runtime_error(err->message);
    auto s = std::make_unique<TestServer>(c);
    // Gives back the reference obtained from loading, once the server has been built with the
    // certificate.
    g_object_unref(c);
    return s;
  }
};

// Two clients share one configuration and differ just in the CA file, so the different results
// come from trust and not from the address or the key.
TEST(ApiTls, SelfSignedServerIsRefusedUnlessItsCertificateIsTrusted) {
  SelfSigned files;
  auto tls = files.server();
  TestServer& server = *tls;
  server.api("/ccbreaks", json(R"({"data":[]})"));
  auto store = std::make_shared<MemoryStore>();
  AppConfig config(store);
  config.baseUrl = server.origin();
  config.apiKey = "k";
  auto size = [](const std::vector<BreakType>& v) { return std::to_string(v.size()); };

  QuoltApi api(config);
  EXPECT_EQ(outcome(api.getBreaks(), size), "TransportError");
  EXPECT_EQ(outcome(api.ping()), "TransportError");
  // The handshake fails before any HTTP is written, so the API key has not left the client.
  EXPECT_TRUE(server.requests.empty());

  QuoltApi trusting(config);
  // The certificate signed itself, so the file that identifies the server also serves as the
  // authority to trust.
  trusting.setTlsCaFile(files.cert);
  EXPECT_EQ(outcome(trusting.getBreaks(), size), "0");
  // The single request is that of the trusting client; the two refused calls added none.
  EXPECT_EQ(server.requests.size(), 1u);
}

// The secure server redirects to a plain HTTP one. A read may follow without its key, but a login
// must stop, because its body carries the password.
TEST(ApiTls, NothingSecretFollowsARedirectOutOfTls) {
  SelfSigned files;
  auto tls = files.server();
  TestServer& secure = *tls;
  TestServer plain;
  Reply down = json("{}", 302);
  down.headers = {{"Location", plain.origin() + "/quolt-api/dnc"}};
  // As the fallback, this redirect answers both /dnc and the login path.
  secure.fallback = down;
  plain.api("/dnc", json(R"({"data":[]})"));
  auto store = std::make_shared<MemoryStore>();
  AppConfig config(store);
  config.baseUrl = secure.origin();
  config.apiKey = "k";
  QuoltApi api(config);
  // Without this trust the handshake would fail and the redirect would not be reached.
  api.setTlsCaFile(files.cert);

  // A read follows, without the key.
  EXPECT_EQ(outcome(api.getDnc()), "[]");
  ASSERT_EQ(plain.requests.size(), 1u);
  EXPECT_FALSE(plain.requests[0].header("X-API-Key"));

  // The password never goes out in clear, whatever the status.
  for (int status : {302, 307, 308}) {
    SCOPED_TRACE(status);
    // Changes the status alone; the Location set above stays in place.
    secure.fallback.status = status;
    EXPECT_EQ(outcome(discard(api.authLogin("ana", "segredo"))),
              "ApiException: O servidor redirecionou para " + plain.origin() +
                  "/quolt-api/dnc: corrija o endereco configurado");
  }
  // Still the one request from the read: none of the three logins reached the plain server.
  EXPECT_EQ(plain.requests.size(), 1u);
  // One read and three logins, sent once each.
  EXPECT_EQ(secure.requests.size(), 4u);
}

// ---------------------------------------------------------------------------
// Time limits and lifetime

class ShortLimits : public ApiTest {
 protected:
  // The first limit is for the customer (crm) calls and the second for transcription. They differ
  // so that the number in the error message shows which one was applied.
  ShortLimits() : ApiTest(ApiTimeLimits{std::chrono::milliseconds(60), std::chrono::milliseconds(180)}) {}
};

TEST_F(ShortLimits, CustomerAndTranscriptionRequestsEndAtTheirLimit) {
  Reply hang;
  // The server takes the request but does not answer it, so the client's own limit is what ends
  // the call.
  hang.never = true;
  server.fallback = hang;
  EXPECT_EQ(outcome(api->crmTemplates("8001", 7)),
            "TimeoutError: Tempo esgotado: o servidor nao respondeu em 60 ms");
  EXPECT_EQ(outcome(api->crmCadastrar("8001", "1", {}, {}, "", "")),
            "TimeoutError: Tempo esgotado: o servidor nao respondeu em 60 ms");
  // Transcription must run to its longer limit: a message naming 60 ms would mean it was given the
  // customer one.
  EXPECT_EQ(outcome(api->transcribeCall(5, "8001")),
            "TimeoutError: Tempo esgotado: o servidor nao respondeu em 180 ms");
  // The requests were ended, not left running: the server saw each client go.
  EXPECT_EQ(server.requests.size(), 3u);
  // The server notices a closed connection some time after the client drops it, so the count is
  // awaited and not read at once.
  EXPECT_TRUE(runUntil([&] { return server.closedByClient == 3; }, std::chrono::seconds(5)))
      << server.closedByClient;
}

TEST_F(ShortLimits, OtherRequestsHaveNoLimitAndRunSideBySide) {
  Reply slow = json(R"({"data":{"calls":[{"id":1}]}})");
  // 400 ms is longer than both short limits, so the history call would fail here if either of them
  // applied to it.
  slow.delay = std::chrono::milliseconds(400);
  server.api("/cchistory", slow);
  server.api("/dnc", json(R"({"data":[{"id":2}]})"));
  // Both calls are started before either is awaited. If requests were sent one after another, the
  // quick one would have to wait for the slow one.
  auto history = api->getAgentHistory("8001");
  auto dnc = api->getDnc();
  // Awaiting the second call first is the point: it finishes while the first is still pending.
  EXPECT_EQ(outcome(std::move(dnc)), R"([{"id":2}])");
  EXPECT_FALSE(history.done()) << "the slow one is still waiting";
  EXPECT_EQ(outcome(std::move(history)), R"([{"id":1}])");
}

TEST(ApiDefaults, ProductLimitsAreSixtyAndOneHundredEightySeconds) {
  // The tests above use shortened limits, so the real defaults are checked on their own, without
  // waiting for them.
  ApiTimeLimits limits;
  EXPECT_EQ(limits.crm, std::chrono::seconds(60));
  EXPECT_EQ(limits.transcribe, std::chrono::seconds(180));
}

// Destroys the client while two of its calls are waiting for replies. The tasks belong to the
// test, so they outlive the client and must still end, with CancelledError.
TEST_F(ApiTest, RequestsOutlivingTheClientEndWithoutTouchingIt) {
  Reply hang;
  hang.never = true;
  server.api("/channels", hang);
  server.api("/dnc", hang);
  auto hangup = api->hangupAgentCall("1001");
  auto dnc = api->getDnc();
  // Both requests must have reached the server before the client goes away; otherwise the test
  // would cover calls that were not yet sent. Nothing has awaited them so far, so calling the
  // method is enough to start them.
  ASSERT_TRUE(runUntil([&] { return server.requests.size() == 2; }));
  api.reset();
  EXPECT_EQ(outcome(std::move(hangup)), "CancelledError");
  EXPECT_EQ(outcome(std::move(dnc)), "CancelledError");
  // hangupAgentCall asks for the channels first. Once cancelled it must not go on to its next
  // step, so the count stays at the two requests seen above.
  EXPECT_EQ(server.requests.size(), 2u) << "no hang-up after the client went away";
}

}  // namespace
}  // namespace quolt::test
