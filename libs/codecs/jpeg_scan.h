// The JPEG header scan: walks the markers up to the first scan and collects
// the frame header and the metadata segments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codecs/codec_error.h"

namespace pm::codecs {

struct JpegHeader {
  uint8_t sof_marker = 0;  // C0–CF
  uint8_t precision = 0;
  uint16_t width = 0, height = 0;
  uint8_t components = 0;
  uint8_t scan_components = 0;  // of the first SOS; 0 when the walk ended before one
  uint64_t scan_offset = 0;     // where the first SOS segment starts
  std::optional<std::vector<uint8_t>> exif;
  std::optional<std::vector<uint8_t>> xmp;
  std::optional<std::vector<uint8_t>> icc;
  std::optional<std::vector<uint8_t>> mpf;  // the multi-picture index (read_mp_index)
  uint64_t mpf_offset = 0;                  // where `mpf` starts in the file
  std::optional<std::vector<uint8_t>> gain_map;
  std::optional<uint8_t> adobe_transform;
  uint32_t app1_count = 0;
};

CodecResult<JpegHeader> scan_jpeg(std::span<const uint8_t> bytes);

}  // namespace pm::codecs
