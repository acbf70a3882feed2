/*
 * Builds a move between volumes on top of any FileSystem's own read, stat, write_atomic and
 * remove, and provides the helpers that split, join and check slash-separated paths.
 */
#include "files/file_system.h"

namespace pm::files {

// The original is removed only after the copy reads back equal, so every earlier failure leaves it
// in place; an existing target, file or folder, is refused.
Status FileSystem::copy_across(const std::string& from, const std::string& to) {
  auto original = read(from);
  if (!original) return original.error();
  auto target = stat(to);
  if (!target) return target.error();
  if (*target) return fail(to + " already exists");
  if (Status written = write_atomic(to, *original); !written) return written;
  auto copy = read(to);
  if (!copy || *copy != *original) {
    Status removed = remove(to);
    std::string text = "the copy at " + to + " did not match the original; the original was kept";
    if (!copy) text += " (" + copy.error().text + ")";
    if (!removed) text += "; the copy could not be removed: " + removed.error().text;
    return fail(text);
  }
  if (Status removed = remove(from); !removed) {
    // Both now exist; the original is the one the caller still points at.
    Status undone = remove(to);
    std::string text = "moved a copy to " + to + " but could not remove the original: " + removed.error().text;
    if (!undone) text += "; the copy stays too";
    return fail(text);
  }
  return {};
}

// E.g. "/a/b" gives "/a", "/a" gives "/" and "b" gives "".
std::string_view parent_of(std::string_view path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// join("/", "x") is "/x" and join("", "x") is "x".
std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// The explicit length 3 puts the NUL into the set of refused characters.
bool valid_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) ==
                                                              std::string_view::npos;
}

}  // namespace pm::files
