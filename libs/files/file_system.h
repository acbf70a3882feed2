// The file-access layer: every file the core touches on a disk goes through
// this interface, so that each file feature runs natively on real folders and
// is tested on an in-memory volume that can fail at any step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pm::files {

struct Entry {
  std::string name;  // without the folder
  bool is_dir = false;
  uint64_t size = 0;
  int64_t modified_ms = 0;  // since the Unix epoch
};

struct FileInfo {
  bool is_dir = false;
  uint64_t size = 0;
  int64_t modified_ms = 0;
};

enum class Replace { refuse, allow };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The folder's entries, without "." and "..", in no particular order.
  virtual Result<std::vector<Entry>> list(const std::string& folder) = 0;
  // Nothing (an empty optional) when no file or folder has that path.
  virtual Result<std::optional<FileInfo>> stat(const std::string& path) = 0;
  virtual Result<std::string> read(const std::string& path) = 0;
  // Writes under a temporary name in the same folder, syncs, then renames into
  // place: readers see the old file or the new one, never a part.
  virtual Status write_atomic(const std::string& path, std::string_view bytes) = 0;
  // Flushes a file, or a folder's entries, to the disk.
  virtual Status sync(const std::string& path) = 0;
  virtual Status hard_link(const std::string& existing, const std::string& link) = 0;
  // Moves a file or folder within one volume. An existing target is refused
  // unless `replace` allows it.
  virtual Status rename(const std::string& from, const std::string& to, Replace replace = Replace::refuse) = 0;
  virtual Status remove(const std::string& path) = 0;
  virtual Status make_dir(const std::string& path) = 0;
  // Removes an empty folder only.
  virtual Status remove_dir(const std::string& path) = 0;
  // Whether names in the folder differ by letter case (IMG_1 and img_1 two files).
  virtual Result<bool> case_sensitive(const std::string& folder) = 0;
  // Whether a rename can move a file between the two folders.
  virtual Result<bool> same_volume(const std::string& folder_a, const std::string& folder_b) = 0;

  // Moves a file to another volume: copies it, syncs and compares the copy,
  // and only then removes the original. A copy that does not match is removed
  // and the original kept.
  virtual Status copy_across(const std::string& from, const std::string& to);
};

// The folder part of a path ("" for a bare name) and the name part.
std::string_view parent_of(std::string_view path);
std::string_view name_of(std::string_view path);
std::string join(std::string_view folder, std::string_view name);

// A name that can stand for one entry in a folder: not empty, not "." or
// "..", no slash, backslash or NUL.
bool valid_name(std::string_view name);

}  // namespace pm::files
