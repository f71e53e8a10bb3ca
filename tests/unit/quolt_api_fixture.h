// A real HTTP server on loopback (SoupServer on the test's GLib loop, port
// chosen by the OS) that records every request as it arrived and answers
// from a table, plus a QuoltApi pointed at it.
#pragma once

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/quolt_api.h"
#include "platform/secret_store.h"

namespace quolt::test {

using namespace std::chrono_literals;

struct Recorded {
  std::string method;
  std::string path;                  // raw, as sent
  std::optional<std::string> query;  // raw, as sent
  HttpHeaders headers;               // in libsoup's order (see headerOrder test)
  std::string body;
  int clientPort = 0;

  // The request target under the API root: "/ccbreaks?x=1".
  std::string apiTarget() const {
    std::string p = path.rfind("/quolt-api", 0) == 0 ? path.substr(10) : path;
    return query ? p + "?" + *query : p;
  }
  std::optional<std::string> header(const std::string& name) const {
    for (auto& [k, v] : headers)
      if (g_ascii_strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
  }
  int count(const std::string& name) const {
    int n = 0;
    for (auto& [k, v] : headers) n += g_ascii_strcasecmp(k.c_str(), name.c_str()) == 0;
    return n;
  }
};

struct Reply {
  int status = 200;
  std::string body = "{}";
  std::string contentType = "application/json";  // empty: no Content-Type header
  HttpHeaders headers;
  std::optional<std::chrono::milliseconds> delay;  // answer after this long
  bool never = false;                              // hold the request unanswered
};

inline Reply json(std::string body, int status = 200) {
  Reply r;
  r.body = std::move(body);
  r.status = status;
  return r;
}

class TestServer {
 public:
  explicit TestServer(GTlsCertificate* cert = nullptr) {
    server_ = cert ? soup_server_new("tls-certificate", cert, nullptr) : soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &TestServer::handle, this, nullptr);
    GError* err = nullptr;
    int options = SOUP_SERVER_LISTEN_IPV4_ONLY | (cert ? SOUP_SERVER_LISTEN_HTTPS : 0);
    if (!soup_server_listen_local(server_, 0, static_cast<SoupServerListenOptions>(options), &err))
      throw std::runtime_error(err->message);
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    scheme_ = cert ? "https" : "http";
  }
  TestServer(const TestServer&) = delete;
  ~TestServer() {
    for (auto& p : pending_) {
      if (p.source) g_source_remove(p.source);
      g_object_unref(p.msg);
    }
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  int port() const { return port_; }
  std::string origin(const std::string& host = "127.0.0.1") const {
    return scheme_ + "://" + host + ":" + std::to_string(port_);
  }
  // Answers requests for this exact path (without query) with `r`.
  void on(const std::string& path, Reply r) { routes_[path] = std::move(r); }
  // Under the API root: on("/quolt-api" + path).
  void api(const std::string& path, Reply r) { on("/quolt-api" + path, std::move(r)); }

  Reply fallback = json("{}");
  std::vector<Recorded> requests;

 private:
  struct Pending {
    TestServer* self;
    SoupServerMessage* msg;
    Reply reply;
    guint source = 0;
  };

  static void respond(SoupServerMessage* msg, const Reply& r) {
    soup_server_message_set_status(msg, r.status, nullptr);
    if (!r.contentType.empty()) {
      soup_server_message_set_response(msg, r.contentType.c_str(), SOUP_MEMORY_COPY, r.body.data(), r.body.size());
    } else {  // set_response() without a type would drop the body
      soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, r.body.data(),
                               r.body.size());
    }
    auto* h = soup_server_message_get_response_headers(msg);
    for (auto& [k, v] : r.headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  }

  static void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    Recorded rec;
    rec.method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    rec.path = g_uri_get_path(uri);
    if (const char* q = g_uri_get_query(uri)) rec.query = q;
    SoupMessageHeadersIter it;
    const char *name, *value;
    soup_message_headers_iter_init(&it, soup_server_message_get_request_headers(msg));
    while (soup_message_headers_iter_next(&it, &name, &value)) rec.headers.emplace_back(name, value);
    GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize n = 0;
    auto* p = static_cast<const char*>(g_bytes_get_data(body, &n));
    rec.body.assign(p ? p : "", n);
    g_bytes_unref(body);
    if (auto* addr = soup_server_message_get_remote_address(msg); addr && G_IS_INET_SOCKET_ADDRESS(addr))
      rec.clientPort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(addr));
    self->requests.push_back(rec);

