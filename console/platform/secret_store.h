// SecureStore over the desktop's Secret Service (libsecret), asynchronous
// with a time limit: a locked or missing keyring must never hang the loop.
#pragma once

#include <chrono>
#include <map>

#include "platform/services.h"

namespace quolt {

class LibsecretStore : public SecureStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds limit = std::chrono::seconds(8)) : limit_(limit) {}
  Task<std::optional<std::string>> read(std::string key) override;
  Task<void> write(std::string key, std::string value) override;
  Task<void> remove(std::string key) override;

 private:
  std::chrono::milliseconds limit_;
};

// In-memory store for tests and tools.
class MemoryStore : public SecureStore {
 public:
  Task<std::optional<std::string>> read(std::string key) override;
  Task<void> write(std::string key, std::string value) override;
  Task<void> remove(std::string key) override;
  std::map<std::string, std::string> values;
  bool failWrites = false;
};

}  // namespace quolt
