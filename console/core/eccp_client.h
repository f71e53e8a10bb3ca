// The real-time agent channel: one ECCP connection to the call-centre server
// that follows one agent and publishes each status answer.
//
// Account settings (never logged, never shown):
//   1. the environment: QUOLT_ECCP_USER and QUOLT_ECCP_PASSWORD;
//   2. else the key file $XDG_CONFIG_HOME/quolt_pabx_desktop/eccp.conf
//      (~/.config/... when XDG_CONFIG_HOME is unset), group [eccp], keys
//      "account" and "password" (GKeyFile escapes apply: \s for a leading
//      space, \\ for a backslash);
//   3. else the built-in defaults (EccpSettings::defaults()).
// Each value is taken separately; an empty value counts as unset.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/async.h"
#include "core/eccp_protocol.h"

namespace quolt {

inline constexpr std::uint16_t kEccpPort = 20005;

struct EccpSettings {
  std::string accountName;
  std::string password;

  static EccpSettings defaults();
  static std::string configPath();
  // Reads the environment and the key file (asynchronously) over the defaults.
  static Task<EccpSettings> load();
};

struct EccpTimings {
  std::chrono::milliseconds poll{1500};
  std::chrono::milliseconds requestTimeout{10000};
  std::chrono::milliseconds reconnectDelay{3000};
  std::chrono::milliseconds connectTimeout{12000};
};

struct EccpOptions {
  std::uint16_t port = kEccpPort;
  EccpTimings timings;
  // None: EccpSettings::load() at the first connect().
  std::optional<EccpSettings> settings;
  // Cap on received text not yet cut into documents.
  std::size_t maxBuffer = EccpStreamCutter::kDefaultMaxBuffer;
};

// A refused login, or a connection that could not be opened (its own text).
class EccpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EccpClient {
 public:
  using StatusListener = std::function<void(const EccpAgentStatus&)>;

  explicit EccpClient(std::string host, EccpOptions options = {});
  // Disposes; coroutines still waiting inside the client end without touching it.
  ~EccpClient();
  EccpClient(const EccpClient&) = delete;
  EccpClient& operator=(const EccpClient&) = delete;

  // Connects (connect time-out) and logs in. Throws EccpError (connection
  // error, refused login, connection lost during login), TimeoutError
  // (connect or login time-out), or CancelledError (disposed, or superseded by
  // another connect() or a reconnect: only the latest attempt acts). After a
  // failed login the connection stays open until dispose().
  Task<void> connect();
  // Follows "Agent/" + the digits of `agentNumber`: polls at once, then every
  // poll interval; a second call restarts the one timer. An event that names
  // the agent brings a poll at once as well (one at a time: events meanwhile
  // bring one more after it); the event itself is not published.
  void watchAgent(const std::string& agentNumber);
  // One status request. Throws TimeoutError ("ECCP: sem resposta para
  // getagentstatus"), EccpError (an answer without a status, or the
  // connection closed before the answer) or CancelledError (disposed).
  Task<EccpAgentStatus> getAgentStatus(std::string agentInterface);

  // The status stream: listeners present when an answer arrives get it, in
  // subscription order. A listener may unsubscribe, dispose or destroy the
  // client from inside its call. Returns 0 once the stream is closed.
  int subscribe(StatusListener listener);
  void unsubscribe(int id);

  // Stops for good: no event, reconnect, timer or request afterwards; closes
  // the connection and the stream; waiting requests fail with CancelledError.
  void dispose();

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return options_.port; }
  bool connected() const { return link_ != nullptr; }
  bool stopped() const { return stopped_; }
  const std::optional<std::string>& watchedAgent() const { return watchedAgent_; }
  std::size_t pendingRequests() const { return pending_.size(); }
  std::size_t receivedBytes() const { return received_; }
  std::size_t bufferedBytes() const;

 private:
  struct Link;
  struct ConnectOp;
  struct Io;
  friend struct Io;
  struct Pending {
    Deferred<EccpDocument> done;
    guint timer = 0;
    std::string name;
    long long link = 0;  // the link it went out on; 0: not sent
  };

  Task<EccpDocument> request(std::string name, EccpParams params);
  Task<void> login();
  void tick();
  Task<void> pollOnce();
  void pollOnEvent();
  Task<void> eventPolls();
  void publish(const EccpAgentStatus& status);
  void scheduleReconnect();
  Task<void> reconnect();
  void cancelReconnect();
  void closeLink();
  void failRequestsOn(long long link);
  void onData(const std::shared_ptr<Link>& link, const char* data, std::size_t n);
  void onLinkBroken(const std::shared_ptr<Link>& link);
  void expire(long long id);

  std::string host_;
  EccpOptions options_;
  std::optional<EccpSettings> settings_;
  std::shared_ptr<Link> link_;
  std::shared_ptr<ConnectOp> connecting_;
  long long lastId_ = 0;
  long long lastLinkId_ = 0;
  long long attempts_ = 0;  // connect() calls: only the latest may act
  bool stopped_ = false;
  std::map<long long, Pending> pending_;
  RepeatingTimer tickTimer_;
  guint reconnectTimer_ = 0;
  std::optional<std::string> watchedAgent_;
  bool eventPolling_ = false;
  bool eventPollAgain_ = false;
  std::map<int, std::shared_ptr<StatusListener>> listeners_;
  int lastListenerId_ = 0;
  bool streamClosed_ = false;
  std::size_t received_ = 0;
  Lifetime lifetime_;
  TaskScope tasks_;  // polls and reconnects: destroyed where they wait on dispose()
};

}  // namespace quolt
