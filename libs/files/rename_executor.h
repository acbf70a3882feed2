// Carries out a rename plan on disk: each file (with its own sidecars) goes
// to its new path, swaps, cycles and changes of letter case through hidden
// temporary names beside the file, and a failure puts back what was moved.
// The report says where every file ended, so that the caller relinks exactly
// the photos whose file moved.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files/file_system.h"

namespace pm::files {

struct Move {
  std::string from;
  std::string to;
};

struct RenameItem {
  Move file;
  // The file's own sidecars; one that does not exist is left alone.
  std::vector<Move> sidecars;
};

enum class ItemState {
  unchanged,   // nothing was moved (or the item asked for no change)
  renamed,     // the file is at its new path
  moved_back,  // it was moved, then put back after a failure
  stuck,       // it could not be put back and is at `file_at`
};

struct ItemReport {
  ItemState state = ItemState::unchanged;
  std::string file_at;
  // Where each sidecar is now; none where it did not exist.
  std::vector<std::optional<std::string>> sidecars_at;
};

struct RenameReport {
  std::vector<ItemReport> items;  // one per item, in order
  // Empty when every move went through; else "rename {} → {}: {}" with
  // "; {} could not be moved back to {}: {}" for each file left moved.
  std::string error;

  bool ok() const { return error.empty(); }
  size_t stuck() const;
};

// The files a failed batch could not put back: old path → where it is now.
std::vector<Move> stuck_files(const std::vector<RenameItem>& items, const RenameReport& report);

// `process_number` goes into the temporary names; any value stable for the session.
RenameReport execute_renames(FileSystem& fs, const std::vector<RenameItem>& items, uint64_t process_number);

// The moves that take the report's renamed files (and the sidecars that went
// with them) back to their old paths: for undo, or when the catalog could not
// record the new paths.
std::vector<RenameItem> moves_back(const std::vector<RenameItem>& items, const RenameReport& report);

// The hidden name beside `path` for the counter value: ".{name}.pm-partial-{process}-{counter}".
std::string temporary_name(const std::string& path, uint64_t process_number, int counter);

}  // namespace pm::files
