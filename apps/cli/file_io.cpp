/*
 * Provides whole-file byte reads and writes for the command-line tools, plus the base-name helper
 * and the two error printers that turn a message into an exit status.
 */
#include "apps/cli/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pm::cli {

Result<std::vector<uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("can't read " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only badbit is taken as a read error; reaching end of file is the expected way the copy stops.
  if (in.bad()) return fail("can't read " + path);
  return bytes;
}

Status write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("can't write " + path + ": " + std::strerror(errno));
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Closing before the check flushes the buffered bytes, so an error in the final write is caught
  // too.
  out.close();
  if (!out) return fail("can't write " + path);
  return {};
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // Only '/' separates folders: "a/b/c.dng" gives "c.dng", and a path without a slash comes back
  // whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int usage_error(const std::string& text, const char* usage) {
  std::fprintf(stderr, "error: %s\n%s", text.c_str(), usage);
  return 2;
}

int failure(const std::string& text) {
  std::fprintf(stderr, "error: %s\n", text.c_str());
  return 1;
}

}  // namespace pm::cli
