#include "platform/secret_store.h"

#include <libsecret/secret.h>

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
    timer = g_timeout_add(static_cast<guint>(limit.count()), [](gpointer p) -> gboolean {
      auto* op = static_cast<Op*>(p);
      op->timer = 0;
      op->timedOut = true;
      g_cancellable_cancel(op->cancellable);
      return G_SOURCE_REMOVE;
    }, this);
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

}  // namespace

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
  auto* op = new Op<std::optional<std::string>>(limit_);
  auto done = op->done;
  secret_password_lookup(
      schema_.get(), op->cancellable,
      [](GObject*, GAsyncResult* res, gpointer p) {
        auto* op = static_cast<Op<std::optional<std::string>>*>(p);
        GError* err = nullptr;
        gchar* pw = secret_password_lookup_finish(res, &err);
        // Unreadable counts as absent.
        if (pw) op->done.resolve(std::string(pw));
        else op->done.resolve(std::nullopt);
        if (pw) secret_password_free(pw);
        if (err) g_error_free(err);
        delete op;
      },
      op, "key", key.c_str(), nullptr);
  co_return co_await done;
}

Task<void> LibsecretStore::write(std::string key, std::string value) {
  auto* op = new Op<void>(limit_);
  auto done = op->done;
  std::string label = "QUOLT CALLCENTER: " + key;
  secret_password_store(
      schema_.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), op->cancellable,
      [](GObject*, GAsyncResult* res, gpointer p) {
        auto* op = static_cast<Op<void>*>(p);
        GError* err = nullptr;
        if (secret_password_store_finish(res, &err)) op->done.resolve();
        else op->done.fail(StoreError("Nao foi possivel gravar no armazenamento seguro: " + op->why(err)));
        if (err) g_error_free(err);
        delete op;
      },
      op, "key", key.c_str(), nullptr);
  co_await done;
}

Task<void> LibsecretStore::remove(std::string key) {
  auto* op = new Op<void>(limit_);
  auto done = op->done;
  secret_password_clear(
      schema_.get(), op->cancellable,
      [](GObject*, GAsyncResult* res, gpointer p) {
        auto* op = static_cast<Op<void>*>(p);
        GError* err = nullptr;
        secret_password_clear_finish(res, &err);  // false with no error: nothing to clear
        if (!err) op->done.resolve();
        else op->done.fail(StoreError("Nao foi possivel apagar do armazenamento seguro: " + op->why(err)));
        if (err) g_error_free(err);
        delete op;
      },
      op, "key", key.c_str(), nullptr);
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
