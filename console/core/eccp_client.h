// The real-time agent channel: one ECCP connection to the call-centre server
// that follows one agent and publishes each status answer.
//
// Liveness: while an agent is watched, the channel counts as silent when
// `silentPolls` poll periods pass without a status answer (the server stopped
// answering, the link is half-open, the machine slept, reconnects keep
// failing): the client reports live=false to its health listeners, and the
// first status answer afterwards reports live=true; each once per change. A
// connection on which that many polls go unanswered is closed and made again
// in the background (reconnect delay), polling on after each reconnect. An
// answer that carries no status (an error) does not count as one. The console
// follows the agent by other means while the channel is silent.
//
// Account settings (never logged, never shown):
//   1. the environment: QUOLT_ECCP_USER and QUOLT_ECCP_PASSWORD;
//   2. else the key file $XDG_CONFIG_HOME/quolt_pabx_desktop/eccp.conf
//      (~/.config/... when XDG_CONFIG_HOME is unset), group [eccp], keys
//      "account" and "password" (GKeyFile escapes apply: \s for a leading
//      space, \\ for a backslash);
//   3. else the administrator's presets (core/admin_presets.h), group [eccp];
//   4. else the built-in defaults (EccpSettings::defaults()).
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
  // Polls in a row without a status answer after which the channel is silent.
  int silentPolls = 3;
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
  // Called with false when the channel turns silent, true when statuses flow again.
  using HealthListener = std::function<void(bool live)>;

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
  // Liveness changes (see the top of this file), with the same rules as the
  // status stream. Returns 0 once the stream is closed.
  int subscribeHealth(HealthListener listener);
  void unsubscribeHealth(int id);
  // False from a silence until the next status answer.
  bool live() const { return live_; }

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
  template <typename Listener>
  using Listeners = std::map<int, std::shared_ptr<Listener>>;

  Task<EccpDocument> request(std::string name, EccpParams params);
  Task<void> login();
  void startPolling();
  void tick();
  Task<void> pollOnce();
  void pollOnEvent();
  Task<void> eventPolls();
  void onStatus(const EccpAgentStatus& status);
  template <typename Listener>
  int addListener(Listeners<Listener>& listeners, Listener listener);
  template <typename Listener, typename Value>
  void notify(Listeners<Listener>& listeners, const Value& value);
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
  int ticksSinceStatus_ = 0;
  int unansweredOnLink_ = 0;  // polls since the link came up or the last status
  bool live_ = true;
  bool eventPolling_ = false;
  bool eventPollAgain_ = false;
  Listeners<StatusListener> listeners_;
  Listeners<HealthListener> healthListeners_;
  int lastListenerId_ = 0;
  bool streamClosed_ = false;
  std::size_t received_ = 0;
  Lifetime lifetime_;
  TaskScope tasks_;  // polls and reconnects: destroyed where they wait on dispose()
};

}  // namespace quolt
