// A library on a real folder (native builds). Whole-file writes go through a
// temporary file, fsync and rename, so a crash leaves the old or the new file;
// appends reach the disk (fdatasync) before they return.
#pragma once

#include "store/library_lock.h"
#include "store/library_store.h"

namespace pm {

class FolderStore : public LibraryStore {
 public:
  // Opens a library folder, creating it (and missing parents) when it is new.
  static Result<std::shared_ptr<FolderStore>> open(const std::string& folder);

  explicit FolderStore(std::string folder) : folder_(std::move(folder)) {}

  Result<std::optional<std::string>> read(const std::string& name) override;
  Status write(const std::string& name, std::string_view bytes) override;
  Result<uint64_t> write_with(const std::string& name, const Producer& producer) override;
  Status append(const std::string& name, std::string_view bytes) override;
  Status truncate(const std::string& name, uint64_t length) override;
  std::string describe() const override { return folder_; }
  std::shared_ptr<LibraryStore> background() override;

  // Locks "catalog.lock" exclusively (without waiting) and writes the owner file.
  LockResult lock();

  const std::string& folder() const { return folder_; }

 private:
  std::string path_of(const std::string& name) const { return folder_ + "/" + name; }
  std::string folder_;
};

}  // namespace pm
