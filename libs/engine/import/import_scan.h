// Which files an import looks at: the given files as they are, the given
// folders walked for importable files within fixed limits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/file_system.h"

namespace pm::import {

struct ScanLimits {
  uint32_t levels = 32;           // folder levels below a given folder
  uint64_t entries = 1'000'000;   // directory entries per given path
};

struct ScanResult {
  std::vector<std::string> files;  // in order, without repeats
  // Given paths that could not be looked at: [path, why].
  std::vector<std::pair<std::string, std::string>> failed;
};

// Walks with `fs`; without one (a face with no disk) every given path is a
// file. Folder entries are taken in name order; hidden entries (".name") are
// passed over. A walk stopped by a limit keeps what it found and logs it.
ScanResult scan_paths(files::FileSystem* fs, const std::vector<std::string>& paths, ScanLimits limits = {});

}  // namespace pm::import
