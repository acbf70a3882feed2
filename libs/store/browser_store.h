// The library store of the page: it answers the engine at once from an
// in-memory copy of the library's files and writes changed files back to
// persistent browser storage in the background (the flush, driven by frames).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "store/library_store.h"

namespace pm {

// One pending write-back: the whole file, or an append of the bytes from
// `offset` (the file's length when the first pending append began).
struct WriteBack {
  std::string name;
  bool append = false;
  uint64_t offset = 0;
};

// Persistent browser storage (OPFS or IndexedDB), asynchronous: `done` is
// called once, at once or later, with the outcome.
class BrowserBackend {
 public:
  virtual ~BrowserBackend() = default;
  // Writes `bytes` at `path`: as the whole file, or for an append after the
  // first `offset` bytes of what is stored (anything beyond them is replaced).
  virtual void write(const std::string& path, const WriteBack& entry, std::string bytes,
                     std::function<void(Status)> done) = 0;
};

// Records a write-back for `name`, merging with a pending one: an append after
// an append keeps the earlier offset; anything else becomes a whole-file write.
// An append merged into a pending entry keeps its place; a whole-file write
// moves behind every entry recorded before it, so the flush writes files in the
// order their contents were last replaced.
void record_write_back(std::vector<WriteBack>& dirty, const WriteBack& entry);

struct BrowserStoreStatus {
  std::string kind;  // "opfs", "idb" or "memory"
  std::string library;
  bool dirty = false;
  bool flushing = false;
  std::optional<std::string> save_error;
};

class BrowserStore : public LibraryStore {
 public:
  static constexpr int64_t kRetryMs = 2000;

  // `backend` is null for kind "memory": nothing is ever written back.
  BrowserStore(std::string kind, std::string library, std::shared_ptr<BrowserBackend> backend,
               std::map<std::string, std::string> files);

  Result<std::optional<std::string>> read(const std::string& name) override;
  Status write(const std::string& name, std::string_view bytes) override;
  Result<uint64_t> write_with(const std::string& name, const Producer& producer) override;
  Status append(const std::string& name, std::string_view bytes) override;
  Status truncate(const std::string& name, uint64_t length) override;
  std::string describe() const override { return "browser storage"; }
  std::shared_ptr<LibraryStore> background() override { return nullptr; }

  // Called every frame: starts a flush when write-backs are pending, none is
  // running, and the last failed flush ended at least 2 s before `now_ms`.
  // Returns whether a flush started. The store must outlive the flush.
  bool pump(int64_t now_ms);

  BrowserStoreStatus status() const;
  std::vector<WriteBack> pending() const;
  // Asked for when a flush ends, so that the status surfaces update.
  std::function<void()> request_repaint;

 private:
  struct Job {
    WriteBack entry;
    std::string bytes;
  };
  void write_next(std::shared_ptr<std::vector<Job>> jobs, size_t index);
  void finish(std::shared_ptr<std::vector<Job>> jobs, size_t failed_index, std::optional<std::string> error);
  Status refuse_while_failing() const;

  mutable std::mutex mutex_;
  std::string kind_, library_;
  std::shared_ptr<BrowserBackend> backend_;
  std::map<std::string, std::string> files_;
  std::vector<WriteBack> dirty_;
  std::optional<std::string> save_error_;
  bool flushing_ = false;
  // When the last failed flush ended: the first frame after it, noted then.
  std::optional<int64_t> failed_at_ms_;
  bool failure_unclocked_ = false;
};

}  // namespace pm
