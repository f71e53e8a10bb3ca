// The ECCP service: XML requests over TCP, answered from the World, with
// unsolicited events interleaved, written the way a real server writes them.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "world.h"

namespace quolt::sim {

class EccpServer {
 public:
  EccpServer(World& world, std::string account, std::string password);
  ~EccpServer();
  EccpServer(const EccpServer&) = delete;
  EccpServer& operator=(const EccpServer&) = delete;

  // Port 0 lets the system choose; false with `error` set when it cannot bind.
  bool listen(const std::string& address, int port, std::string& error);
  int port() const { return port_; }

  void publish(const Event& e);

  // Faults for the control interface.
  bool setDown(bool down, std::string& error);
  bool down() const { return service_ == nullptr; }
  void dropAll();
  void sendGarbage(const std::string& bytes);
  int slowMs = 0;
  // How many getagentstatus requests to answer with the exchange's root-level
  // failure 500 "No AMI connection" (its answer while it has lost its manager
  // link); -1: all of them, until cleared.
  int statusErrors = 0;
  // Unsolicited events are not sent while set (a server that sends none).
  bool eventsOff = false;

  // Told about every request received (name and its parameters).
  std::function<void(const std::string& name, const Json& params)> onRequest;

  struct Conn;

 private:
  static gboolean onIncoming(GSocketService*, GSocketConnection* c, GObject*, gpointer self);
  void startRead(const std::shared_ptr<Conn>& c);
  void handleData(const std::shared_ptr<Conn>& c);
  std::string answer(Conn& c, const std::string& doc);
  void send(const std::shared_ptr<Conn>& c, const std::string& document);
  void flush(const std::shared_ptr<Conn>& c);
  void close(const std::shared_ptr<Conn>& c);

  World& world_;
  std::string account_, password_, address_;
  int port_ = 0;
  GSocketService* service_ = nullptr;
  std::vector<std::shared_ptr<Conn>> conns_;
};

}  // namespace quolt::sim
