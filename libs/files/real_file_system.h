// The file-access layer on the machine's own disks (native builds only).
#pragma once

#include "files/file_system.h"

namespace pm::files {

class RealFileSystem : public FileSystem {
 public:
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
  // Streams the copy and compares content hashes, so a large video never has
  // to fit in memory.
  Status copy_across(const std::string& from, const std::string& to) override;
};

}  // namespace pm::files
