// The wire over libsoup 3. Built into lib/libquolt_http.so (loaded on the
// first request) and, for the unit tests, linked in directly.
#include <gmodule.h>
#include <libsoup/soup.h>

#include <memory>
#include <utility>

#include "core/gref.h"
#include "core/http_wire.h"

namespace quolt {

namespace {

std::string addressOf(SoupMessage* msg) {
  char* text = g_uri_to_string(soup_message_get_uri(msg));
  std::string s = text ? text : "";
  g_free(text);
  return s;
}

// What the answer's head says, as far as it came.
void describeHead(WireAnswer& a, SoupMessage* msg) {
  a.status = static_cast<int>(soup_message_get_status(msg));
  a.address = addressOf(msg);
  SoupMessageHeaders* hdrs = soup_message_get_response_headers(msg);
  if (const char* location = soup_message_headers_get_one(hdrs, "Location")) a.location = location;
  GHashTable* params = nullptr;
  const char* type = soup_message_headers_get_content_type(hdrs, &params);
  if (type) {
    char* lower = g_ascii_strdown(type, -1);
    a.mimeType = lower;
    g_free(lower);
  }
  if (params) {
    if (auto* cs = static_cast<const char*>(g_hash_table_lookup(params, "charset"))) a.charset = cs;
    g_hash_table_destroy(params);
  }
}

// One request/response exchange: the head, then the body read in chunks and
// counted, so that an answer past `limit` ends as soon as it shows, whether
// its length is declared or not. The callbacks touch only this heap state,
// so they are safe whatever became of the client or the awaiting frame.
class Exchange {
 public:
  static Deferred<WireAnswer> start(SoupSession* session, SoupMessage* msg, GCancellable* cancel,
                                    std::size_t limit) {
    auto* x = new Exchange(msg, cancel, limit);
    Deferred<WireAnswer> done = x->done_;
    soup_session_send_async(session, msg, G_PRIORITY_DEFAULT, cancel, &Exchange::sent, x);
    return done;
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  Exchange(SoupMessage* msg, GCancellable* cancel, std::size_t limit)
      : msg_(GRef<SoupMessage>::share(msg)), cancel_(GRef<GCancellable>::share(cancel)), limit_(limit) {}

  static void sent(GObject* session, GAsyncResult* res, gpointer data) {
    auto* x = static_cast<Exchange*>(data);
    GError* err = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(session), res, &err);
    if (!stream) return x->fail(err);
    x->stream_ = GRef<GInputStream>(stream);
    SoupMessage* msg = x->msg_.get();
    SoupMessageHeaders* hdrs = soup_message_get_response_headers(msg);
    // A HEAD, 204 or 304 answer declares a length it does not carry.
    bool bodyFollows = soup_message_get_method(msg) != SOUP_METHOD_HEAD &&
                       soup_message_get_status(msg) != SOUP_STATUS_NO_CONTENT &&
                       soup_message_get_status(msg) != SOUP_STATUS_NOT_MODIFIED;
    if (bodyFollows && soup_message_headers_get_encoding(hdrs) == SOUP_ENCODING_CONTENT_LENGTH) {
      goffset declared = soup_message_headers_get_content_length(hdrs);
      if (static_cast<guint64>(declared) > x->limit_) return x->tooLarge();
      x->out_.body.reserve(static_cast<std::size_t>(declared));
    }
    x->readMore();
  }

  // At most one chunk past the limit is held. Reads stay whole chunks: the
  // chunked decoder of libsoup fails reads of 2 bytes or fewer.
  void readMore() {
    g_input_stream_read_bytes_async(stream_.get(), kChunk, G_PRIORITY_DEFAULT, cancel_.get(), &Exchange::got,
                                    this);
  }

  static void got(GObject* stream, GAsyncResult* res, gpointer data) {
    auto* x = static_cast<Exchange*>(data);
    GError* err = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), res, &err);
    if (!bytes) return x->fail(err);
    gsize n = 0;
    auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    if (n > 0) x->out_.body.append(p, n);
    g_bytes_unref(bytes);
    if (n == 0) {
      // Closed after the end, the connection serves the next request.
      g_input_stream_close_async(G_INPUT_STREAM(stream), G_PRIORITY_DEFAULT, nullptr, &Exchange::closed, x);
      return;
    }
    if (x->out_.body.size() > x->limit_) return x->tooLarge();
    x->readMore();
  }

  static void closed(GObject* stream, GAsyncResult* res, gpointer data) {
    g_input_stream_close_finish(G_INPUT_STREAM(stream), res, nullptr);
    static_cast<Exchange*>(data)->finish();
  }

  void fail(GError* err) {
    out_.error = transportFailureText(err);
    g_clear_error(&err);
    abort();
  }

  void tooLarge() {
    out_.tooLarge = true;
    abort();
  }

