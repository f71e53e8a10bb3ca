// The transport under the API client: how many requests run side by side,
// which redirects are followed, how large an answer may be, and what becomes
// of a request whose waiter is destroyed.
#include "core/http_wire.h"
#include "quolt_api_fixture.h"

namespace quolt::test {
namespace {

HttpRequest request(std::string method, std::string url, std::optional<std::string> body = std::nullopt) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

// The status and body size, or the error's kind (and text where it is for
// the user).
std::string result(Task<HttpResponse> t) {
  try {
    HttpResponse r = runTask(t);
    return std::to_string(r.status) + ", " + std::to_string(r.body.size()) + " bytes";
  } catch (const ResponseTooLargeError& e) {
    return "ResponseTooLargeError (HTTP " + std::to_string(e.status) + ")";
  } catch (const RedirectRefusedError& e) {
    return std::string("RedirectRefusedError: ") + e.what();
  } catch (const TransportError& e) {
    return std::string("TransportError: ") + e.what();
  } catch (const TimeoutError& e) {
    return std::string("TimeoutError: ") + e.what();
  } catch (const CancelledError&) {
    return "CancelledError";
  }
}

std::string head(int status, const std::string& headers) {
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: application/json\r\n" + headers +
         "\r\n";
}

Reply raw(std::string bytes) {
  Reply r;
  r.raw = std::move(bytes);
  return r;
}

std::string chunk(std::size_t n) {
  char size[32];
  g_snprintf(size, sizeof size, "%zx\r\n", n);
  return size + std::string(n, 'a') + "\r\n";
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ---------------------------------------------------------------------------
// Connections

TEST(HttpTransport, RequestsThatNeverAnswerLeaveRoomForOthers) {
  TestServer server;
  Reply hang;
  hang.never = true;
  server.on("/slow", hang);
  server.on("/quick", json(R"({"ok":true})"));
  auto http = std::make_unique<HttpClient>();

  // All connections to the host but one are held by requests that never end
  // (a transcription, a customer lookup, a stuck endpoint).
  std::vector<Task<HttpResponse>> slow;
  for (int i = 0; i < HttpClient::kMaxConnsPerHost - 1; ++i)
    slow.push_back(http->send(request("GET", server.origin() + "/slow")));
  EXPECT_TRUE(runUntil([&] { return server.requests.size() == slow.size(); }))
      << server.requests.size() << " reached the server";
  EXPECT_EQ(result(http->send(request("POST", server.origin() + "/quick", "{}"))), "200, 11 bytes");

  // With every connection to it busy, another host still gets one.
  slow.push_back(http->send(request("GET", server.origin() + "/slow")));
  EXPECT_TRUE(runUntil([&] { return server.requests.size() == slow.size() + 1; }));
  EXPECT_EQ(result(http->send(request("GET", server.origin("localhost") + "/quick"))), "200, 11 bytes");

  for (auto& t : slow) EXPECT_FALSE(t.done());
  http.reset();
  for (auto& t : slow) EXPECT_EQ(result(std::move(t)), "CancelledError");
}

// ---------------------------------------------------------------------------
// Redirects

TEST(HttpTransport, RedirectsAreFollowedForReadsOnly) {
  TestServer server;
  // No bodies: a HEAD answer must leave nothing behind on the connection.
  server.on("/moved", json(""));
  const std::string port = std::to_string(server.port());
  const std::string here = server.origin() + "/moved?token=abc";
  const std::string elsewhere = server.origin("localhost") + "/moved?token=abc";
  const std::string refused = "RedirectRefusedError: O servidor redirecionou para http://127.0.0.1:" + port +
                              "/moved: corrija o endereco configurado";
  struct Case {
    std::string method;
    bool withBody;
    int status;
    std::string location;
    std::string arrives;  // the request that reaches /moved, or the error
  };
  std::vector<Case> cases = {
      {"GET", false, 301, here, "GET"},
      {"GET", false, 302, here, "GET"},
      {"GET", false, 303, here, "GET"},
      {"GET", false, 307, here, "GET"},
      {"GET", false, 308, elsewhere, "GET"},
      {"HEAD", false, 301, here, "HEAD"},
      {"HEAD", false, 303, here, "HEAD"},
      {"GET", true, 307, here, "GET with body"},
      // A body never goes to another host.
      {"GET", true, 307, elsewhere,
       "RedirectRefusedError: O servidor redirecionou para http://localhost:" + port +
           "/moved: corrija o endereco configurado"},
      // The write was done; its answer is fetched with GET.
      {"POST", true, 303, here, "GET"},
      {"PUT", true, 303, elsewhere, "GET"},
      {"DELETE", false, 303, here, "GET"},
      // A write re-sent as a read would report a write that never happened;
      // re-sent as it was, it could carry a password elsewhere.
      {"POST", true, 301, here, refused},
      {"POST", true, 302, here, refused},
      {"POST", true, 307, here, refused},
      {"POST", true, 308, here, refused},
      {"PUT", true, 302, here, refused},
      {"PATCH", true, 308, here, refused},
      {"DELETE", false, 301, here, refused},
      {"POST", true, 308, "http://admin:segredo@127.0.0.1:" + port + "/moved?key=k#f", refused},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.method + " answered " + std::to_string(c.status) + " to " + c.location);
    server.requests.clear();
    Reply r = json("", c.status);
    r.headers = {{"Location", c.location}};
    server.on("/write", r);
    HttpClient http;
    std::optional<std::string> body;
    if (c.withBody) body = R"({"senha":"x"})";
    std::string got = result(http.send(request(c.method, server.origin() + "/write", body)));
    if (c.arrives.find("Error") != std::string::npos) {
      EXPECT_EQ(got, c.arrives);
      EXPECT_EQ(server.requests.size(), 1u) << "nothing is sent to the new address";
      continue;
    }
    EXPECT_EQ(got, "200, 0 bytes");
    ASSERT_EQ(server.requests.size(), 2u);
    const Recorded& moved = server.requests[1];
    EXPECT_EQ(moved.path, "/moved");
    EXPECT_EQ(moved.body.empty() ? moved.method : moved.method + " with body", c.arrives);
    if (!moved.body.empty()) {
      EXPECT_EQ(moved.body, server.requests[0].body);
    }
  }
}

// ---------------------------------------------------------------------------
// Answer size

TEST(HttpTransport, AnswersLargerThanTheLimitFail) {
  constexpr std::size_t kLimit = 1000;
  struct Case {
    std::string name;
    std::string head;
    std::string body;
    std::string expected;
    std::string method = "GET";
  };
  std::string tooLarge = "ResponseTooLargeError (HTTP 200)";
  std::vector<Case> cases = {
      {"length at the limit", head(200, "Content-Length: 1000\r\n"), std::string(1000, 'a'),
       "200, 1000 bytes"},
      {"length past the limit", head(200, "Content-Length: 1001\r\n"), std::string(1001, 'a'), tooLarge},
      // Refused on the header: the body is not waited for.
      {"length past the limit, body never sent", head(200, "Content-Length: 1073741824\r\n"), "", tooLarge},
      {"error page past the limit", head(502, "Content-Length: 5000\r\n"), "",
       "ResponseTooLargeError (HTTP 502)"},
      {"chunks up to the limit", head(200, "Transfer-Encoding: chunked\r\nConnection: close\r\n"),
       chunk(600) + chunk(400) + "0\r\n\r\n", "200, 1000 bytes"},
      // Counted while read: the end is not waited for.
      {"chunks past the limit, no end yet", head(200, "Transfer-Encoding: chunked\r\n"),
       repeat(chunk(300), 8), tooLarge},
      {"no length, past the limit, still open", head(200, "Connection: close\r\n"), std::string(4096, 'a'),
       tooLarge},
      // The length of what a GET would have fetched.
      {"HEAD declaring a length past the limit", head(200, "Content-Length: 5000\r\n"), "", "200, 0 bytes",
       "HEAD"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    server.fallback = raw(c.head + c.body);
    HttpClient http;
    http.setMaxResponseSize(kLimit);
    EXPECT_EQ(result(http.send(request(c.method, server.origin() + "/big"))), c.expected);
    EXPECT_EQ(server.requests.size(), 1u);
    if (c.expected.rfind("ResponseTooLargeError", 0) != 0) continue;
    EXPECT_TRUE(runUntil([&] { return server.closedByClient == 1; }, std::chrono::seconds(5)))
        << "the connection is dropped, not left streaming";
  }
}

TEST_F(ApiTest, AnAnswerPastThirtyTwoMebibytesIsAnInvalidResponse) {
  server.fallback = raw(head(200, "Content-Length: 33554433\r\n") + "{");
  EXPECT_EQ(outcome(api->getDnc()), "ApiException: Resposta invalida do servidor (HTTP 200)");
}

// ---------------------------------------------------------------------------
// The waiter goes away

Task<void> awaitAnswer(HttpClient& http, std::string url, bool& resumed) {
  co_await http.send(request("GET", std::move(url)));
  resumed = true;
}

TEST(HttpTransport, DestroyingTheWaiterEndsTheRequest) {
  TestServer server;
  Reply hang;
  hang.never = true;
  server.on("/hang", hang);
  server.on("/partial", raw(head(200, "Content-Length: 1000\r\n") + "{\"data\":"));
  server.on("/ok", json("{}"));
  HttpClient http;
  bool resumed = false;

  // The page goes while its request waits for the answer's head, then while
  // it waits in the middle of the body.
  int sent = 0;
  for (std::string path : {"/hang", "/partial"}) {
    SCOPED_TRACE(path);
    ++sent;
    {
      TaskScope page;
      page.spawn(awaitAnswer(http, server.origin() + path, resumed));
      ASSERT_TRUE(runUntil([&] { return server.requests.size() == static_cast<std::size_t>(sent); }));
      page.cancel();
    }
    EXPECT_TRUE(runUntil([&] { return server.closedByClient == sent; }, std::chrono::seconds(5)))
        << "the request is still running";
  }

  EXPECT_FALSE(resumed);
  EXPECT_EQ(result(http.send(request("GET", server.origin() + "/ok"))), "200, 2 bytes")
      << "the client still works";
}

// ---------------------------------------------------------------------------
// Failures in the agent's words

TEST(HttpTransport, FailuresReadInPortugueseWithTheTransportsDetailAfter) {
  struct Case {
    GQuark domain;
    int code;
    const char* detail;
    std::string want;
  } cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "Connection refused",
       "O servidor recusou a conex\u00E3o (Connection refused)"},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, "No route to host",
       "Servidor inacess\u00EDvel pela rede (No route to host)"},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, "Network is unreachable",
       "Servidor inacess\u00EDvel pela rede (Network is unreachable)"},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Socket I/O timed out",
       "O servidor n\u00E3o respondeu a tempo (Socket I/O timed out)"},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "Name or service not known",
       "Servidor n\u00E3o encontrado (nome desconhecido) (Name or service not known)"},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "Unacceptable TLS certificate",
       "Certificado do servidor n\u00E3o confi\u00E1vel (Unacceptable TLS certificate)"},
      {G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE, "Broken pipe", "Broken pipe"},  // uncommon: as it came
  };
  for (const Case& c : cases) {
    GError* err = g_error_new_literal(c.domain, c.code, c.detail);
    EXPECT_EQ(transportFailureText(err), c.want);
    g_error_free(err);
  }

  // Through the real transport: nobody listens on the port.
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  ASSERT_TRUE(g_socket_bind(socket, any, TRUE, nullptr));
  GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
  const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_socket_close(socket, nullptr);
  g_object_unref(socket);
  HttpClient http;
  std::string got = result(http.send(request("GET", "http://127.0.0.1:" + std::to_string(port) + "/x")));
  EXPECT_TRUE(got.starts_with("TransportError: O servidor recusou a conex\u00E3o (")) << got;
}

}  // namespace
}  // namespace quolt::test
