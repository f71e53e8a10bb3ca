/*
 * Sends HTTP requests through a wire loaded at run time, follows redirects itself and decodes
 * answer bodies to UTF-8. HttpClient::send() loops over exchanges: each answer is checked for
 * cancellation, size and transport errors, then either returned or handed to followRedirect(),
 * which rewrites the request for the next turn or throws. The wire comes from a process-wide
 * maker, set through setHttpWireMaker() or taken from a module on first need. Failures surface as
 * exceptions from the awaited call.
 */
#include "core/http.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>

#include "core/cancel.h"
#include "core/gref.h"
#include "core/http_wire.h"
#include "core/json_read.h"
#include "core/paths.h"

namespace quolt {

namespace {

// Other 3xx codes, such as 304, go back to the caller as ordinary answers.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because the views need not end in a NUL; the comparison is then
  // bounded by that common length.
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The API key and a request body stay on their host, and within TLS once there.
bool keepsSecrets(GUri* from, GUri* to) {
  const char* fh = g_uri_get_host(from);
  const char* th = g_uri_get_host(to);
  if (!fh || !th || g_ascii_strcasecmp(fh, th) != 0) return false;
  bool fromTls = g_ascii_strcasecmp(g_uri_get_scheme(from), "https") == 0;
  bool toTls = g_ascii_strcasecmp(g_uri_get_scheme(to), "https") == 0;
  // Refuses only the step from https to http; http to http and http to https both pass when the
  // host is the same.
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
void followRedirect(HttpRequest& req, int status, const std::string& fromAddress,
                    const std::string& location) {
  GError* err = nullptr;
  GUri* from = g_uri_parse(fromAddress.c_str(), kHttpUriFlags, &err);
  if (!from) {
    std::string m = err ? err->message : "";
    g_clear_error(&err);
    throw TransportError("Endereco invalido: " + m);
  }
  std::unique_ptr<GUri, decltype(&g_uri_unref)> ownedFrom(from, &g_uri_unref);
  GUri* to = g_uri_parse_relative(from, location.c_str(), kHttpUriFlags, &err);
  if (!to) {
    std::string m = err ? err->message : "";
    g_clear_error(&err);
    throw TransportError("Redirecionamento para endereco invalido: " + m);
  }
  std::unique_ptr<GUri, decltype(&g_uri_unref)> owned(to, &g_uri_unref);
  // The body is dropped before the check on `keeps` below, so a POST answered with 303 can go on
  // to another host as a GET without a body.
  if (status == 303) {
    if (req.method != "HEAD") req.method = "GET";
    req.body.reset();
  } else if (req.method != "GET" && req.method != "HEAD") {
    throw RedirectRefusedError(shownAddress(to));
  }
  if (req.httpsOnly && g_ascii_strcasecmp(g_uri_get_scheme(to), "https") != 0)
    throw RedirectRefusedError(shownAddress(to));
  // Compares this hop's two addresses. A credential header removed here stays removed for the rest
  // of the chain, even if a later hop returns to the first host.
  bool keeps = keepsSecrets(from, to);
  if (req.body && !keeps) throw RedirectRefusedError(shownAddress(to));
  char* text = g_uri_to_string(to);
  req.url = text;
  g_free(text);
  if (!keeps && !req.credentialHeader.empty()) {
    std::erase_if(req.headers, [&](auto& h) { return equalsIgnoreCase(h.first, req.credentialHeader); });
  }
}

HttpResponse responseOf(WireAnswer a) {
  HttpResponse r;
  r.status = a.status;
  r.mimeType = std::move(a.mimeType);
  r.charset = std::move(a.charset);
  r.body = std::move(a.body);
  return r;
}

// UTF-8 check that, like JSON itself, allows U+0000.
bool validUtf8(const std::string& s) {
  // g_utf8_validate_len() stops at a NUL, so checking resumes just after it. For "a", NUL, "b" the
  // first call stops at index 1 and the second accepts the "b". A stop at any other byte is
  // malformed text.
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
  // Expects a lower-case type. The suffix rule accepts "application/problem+json", but the size
  // test rejects a bare "+json".
  return mime == "application/json" || (mime.size() > 5 && mime.compare(mime.size() - 5, 5, "+json") == 0);
}

std::string describeSize(std::size_t bytes) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  // Only whole multiples are shown in MiB: 33554432 gives "32 MiB", 1572864 gives "1572864 bytes".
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
  // Built with the converted length, since the text may contain NULs.
  std::string text(out, written);
  g_free(out);
  return text;
}

HttpClient::HttpClient() : cancel_(g_cancellable_new()) {}

HttpClient::~HttpClient() {
  // Cancels before giving up the client's reference; a running send() holds its own, so it can
  // still query the cancellable afterwards.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
}

// If the maker throws, wire_ stays empty and the next call tries again.
HttpWire& HttpClient::wire() {
  if (!wire_) wire_ = makeHttpWire(kMaxConnsPerHost, kMaxConns);
  return *wire_;
}

void HttpClient::setTlsCaFile(const std::string& path) { wire().setTlsCaFile(path); }

Task<HttpResponse> HttpClient::send(HttpRequest req) {
  // After each wait the client may be gone: the frame keeps its own
  // references and checks the client's cancellable before anything else.
  wire();  // loaded here, so that a failure ends this request
  std::shared_ptr<HttpWire> held = wire_;
  auto owner = GRef<GCancellable>::share(cancel_);
  const std::size_t limit = maxResponseSize_;
  // Each request has its own cancellable, so its time limit can end it without cancelling the
  // client's other requests. The helpers below take raw pointers to it; being declared later, they
  // are destroyed first.
  GRef<GCancellable> cancel(g_cancellable_new());
  CancelOnExit endWithFrame(cancel.get());
  CancelLink link(owner.get(), cancel.get());
  // Created once, outside the loop, so a single time limit covers the whole chain of redirects.
  Deadline deadline(req.timeLimit, cancel.get());
  for (int redirects = 0;; ++redirects) {
    WireAnswer out = co_await held->exchange(req, cancel.get(), limit);
    // Checked first, so a request ended by the client's destruction reports CancelledError, not a
    // transport failure or a timeout.
    if (g_cancellable_is_cancelled(owner.get())) throw CancelledError();
    if (out.tooLarge) throw ResponseTooLargeError(out.status, limit);
    if (out.error) {
      if (deadline.fired())
        throw TimeoutError("Tempo esgotado: o servidor nao respondeu em " + describeLimit(deadline.limit()));
      throw TransportError(*out.error);
    }
    // A redirect status without a location cannot be followed and is returned as it is.
    if (!isRedirect(out.status) || out.location.empty()) co_return responseOf(std::move(out));
    // With a limit of 5, up to six exchanges run; a redirect in the sixth answer throws.
    if (redirects == kMaxRedirects)
      throw TransportError("Redirecionamentos demais (mais de " + std::to_string(kMaxRedirects) + ")");
    followRedirect(req, out.status, out.address, out.location);
  }
}

namespace {

// Returns a reference to the one shared slot, which setHttpWireMaker() and makeHttpWire() both
// read or write.
HttpWireMaker& wireMaker() {
  static HttpWireMaker maker = nullptr;
  return maker;
}

HttpWireMaker loadWireModule() {
  std::string why;
  if (void* sym = moduleSymbol("libquolt_http.so", "quolt_http_wire_new", why))
    return reinterpret_cast<HttpWireMaker>(sym);
  throw TransportError("Cliente HTTP indisponivel: " + why);
}

}  // namespace

void setHttpWireMaker(HttpWireMaker maker) { wireMaker() = maker; }

std::unique_ptr<HttpWire> makeHttpWire(int maxConnsPerHost, int maxConns) {
  // The module is loaded only while no maker is set. A failed load throws before the assignment,
  // so a later call tries again.
  if (!wireMaker()) wireMaker() = loadWireModule();
  return std::unique_ptr<HttpWire>(wireMaker()(maxConnsPerHost, maxConns));
}

std::string encodeUriComponent(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Bytes are taken as unsigned so that those from 80 up give valid indexes into `hex`: C3 splits
  // into 12 and 3 and becomes "%C3".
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
