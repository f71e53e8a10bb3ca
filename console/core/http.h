// HTTP over libsoup 3 on the GLib main loop, awaited from coroutines.
//
// One HttpClient is one session: persistent connections, certificates always
// verified, at most five redirects followed. Its destructor cancels whatever
// is still in flight; a request that completes after that resumes its waiter
// with CancelledError and never touches the client.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async.h"

struct _SoupSession;
struct _GCancellable;

namespace quolt {

// The request never got an answer: bad address, refused, unreachable, TLS
// refused, too many redirects. The text is the transport's own.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // GET, POST, PUT, DELETE
  std::string url;
  HttpHeaders headers;              // sent in this order
  std::optional<std::string> body;  // bytes as they are; the type is in `headers`
  // A header that carries a credential: dropped when a redirect leads to
  // another host or from https to http.
  std::string credentialHeader;
  // Ends the request (cancelled) with TimeoutError; none waits as long as the
  // transport does.
  std::optional<std::chrono::milliseconds> timeLimit;
};

struct HttpResponse {
  int status = 0;
  std::string mimeType;  // lower case, without parameters; empty when not sent
  std::string charset;   // as sent; empty when not sent
  std::string body;      // raw bytes

  // The body as UTF-8: in `charset`, else UTF-8 for JSON and Latin-1 for any
  // other type. Malformed bytes or an unknown charset throw DataFormatError.
  std::string text() const;
};

class HttpClient {
 public:
  static constexpr int kMaxRedirects = 5;

  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Throws TransportError, TimeoutError, or CancelledError once the client is gone.
  Task<HttpResponse> send(HttpRequest request);

  // Trust the certificates of a PEM file instead of the system's (tests).
  // Throws TransportError when the file cannot be read.
  void setTlsCaFile(const std::string& path);

 private:
  _SoupSession* session_;
  _GCancellable* cancel_;
};

// URI-component encoding: UTF-8 bytes, all but A-Z a-z 0-9 - _ . ! ~ * ' ( )
// as %XX with upper-case hex.
std::string encodeUriComponent(std::string_view s);

}  // namespace quolt
