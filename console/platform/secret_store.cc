#include "platform/secret_store.h"

#include <libsecret/secret.h>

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
};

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
void finishWarmup() {
  Warmup& w = warmup();
  if (w.timer) g_source_remove(w.timer);
  w.timer = 0;
  g_clear_object(&w.cancellable);
  w.pending = false;
  auto waiters = std::move(w.waiters);
  for (auto& d : waiters) d.resolve();
}

gpointer warmupThread(gpointer data) {
  auto* cancellable = static_cast<GCancellable*>(data);
  // A failure is not reported here: the first store call meets it again.
  if (SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, nullptr))
    g_object_unref(service);
  g_object_unref(cancellable);
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer) -> gboolean {
        finishWarmup();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  return nullptr;
}

}  // namespace

void prewarmSecretService(std::chrono::milliseconds limit) {
  Warmup& w = warmup();
  if (w.pending) return;
  w.pending = true;
  w.cancellable = g_cancellable_new();
  w.timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer) -> gboolean {
        warmup().timer = 0;
        g_cancellable_cancel(warmup().cancellable);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  GThread* thread = g_thread_try_new("store", warmupThread, g_object_ref(w.cancellable), nullptr);
  if (thread)
    g_thread_unref(thread);
  else
    finishWarmup();
}

struct LibsecretStore::Schema : SecretSchema {};

LibsecretStore::LibsecretStore(std::string schemaName, std::chrono::milliseconds limit)
    : schemaName_(std::move(schemaName)), schema_(std::make_unique<Schema>()), limit_(limit) {
  schema_->name = schemaName_.c_str();
  schema_->flags = SECRET_SCHEMA_NONE;
  schema_->attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema_->attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
}

LibsecretStore::~LibsecretStore() = default;

Task<std::optional<std::string>> LibsecretStore::read(std::string key) {
  co_await warmedUp();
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
