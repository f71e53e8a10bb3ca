#include "core/http.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <memory>

#include "core/json_read.h"

namespace quolt {

namespace {

// Owns one GObject reference.
template <typename T>
class GRef {
 public:
  explicit GRef(T* adopted = nullptr) : p_(adopted) {}
  static GRef share(T* p) {
    if (p) g_object_ref(p);
    return GRef(p);
  }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) {
      if (p_) g_object_unref(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }

 private:
  T* p_;
};

struct Outcome {
  std::string body;
  std::optional<std::string> error;
  bool tooLarge = false;
};

// One request/response exchange: the head, then the body read in chunks and
// counted, so that an answer past `limit` ends as soon as it shows, whether
// its length is declared or not. The callbacks touch only this heap state,
// so they are safe whatever became of the client or the awaiting frame.
class Exchange {
 public:
  static Deferred<Outcome> start(SoupSession* session, SoupMessage* msg, GCancellable* cancel,
                                 std::size_t limit) {
    auto* x = new Exchange(msg, cancel, limit);
    Deferred<Outcome> done = x->done_;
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
    out_.error = err ? err->message : "Falha desconhecida";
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
    done_.resolve(std::move(out_));
    delete this;
  }

  Deferred<Outcome> done_;
  GRef<SoupMessage> msg_;
  GRef<GCancellable> cancel_;
  GRef<GInputStream> stream_;
  std::size_t limit_;
  Outcome out_;
};

void cancelChild(GCancellable*, gpointer child) { g_cancellable_cancel(G_CANCELLABLE(child)); }

// Cancels `child` when `parent` is cancelled, for as long as it lives.
class CancelLink {
 public:
  CancelLink(GCancellable* parent, GCancellable* child)
      : parent_(parent), id_(g_cancellable_connect(parent, G_CALLBACK(cancelChild), child, nullptr)) {}
  CancelLink(const CancelLink&) = delete;
  ~CancelLink() {
    if (id_) g_cancellable_disconnect(parent_, id_);
  }

 private:
  GCancellable* parent_;
  gulong id_;
};

// Ends the request when the awaiting frame is destroyed where it waits (its
// page went away): nobody wants the answer, and left running it would hold a
// connection, and the server's work, for nothing.
class CancelOnExit {
 public:
  explicit CancelOnExit(GCancellable* c) : c_(c) {}
  CancelOnExit(const CancelOnExit&) = delete;
  ~CancelOnExit() { g_cancellable_cancel(c_); }

 private:
  GCancellable* c_;
};

std::string describeLimit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// Cancels the request when its time limit passes.
class Deadline {
 public:
  Deadline(std::optional<std::chrono::milliseconds> limit, GCancellable* target) : target_(target) {
    if (!limit) return;
    limit_ = *limit;
    GSource* src = g_timeout_source_new(static_cast<guint>(std::max<long long>(0, limit->count())));
    g_source_set_callback(src, &Deadline::fire, this, nullptr);
    g_source_attach(src, g_main_context_get_thread_default());
    source_ = src;
  }
  Deadline(const Deadline&) = delete;
  ~Deadline() {
    if (source_) {
      g_source_destroy(source_);
      g_source_unref(source_);
    }
  }
  bool fired() const { return fired_; }
  std::string message() const {
    return "Tempo esgotado: o servidor nao respondeu em " + describeLimit(limit_);
  }

 private:
  static gboolean fire(gpointer self) {
    auto* d = static_cast<Deadline*>(self);
    d->fired_ = true;
    g_cancellable_cancel(d->target_);
    return G_SOURCE_REMOVE;
  }
  GCancellable* target_;
  GSource* source_ = nullptr;
  bool fired_ = false;
  std::chrono::milliseconds limit_{0};
};

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The API key and a request body stay on their host, and within TLS once there.
bool keepsSecrets(GUri* from, GUri* to) {
  const char* fh = g_uri_get_host(from);
  const char* th = g_uri_get_host(to);
  if (!fh || !th || g_ascii_strcasecmp(fh, th) != 0) return false;
  bool fromTls = g_ascii_strcasecmp(g_uri_get_scheme(from), "https") == 0;
  bool toTls = g_ascii_strcasecmp(g_uri_get_scheme(to), "https") == 0;
  return toTls || !fromTls;
}

// The address as it may be shown: no user, password or query (a key may
// travel in any of them).
std::string shownAddress(GUri* uri) {
  char* text = g_uri_join(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri), nullptr, g_uri_get_host(uri),
                          g_uri_get_port(uri), g_uri_get_path(uri), nullptr, nullptr);
  std::string s = text ? text : "";
  g_free(text);
  return s;
}

// Turns `req` into the request for `location`. Only reads are re-sent: a
// write re-sent as GET (301/302) would report a write that never happened,
// and one re-sent whole (307/308) could carry a password elsewhere. A 303
// says the write was done: its answer is fetched with GET.
void followRedirect(HttpRequest& req, int status, GUri* from, const char* location) {
  GError* err = nullptr;
  GUri* to = g_uri_parse_relative(from, location, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &err);
  if (!to) {
    std::string m = err ? err->message : "";
    g_clear_error(&err);
    throw TransportError("Redirecionamento para endereco invalido: " + m);
  }
  std::unique_ptr<GUri, decltype(&g_uri_unref)> owned(to, &g_uri_unref);
  if (status == 303) {
    if (req.method != "HEAD") req.method = "GET";
    req.body.reset();
  } else if (req.method != "GET" && req.method != "HEAD") {
    throw RedirectRefusedError(shownAddress(to));
  }
  bool keeps = keepsSecrets(from, to);
  if (req.body && !keeps) throw RedirectRefusedError(shownAddress(to));
  char* text = g_uri_to_string(to);
  req.url = text;
  g_free(text);
  if (!keeps && !req.credentialHeader.empty()) {
    std::erase_if(req.headers, [&](auto& h) { return equalsIgnoreCase(h.first, req.credentialHeader); });
  }
}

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

HttpResponse responseOf(SoupMessage* msg, std::string body) {
  HttpResponse r;
  r.status = static_cast<int>(soup_message_get_status(msg));
  r.body = std::move(body);
  GHashTable* params = nullptr;
  const char* type = soup_message_headers_get_content_type(soup_message_get_response_headers(msg), &params);
  if (type) {
    char* lower = g_ascii_strdown(type, -1);
    r.mimeType = lower;
    g_free(lower);
  }
  if (params) {
    if (auto* cs = static_cast<const char*>(g_hash_table_lookup(params, "charset"))) r.charset = cs;
    g_hash_table_destroy(params);
  }
  return r;
}

// UTF-8 check that, like JSON itself, allows U+0000.
bool validUtf8(const std::string& s) {
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* stop = nullptr;
    if (g_utf8_validate_len(p, static_cast<gsize>(end - p), &stop)) return true;
    if (*stop != '\0') return false;
    p = stop + 1;
  }
  return true;
}

