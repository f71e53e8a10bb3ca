// The wire under HttpClient and the updater's download: one request sent and
// its answer read, no redirect followed. libsoup lives behind it, in a module
// of its own (lib/libquolt_http.so) that loads on the first request, so that
// the libraries it brings are not loaded before the first frame. A program
// that links the wire in (the unit tests) uses it directly.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/async.h"
#include "core/http.h"

struct _GInputStream;

namespace quolt {

// How libsoup reads an http(s) address: the base for a relative Location.
inline constexpr auto kHttpUriFlags =
    static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY |
                           G_URI_FLAGS_ENCODED_FRAGMENT | G_URI_FLAGS_SCHEME_NORMALIZE);

// A transport failure as the agent reads it: a Portuguese sentence for the
// common causes, the transport's own words after it.
inline std::string transportFailureText(const GError* err) {
  if (!err) return "Falha desconhecida";
  std::string detail = err->message ? err->message : "";
  const char* sentence = nullptr;
  if (err->domain == G_IO_ERROR) {
    switch (err->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        sentence = "O servidor recusou a conex\u00E3o";
        break;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        sentence = "Servidor inacess\u00EDvel pela rede";
        break;
      case G_IO_ERROR_TIMED_OUT:
        sentence = "O servidor n\u00E3o respondeu a tempo";
        break;
      case G_IO_ERROR_HOST_NOT_FOUND:
        sentence = "Servidor n\u00E3o encontrado (nome desconhecido)";
        break;
      default:
        break;
    }
  } else if (err->domain == G_RESOLVER_ERROR) {
    sentence = "Servidor n\u00E3o encontrado (nome desconhecido)";
  } else if (err->domain == G_TLS_ERROR) {
    sentence = err->code == G_TLS_ERROR_BAD_CERTIFICATE ? "Certificado do servidor n\u00E3o confi\u00E1vel"
                                                        : "Falha na conex\u00E3o segura (TLS)";
  }
  if (!sentence) return detail.empty() ? "Falha desconhecida" : detail;
  return detail.empty() ? std::string(sentence) : std::string(sentence) + " (" + detail + ")";
}

// One exchange, read whole (up to a limit).
struct WireAnswer {
  int status = 0;
  std::string location;  // the Location header; empty when not sent
  std::string address;   // where the request went, as sent
  std::string mimeType;  // lower case, without parameters; empty when not sent
  std::string charset;   // as sent; empty when not sent
  std::string body;
  std::optional<std::string> error;  // the transport's text: no answer, or cut off
  bool tooLarge = false;             // the answer passed the limit; the rest was dropped
};

// One GET whose body the caller reads.
struct WireStream {
  int status = 0;
  std::string location;
  std::string address;
  long long length = -1;          // the declared Content-Length; -1 when none
  _GInputStream* body = nullptr;  // the caller's reference
  std::shared_ptr<void> keep;     // what the body needs alive while it is read
};

class HttpWire {
 public:
  virtual ~HttpWire() = default;
  // Throws TransportError when the file cannot be read.
  virtual void setTlsCaFile(const std::string& path) = 0;
  // Throws TransportError at once for an address or header that cannot be
  // sent; anything after that is in the answer. `cancel` ends the exchange.
  virtual Deferred<WireAnswer> exchange(const HttpRequest& request, _GCancellable* cancel,
                                        std::size_t limit) = 0;
  // Throws TransportError for an address that cannot be sent; fails with
  // TransportError when no answer comes.
  virtual Deferred<WireStream> openGet(const std::string& url, _GCancellable* cancel) = 0;
};

// A session with these connection limits, and no I/O time-out of its own.
// Throws TransportError when the wire cannot be loaded.
std::unique_ptr<HttpWire> makeHttpWire(int maxConnsPerHost, int maxConns);

using HttpWireMaker = HttpWire* (*)(int maxConnsPerHost, int maxConns);
// Set by a program that links the wire in; otherwise the module is loaded.
void setHttpWireMaker(HttpWireMaker maker);

}  // namespace quolt
