// The maker's update host: the manifest and the Linux archive over HTTPS,
// with a control interface (under /sim/update, API key required) that sets
// what is published and how the archive is served.
#pragma once

#include <libsoup/soup.h>

#include <string>
#include <vector>

#include "sim_common.h"

namespace quolt::sim {

class UpdateServer {
 public:
  explicit UpdateServer(std::string apiKey);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // TLS with the PEM certificate and key.
  bool listen(const std::string& address, int port, const std::string& certFile, const std::string& keyFile,
              std::string& error);
  // "https://address:port"
  const std::string& origin() const { return origin_; }

 private:
  static void onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self);
  void manifest(SoupServerMessage* msg);
  void archive(SoupServerMessage* msg);
  void control(SoupServerMessage* msg, const std::string& path);
  void configure(SoupServerMessage* msg, const std::string& what, const Json& j);

  std::string apiKey_;
  SoupServer* server_ = nullptr;
  std::string origin_;
  // What the manifest path answers: status and raw body; held: never answered.
  int manifestStatus_ = 200;
  std::string manifestBody_;
  bool manifestHeld_ = false;
  std::string manifestRedirect_;  // answered with a 302 to here when set
  std::vector<SoupServerMessage*> held_;
  // The archive and how it is served.
  std::string archive_;
  int archiveStatus_ = 200;
  bool noLength_ = false;
  bool corrupt_ = false;
  long long stallAfter_ = -1;  // >= 0: send this many bytes, then nothing more
  Json log_ = Json::array();
};

}  // namespace quolt::sim