  // The rest of the answer is not wanted. Cancelled first, the connection is
  // dropped: a stream released unread would be read to its end (never, for
  // an endless one) before the connection is freed.
  void abort() {
    g_cancellable_cancel(cancel_.get());
    finish();
  }

  void finish() {
    describeHead(out_, msg_.get());
    done_.resolve(std::move(out_));
    delete this;
  }

  Deferred<WireAnswer> done_;
  GRef<SoupMessage> msg_;
  GRef<GCancellable> cancel_;
  GRef<GInputStream> stream_;
  std::size_t limit_;
  WireAnswer out_;
};

GRef<SoupMessage> buildMessage(const HttpRequest& req) {
  GRef<SoupMessage> msg(soup_message_new(req.method.c_str(), req.url.c_str()));
  if (!msg.get()) throw TransportError("Endereco invalido: " + req.url);
  soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
  auto* hdrs = soup_message_get_request_headers(msg.get());
  for (auto& [name, value] : req.headers) {
    // libsoup would drop such a header with a warning; say which one instead
    // (never its value: it may be the key).
    if (value.find_first_of("\r\n") != std::string::npos ||
        name.find_first_of(" \t\r\n:") != std::string::npos)
      throw TransportError("Cabecalho invalido: " + name);
    soup_message_headers_append(hdrs, name.c_str(), value.c_str());
  }
  if (req.body) {
    GBytes* bytes = g_bytes_new(req.body->data(), req.body->size());
    // No content type here: the caller's header stays where it was put.
    soup_message_set_request_body_from_bytes(msg.get(), nullptr, bytes);
    g_bytes_unref(bytes);
  }
  return msg;
}

// One GET, its head awaited; the body is left to the caller.
class Opening {
 public:
  static Deferred<WireStream> start(SoupSession* session, GRef<SoupMessage> msg, GCancellable* cancel) {
    auto* o = new Opening(std::move(msg));
    Deferred<WireStream> done = o->done_;
    soup_session_send_async(session, o->msg_.get(), G_PRIORITY_DEFAULT, cancel, &Opening::sent, o);
    return done;
  }

 private:
  explicit Opening(GRef<SoupMessage> msg) : msg_(std::move(msg)) {}

  static void sent(GObject* session, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Opening> o(static_cast<Opening*>(data));
    GError* err = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(session), res, &err);
    if (!stream) {
      std::string m = err ? err->message : "Falha desconhecida";
      g_clear_error(&err);
      return o->done_.fail(TransportError(m));
    }
    SoupMessage* msg = o->msg_.get();
    WireStream s;
    s.status = static_cast<int>(soup_message_get_status(msg));
    s.address = addressOf(msg);
    SoupMessageHeaders* hdrs = soup_message_get_response_headers(msg);
    if (const char* location = soup_message_headers_get_one(hdrs, "Location")) s.location = location;
    if (soup_message_headers_get_encoding(hdrs) == SOUP_ENCODING_CONTENT_LENGTH)
      s.length = soup_message_headers_get_content_length(hdrs);
    s.body = stream;
    s.keep = std::shared_ptr<void>(g_object_ref(msg), g_object_unref);
    o->done_.resolve(std::move(s));
  }

  Deferred<WireStream> done_;
  GRef<SoupMessage> msg_;
};

class SoupWire : public HttpWire {
 public:
  SoupWire(int maxConnsPerHost, int maxConns)
      // No I/O time-out of the session's own: requests wait as long as the
      // connection does, and the callers' time limits (up to 180 s) apply whole.
      : session_(soup_session_new_with_options("timeout", 0u, "max-conns-per-host", maxConnsPerHost,
                                               "max-conns", maxConns, nullptr)) {}

  void setTlsCaFile(const std::string& path) override {
    GError* err = nullptr;
    GTlsDatabase* db = g_tls_file_database_new(path.c_str(), &err);
    if (!db) {
      std::string m = err ? err->message : "";
      g_clear_error(&err);
      throw TransportError("Certificados nao carregados: " + m);
    }
    soup_session_set_tls_database(session_.get(), db);
    g_object_unref(db);
  }

  Deferred<WireAnswer> exchange(const HttpRequest& request, GCancellable* cancel,
                                std::size_t limit) override {
    GRef<SoupMessage> msg = buildMessage(request);
    return Exchange::start(session_.get(), msg.get(), cancel, limit);
  }

  Deferred<WireStream> openGet(const std::string& url, GCancellable* cancel) override {
    GRef<SoupMessage> msg(soup_message_new("GET", url.c_str()));
    if (!msg.get()) throw TransportError("Endereco invalido: " + url);
    soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
    return Opening::start(session_.get(), std::move(msg), cancel);
  }

 private:
  GRef<SoupSession> session_;
};

}  // namespace

}  // namespace quolt

extern "C" G_MODULE_EXPORT quolt::HttpWire* quolt_http_wire_new(int maxConnsPerHost, int maxConns) {
  return new quolt::SoupWire(maxConnsPerHost, maxConns);
}
