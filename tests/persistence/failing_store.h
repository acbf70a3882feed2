// A memory store that fails chosen operations on demand, for the failure paths.
#pragma once

#include <set>

#include "store/memory_store.h"

namespace pm::test {

// Wraps a MemoryStore and passes each call through to it, unless a flag or a name set marks that
// operation to fail. A marked call returns an error worded like an operating system failure.
class FailingStore : public LibraryStore {
 public:
  std::shared_ptr<MemoryStore> files = std::make_shared<MemoryStore>();
  std::set<std::string> fail_read;  // file names whose read fails
  bool fail_append = false;
  // With fail_append set, this many leading bytes still land before the error, modelling a torn
  // append: 3 writes the first 3 bytes.
  size_t append_reaches = 0;  // bytes of a failing append that still reach the file
  bool fail_truncate = false;
  bool fail_write = false;  // write and write_with
  // Names listed here are refused even when fail_write is false.
  std::set<std::string> fail_write_names;

  Result<std::optional<std::string>> read(const std::string& name) override {
    if (fail_read.count(name)) return fail("can't read " + name + ": permission denied");
    return files->read(name);
  }
  Status write(const std::string& name, std::string_view bytes) override {
    if (refuses(name)) return fail("can't write " + name + ": no space left on device");
    return files->write(name, bytes);
  }
  Result<uint64_t> write_with(const std::string& name, const Producer& producer) override {
    if (refuses(name)) return fail("can't write " + name + ": no space left on device");
    return files->write_with(name, producer);
  }
  Status append(const std::string& name, std::string_view bytes) override {
    if (fail_append) {
      (void)files->append(name, bytes.substr(0, append_reaches));
      return fail("can't write " + name + ": no space left on device");
    }
    return files->append(name, bytes);
  }
  Status truncate(const std::string& name, uint64_t length) override {
    if (fail_truncate) return fail("can't truncate " + name + ": input/output error");
    return files->truncate(name, length);
  }
  std::string describe() const override { return "test store"; }
  std::shared_ptr<LibraryStore> background() override { return nullptr; }

  // Returns "<absent>" for a missing file, so it can be told apart from an empty one.
  std::string text(const std::string& name) const {
    auto all = files->files();
    auto it = all.find(name);
    return it == all.end() ? std::string("<absent>") : it->second;
  }

 private:
  // Shared by write and write_with, so both refuse the same names.
  bool refuses(const std::string& name) const { return fail_write || fail_write_names.count(name); }
};

}  // namespace pm::test
