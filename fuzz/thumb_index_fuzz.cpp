// The thumbnail index read from a library folder, which another program or a
// damaged disk may have written: parsing never crashes, and what parses
// writes back to a text that parses to the same index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/thumbnail_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = pm::parse_thumb_index(text);
  if (!index) return 0;
  const std::string written = pm::thumb_index_text(*index);
  auto again = pm::parse_thumb_index(written);
  if (!again || again->generation != index->generation || again->entries.size() != index->entries.size() ||
      pm::thumb_index_text(*again) != written)
    std::abort();
  return 0;
}