    auto route = self->routes_.find(rec.path);
    const Reply& r = route != self->routes_.end() ? route->second : self->fallback;
    if (!r.delay && !r.never) return respond(msg, r);
    soup_server_message_pause(msg);
    auto& pend = self->pending_.emplace_back(Pending{self, msg, r});
    g_object_ref(msg);
    if (r.delay)
      pend.source = g_timeout_add(static_cast<guint>(r.delay->count()), &TestServer::answerLater, &pend);
  }

  static gboolean answerLater(gpointer data) {
    auto* p = static_cast<Pending*>(data);
    respond(p->msg, p->reply);
    soup_server_message_unpause(p->msg);
    p->source = 0;
    return G_SOURCE_REMOVE;
  }

  SoupServer* server_;
  int port_ = 0;
  std::string scheme_;
  std::map<std::string, Reply> routes_;
  std::list<Pending> pending_;
};

// What a task ended with, as text: the shown result, or the error's kind
// (with the message for ApiException and TimeoutError).
struct DefaultShow {
  std::string operator()(const Json& j) const { return j.dump(); }
  std::string operator()(const std::vector<Json>& v) const { return Json(v).dump(); }
  std::string operator()(const std::vector<std::string>& v) const { return Json(v).dump(); }
  std::string operator()(const std::string& s) const { return s; }
  std::string operator()(bool b) const { return b ? "true" : "false"; }
  std::string operator()(const std::optional<std::string>& s) const { return s ? *s : "(none)"; }
};

template <typename T, typename Show = DefaultShow>
std::string outcome(Task<T> t, Show show = {}) {
  try {
    if constexpr (std::is_void_v<T>) {
      runTask(t);
      return "done";
    } else {
      return show(runTask(t));
    }
  } catch (const ApiException& e) {
    return "ApiException: " + e.message;
  } catch (const DataFormatError&) {
    return "DataFormatError";
  } catch (const TimeoutError& e) {
    return std::string("TimeoutError: ") + e.what();
  } catch (const TransportError&) {
    return "TransportError";
  } catch (const CancelledError&) {
    return "CancelledError";
  } catch (const std::exception& e) {
    return std::string("unexpected ") + typeid(e).name() + ": " + e.what();
  }
}

template <typename T>
Task<void> discard(Task<T> t) {
  co_await std::move(t);
}

// One request an endpoint must make, exactly.
struct RequestCase {
  std::string name;
  std::function<Task<void>(QuoltApi&)> call;
  std::string method;
  std::string target;  // under the API root, with the raw query
  std::string body;    // exact bytes; empty for none
};

inline constexpr const char* kKey = "chave+teste/1=";

class ApiTest : public ::testing::Test {
 protected:
  explicit ApiTest(ApiTimeLimits limits = {}) : config(store), api(std::make_unique<QuoltApi>(config, limits)) {
    config.baseUrl = server.origin();
    config.apiKey = kKey;
  }

  // Runs each case against a server that answers `reply`, and checks the
  // request line, body and standard headers it sent.
  void expectRequests(const std::vector<RequestCase>& cases, Reply reply = json(R"({"ok":true})")) {
    server.fallback = reply;
    for (auto& c : cases) {
      SCOPED_TRACE(c.name);
      server.requests.clear();
      EXPECT_EQ(outcome(c.call(*api)), "done");
      ASSERT_EQ(server.requests.size(), 1u);
      const Recorded& r = server.requests[0];
      EXPECT_EQ(r.method, c.method);
      EXPECT_EQ(r.apiTarget(), c.target);
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.header("X-API-Key"), kKey);
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      EXPECT_EQ(r.header("Accept"), "application/json");
    }
  }

  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  TestServer server;
  AppConfig config;
  std::unique_ptr<QuoltApi> api;
};

}  // namespace quolt::test