bool isJsonType(const std::string& mime) {
  return mime == "application/json" || (mime.size() > 5 && mime.compare(mime.size() - 5, 5, "+json") == 0);
}

std::string describeSize(std::size_t bytes) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

RedirectRefusedError::RedirectRefusedError(const std::string& address)
    : TransportError("O servidor redirecionou para " + address + ": corrija o endereco configurado") {}

ResponseTooLargeError::ResponseTooLargeError(int status, std::size_t limit)
    : TransportError("Resposta do servidor maior que " + describeSize(limit)), status(status) {}

std::string HttpResponse::text() const {
  std::string cs = charset.empty() ? (isJsonType(mimeType) ? "UTF-8" : "ISO-8859-1") : charset;
  if (equalsIgnoreCase(cs, "utf-8") || equalsIgnoreCase(cs, "utf8")) {
    if (!validUtf8(body)) throw DataFormatError("Resposta do servidor com texto invalido (UTF-8 malformado)");
    return body;
  }
  GError* err = nullptr;
  gsize written = 0;
  gchar* out =
      g_convert(body.data(), static_cast<gssize>(body.size()), "UTF-8", cs.c_str(), nullptr, &written, &err);
  if (!out) {
    std::string m = err ? err->message : "";
    g_clear_error(&err);
    throw DataFormatError("Resposta do servidor com texto invalido (" + cs + "): " + m);
  }
  std::string text(out, written);
  g_free(out);
  return text;
}

HttpClient::HttpClient()
    // No I/O time-out of the session's own: requests wait as long as the
    // connection does, and the callers' time limits (up to 180 s) apply whole.
    : session_(soup_session_new_with_options("timeout", 0u, "max-conns-per-host", kMaxConnsPerHost,
                                             "max-conns", kMaxConns, nullptr)),
      cancel_(g_cancellable_new()) {}

HttpClient::~HttpClient() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  g_object_unref(session_);
}

void HttpClient::setTlsCaFile(const std::string& path) {
  GError* err = nullptr;
  GTlsDatabase* db = g_tls_file_database_new(path.c_str(), &err);
  if (!db) {
    std::string m = err ? err->message : "";
    g_clear_error(&err);
    throw TransportError("Certificados nao carregados: " + m);
  }
  soup_session_set_tls_database(session_, db);
  g_object_unref(db);
}

Task<HttpResponse> HttpClient::send(HttpRequest req) {
  // After each wait the client may be gone: the frame keeps its own
  // references and checks the client's cancellable before anything else.
  auto session = GRef<SoupSession>::share(session_);
  auto owner = GRef<GCancellable>::share(cancel_);
  const std::size_t limit = maxResponseSize_;
  GRef<GCancellable> cancel(g_cancellable_new());
  CancelOnExit endWithFrame(cancel.get());
  CancelLink link(owner.get(), cancel.get());
  Deadline deadline(req.timeLimit, cancel.get());
  for (int redirects = 0;; ++redirects) {
    GRef<SoupMessage> msg = buildMessage(req);
    Outcome out = co_await Exchange::start(session.get(), msg.get(), cancel.get(), limit);
    if (g_cancellable_is_cancelled(owner.get())) throw CancelledError();
    int status = static_cast<int>(soup_message_get_status(msg.get()));
    if (out.tooLarge) throw ResponseTooLargeError(status, limit);
    if (out.error) {
      if (deadline.fired()) throw TimeoutError(deadline.message());
      throw TransportError(*out.error);
    }
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(msg.get()), "Location");
    if (!isRedirect(status) || !location) co_return responseOf(msg.get(), std::move(out.body));
    if (redirects == kMaxRedirects)
      throw TransportError("Redirecionamentos demais (mais de " + std::to_string(kMaxRedirects) + ")");
    followRedirect(req, status, soup_message_get_uri(msg.get()), location);
  }
}

std::string encodeUriComponent(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (g_ascii_isalnum(c) ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace quolt
