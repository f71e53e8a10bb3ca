// A real HTTP server on loopback (on the test's GLib loop, port chosen by the
// OS) that records every request exactly as it arrived and answers from a
// table, plus a QuoltApi pointed at it.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
  HttpHeaders headers;               // in the order they arrived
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
  // Sent as it is instead (head and body), for answers that break the rules
  // or never end; the connection then stays open until the client leaves.
  std::optional<std::string> raw;
};

inline Reply json(std::string body, int status = 200) {
  Reply r;
  r.body = std::move(body);
  r.status = status;
  return r;
}

namespace detail {

// Awaitable GIO reads and writes for the server below; each callback touches
// only its own heap state.
inline Deferred<std::optional<std::string>> readLine(GDataInputStream* in, GCancellable* cancel) {
  using D = Deferred<std::optional<std::string>>;
  D done;
  g_data_input_stream_read_line_async(
      in, G_PRIORITY_DEFAULT, cancel,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<D> done(static_cast<D*>(data));
        gsize len = 0;
        char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(src), res, &len, nullptr);
        if (!line) return done->resolve(std::nullopt);
        done->resolve(std::string(line, len));
        g_free(line);
      },
      new D(done));
  return done;
}

struct Transfer {
  Deferred<std::optional<std::string>> done;
  std::string buf;
};

inline Deferred<std::optional<std::string>> readExactly(GInputStream* in, gsize n, GCancellable* cancel) {
  auto* t = new Transfer{{}, std::string(n, '\0')};
  auto done = t->done;
  g_input_stream_read_all_async(
      in, t->buf.data(), n, G_PRIORITY_DEFAULT, cancel,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Transfer> t(static_cast<Transfer*>(data));
        gsize got = 0;
        bool ok = g_input_stream_read_all_finish(G_INPUT_STREAM(src), res, &got, nullptr);
        if (!ok || got < t->buf.size()) return t->done.resolve(std::nullopt);
        t->done.resolve(std::move(t->buf));
      },
      t);
  return done;
}

inline Deferred<std::optional<std::string>> writeAll(GOutputStream* out, std::string bytes,
                                                     GCancellable* cancel) {
  auto* t = new Transfer{{}, std::move(bytes)};
  auto done = t->done;
  g_output_stream_write_all_async(
      out, t->buf.data(), t->buf.size(), G_PRIORITY_DEFAULT, cancel,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Transfer> t(static_cast<Transfer*>(data));
        bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(src), res, nullptr, nullptr);
        t->done.resolve(ok ? std::optional<std::string>("") : std::nullopt);
      },
      t);
  return done;
}

}  // namespace detail

