// An in-memory volume for tests, with the failures real disks have: letter
// case ignored, a full disk, read-only folders, a file that vanishes between
// listing and reading, other volumes, and a failure at the Nth operation.
// Paths are absolute ("/photos/IMG_1.JPG"); "/" always exists. Error texts
// follow the real implementation's ("{path}: No such file or directory").
#pragma once

#include <map>
#include <memory>
#include <set>

#include "files/file_system.h"

namespace pm::files {

class FakeFileSystem : public FileSystem {
 public:
  struct Options {
    // Off: names match whatever their letter case, and keep the case they were made with.
    bool case_sensitive = true;
    // Bytes all files may take together; unset for no limit.
    std::optional<uint64_t> capacity;
  };

  FakeFileSystem() : FakeFileSystem(Options{}) {}
  explicit FakeFileSystem(Options options);

  Result<std::vector<Entry>> list(const std::string& folder) override;
  Result<std::optional<FileInfo>> stat(const std::string& path) override;
  Result<std::string> read(const std::string& path) override;
  Status write_atomic(const std::string& path, std::string_view bytes) override;
  Status sync(const std::string& path) override;
  Status hard_link(const std::string& existing, const std::string& link) override;
  Status rename(const std::string& from, const std::string& to, Replace replace = Replace::refuse) override;
  Status remove(const std::string& path) override;
  Status make_dir(const std::string& path) override;
  Status remove_dir(const std::string& path) override;
  Result<bool> case_sensitive(const std::string& folder) override;
  Result<bool> same_volume(const std::string& folder_a, const std::string& folder_b) override;

  // Setting up, uncounted and never failing: a file with its missing folders.
  void put(const std::string& path, std::string_view bytes);
  void put_dir(const std::string& path);
  // A folder whose entries can be read but not added, removed or renamed.
  void set_read_only(const std::string& folder, bool read_only = true);
  // The file is deleted right after the next listing of its folder shows it.
  void vanish_after_list(const std::string& path);
  // The next file written reads back with its first byte changed (a disk or
  // cable that damages data).
  void damage_next_write() { damage_next_write_ = true; }
  // The folder (made if missing) is the root of a volume of its own: a rename
  // into or out of it fails as between disks.
  void add_volume(const std::string& folder);

  // Every operation that changes or flushes the volume (write, sync, link,
  // rename, remove, make or remove a folder) is counted from 1; operation
  // `n` fails with an input/output error and changes nothing. With
  // `from_then_on` every later one fails as well (a disk that went away).
  void fail_at(uint64_t n, bool from_then_on = false);
  uint64_t operations() const { return operations_; }

  // Every file's path (in the letter case it was made with) and bytes.
  std::map<std::string, std::string> files() const;
  std::vector<std::string> folders() const;
  uint64_t used_bytes() const;

 private:
  struct Node {
    std::string path;
    bool is_dir = false;
    std::shared_ptr<std::string> bytes;  // shared by hard links
    int64_t modified_ms = 0;
  };

  std::string key_of(std::string_view path) const;
  Result<std::string> checked(const std::string& path) const;
  Node* find(const std::string& path);
  std::string stored_path(const std::string& path);
  Status count_operation(const std::string& path);
  Status check_folder(const std::string& path);
  Status check_writable(const std::string& path);
  std::string volume_of(const std::string& path) const;
  std::vector<std::string> children_keys(const std::string& folder_key) const;
  void make_parents(const std::string& path);

  Options options_;
  std::map<std::string, Node> nodes_;  // by key_of(path)
  std::set<std::string> read_only_;    // folder keys
  std::set<std::string> vanishing_;    // file keys
  std::set<std::string> volumes_;      // folder keys
  uint64_t operations_ = 0;
  uint64_t fail_at_ = 0;
  bool fail_from_then_on_ = false;
  bool damage_next_write_ = false;
  int64_t clock_ms_ = 1767225600000;  // 2026-01-01, one millisecond more per change
};

}  // namespace pm::files
