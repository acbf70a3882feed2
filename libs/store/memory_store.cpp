/*
 * Keeps a library as a map from file name to contents, guarded by one mutex. The store operations
 * check each name first; the direct put and remove do not.
 */
#include "store/memory_store.h"

#include "store/string_writer.h"

namespace pm {

Result<std::optional<std::string>> MemoryStore::read(const std::string& name) {
  if (auto ok = check_file_name(name); !ok) return ok.error();
  std::lock_guard lock(mutex_);
  auto it = files_.find(name);
  if (it == files_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryStore::write(const std::string& name, std::string_view bytes) {
  if (auto ok = check_file_name(name); !ok) return ok;
  std::lock_guard lock(mutex_);
  files_[name] = std::string(bytes);
  return {};
}

Result<uint64_t> MemoryStore::write_with(const std::string& name, const Producer& producer) {
  if (auto ok = check_file_name(name); !ok) return ok.error();
  // The producer writes into a private buffer before the lock is taken, so a failing producer
  // leaves the map and the old file untouched.
  StringWriter out;
  if (auto made = producer(out); !made) return made.error();
  const uint64_t size = out.text.size();
  std::lock_guard lock(mutex_);
  files_[name] = std::move(out.text);
  return size;
}

Status MemoryStore::append(const std::string& name, std::string_view bytes) {
  if (auto ok = check_file_name(name); !ok) return ok;
  std::lock_guard lock(mutex_);
  // operator[] makes an empty entry for a new name, so appending to a missing file creates it.
  files_[name].append(bytes);
  return {};
}

Status MemoryStore::truncate(const std::string& name, uint64_t length) {
  if (auto ok = check_file_name(name); !ok) return ok;
  std::lock_guard lock(mutex_);
  auto it = files_.find(name);
  // A missing file counts as already cut to zero, and any other length is an error. A length above
  // the size fails instead of padding: cutting "abc" to 5 returns the truncate_beyond_end error.
  if (it == files_.end()) return length == 0 ? Status() : Status(fail(name + ": no such file"));
  if (length > it->second.size()) return truncate_beyond_end(name, length, it->second.size());
  it->second.resize(length);
  return {};
}

std::map<std::string, std::string> MemoryStore::files() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so the caller can use it while other threads keep
  // writing.
  return files_;
}

void MemoryStore::put(const std::string& name, std::string bytes) {
  std::lock_guard lock(mutex_);
  files_[name] = std::move(bytes);
}

void MemoryStore::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  files_.erase(name);
}

}  // namespace pm
