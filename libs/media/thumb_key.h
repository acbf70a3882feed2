// The 128-bit key of a rendered thumbnail and its file name on disk.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pm {

struct ThumbKey {
  uint64_t high = 0, low = 0;
  auto operator<=>(const ThumbKey&) const = default;
};

// The key of a photo's render: its source identity (what names the original
// and its state), the requested long edge and the develop settings' JSON text.
ThumbKey thumb_key(std::string_view source_identity, uint32_t long_edge, std::string_view settings_json);

// The 32 lower-case hex digits of the key, and back (nothing for another text).
std::string thumb_hex(const ThumbKey& key);
std::optional<ThumbKey> parse_thumb_hex(std::string_view hex);

// "thumbs/<first two hex digits>/<32 hex digits>.pmthumb".
std::string thumb_file_name(const ThumbKey& key);

}  // namespace pm
