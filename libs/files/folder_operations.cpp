/*
 * Checks, carries out and syncs folder creation, renaming and moving, and plans moves of photos
 * with their sidecars into a folder, all through a FileSystem the caller passes in. Each public
 * function first checks its path strings, then asks the file system whether the folders exist, and
 * only then changes the disk. After each change the affected parent folders are synced. When that
 * sync fails, the change is reversed, so that an error leaves the tree as it was wherever the
 * reversal succeeds. Names are compared by the volume's own letter-case rule, which case_sensitive
 * reports.
 */
#include "files/folder_operations.h"

#include <set>

#include "base/text.h"

namespace pm::files {

namespace {

// Empty, "." and "..", and a NUL are no folder's name; slashes would reach
// into another folder.
Status check_name(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) {
    return fail("give a folder name (no slashes)");
  }
  if (!valid_name(name)) return fail("bad path");
  return {};
}

// Rejects a path that contains a NUL or any "." or ".." part, splitting on "/" only, so empty
// parts as in "a//b" pass; for "a/../b" the loop sees "a", then "..", and fails.
Status check_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail("bad path");
  std::string_view rest = path;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part == "." || part == "..") return fail("bad path");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return {};
}

// A path that does not exist (stat gives an empty optional) and a path that is a file both fail
// with "is not a folder"; a stat error itself is passed through unchanged.
Status check_folder(FileSystem& fs, const std::string& path) {
  auto info = fs.stat(path);
  if (!info) return info.error();
  if (!*info || !(*info)->is_dir) return fail(path + " is not a folder");
  return {};
}

// Names compare as the volume compares them.
Result<std::string> comparable(FileSystem& fs, const std::string& folder, const std::string& path) {
  // The probe runs in `folder`, so the rule is that of the volume holding it; on a
  // case-insensitive volume "Trip/A.JPG" becomes "trip/a.jpg".
  auto sensitive = fs.case_sensitive(folder);
  if (!sensitive) return sensitive.error();
  return *sensitive ? path : to_lower(path);
}

// A rename is kept only once its folders are on the disk; otherwise it is
// undone, so that a failure always means the folder did not move.
Result<std::string> renamed(FileSystem& fs, const std::string& path, const std::string& target, Replace replace) {
  if (Status s = fs.rename(path, target, replace); !s) return s.error();
  // The target's parent is synced first, and the source's parent only when it differs, as it does
  // for a move but not for a rename in place.
  Status synced = fs.sync(std::string(parent_of(target)));
  if (synced && parent_of(target) != parent_of(path)) synced = fs.sync(std::string(parent_of(path)));
  if (synced) return target;
  // The reversal uses the same replace mode; if it fails too, the message gives both errors and
  // the folder's current place.
  if (Status back = fs.rename(target, path, replace); !back) {
    return fail(synced.error().text + "; the folder stays at " + target + ": " + back.error().text);
  }
  return synced.error();
}

Result<std::string> move_to(FileSystem& fs, const std::string& path, const std::string& target) {
  // Any existing entry at the target, file or folder, stops the move before the rename, and the
  // rename itself is also asked to refuse replacing.
  auto taken = fs.stat(target);
  if (!taken) return taken.error();
  if (*taken) return fail(target + " already exists");
  return renamed(fs, path, target, Replace::refuse);
}

}  // namespace

Result<std::string> create_folder(FileSystem& fs, const std::string& parent, std::string_view name) {
  if (parent.empty()) return fail("missing parent");
  if (Status s = check_path(parent); !s) return s.error();
  if (Status s = check_name(name); !s) return s.error();
  if (Status s = check_folder(fs, parent); !s) return s.error();
  std::string path = join(parent, name);
  if (Status s = fs.make_dir(path); !s) return s.error();
  // Removing the new folder after a failed sync keeps the rule that an error means no folder was
  // created; if removal fails too, the error says where it remains.
  if (Status s = fs.sync(parent); !s) {
    if (Status removed = fs.remove_dir(path); !removed) {
      return fail(s.error().text + "; the folder stays at " + path + ": " + removed.error().text);
    }
    return s.error();
  }
  return path;
}

