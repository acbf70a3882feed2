// The camera's embedded preview: candidate JPEG streams (and DNG's
// uncompressed RGB thumbnail) found without decoding any raw data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pm {

struct EmbeddedPreview {
  // A JPEG stream cut after its last end-of-image marker, or (when `pixels`)
  // 8-bit RGB samples of an uncompressed thumbnail.
  std::vector<uint8_t> bytes;
  bool pixels = false;
  uint32_t width = 0, height = 0, components = 0;
};

enum class PreviewMode { largest, atLeast };

std::optional<EmbeddedPreview> embedded_preview(std::span<const uint8_t> file, PreviewMode mode, uint32_t min_long_side);

// Frame size and component count from a JPEG stream's first SOF, if readable.
struct JpegFrameInfo {
  uint32_t width = 0, height = 0, components = 0;
};
std::optional<JpegFrameInfo> jpeg_frame_info(std::span<const uint8_t> jpeg);

}  // namespace pm
