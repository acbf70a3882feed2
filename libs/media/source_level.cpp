/*
 * Maps each SourceLevel to its lower-case name by its index into one table, and parses a name back
 * by searching that table in order.
 */
#include "media/source_level.h"

#include <array>

namespace pm {
namespace {

constexpr std::array<std::string_view, 3> kNames = {"thumb", "preview", "full"};

}  // namespace

std::string_view level_name(SourceLevel level) { return kNames[size_t(level)]; }

std::optional<SourceLevel> parse_level(std::string_view text) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == text) return SourceLevel(i);
  return std::nullopt;
}

}  // namespace pm
