/*
 * Turns the given paths into one ordered list of files to import, with no repeats. scan_paths
 * stats each path: a plain file is taken as it is, and a folder is handed to a Walk that recurses
 * in name order, skipping hidden entries and names that aren't importable. Every walk shares one
 * `seen` set, so a file reached twice is listed once. Paths that can't be looked at go to
 * `failed`, while a walk cut short by a limit only logs a warning.
 */
#include "engine/import/import_scan.h"

#include <algorithm>
#include <set>

#include "base/log.h"
#include "engine/import/import_options.h"

namespace pm::import {
namespace {

// One Walk serves one given folder. `entries` counts the entries of all its levels together, so
// the entry limit covers the whole given path, not each folder.
struct Walk {
  files::FileSystem& fs;
  ScanLimits limits;
  ScanResult& out;
  std::set<std::string>& seen;
  uint64_t entries = 0;
  bool stopped = false;  // the entry limit ends the walk
  bool too_deep = false;  // the level limit only skips the deeper folders

  void take(const std::string& path) {
    if (seen.insert(path).second) out.files.push_back(path);
  }

  void folder(const std::string& path, uint32_t level) {
    auto listed = fs.list(path);
    if (!listed) {
      // Only the given folder's own listing failure is reported; an unreadable subfolder is passed
      // over without a word.
      if (level == 0) out.failed.emplace_back(path, listed.error().text);
      return;
    }
    std::vector<files::Entry> entries_here = std::move(listed.value());
    std::sort(entries_here.begin(), entries_here.end(),
              [](const files::Entry& a, const files::Entry& b) { return a.name < b.name; });
    for (const files::Entry& entry : entries_here) {
      if (stopped) return;
      // Hidden and skipped entries count too. With limits.entries = 3 the fourth entry sets
      // `stopped`, and the check above then ends the loop of every enclosing folder.
      if (++entries > limits.entries) {
        stopped = true;
        return;
      }
      if (entry.name.empty() || entry.name.front() == '.') continue;
      const std::string child = files::join(path, entry.name);
      if (entry.is_dir) {
        // The given folder is level 0, so with levels = 32 folders down to level 32 are listed and
        // deeper ones only set `too_deep`.
        if (level < limits.levels) folder(child, level + 1);
        else too_deep = true;
      } else if (is_importable(entry.name)) {
        take(child);
      }
    }
  }
};

}  // namespace

ScanResult scan_paths(files::FileSystem* fs, const std::vector<std::string>& paths, ScanLimits limits) {
  ScanResult out;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    if (!fs) {
      // Without a file system nothing can be stat'ed, so each path is taken as a file, still
      // without repeats.
      if (seen.insert(path).second) out.files.push_back(path);
      continue;
    }
    auto info = fs->stat(path);
    if (!info) {
      out.failed.emplace_back(path, info.error().text);
      continue;
    }
    if (!*info) {
      out.failed.emplace_back(path, "no such file or folder");
      continue;
    }
    if (!(*info)->is_dir) {
      if (seen.insert(path).second) out.files.push_back(path);
      continue;
    }
    Walk walk{*fs, limits, out, seen};
    walk.folder(path, 0);
    // The min is needed because `entries` ends one past the limit when the walk stops.
    if (walk.stopped || walk.too_deep)
      log(LogLevel::warning, "import",
          "import: stopped looking in " + path + " after " + std::to_string(std::min(walk.entries, limits.entries)) +
              " entries (limits: " + std::to_string(limits.entries) + " entries, " + std::to_string(limits.levels) +
              " folder levels)");
  }
  return out;
}

}  // namespace pm::import
