// Folders created, renamed and moved on disk, and photos' files moved into a
// folder: the checks that keep a move from landing on a taken name or inside
// itself, over the file-access layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "files/rename_executor.h"

namespace pm::files {

// The new folder's path.
Result<std::string> create_folder(FileSystem& fs, const std::string& parent, std::string_view name);
// Gives the folder a new name in its parent; returns its new path.
Result<std::string> rename_folder(FileSystem& fs, const std::string& path, std::string_view name);
// Moves the folder into `into`; returns its new path.
Result<std::string> move_folder(FileSystem& fs, const std::string& path, const std::string& into);

// Where `path` is after its folder `from` moved to `to`; none when it is not
// inside `from`.
std::optional<std::string> relocated(const std::string& path, const std::string& from, const std::string& to);

// A photo's file and the sidecars that belong to it alone.
struct PhotoFiles {
  std::string path;
  std::vector<std::string> sidecars;
};

// The moves that take each file (with its existing sidecars, under their own
// names) into `folder`, or why none may happen: the folder must exist and
// every name must be free there.
Result<std::vector<RenameItem>> plan_move_to_folder(FileSystem& fs, const std::vector<PhotoFiles>& photos,
                                                     const std::string& folder);

}  // namespace pm::files
