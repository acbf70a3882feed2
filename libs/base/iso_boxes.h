// ISO base media file boxes (size, type, payload), as CR3, HEIF and AVIF
// files nest them: finding a box without trusting any size it declares.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pm {

using BoxBytes = std::span<const uint8_t>;

// The payload of the first box of `type` directly in `b` (with `uuid`, the
// first "uuid" box carrying that 16-byte id, its payload after the id). A box
// whose size runs past `b` ends the walk.
std::optional<BoxBytes> find_box(BoxBytes b, std::string_view type, const uint8_t* uuid = nullptr);

// Where a payload lies in the file it was cut from.
inline uint64_t offset_in(BoxBytes file, BoxBytes part) { return uint64_t(part.data() - file.data()); }

}  // namespace pm
