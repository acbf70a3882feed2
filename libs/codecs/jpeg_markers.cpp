/*
 * Turns an encoder's metadata into JPEG marker segments. jpeg_metadata_segments builds the APP1
 * and APP2 payloads with their signature prefixes and refuses anything that cannot fit.
 * append_segment then frames each payload with its marker and length.
 */
#include "codecs/jpeg_markers.h"

#include <algorithm>
#include <string_view>

namespace pm::codecs {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kExifPrefix = "Exif\0\0"sv;
constexpr std::string_view kXmpPrefix = "http://ns.adobe.com/xap/1.0/\0"sv;
constexpr std::string_view kIccPrefix = "ICC_PROFILE\0"sv;
// The chunk number and count are one byte each.
constexpr size_t kMaxIccChunks = 255;

JpegSegment segment(uint8_t marker, std::string_view prefix, std::span<const uint8_t> body) {
  JpegSegment s{marker, {}};
  s.payload.reserve(prefix.size() + body.size());
  s.payload.insert(s.payload.end(), prefix.begin(), prefix.end());
  s.payload.insert(s.payload.end(), body.begin(), body.end());
  return s;
}

}  // namespace

CodecResult<std::vector<JpegSegment>> jpeg_metadata_segments(const JpegMetadata& metadata) {
  std::vector<JpegSegment> out;
  if (!metadata.exif.empty()) {
    if (metadata.exif.size() > kExifMaxBytes) return CodecError(Encode{"EXIF larger than one APP1 segment (64 KiB)"});
    out.push_back(segment(0xE1, kExifPrefix, metadata.exif));
  }
  if (!metadata.xmp.empty()) {
    // The 29-byte prefix shares the 65533-byte payload, which leaves 65504 bytes for the packet.
    if (metadata.xmp.size() > kJpegMaxPayload - kXmpPrefix.size())
      return CodecError(Encode{"XMP larger than one APP1 segment (extended XMP not supported)"});
    out.push_back(segment(0xE1, kXmpPrefix, metadata.xmp));
  }
  const std::span<const uint8_t> icc = metadata.icc;
  // Chunk count rounded up. A 140000-byte profile makes 3 chunks of 65519, 65519 and 8962 bytes,
  // and an empty profile makes none.
  const size_t chunks = (icc.size() + kIccChunkBytes - 1) / kIccChunkBytes;
  if (chunks > kMaxIccChunks) return CodecError(Encode{"ICC profile larger than 255 APP2 segments"});
  for (size_t i = 0; i < chunks; ++i) {
    const size_t begin = i * kIccChunkBytes;
    JpegSegment s = segment(0xE2, kIccPrefix, {});
    // The 14-byte chunk header is the prefix, then the 1-based chunk number and the total chunk
    // count.
    s.payload.push_back(uint8_t(i + 1));
    s.payload.push_back(uint8_t(chunks));
    const auto body = icc.subspan(begin, std::min(kIccChunkBytes, icc.size() - begin));
    s.payload.insert(s.payload.end(), body.begin(), body.end());
    out.push_back(std::move(s));
  }
  return out;
}

void append_segment(std::vector<uint8_t>& out, uint8_t marker, std::span<const uint8_t> payload) {
  // The big-endian length counts its own two bytes but not the marker.
  const size_t length = payload.size() + 2;
  out.insert(out.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
  out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace pm::codecs
