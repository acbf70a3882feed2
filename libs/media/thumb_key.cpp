/*
 * Derives a thumbnail's 128-bit key by hashing its source identity, long edge and settings text
 * with MurmurHash3 x64 128. It also turns a key into 32 hex digits, parses them back, and builds
 * the key's file path in a two-digit subfolder.
 */
#include "media/thumb_key.h"

#include "media/hash128.h"

namespace pm {
namespace {

// Each field goes in with its length first, so that no two different field
// lists give the same bytes.
void add_field(std::string& out, std::string_view field) {
  uint64_t n = field.size();
  // The length goes in as 8 bytes, least significant first, so a 5-byte field is preceded by 05
  // then seven zero bytes.
  for (int i = 0; i < 8; ++i) out.push_back(char((n >> (8 * i)) & 0xff));
  out.append(field);
}

void put_hex(std::string& out, uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Sixteen digits, most significant first, zero-padded: 255 gives 00000000000000ff.
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 15]);
}

}  // namespace

ThumbKey thumb_key(std::string_view source_identity, uint32_t long_edge, std::string_view settings_json) {
  std::string bytes;
  add_field(bytes, source_identity);
  add_field(bytes, std::to_string(long_edge));
  add_field(bytes, settings_json);
  const Hash128 h = murmur3_x64_128({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  return {h.h1, h.h2};
}

std::string thumb_hex(const ThumbKey& key) {
  std::string out;
  out.reserve(32);
  put_hex(out, key.high);
  put_hex(out, key.low);
  return out;
}

std::optional<ThumbKey> parse_thumb_hex(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  uint64_t part[2] = {0, 0};
  for (size_t i = 0; i < 32; ++i) {
    const char c = hex[i];
    uint64_t d;
    if (c >= '0' && c <= '9') d = uint64_t(c - '0');
    else if (c >= 'a' && c <= 'f') d = uint64_t(c - 'a' + 10);
    else return std::nullopt;
    // Digits 0 to 15 build high and digits 16 to 31 build low, four bits each; upper-case hex is
    // refused.
    part[i / 16] = (part[i / 16] << 4) | d;
  }
  return ThumbKey{part[0], part[1]};
}

std::string thumb_file_name(const ThumbKey& key) {
  const std::string hex = thumb_hex(key);
  // The first two digits name the subfolder, spreading the files over 256 folders.
  return "thumbs/" + hex.substr(0, 2) + "/" + hex + ".pmthumb";
}

}  // namespace pm
