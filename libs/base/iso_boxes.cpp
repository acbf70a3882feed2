/*
 * Walks a flat run of boxes, reading big-endian sizes. A size of 1 means a 64-bit size follows the
 * type, and 0 means the box runs to the end.
 */
#include "base/iso_boxes.h"

#include <cstring>

namespace pm {
namespace {

uint64_t be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

std::optional<BoxBytes> find_box(BoxBytes b, std::string_view type, const uint8_t* uuid) {
  size_t pos = 0;
  while (pos + 8 <= b.size()) {
    uint64_t size = be(b.data() + pos, 4);
    size_t header = 8;
    // When size is 1 but fewer than 16 bytes remain, size stays 1, and the check below stops the
    // walk.
    if (size == 1 && pos + 16 <= b.size()) size = be(b.data() + pos + 8, 8), header = 16;
    if (size == 0) size = b.size() - pos;
    // For example, a declared size of 6 is smaller than its 8-byte header and ends the walk, as
    // does any size reaching past the end of the buffer.
    if (size < header || size > b.size() - pos) return std::nullopt;
    const std::string_view t(reinterpret_cast<const char*>(b.data() + pos + 4), 4);
    const BoxBytes payload = b.subspan(pos + header, size_t(size) - header);
    if (t == type) {
      if (!uuid) return payload;
      if (payload.size() >= 16 && std::memcmp(payload.data(), uuid, 16) == 0) return payload.subspan(16);
    }
    pos += size_t(size);
  }
  return std::nullopt;
}

}  // namespace pm
