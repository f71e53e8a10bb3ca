// The REST side ("/quolt-api") and the control interface ("/sim") on one
// libsoup server.
#pragma once

#include <libsoup/soup.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "eccp_server.h"
#include "world.h"

namespace quolt::sim {

struct Request {
  std::string method, rawPath, rawQuery;
  std::vector<std::string> segments;  // decoded, after the prefix
  std::map<std::string, std::string> query;
  Json body;             // parsed JSON body (null when none)
  bool badBody = false;  // a body that is not a JSON object
  std::string query1(const std::string& key) const;
};

struct HttpFault {
  std::string method;    // empty: any
  std::string path;      // exact, or a prefix when it ends in "*"
  int status = 0;        // 0: answer normally (after the delay)
  Json body;             // JSON body of the faulty answer (null: a standard error)
  std::string bodyText;  // raw body instead (for non-JSON answers)
  int delayMs = 0;
  bool hold = false;  // answer only when released through the control interface
  int times = -1;     // -1: until cleared
};

class HttpServer {
 public:
  HttpServer(World& world, EccpServer& eccp, std::string apiKey);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool listen(const std::string& address, int port, std::string& error);
  int port() const { return port_; }

  // Requests received on the REST side and over ECCP, oldest first.
  void record(const std::string& method, const std::string& path, const std::string& query, const Json& body);

 private:
  static void onApi(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  static void onControl(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  static void onWhmcs(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  static void onFinished(SoupServer*, SoupServerMessage* msg, gpointer self);

  bool parse(SoupServerMessage* msg, const char* prefix, Request& r);
  bool keyOk(SoupServerMessage* msg, const Request& r, bool allowQueryKey) const;
  void handleApi(SoupServerMessage* msg, const Request& r);
  Json route(SoupServerMessage* msg, const Request& r, bool& handled);
  Json control(const Request& r);
  void recording(SoupServerMessage* msg, const Request& r);
  void later(SoupServerMessage* msg, int ms, std::function<void(SoupServerMessage*)> fn);
  // Pauses `msg`; the returned call answers it with `fn` (unless its client left).
  std::function<void()> holdBack(SoupServerMessage* msg, std::function<void(SoupServerMessage*)> fn);
  HttpFault* matchFault(const Request& r);

  World& world_;
  EccpServer& eccp_;
  std::string apiKey_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::vector<HttpFault> faults_;
  std::vector<std::pair<std::string, std::function<void()>>> held_;  // path, release
  std::deque<Json> log_;
  long logSeq_ = 0;
  std::map<long, std::string> wavCache_;
  bool deferred_ = false;  // the handler that just ran held its answer back
};

}  // namespace quolt::sim
