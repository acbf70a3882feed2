// The multi-picture index of a JPEG (APP2 "MPF" 00): where each image of the
// file starts and how long it is, e.g. the gain map after an HDR JPEG's base
// image or the second view of a stereo pair.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace pm::codecs {

struct MpImage {
  uint32_t attributes = 0;  // flags and type code as stored (0x030000 = baseline primary image)
  uint64_t offset = 0;      // from the start of the file
  uint64_t size = 0;
};

// `index` is the APP2 payload after "MPF" 00 (a TIFF structure) and
// `index_offset` where it starts in the file: entry offsets count from there,
// except the first image's, which is the file itself and stored as 0. Every
// image must lie inside the file of `file_size` bytes.
Result<std::vector<MpImage>> read_mp_index(std::span<const uint8_t> index, uint64_t index_offset, uint64_t file_size);

}  // namespace pm::codecs
