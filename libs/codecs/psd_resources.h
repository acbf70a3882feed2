// Photoshop image resources ("8BIM" blocks), shared by the PSD decoder and the
// metadata walk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace pm::codecs {

// The data of resource `id` in an image-resource section, or nothing.
std::optional<std::span<const uint8_t>> psd_resource(std::span<const uint8_t> section, uint16_t id);

struct PsdSections {
  std::span<const uint8_t> colour_mode_data, image_resources, layer_and_mask;
  uint64_t image_data = 0;  // offset of the merged image data
};
// The four sections of a PSD/PSB file, or nothing when the header or a section length is bad.
std::optional<PsdSections> psd_sections(std::span<const uint8_t> bytes);

}  // namespace pm::codecs
