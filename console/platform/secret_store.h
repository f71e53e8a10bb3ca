// SecureStore over the desktop's Secret Service (libsecret), asynchronous
// with a time limit: a locked or missing keyring must never hang the loop.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/services.h"

namespace quolt {

class LibsecretStore : public SecureStore {
 public:
  static constexpr const char* kSchemaName = "br.com.quolt.QuoltPabxDesktop.Settings";

  // Tests pass their own schema name so that parallel runs never share values.
  explicit LibsecretStore(std::string schemaName = kSchemaName,
                          std::chrono::milliseconds limit = std::chrono::seconds(8));
  Task<std::optional<std::string>> read(std::string key) override;
  Task<void> write(std::string key, std::string value) override;
  Task<void> remove(std::string key) override;

 private:
  std::string schemaName_;
  struct Schema;
  std::unique_ptr<Schema> schema_;
  std::chrono::milliseconds limit_;

 public:
  ~LibsecretStore() override;
};

// Opens the Secret Service's session on a worker thread, once, as early as
// the program can, and reads `keys` of the schema `schemaName` there; store
// calls made meanwhile wait for it (at most `limit`). Each value read there
// answers the first read of its key, unless a write or removal came first.
void prewarmSecretService(std::vector<std::string> keys = {},
                          std::string schemaName = LibsecretStore::kSchemaName,
                          std::chrono::milliseconds limit = std::chrono::seconds(8));

// In-memory store for tests and tools.
class MemoryStore : public SecureStore {
 public:
  Task<std::optional<std::string>> read(std::string key) override;
  Task<void> write(std::string key, std::string value) override;
  Task<void> remove(std::string key) override;
  std::map<std::string, std::string> values;
};

}  // namespace quolt