// A small HTTP/1.1 server over GIO. SoupServer would hide what matters here:
// it decodes %2F in paths and regroups headers, so requests are read raw.
class TestServer {
 public:
  explicit TestServer(GTlsCertificate* cert = nullptr)
      : service_(g_socket_service_new()), cancel_(g_cancellable_new()), cert_(cert) {
    if (cert_) g_object_ref(cert_);
    GSocketAddress* loopback = g_inet_socket_address_new_from_string("127.0.0.1", 0);
    GSocketAddress* bound = nullptr;
    GError* err = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), loopback, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &err))
      throw std::runtime_error(err->message);
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(loopback);
    g_object_unref(bound);
    g_signal_connect(service_, "incoming", G_CALLBACK(&TestServer::incoming), this);
    g_socket_service_start(service_);
  }
  TestServer(const TestServer&) = delete;
  ~TestServer() {
    life_.end();
    g_cancellable_cancel(cancel_);
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    // Let every connection's task see the end, so none is left behind.
    runUntil([&] { return *active_ == 0; }, std::chrono::seconds(5));
    g_object_unref(service_);
    g_object_unref(cancel_);
    if (cert_) g_object_unref(cert_);
  }

  int port() const { return port_; }
  std::string origin(const std::string& host = "127.0.0.1") const {
    return (cert_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
  }
  // Answers requests for this exact path (without query) with `r`.
  void on(const std::string& path, Reply r) { routes_[path] = std::move(r); }
  // Under the API root: on("/quolt-api" + path).
  void api(const std::string& path, Reply r) { on("/quolt-api" + path, std::move(r)); }

  Reply fallback = json("{}");
  std::vector<Recorded> requests;
  int closedByClient = 0;  // connections the client ended

 private:
  static gboolean incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    GIOStream* stream = G_IO_STREAM(g_object_ref(conn));
    if (self->cert_) {
      GIOStream* tls = g_tls_server_connection_new(stream, self->cert_, nullptr);
      g_object_unref(stream);
      if (!tls) return TRUE;
      stream = tls;
    }
    int clientPort = 0;
    if (GSocketAddress* remote = g_socket_connection_get_remote_address(conn, nullptr)) {
      clientPort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote));
      g_object_unref(remote);
    }
    spawnDetached(serve(self, stream, clientPort));
    return TRUE;
  }

  static std::string response(const Reply& r) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " Status\r\n";
    if (!r.contentType.empty()) out += "Content-Type: " + r.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    for (auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    return out + "\r\n" + r.body;
  }

  // One connection: requests one after another until the client leaves.
  static Task<void> serve(TestServer* self, GIOStream* stream, int clientPort) {
    Guard alive = self->life_.guard();
    auto active = self->active_;
    GCancellable* cancel = G_CANCELLABLE(g_object_ref(self->cancel_));
    ++*active;
    GDataInputStream* in = g_data_input_stream_new(g_io_stream_get_input_stream(stream));
    g_data_input_stream_set_newline_type(in, G_DATA_STREAM_NEWLINE_TYPE_CR_LF);
    GOutputStream* out = g_io_stream_get_output_stream(stream);
    for (;;) {
      auto line = co_await detail::readLine(in, cancel);
      if (!alive) break;
      if (!line) {
        self->closedByClient++;
        break;
      }
      if (line->empty()) continue;
      Recorded rec;
      rec.clientPort = clientPort;
      auto sp1 = line->find(' '), sp2 = line->rfind(' ');
      rec.method = line->substr(0, sp1);
      std::string target = line->substr(sp1 + 1, sp2 - sp1 - 1);
      auto q = target.find('?');
      rec.path = target.substr(0, q);
      if (q != std::string::npos) rec.query = target.substr(q + 1);
      gsize length = 0;
      bool ok = true;
      for (;;) {
        auto h = co_await detail::readLine(in, cancel);
        if (!alive || !h) {
          ok = false;
          break;
        }
        if (h->empty()) break;
        auto colon = h->find(':');
        std::string name = h->substr(0, colon), value = h->substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0) length = std::stoul(value);
        rec.headers.emplace_back(name, value);
      }
      if (ok && length > 0) {
        auto body = co_await detail::readExactly(G_INPUT_STREAM(in), length, cancel);
        ok = alive && body;
        if (ok) rec.body = *body;
      }
      if (!ok) {
        if (alive) self->closedByClient++;
        break;
      }
      self->requests.push_back(rec);
      auto route = self->routes_.find(rec.path);
      Reply reply = route != self->routes_.end() ? route->second : self->fallback;
      if (reply.never) continue;  // keep reading: only the client's leaving ends it
      if (reply.delay) {
        co_await sleepFor(*reply.delay);
        if (!alive) break;
      }
      // Not a conditional inside the co_await: g++ 12 destroys its temporary twice.
      std::string bytes = reply.raw ? *reply.raw : response(reply);
      auto written = co_await detail::writeAll(out, std::move(bytes), cancel);
      if (!alive || !written) break;
    }
    g_object_unref(in);
    g_object_unref(stream);
    g_object_unref(cancel);
    --*active;
  }

  GSocketService* service_;
  GCancellable* cancel_;
  GTlsCertificate* cert_;
  int port_ = 0;
  Lifetime life_;
  std::shared_ptr<int> active_ = std::make_shared<int>(0);
  std::map<std::string, Reply> routes_;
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
  explicit ApiTest(ApiTimeLimits limits = {})
      : config(store), api(std::make_unique<QuoltApi>(config, limits)) {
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
