#include "platform/secret_store.h"

// The path-level calls (search, secrets of several items at once) are in
// the part of the API libsecret marks as subject to change.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <map>
#include <optional>
#include <vector>

namespace quolt {

namespace {

// One store call in flight: its answer, its cancellable and the time limit
// that cancels it.
template <typename T>
struct Op {
  Deferred<T> done;
  GCancellable* cancellable = g_cancellable_new();
  guint timer = 0;
  bool timedOut = false;

  explicit Op(std::chrono::milliseconds limit) {
    timer = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer p) -> gboolean {
          auto* op = static_cast<Op*>(p);
          op->timer = 0;
          op->timedOut = true;
          g_cancellable_cancel(op->cancellable);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  ~Op() {
    if (timer) g_source_remove(timer);
    g_object_unref(cancellable);
  }
  std::string why(GError* e) const {
    if (timedOut) return "o armazenamento seguro nao respondeu a tempo";
    return e ? e->message : "erro desconhecido";
  }
};

// Opening the store's encrypted session costs a key exchange: tens of
// milliseconds of CPU. Begun on a thread of its own as the process starts, it
// runs beside the toolkit's start-up instead of before the first frame.
// libsecret keeps that service (with its session) for every later call on
// the default service, from any thread.
struct Warmup {
  bool pending = false;
  std::vector<Deferred<void>> waiters;
  GCancellable* cancellable = nullptr;
  guint timer = 0;
  // Values read on the warm-up thread, by key: each answers one read.
  std::string schemaName;
  std::map<std::string, std::optional<std::string>> values;
};

// What the warm-up thread is given and hands back.
struct WarmupJob {
  GCancellable* cancellable;
  std::string schemaName;
  std::vector<std::string> keys;
  std::map<std::string, std::optional<std::string>> values;
};

SecretSchema makeSchema(const char* name) {
  SecretSchema schema{};
  schema.name = name;
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

// Kept for the life of the process, as GLib keeps it.
GDBusConnection*& sessionBus() {
  static GDBusConnection* bus = nullptr;
  return bus;
}

Warmup& warmup() {
  static Warmup w;
  return w;
}

// Store calls wait for a warm-up under way, so that they do not open a
// second session of their own.
Task<void> warmedUp() {
  if (!warmup().pending) co_return;
  Deferred<void> done;
  warmup().waiters.push_back(done);
  co_await done;
}

// On the main loop, once the warm-up thread is done (or could not start).
void finishWarmup(WarmupJob* job) {
  Warmup& w = warmup();
  if (w.timer) g_source_remove(w.timer);
  w.timer = 0;
  g_clear_object(&w.cancellable);
  w.pending = false;
  if (job) {
    w.values = std::move(job->values);
    g_object_unref(job->cancellable);
    delete job;
  }
  auto waiters = std::move(w.waiters);
  for (auto& d : waiters) d.resolve();
}

// Where each key's value is kept: the first unlocked item's path, as a lookup
// would pick it. A key with no item at all is read as absent here; a key
// found only in a locked collection, or a search that failed, is left to the
// store call, which unlocks or reports as before.
std::map<std::string, std::string> findItems(WarmupJob& job, SecretService* service,
                                             const SecretSchema& schema) {
  std::map<std::string, std::string> paths;
  for (const auto& key : job.keys) {
    GHashTable* attributes = secret_attributes_build(&schema, "key", key.c_str(), nullptr);
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    bool found = secret_service_search_for_dbus_paths_sync(service, &schema, attributes, job.cancellable,
                                                           &unlocked, &locked, nullptr);
    g_hash_table_unref(attributes);
    if (!found) break;
    if (unlocked && unlocked[0])
      paths[key] = unlocked[0];
    else if (!locked || !locked[0])
      job.values[key] = std::nullopt;
    g_strfreev(unlocked);
    g_strfreev(locked);
  }
  return paths;
}

gpointer warmupThread(gpointer data) {
  auto* job = static_cast<WarmupJob*>(data);
  // Searching needs no session; the key exchange that opens one (the costly
  // part) happens only when there is a value to bring, and all of them then
  // come in one request. A failure is not reported here: the first store
  // call meets it again.
  if (SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, job->cancellable, nullptr)) {
    SecretSchema schema = makeSchema(job->schemaName.c_str());
    auto paths = findItems(*job, service, schema);
    if (!paths.empty() && secret_service_ensure_session_sync(service, job->cancellable, nullptr)) {
      std::vector<const gchar*> list;
      for (const auto& entry : paths) list.push_back(entry.second.c_str());
      list.push_back(nullptr);
      if (GHashTable* secrets = secret_service_get_secrets_for_dbus_paths_sync(service, list.data(),
                                                                               job->cancellable, nullptr)) {
        for (const auto& [key, path] : paths) {
          auto* value = static_cast<SecretValue*>(g_hash_table_lookup(secrets, path.c_str()));
          if (!value) continue;
          gsize length = 0;
          const gchar* bytes = secret_value_get(value, &length);
          job->values[key] = std::string(bytes, length);
        }
        g_hash_table_unref(secrets);
      }
    }
    g_object_unref(service);
  }
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer p) -> gboolean {
        finishWarmup(static_cast<WarmupJob*>(p));
        return G_SOURCE_REMOVE;
      },
      job, nullptr);
  return nullptr;
}

// The value the warm-up read for `key`, once; nothing when it did not.
std::optional<std::optional<std::string>> takeWarmValue(const std::string& schemaName,
                                                        const std::string& key) {
  Warmup& w = warmup();
  if (schemaName != w.schemaName) return std::nullopt;
  auto node = w.values.extract(key);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

}  // namespace

void prewarmSecretService(std::vector<std::string> keys, std::string schemaName,
                          std::chrono::milliseconds limit) {
  Warmup& w = warmup();
  if (w.pending) return;
  w.pending = true;
  // GLib (2.74 here) can deadlock when one thread registers a type while
  // another initialises a class that needs it. The types the thread uses are
  // made here first, and the session bus, which the toolkit's start-up
  // shares, is opened here: the thread then registers nothing it shares.
  g_type_class_unref(g_type_class_ref(SECRET_TYPE_SERVICE));
  g_type_ensure(G_TYPE_TASK);
  if (!sessionBus()) sessionBus() = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  w.schemaName = schemaName;
  w.values.clear();
  w.cancellable = g_cancellable_new();
  w.timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer) -> gboolean {
        warmup().timer = 0;
        g_cancellable_cancel(warmup().cancellable);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  auto* job =
      new WarmupJob{G_CANCELLABLE(g_object_ref(w.cancellable)), std::move(schemaName), std::move(keys), {}};
  GThread* thread = g_thread_try_new("store", warmupThread, job, nullptr);
  if (thread)
    g_thread_unref(thread);
  else
    finishWarmup(job);
}

struct LibsecretStore::Schema : SecretSchema {};

LibsecretStore::LibsecretStore(std::string schemaName, std::chrono::milliseconds limit)
    : schemaName_(std::move(schemaName)), schema_(std::make_unique<Schema>()), limit_(limit) {
  static_cast<SecretSchema&>(*schema_) = makeSchema(schemaName_.c_str());
}

LibsecretStore::~LibsecretStore() = default;

Task<std::optional<std::string>> LibsecretStore::read(std::string key) {
  co_await warmedUp();
  if (auto early = takeWarmValue(schemaName_, key)) co_return std::move(*early);
  auto* op = new Op<std::optional<std::string>>(limit_);
  auto done = op->done;
  GHashTable* attributes = secret_attributes_build(schema_.get(), "key", key.c_str(), nullptr);
  // The default service (no proxy given): the one the warm-up opened.
  secret_service_lookup(
      nullptr, schema_.get(), attributes, op->cancellable,
      [](GObject*, GAsyncResult* res, gpointer p) {
        auto* op = static_cast<Op<std::optional<std::string>>*>(p);
        GError* err = nullptr;
        SecretValue* value = secret_service_lookup_finish(nullptr, res, &err);
        // Unreadable counts as absent.
        if (value) {
          gsize length = 0;
          const gchar* bytes = secret_value_get(value, &length);
          op->done.resolve(std::string(bytes, length));
          secret_value_unref(value);
        } else {
          op->done.resolve(std::nullopt);
        }
        if (err) g_error_free(err);
        delete op;
      },
      op);
  g_hash_table_unref(attributes);
  co_return co_await done;
}

Task<void> LibsecretStore::write(std::string key, std::string value) {
  co_await warmedUp();
  warmup().values.erase(key);  // a later read must see this change
  auto* op = new Op<void>(limit_);
  auto done = op->done;
  std::string label = "QUOLT CALLCENTER: " + key;
  GHashTable* attributes = secret_attributes_build(schema_.get(), "key", key.c_str(), nullptr);
  SecretValue* secret = secret_value_new(value.c_str(), -1, "text/plain");
  secret_service_store(
      nullptr, schema_.get(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), secret, op->cancellable,
      [](GObject*, GAsyncResult* res, gpointer p) {
        auto* op = static_cast<Op<void>*>(p);
        GError* err = nullptr;
        if (secret_service_store_finish(nullptr, res, &err))
          op->done.resolve();
        else
          op->done.fail(StoreError("Nao foi possivel gravar no armazenamento seguro: " + op->why(err)));
        if (err) g_error_free(err);
        delete op;
      },
      op);
  secret_value_unref(secret);
  g_hash_table_unref(attributes);
  co_await done;
}

Task<void> LibsecretStore::remove(std::string key) {
  co_await warmedUp();
  warmup().values.erase(key);  // a later read must see this change
  auto* op = new Op<void>(limit_);
  auto done = op->done;
  GHashTable* attributes = secret_attributes_build(schema_.get(), "key", key.c_str(), nullptr);
  secret_service_clear(
      nullptr, schema_.get(), attributes, op->cancellable,
      [](GObject*, GAsyncResult* res, gpointer p) {
        auto* op = static_cast<Op<void>*>(p);
        GError* err = nullptr;
        secret_service_clear_finish(nullptr, res, &err);  // false with no error: nothing to clear
        if (!err)
          op->done.resolve();
        else
          op->done.fail(StoreError("Nao foi possivel apagar do armazenamento seguro: " + op->why(err)));
        if (err) g_error_free(err);
        delete op;
      },
      op);
  g_hash_table_unref(attributes);
  co_await done;
}

Task<std::optional<std::string>> MemoryStore::read(std::string key) {
  auto it = values.find(key);
  if (it == values.end()) co_return std::nullopt;
  co_return it->second;
}

Task<void> MemoryStore::write(std::string key, std::string value) {
  values[key] = value;
  co_return;
}

Task<void> MemoryStore::remove(std::string key) {
  values.erase(key);
  co_return;
}

}  // namespace quolt
