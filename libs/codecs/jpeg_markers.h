// JPEG marker segments: how a segment is framed, and the metadata containers
// (EXIF, XMP, ICC profile) an encoded picture carries before its tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codecs/codec_error.h"

namespace pm::codecs {

// One marker segment; `payload` excludes the marker and the length field.
struct JpegSegment {
  uint8_t marker = 0;  // e.g. 0xE1 for APP1
  std::vector<uint8_t> payload;
};

// A segment's payload is at most this long: its length field counts itself.
inline constexpr size_t kJpegMaxPayload = 65533;
// Bytes of profile per APP2 "ICC_PROFILE" chunk, after its 14-byte header.
inline constexpr size_t kIccChunkBytes = 65519;
// Bytes of EXIF TIFF block in one APP1, after "Exif" 00 00.
inline constexpr size_t kExifMaxBytes = 65527;

struct JpegMetadata {
  std::optional<double> ppi;   // written as dots per inch in the JFIF header
  std::vector<uint8_t> exif;   // TIFF structure, without the "Exif" prefix
  std::vector<uint8_t> xmp;    // the packet
  std::vector<uint8_t> icc;    // the profile
};

// APP1 EXIF, APP1 XMP, then the APP2 profile chunks, each only when given.
CodecResult<std::vector<JpegSegment>> jpeg_metadata_segments(const JpegMetadata& metadata);

// Appends marker, length and payload; the payload must fit (kJpegMaxPayload).
void append_segment(std::vector<uint8_t>& out, uint8_t marker, std::span<const uint8_t> payload);

}  // namespace pm::codecs