Result<std::string> rename_folder(FileSystem& fs, const std::string& path, std::string_view name) {
  if (path.empty()) return fail("missing path");
  if (Status s = check_path(path); !s) return s.error();
  if (Status s = check_name(name); !s) return s.error();
  if (Status s = check_folder(fs, path); !s) return s.error();
  std::string target = join(parent_of(path), name);
  // Renaming to the current name returns the path without touching the disk.
  if (target == path) return path;
  // A change of letter case only is the same entry on a case-insensitive
  // volume: it goes through without the taken-name check.
  auto a = comparable(fs, path, path);
  if (!a) return a.error();
  auto b = comparable(fs, path, target);
  if (!b) return b.error();
  // Example: renaming "x/Trip" to "trip" on a case-insensitive volume gives a = b = "x/trip"; the
  // rename may replace here because a taken-name check would find the folder itself.
  if (*a == *b) return renamed(fs, path, target, Replace::allow);
  return move_to(fs, path, target);
}

Result<std::string> move_folder(FileSystem& fs, const std::string& path, const std::string& into) {
  if (path.empty()) return fail("missing path");
  if (into.empty()) return fail("missing into");
  if (Status s = check_path(path); !s) return s.error();
  if (Status s = check_path(into); !s) return s.error();
  if (Status s = check_folder(fs, path); !s) return s.error();
  if (Status s = check_folder(fs, into); !s) return s.error();
  auto folder = comparable(fs, path, path);
  if (!folder) return folder.error();
  auto destination = comparable(fs, into, into);
  if (!destination) return destination.error();
  // The relocated call serves as an is-inside test, each path in the form its own volume compares:
  // with path "a/b" and into "a/b/c" it returns a value and the move fails.
  if (*destination == *folder || relocated(*destination, *folder, *folder)) {
    return fail("a folder can't move into itself");
  }
  std::string target = join(into, name_of(path));
  // When the folder already sits directly in `into`, the target equals its path and nothing moves.
  if (target == path) return path;
  return move_to(fs, path, target);
}

std::optional<std::string> relocated(const std::string& path, const std::string& from, const std::string& to) {
  // Example: relocated("a/b/c.jpg", "a/b", "z") builds the prefix "a/b/" and returns join("z",
  // "c.jpg"); "a/bc.jpg" lacks that prefix and gives none; an empty `from` matches only an empty
  // path.
  if (path == from) return to;
  std::string prefix = from.empty() || from.back() == '/' ? from : from + "/";
  if (from.empty() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return join(to, std::string_view(path).substr(prefix.size()));
}

Result<std::vector<RenameItem>> plan_move_to_folder(FileSystem& fs, const std::vector<PhotoFiles>& photos,
                                                     const std::string& folder) {
  if (Status s = check_folder(fs, folder); !s) {
    // check_folder's own cause is replaced by one message that tells the user to create the folder
    // first.
    return fail(folder + " is not a folder (create it first with folder.create)");
  }
  // One letter-case rule, that of the destination folder, applies to every name claimed below.
  auto sensitive = fs.case_sensitive(folder);
  if (!sensitive) return sensitive.error();
  std::vector<RenameItem> plan;
  std::vector<std::string> taken;
  std::set<std::string> claimed;
  // A name is free when nothing has it in the folder and no other moving file takes it.
  auto claim = [&](const std::string& from) -> Result<std::string> {
    std::string to = join(folder, name_of(from));
    // A file already at its target name claims no key and is not checked against the others.
    if (to == from) return to;
    std::string key = *sensitive ? to : to_lower(to);
    auto info = fs.stat(to);
    if (!info) return info.error();
    // Example: "a/x.jpg" and "b/X.JPG" moving into a case-insensitive "c" share a key, so the
    // second is taken; collisions are gathered, not returned at once, so the message lists them
    // all.
    if (*info || !claimed.insert(key).second) taken.emplace_back(name_of(from));
    return to;
  };
  for (const PhotoFiles& photo : photos) {
    RenameItem item;
    auto to = claim(photo.path);
    if (!to) return to.error();
    item.file = {photo.path, *to};
    for (const std::string& sidecar : photo.sidecars) {
      auto present = fs.stat(sidecar);
      if (!present) return present.error();
      // A sidecar missing from the disk is left out of the plan rather than treated as an error.
      if (!*present) continue;
      auto sidecar_to = claim(sidecar);
      if (!sidecar_to) return sidecar_to.error();
      item.sidecars.push_back({sidecar, *sidecar_to});
    }
    plan.push_back(std::move(item));
  }
  // Any collision fails the whole plan, so no partial move is ever proposed.
  if (!taken.empty()) {
    std::string names;
    for (const std::string& name : taken) names += (names.empty() ? "" : ", ") + name;
    return fail(names + " already in " + folder + ": nothing was moved. Rename the photo" +
                (taken.size() == 1 ? "" : "s") + " first or choose another folder");
  }
  return plan;
}

}  // namespace pm::files
