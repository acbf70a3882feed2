// The three sizes a photo's source is decoded at.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pm {

// thumb: grid and other small renders; preview: the fitted loupe, Compare and
// slides; full: the whole original at its own pixels. In this order (smallest
// first) wherever levels are ranked.
enum class SourceLevel : uint8_t { thumb, preview, full };

// Lower case, as render requests spell it.
std::string_view level_name(SourceLevel level);
std::optional<SourceLevel> parse_level(std::string_view text);

}  // namespace pm
