/*
 * Validates the file names that each store operation checks, and builds the shared error for
 * truncating past a file's end.
 */
#include "store/library_store.h"

namespace pm {

Status check_file_name(std::string_view name) {
  if (name.empty()) return fail("empty file name");
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return fail("file name `" + std::string(name) + "` holds a forbidden character");
  size_t start = 0;
  // Walks the name one "/"-separated level at a time; a leading, trailing or doubled slash makes
  // an empty level, so "/a", "a/" and "a//b" all fail.
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view level = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (level.empty() || level == "." || level == "..")
      return fail("file name `" + std::string(name) + "` is not a plain relative path");
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

Error truncate_beyond_end(const std::string& name, uint64_t length, uint64_t size) {
  return fail(name + ": can't cut to " + std::to_string(length) + " bytes, the file has " + std::to_string(size));
}

}  // namespace pm
