// A library held only in memory: for tests and in-memory sessions.
#pragma once

#include <map>
#include <mutex>

#include "store/library_store.h"

namespace pm {

class MemoryStore : public LibraryStore {
 public:
  Result<std::optional<std::string>> read(const std::string& name) override;
  Status write(const std::string& name, std::string_view bytes) override;
  Result<uint64_t> write_with(const std::string& name, const Producer& producer) override;
  Status append(const std::string& name, std::string_view bytes) override;
  Status truncate(const std::string& name, uint64_t length) override;
  std::string describe() const override { return "memory"; }
  std::shared_ptr<LibraryStore> background() override { return nullptr; }

  // Direct access for tests and tools.
  std::map<std::string, std::string> files() const;
  void put(const std::string& name, std::string bytes);
  void remove(const std::string& name);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
};

}  // namespace pm
