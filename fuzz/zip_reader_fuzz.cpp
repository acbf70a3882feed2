// Zip archives from outside: the directory either fails with a message or
// lists entries within the limits, and each entry reads to its declared size
// or fails with a message naming it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codecs/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pm::codecs;
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  ZipLimits limits;
  limits.max_entry_bytes = 1 << 20;
  limits.max_total_bytes = 4 << 20;
  auto dir = read_zip_directory(archive, limits);
  if (!dir) {
    if (dir.error().text.empty()) std::abort();
    return 0;
  }
  if (dir.value().size() > limits.max_entries) std::abort();
  for (const ZipEntry& z : dir.value()) {
    if (z.size > limits.max_entry_bytes || z.name.empty()) std::abort();
    auto bytes = read_zip_entry(archive, z);
    if (!bytes) {
      if (bytes.error().text.rfind(z.name, 0) != 0) std::abort();
      continue;
    }
    if (bytes.value().size() != z.size) std::abort();
  }
  return 0;
}
