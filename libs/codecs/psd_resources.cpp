/*
 * Walks the fixed layout of Photoshop files with big-endian reads, checking every length against
 * the buffer. psd_sections reads the header and the three length-prefixed sections after it.
 * psd_resource scans the image-resource section's 8BIM blocks for one id. Both give nothing rather
 * than a partial result.
 */
#include "codecs/psd_resources.h"

#include <cstring>

#include "tiff/endian.h"

namespace pm::codecs {

std::optional<std::span<const uint8_t>> psd_resource(std::span<const uint8_t> s, uint16_t id) {
  using tiff::ByteOrder;
  uint64_t pos = 0;
  while (pos + 12 <= s.size()) {
    if (std::memcmp(s.data() + pos, "8BIM", 4) != 0) return std::nullopt;
    uint16_t rid = static_cast<uint16_t>(tiff::load(s.data() + pos + 4, 2, ByteOrder::Big));
    uint64_t name = s[pos + 6];
    // The name's length byte plus its characters, rounded up to even: an empty name takes 2 bytes
    // and a 3-character name takes 4.
    uint64_t at = pos + 6 + ((name + 2) & ~uint64_t{1});  // Pascal name padded to even
    auto size = tiff::read_uint(s, at, 4, ByteOrder::Big);
    if (!size) return std::nullopt;
    uint64_t data = at + 4;
    if (!tiff::in_range(data, *size, s.size())) return std::nullopt;
    if (rid == id) return s.subspan(data, *size);
    // Resource data is padded to even too, so a 5-byte resource advances the walk by 6.
    pos = data + ((*size + 1) & ~uint64_t{1});
  }
  return std::nullopt;
}

std::optional<PsdSections> psd_sections(std::span<const uint8_t> b) {
  using tiff::ByteOrder;
  if (b.size() < 26 || std::memcmp(b.data(), "8BPS", 4) != 0) return std::nullopt;
  // Byte 5 is the low byte of the big-endian version; version 2 (PSB) widens only the
  // layer-and-mask length to 8 bytes.
  const bool psb = b[5] == 2;
  PsdSections s;
  uint64_t pos = 26;
  auto section = [&](int length_size) -> std::optional<std::span<const uint8_t>> {
    auto n = tiff::read_uint(b, pos, length_size, ByteOrder::Big);
    if (!n || !tiff::in_range(pos + length_size, *n, b.size())) return std::nullopt;
    auto out = b.subspan(pos + length_size, *n);
    pos += length_size + *n;
    return out;
  };
  auto mode = section(4);
  if (!mode) return std::nullopt;
  auto resources = section(4);
  if (!resources) return std::nullopt;
  auto layers = section(psb ? 8 : 4);
  if (!layers) return std::nullopt;
  s.colour_mode_data = *mode;
  s.image_resources = *resources;
  s.layer_and_mask = *layers;
  s.image_data = pos;
  return s;
}

}  // namespace pm::codecs
