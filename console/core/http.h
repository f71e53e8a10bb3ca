// HTTP over libsoup 3 on the GLib main loop, awaited from coroutines.
//
// One HttpClient is one session: persistent connections, certificates always
// verified, at most five redirects followed (for reads only), answers of
// bounded size. Its destructor cancels whatever is still in flight; a request
// that completes after that resumes its waiter with CancelledError and never
// touches the client.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async.h"

struct _GCancellable;

namespace quolt {

// The request never got an answer: bad address, refused, unreachable, TLS
// refused, too many redirects. The text is the transport's own.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A redirect that is not followed: a write would be re-sent as a read or carry
// its body elsewhere. The text names the new address (without its query,
// which may hold a key) so that the configured one can be fixed.
class RedirectRefusedError : public TransportError {
 public:
  explicit RedirectRefusedError(const std::string& address);
};

// The answer is larger than the client accepts.
class ResponseTooLargeError : public TransportError {
 public:
  ResponseTooLargeError(int status, std::size_t limit);
  int status;  // the answer's
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // GET, POST, PUT, DELETE
  std::string url;
  HttpHeaders headers;  // sent in this order
  // Bytes as they are; the type is in `headers`. Never carried by a redirect
  // to another host or from https to http.
  std::optional<std::string> body;
  // A header that carries a credential: dropped when a redirect leads to
  // another host or from https to http.
  std::string credentialHeader;
  // Ends the request (cancelled) with TimeoutError; none waits as long as the
  // transport does.
  std::optional<std::chrono::milliseconds> timeLimit;
  // A redirect to anything but https is refused (RedirectRefusedError): for
  // answers that are only worth anything when nobody on the path wrote them.
  bool httpsOnly = false;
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

class HttpWire;

class HttpClient {
 public:
  static constexpr int kMaxRedirects = 5;
  // Slow requests (a transcription, a customer lookup) must not hold up the
  // rest: libsoup's own limits are 2 per host and 10 in all.
  static constexpr int kMaxConnsPerHost = 16;
  static constexpr int kMaxConns = 32;
  static constexpr std::size_t kMaxResponseSize = std::size_t{32} << 20;

  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Throws TransportError (RedirectRefusedError, ResponseTooLargeError among
  // them), TimeoutError, or CancelledError once the client is gone. Destroying
  // the awaiting frame ends the request.
  Task<HttpResponse> send(HttpRequest request);

  // Answers longer than this (in bytes, headers aside) fail with
  // ResponseTooLargeError; requests already running keep their limit.
  void setMaxResponseSize(std::size_t bytes) { maxResponseSize_ = bytes; }

  // Trust the certificates of a PEM file instead of the system's (tests).
  // Throws TransportError when the file cannot be read.
  void setTlsCaFile(const std::string& path);

 private:
  HttpWire& wire();  // loaded on first use; throws TransportError

  std::shared_ptr<HttpWire> wire_;
  _GCancellable* cancel_;
  std::size_t maxResponseSize_ = kMaxResponseSize;
};

// URI-component encoding: UTF-8 bytes, all but A-Z a-z 0-9 - _ . ! ~ * ' ( )
// as %XX with upper-case hex.
std::string encodeUriComponent(std::string_view s);

}  // namespace quolt
