/*
 * Keeps one TCP connection to the call-centre server, matches answers to requests by id and
 * publishes agent status to listeners. Connecting loads the settings, opens a socket, starts
 * reading and logs in; received bytes are cut into documents that either complete a waiting
 * request or, as events, trigger a poll. A timer polls as well, and its counters detect silence
 * and force a new link. Coroutines and GLib callbacks share the client's members without locks, so
 * everything must run on one main loop. After each wait a coroutine checks that the client still
 * exists before touching a member.
 */
#include "core/eccp_client.h"

#include <gio/gio.h>

#include <utility>
#include <vector>

#include "core/admin_presets.h"

namespace quolt {

namespace {

// The account defaults live here and nowhere else.
constexpr const char* kDefaultAccount = "quoltconsole";
constexpr const char* kDefaultPassword = "vrelqmopstan";

constexpr std::size_t kReadChunk = 64 * 1024;
// A peer that stops reading makes writes pile up; past this the link counts as broken.
constexpr std::size_t kMaxQueuedWrite = 256 * 1024;

using ConnRef = std::shared_ptr<GSocketConnection>;

// A negative duration becomes 0; cast directly, -1 would turn into a delay of 4294967295 ms, about
// 49 days.
guint msOf(std::chrono::milliseconds d) { return static_cast<guint>(d.count() < 0 ? 0 : d.count()); }

// An empty variable reads as unset, so it can't blank out a value from a weaker source.
std::optional<std::string> nonEmptyEnv(const char* name) {
  const char* v = g_getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> keyFileValue(GKeyFile* kf, const char* key) {
  gchar* v = g_key_file_get_string(kf, "eccp", key, nullptr);
  if (!v) return std::nullopt;
  std::string s(v);
  g_free(v);
  if (s.empty()) return std::nullopt;
  return s;
}

// Reads a small local file without blocking the loop; nullopt when unreadable.
Task<std::optional<std::string>> readFileAsync(std::string path) {
  // The callback gets its own heap copy of this Deferred, which completes the same wait and is
  // freed by the unique_ptr there.
  Deferred<std::optional<std::string>> done;
  GFile* file = g_file_new_for_path(path.c_str());
  g_file_load_contents_async(
      file, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<Deferred<std::optional<std::string>>> d(
            static_cast<Deferred<std::optional<std::string>>*>(p));
        char* data = nullptr;
        gsize size = 0;
        if (g_file_load_contents_finish(G_FILE(src), res, &data, &size, nullptr, nullptr)) {
          d->resolve(std::optional<std::string>(std::string(data, size)));
          g_free(data);
        } else {
          d->resolve(std::optional<std::string>());
        }
      },
      new Deferred<std::optional<std::string>>(done));
  // The running operation holds its own reference to the file, so ours can go at once.
  g_object_unref(file);
  co_return co_await done;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

EccpSettings EccpSettings::defaults() { return EccpSettings{kDefaultAccount, kDefaultPassword}; }

std::string EccpSettings::configPath() {
  // Read the variable each time: GLib caches g_get_user_config_dir().
  const char* xdg = g_getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored and GLib's directory is used.
  std::string base =
      (xdg && g_path_is_absolute(xdg)) ? std::string(xdg) : std::string(g_get_user_config_dir());
  return base + "/quolt_pabx_desktop/eccp.conf";
}

Task<EccpSettings> EccpSettings::load() {
  // Sources are applied from weakest to strongest, each overwriting only the fields it has. If the
  // key file sets just the account and the environment just the password, the result combines the
  // two.
  EccpSettings s = defaults();
  // The administrator's presets were checked and reported at start-up.
  if (auto presets = readAdminPresets(adminPresetsPath()).presets) {
    if (presets->eccpAccount) s.accountName = *presets->eccpAccount;
    if (presets->eccpPassword) s.password = *presets->eccpPassword;
  }
  if (auto text = co_await readFileAsync(configPath())) {
    GKeyFile* kf = g_key_file_new();
    // A file that doesn't parse is skipped as a whole, leaving the values gathered so far.
    if (g_key_file_load_from_data(kf, text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) {
      if (auto v = keyFileValue(kf, "account")) s.accountName = *v;
      if (auto v = keyFileValue(kf, "password")) s.password = *v;
    }
    g_key_file_free(kf);
  }
  if (auto v = nonEmptyEnv("QUOLT_ECCP_USER")) s.accountName = *v;
  if (auto v = nonEmptyEnv("QUOLT_ECCP_PASSWORD")) s.password = *v;
  co_return s;
}

// ---------------------------------------------------------------------------
// One TCP connection. GIO callbacks hold it by shared_ptr, so its buffers
// outlive every operation; `owner` is cleared when the client lets go of it.

struct EccpClient::Link {
  // Null once the link is closed, so every callback must test `closed` before going through it.
  EccpClient* owner;
  ConnRef conn;
  long long id;
  GCancellable* cancellable = g_cancellable_new();
  // GIO writes straight into this buffer while a read is under way, so it must not be resized.
  std::vector<char> readBuf = std::vector<char>(kReadChunk);
  // Requests queued while a write is in flight go out together in the next one.
  std::string waiting;
  // Holds the bytes GIO is sending. GIO doesn't copy them, so the string must stay untouched until
  // writeDone; empty means that no write is running.
  std::string inFlight;
  bool closed = false;
  EccpStreamCutter cutter;

  Link(EccpClient* o, ConnRef c, long long i, std::size_t maxBuffer)
      : owner(o), conn(std::move(c)), id(i), cutter(maxBuffer) {}
  ~Link() { g_object_unref(cancellable); }

  GInputStream* in() const { return g_io_stream_get_input_stream(G_IO_STREAM(conn.get())); }
  GOutputStream* out() const { return g_io_stream_get_output_stream(G_IO_STREAM(conn.get())); }

  // Outstanding operations end with "cancelled"; the peer sees the end of the
  // stream now, and the descriptor closes with the last reference.
  void close() {
    // Makes a second close harmless. The flag and `owner` are set before the cancel, so a callback
    // that follows sees a closed link and leaves the client alone.
    if (closed) return;
    closed = true;
    owner = nullptr;
    g_cancellable_cancel(cancellable);
    g_socket_shutdown(g_socket_connection_get_socket(conn.get()), TRUE, TRUE, nullptr);
  }
};

// One connection attempt, shared by the waiting connect() and the GIO callback. The timer holds a
// bare pointer to it, which is why the destructor has to remove the timer.
struct EccpClient::ConnectOp {
  Deferred<ConnRef> done;
  GCancellable* cancellable = g_cancellable_new();
  guint timer = 0;
  bool timedOut = false;
  std::string target;

  ~ConnectOp() {
    if (timer) g_source_remove(timer);
    g_object_unref(cancellable);
  }
  void cancel() { g_cancellable_cancel(cancellable); }
};

// The GIO side of a link. Each operation carries a heap-allocated shared_ptr as its user data,
// which the matching callback takes over and frees, so the link or attempt lives until that
// callback has run. At most one read and one write are under way per link.
struct EccpClient::Io {
  static void startRead(const std::shared_ptr<Link>& link) {
    g_input_stream_read_async(link->in(), link->readBuf.data(), link->readBuf.size(), G_PRIORITY_DEFAULT,
                              link->cancellable, &readDone, new std::shared_ptr<Link>(link));
  }

  static void readDone(GObject* src, GAsyncResult* res, gpointer p) {
    std::unique_ptr<std::shared_ptr<Link>> hold(static_cast<std::shared_ptr<Link>*>(p));
    std::shared_ptr<Link> link = *hold;
    GError* err = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(src), res, &err);
    g_clear_error(&err);
    // A cancelled read ends here too, after its result has been collected and before `owner`, by
    // then null, is used.
    if (link->closed) return;
    if (n <= 0) {  // error or end of stream
      link->owner->onLinkBroken(link);
      return;
    }
    link->owner->onData(link, link->readBuf.data(), static_cast<std::size_t>(n));
    // Handling the data may have closed the link or ended the client. The local shared_ptr keeps
    // `closed` readable in either case.
    if (!link->closed) startRead(link);
  }

  // False when the peer has stopped reading for too long.
  static bool send(const std::shared_ptr<Link>& link, const std::string& text) {
    // The limit counts queued and in-flight bytes together. With 262000 bytes held, a text of 144
    // reaches 262144 and is accepted; one of 145 is refused and nothing of it is queued.
    if (link->waiting.size() + link->inFlight.size() + text.size() > kMaxQueuedWrite) return false;
    link->waiting += text;
    // If a write is running, writeDone picks up the new text.
    if (link->inFlight.empty()) writeNext(link);
    return true;
  }

  static void writeNext(const std::shared_ptr<Link>& link) {
    // `inFlight` is empty here, both from send() and from writeDone(), so the swap leaves
    // `waiting` empty for new requests.
    link->inFlight.swap(link->waiting);
    const std::string& s = link->inFlight;
    g_output_stream_write_all_async(link->out(), s.data(), s.size(), G_PRIORITY_DEFAULT, link->cancellable,
                                    &writeDone, new std::shared_ptr<Link>(link));
  }

  static void writeDone(GObject* src, GAsyncResult* res, gpointer p) {
    std::unique_ptr<std::shared_ptr<Link>> hold(static_cast<std::shared_ptr<Link>*>(p));
    std::shared_ptr<Link> link = *hold;
    GError* err = nullptr;
    bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(src), res, nullptr, &err);
    g_clear_error(&err);
    if (link->closed) return;
    if (!ok) {
      link->owner->onLinkBroken(link);
      return;
    }
    // Must come before writeNext(): the swap would otherwise put the sent bytes back into
    // `waiting`, and send() would take the write as still running.
    link->inFlight.clear();
    if (!link->waiting.empty()) writeNext(link);
  }

  static std::shared_ptr<ConnectOp> open(const std::string& host, std::uint16_t port,
                                         std::chrono::milliseconds limit) {
    auto op = std::make_shared<ConnectOp>();
    op->target = host + ":" + std::to_string(port);
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_enable_proxy(client, FALSE);  // a plain TCP service on the exchange's own host
    GSocketConnectable* address = g_network_address_new(host.c_str(), port);
    g_socket_client_connect_async(client, address, op->cancellable, &connectDone,
                                  new std::shared_ptr<ConnectOp>(op));
    g_object_unref(address);
    g_object_unref(client);
    // The timer doesn't keep the attempt alive; connectDone or the destructor removes it first.
    op->timer = g_timeout_add(
        msOf(limit),
        [](gpointer p) -> gboolean {
          auto* op = static_cast<ConnectOp*>(p);
          // The source ends by its return value, so the id is cleared to keep connectDone from
          // removing it a second time.
          op->timer = 0;
          // Set before the cancel, since connectDone sees the same cancelled error for a time-out
          // and for a newer attempt and tells them apart by this flag.
          op->timedOut = true;
          op->cancel();
          return G_SOURCE_REMOVE;
        },
        op.get());
    return op;
  }

  static void connectDone(GObject* src, GAsyncResult* res, gpointer p) {
    std::unique_ptr<std::shared_ptr<ConnectOp>> hold(static_cast<std::shared_ptr<ConnectOp>*>(p));
    ConnectOp& op = **hold;
    if (op.timer) g_source_remove(op.timer);
    op.timer = 0;
    GError* err = nullptr;
    GSocketConnection* conn = g_socket_client_connect_finish(G_SOCKET_CLIENT(src), res, &err);
    if (conn && g_cancellable_is_cancelled(op.cancellable)) {  // came up too late: timed out or superseded
      g_object_unref(conn);
      conn = nullptr;
    }
    // The order of the branches matters. A connection dropped just above leaves `err` null, so a
    // time-out is looked for first and a null error then counts as cancelled, which also keeps
    // err->message from being read through null.
    if (conn) {
      op.done.resolve(ConnRef(conn, [](GSocketConnection* c) { g_object_unref(c); }));
    } else if (op.timedOut) {
      op.done.fail(TimeoutError("ECCP: tempo esgotado ao conectar a " + op.target));
    } else if (!err || g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      op.done.fail(CancelledError());
    } else {
      op.done.fail(EccpError(err->message));
    }
    g_clear_error(&err);
  }
};

// ---------------------------------------------------------------------------

EccpClient::EccpClient(std::string host, EccpOptions options)
    : host_(std::move(host)), options_(std::move(options)), settings_(options_.settings) {}

EccpClient::~EccpClient() {
  // Ends the guards first, so that a coroutine resumed because of dispose() finds the client gone
  // and touches no member.
  lifetime_.end();
  dispose();
}

std::size_t EccpClient::bufferedBytes() const { return link_ ? link_->cutter.buffer().size() : 0; }

Task<void> EccpClient::connect() {
  Guard alive = lifetime_.guard();
  if (stopped_) throw CancelledError();  // disposed for good
  // A reconnect timer still waiting would start a newer attempt and supersede this one.
  cancelReconnect();
  // The number tells attempts apart: if a second connect() starts while attempt 1 waits,
  // `attempts_` becomes 2, and attempt 1 finds the difference after its wait and throws
  // CancelledError.
  const long long attempt = ++attempts_;
  // A newer attempt owns the connection: this one must not touch it.
  auto superseded = [&] { return !alive || stopped_ || attempt != attempts_; };
  // Loaded once; later connects and reconnects reuse the same settings.
  if (!settings_) {
    EccpSettings loaded = co_await EccpSettings::load();
    // Has to precede any use of `settings_`. The check reads the guard first, so it touches no
    // member of a destroyed client.
    if (superseded()) throw CancelledError();
    if (!settings_) settings_ = std::move(loaded);
  }
  if (connecting_) connecting_->cancel();  // one attempt at a time
  auto op = Io::open(host_, options_.port, options_.timings.connectTimeout);
  connecting_ = op;
  ConnRef conn;
  try {
    conn = co_await op->done;
  } catch (...) {
    // A newer attempt may have stored its own operation here; that one must stay.
    if (alive && connecting_ == op) connecting_.reset();
    if (superseded()) throw CancelledError();
    throw;
  }
  if (superseded()) throw CancelledError();
  connecting_.reset();
  // The old link is given up only once the new socket is open. Requests still waiting on it fail
  // here, before `link_` is replaced.
  closeLink();
  link_ = std::make_shared<Link>(this, std::move(conn), ++lastLinkId_, options_.maxBuffer);
  // Reading must start before the login, whose answer arrives through onData().
  Io::startRead(link_);
  try {
    co_await login();
  } catch (...) {
    if (superseded()) throw CancelledError();
    throw;
  }
  if (superseded()) throw CancelledError();
}

Task<void> EccpClient::login() {
  EccpParams params{{"username", settings_->accountName},
                    {"password", eccp::wirePassword(settings_->password)}};
  EccpDocument answer = co_await request("login", std::move(params));
  // An answer without the cookie counts as a refusal. The cookie's value isn't kept.
  if (!eccp::loginCookie(answer.root)) throw EccpError("ECCP: login de cliente falhou (sem app_cookie)");
}

Task<EccpDocument> EccpClient::request(std::string name, EccpParams params) {
  if (stopped_) throw CancelledError();
  long long id = ++lastId_;
  Deferred<EccpDocument> done;
  // Lives on the heap and is freed by the source's destroy function, whether the timer fires or is
  // removed early.
  struct Expiry {
    EccpClient* self;
    long long id;
  };
  // The timer is removed whenever the entry leaves `pending_`, so it never
  // outlives the client.
  guint timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, msOf(options_.timings.requestTimeout),
      [](gpointer p) -> gboolean {
        auto* e = static_cast<Expiry*>(p);
        e->self->expire(e->id);
        return G_SOURCE_REMOVE;
      },
      new Expiry{this, id}, [](gpointer p) { delete static_cast<Expiry*>(p); });
  // Registered before sending, so that a failed send finds the entry and fails it along with the
  // link.
  auto& entry = pending_.emplace(id, Pending{done, timer, name}).first->second;
  // Without a link nothing is sent and the entry keeps link 0. Real link ids start at 1, so no
  // closing link fails it; it waits for its time-out or for dispose().
  if (auto link = link_) {
    entry.link = link->id;  // fails with the link if it closes first
    // A refused send closes the link, which erases the entry. `entry` must not be used after this;
    // the local `done` still delivers the error.
    if (!Io::send(link, eccp::requestText(id, name, params))) onLinkBroken(link);
  }
  co_return co_await done;
}

void EccpClient::expire(long long id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  // Copied out so that the entry can be erased before the waiter is failed; a waiter that resumes
  // then finds `pending_` already up to date.
  auto done = it->second.done;
  std::string name = std::move(it->second.name);
  pending_.erase(it);  // the timer source is ending itself
  done.fail(TimeoutError("ECCP: sem resposta para " + name));
}

void EccpClient::onData(const std::shared_ptr<Link>& link, const char* data, std::size_t n) {
  received_ += n;
  link->cutter.onBytes(data, n);
  // Several events for the agent in one chunk lead to a single poll, asked for after all answers
  // in the chunk are handled.
  bool watchedEvent = false;
  for (const std::string& text : link->cutter.drainDocuments()) {
    auto doc = eccp::parseDocument(text);
    if (!doc) continue;
    auto id = eccp::responseId(doc->root);
    if (!id) {
      watchedEvent = watchedEvent || (watchedAgent_ && eccp::eventAgent(doc->root) == watchedAgent_);
      continue;
    }
    auto it = pending_.find(*id);
    // The link id is compared as well, so an answer can complete only a request that went out on
    // the same connection.
    if (it == pending_.end() || it->second.link != link->id) continue;  // not ours, or timed out
    g_source_remove(it->second.timer);
    auto done = it->second.done;
    pending_.erase(it);
    done.resolve(std::move(*doc));
  }
  if (link->cutter.overflowed()) {
    // An unfinished document past the cap may never end: start afresh.
    onLinkBroken(link);
    return;
  }
  if (watchedEvent) pollOnEvent();
}

Task<EccpAgentStatus> EccpClient::getAgentStatus(std::string agentInterface) {
  EccpParams params;  // built apart: g++ 12 rejects a braced list of literals inside co_await
  params.emplace_back("agent_number", std::move(agentInterface));
  EccpDocument answer = co_await request("getagentstatus", std::move(params));
  // An error answer throws, so pollOnce() publishes nothing and the silence counters keep running.
  if (!eccp::hasAgentStatus(answer.root)) {
    std::string failure = eccp::failureText(answer.root, "getagentstatus");
    throw EccpError("ECCP: resposta sem status para getagentstatus" +
                    (failure.empty() ? std::string() : " (" + failure + ")"));
  }
  co_return eccp::agentStatusFrom(answer.root);
}

void EccpClient::watchAgent(const std::string& agentNumber) {
  if (stopped_) return;
  std::string digits;
  for (char c : agentNumber) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // "1001" and "SIP/1001" both become "Agent/1001".
  watchedAgent_ = "Agent/" + digits;
  // The new agent gets the full silence period. `live_` is left alone, so a channel that is
  // already silent stays so until a status arrives.
  ticksSinceStatus_ = 0;
  startPolling();
}

// Polls at once, then at each interval. `ticksSinceStatus_` is deliberately not reset: silence is
// measured across reconnects, while `unansweredOnLink_` belongs to one link.
void EccpClient::startPolling() {
  unansweredOnLink_ = 0;  // a new link gets its own chance to answer
  tickTimer_.stop();
  tick();
  tickTimer_.start(options_.timings.poll, [this] { tick(); });
}

void EccpClient::tick() {
  const int limit = options_.timings.silentPolls;
  const bool silent = ticksSinceStatus_++ >= limit;
  if (link_ && unansweredOnLink_ >= limit) {
    // Requests go out but no status comes back: whatever holds the link up,
    // it no longer carries the agent. The next link is polled once it is up.
    scheduleReconnect();
  } else {
    // Counts timer polls; those brought by events don't add to it.
    ++unansweredOnLink_;
    tasks_.spawn(pollOnce());
  }
  // The test on `live_` makes this a single report per silence, however many ticks follow.
  if (silent && live_) {
    live_ = false;
    notify(healthListeners_, false);  // last: a listener may end the client
  }
}

Task<void> EccpClient::pollOnce() {
  if (stopped_ || !watchedAgent_) co_return;
  Guard alive = lifetime_.guard();
  std::optional<EccpAgentStatus> status;
  try {
    status = co_await getAgentStatus(*watchedAgent_);
  } catch (...) {
    // Time-outs, error answers, a lost connection, a disposed client: nothing to publish.
  }
  // The guard is tested before `stopped_`, which can't be read once the client is gone.
  if (!status || !alive || stopped_) co_return;
  onStatus(*status);
}

void EccpClient::pollOnEvent() {
  // However many events arrive during a poll, they set one flag and so bring one further poll.
  if (eventPolling_) {
    eventPollAgain_ = true;  // the poll under way may have been answered before this event
    return;
  }
  eventPolling_ = true;
  tasks_.spawn(eventPolls());
}

Task<void> EccpClient::eventPolls() {
  Guard alive = lifetime_.guard();
  do {
    // Cleared before the poll, so that an event arriving during it is seen by the loop condition.
    // The loop also ends when the link is gone, since a successful reconnect polls by itself.
    eventPollAgain_ = false;
    co_await pollOnce();
    if (!alive || stopped_) co_return;
  } while (eventPollAgain_ && link_);
  eventPolling_ = false;
}

void EccpClient::onStatus(const EccpAgentStatus& status) {
  // Both counters are reset before listeners run, so the silence count starts again from this
  // answer.
  ticksSinceStatus_ = 0;
  unansweredOnLink_ = 0;
  if (!live_) {
    // Health listeners hear of the recovery before the status goes out, and one of them may
    // destroy the client, hence the guard before `listeners_` is used.
    Guard alive = lifetime_.guard();
    live_ = true;
    notify(healthListeners_, true);
    if (!alive) return;
  }
  notify(listeners_, status);
}

int EccpClient::subscribe(StatusListener listener) { return addListener(listeners_, std::move(listener)); }

void EccpClient::unsubscribe(int id) { listeners_.erase(id); }

int EccpClient::subscribeHealth(HealthListener listener) {
  return addListener(healthListeners_, std::move(listener));
}

void EccpClient::unsubscribeHealth(int id) { healthListeners_.erase(id); }

// Ids start at 1, which leaves 0 to mean that the stream is closed. They only grow, so the map's
// order is the order of subscription.
template <typename Listener>
int EccpClient::addListener(Listeners<Listener>& listeners, Listener listener) {
  if (streamClosed_) return 0;
  int id = ++lastListenerId_;
  listeners.emplace(id, std::make_shared<Listener>(std::move(listener)));
  return id;
}

// Calls a snapshot of the listeners. One added during the round waits for the next value, one
// removed during it is skipped by the lookup, and the snapshot's shared_ptr keeps a listener alive
// while it removes itself.
template <typename Listener, typename Value>
void EccpClient::notify(Listeners<Listener>& listeners, const Value& value) {
  if (streamClosed_) return;
  Guard alive = lifetime_.guard();
  // Listeners may unsubscribe, dispose or destroy the client while we go.
  std::vector<std::pair<int, std::shared_ptr<Listener>>> present(listeners.begin(), listeners.end());
  for (auto& [id, listener] : present) {
    if (!alive || streamClosed_) return;
    if (listeners.count(id)) (*listener)(value);
  }
}

void EccpClient::onLinkBroken(const std::shared_ptr<Link>& link) {
  // A report about a link that has already been replaced is ignored, so it can't take down the
  // current one.
  if (link == link_) scheduleReconnect();
}

void EccpClient::scheduleReconnect() {
  if (stopped_) return;
  closeLink();
  // A timer already running keeps its time, so repeated failures don't push the reconnect further
  // away.
  if (reconnectTimer_) return;
  reconnectTimer_ = g_timeout_add(
      msOf(options_.timings.reconnectDelay),
      [](gpointer p) -> gboolean {
        auto* self = static_cast<EccpClient*>(p);
        // Cleared before reconnect() starts, because connect() calls cancelReconnect(), which
        // would otherwise remove the source that is just ending.
        self->reconnectTimer_ = 0;
        self->tasks_.spawn(self->reconnect());
        return G_SOURCE_REMOVE;
      },
      this);
}

Task<void> EccpClient::reconnect() {
  Guard alive = lifetime_.guard();
  if (stopped_) co_return;
  bool failed = false;
  try {
    co_await connect();
  } catch (const CancelledError&) {
    co_return;  // disposed, or another connect() took over
  } catch (...) {
    failed = true;
  }
  if (!alive || stopped_) co_return;
  // A failed attempt, login included, is tried again after the same fixed delay, with no limit on
  // the number of tries.
  if (failed) {
    scheduleReconnect();
  } else if (watchedAgent_) {
    startPolling();
  }
}

void EccpClient::cancelReconnect() {
  if (reconnectTimer_) g_source_remove(reconnectTimer_);
  reconnectTimer_ = 0;
}

void EccpClient::closeLink() {
  if (!link_) return;
  // `link_` is emptied before the requests are failed, so code resumed by a failure sees no
  // connection rather than a closed one.
  auto link = std::exchange(link_, nullptr);
  link->close();
  failRequestsOn(link->id);
}

// Their answers can no longer come: fail now rather than at the time-out, so a
// late failure never acts on a newer connection.
void EccpClient::failRequestsOn(long long link) {
  // Entries are moved out first and failed after the erase is finished, since a resumed waiter may
  // change `pending_`.
  std::vector<Pending> lost;
  std::erase_if(pending_, [&](auto& entry) {
    if (entry.second.link != link) return false;
    lost.push_back(std::move(entry.second));
    return true;
  });
  for (auto& p : lost) {
    g_source_remove(p.timer);
    p.done.fail(EccpError("ECCP: conexao encerrada sem resposta para " + p.name));
  }
}

void EccpClient::dispose() {
  // Set first: from here on request(), connect() and scheduleReconnect() refuse to start anything
  // new.
  stopped_ = true;
  tasks_.cancel();
  tickTimer_.stop();
  cancelReconnect();
  if (connecting_) connecting_->cancel();
  connecting_.reset();
  // Taken out before closeLink(), which would otherwise fail the requests on the link with
  // EccpError instead of CancelledError.
  auto waiting = std::exchange(pending_, {});
  closeLink();
  streamClosed_ = true;
  listeners_.clear();
  healthListeners_.clear();
  // Runs last and works on the local map, so whatever a resumed waiter does, the loop needs no
  // member of the client.
  for (auto& [id, p] : waiting) {
    g_source_remove(p.timer);
    p.done.fail(CancelledError());
  }
}

}  // namespace quolt
