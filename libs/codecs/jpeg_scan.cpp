/*
 * Walks the marker segments from SOI to the first SOS. It fills a JpegHeader from the first frame
 * header and the first EXIF, XMP, MPF, gain-map and Adobe segments. ICC chunks are gathered in a
 * map keyed by chunk number and joined in that order after the walk. The header is refused when no
 * frame header or a zero dimension was found, or after 128 APP1 segments.
 */
#include "codecs/jpeg_scan.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

namespace pm::codecs {
namespace {

constexpr std::string_view kXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);

bool starts(std::span<const uint8_t> s, std::string_view sig) {
  return s.size() >= sig.size() && std::memcmp(s.data(), sig.data(), sig.size()) == 0;
}

CodecError malformed(const char* detail) { return Malformed{ImageKind::Jpeg, detail}; }

}  // namespace

CodecResult<JpegHeader> scan_jpeg(std::span<const uint8_t> b) {
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return malformed("missing SOI");
  JpegHeader h;
  bool have_frame = false;
  std::map<uint8_t, std::vector<uint8_t>> icc_chunks;
  size_t pos = 2;
  while (pos + 1 < b.size()) {
    if (b[pos] != 0xFF) {
      ++pos;  // stray byte between segments
      continue;
    }
    uint8_t marker = b[pos + 1];
    if (marker == 0xFF) {
      ++pos;  // fill byte
      continue;
    }
    // SOI, TEM and the RST markers have no length field, so only their two marker bytes are
    // skipped.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9) break;
    if (pos + 4 > b.size()) break;
    size_t length = (size_t{b[pos + 2]} << 8) | b[pos + 3];
    if (length < 2) break;
    // A length that runs past the end is clipped to the bytes present, so the last payload may be
    // short.
    size_t end = std::min(b.size(), pos + 2 + length);
    std::span<const uint8_t> payload = b.subspan(pos + 4, end - (pos + 4));
    if (marker == 0xDA) {
      h.scan_offset = pos;
      if (!payload.empty()) h.scan_components = payload[0];
      break;
    }
    // C4, C8 and CC share this range but are not frame headers. Only the first SOF with at least
    // six payload bytes is read.
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof && !have_frame && payload.size() >= 6) {
      have_frame = true;
      h.sof_marker = marker;
      h.precision = payload[0];
      h.height = static_cast<uint16_t>((payload[1] << 8) | payload[2]);
      h.width = static_cast<uint16_t>((payload[3] << 8) | payload[4]);
      h.components = payload[5];
    } else if (marker == 0xE1) {
      if (++h.app1_count > 128) return malformed("too many APP1 markers");
      if (!h.exif && starts(payload, std::string_view("Exif\0\0", 6)))
        h.exif = std::vector<uint8_t>(payload.begin() + 6, payload.end());
      else if (!h.xmp && starts(payload, kXmpSignature)) {
        std::vector<uint8_t> packet(payload.begin() + kXmpSignature.size(), payload.end());
        while (!packet.empty() && packet.back() == 0) packet.pop_back();
        h.xmp = std::move(packet);
      }
    } else if (marker == 0xE2) {
      if (starts(payload, std::string_view("ICC_PROFILE\0", 12)) && payload.size() >= 14) {
        auto& chunk = icc_chunks[payload[12]];
        // The first non-empty chunk under a number is kept, and a repeat with the same number is
        // ignored.
        if (chunk.empty()) chunk.assign(payload.begin() + 14, payload.end());
      } else if (!h.mpf && starts(payload, std::string_view("MPF\0", 4))) {
        h.mpf = std::vector<uint8_t>(payload.begin() + 4, payload.end());
        // pos is the 0xFF of the marker. Two marker bytes, two length bytes and the four-byte MPF
        // signature put the index at pos + 8.
        h.mpf_offset = pos + 8;
      } else if (!h.gain_map && starts(payload, std::string_view("urn:iso:std:iso:ts:21496:-1\0", 28))) {
        h.gain_map = std::vector<uint8_t>(payload.begin() + 28, payload.end());
      }
    } else if (marker == 0xEE && starts(payload, "Adobe") && payload.size() >= 12) {
      // Byte 11 of the APP14 payload, after the 5-byte signature and three two-byte fields, is the
      // transform flag.
      h.adobe_transform = payload[11];
    }
    pos += 2 + length;
  }
  if (!have_frame) return malformed("no frame header");
  if (h.width == 0 || h.height == 0) return malformed("zero dimension");
  if (!icc_chunks.empty()) {
    std::vector<uint8_t> icc;
    for (auto& [seq, chunk] : icc_chunks) icc.insert(icc.end(), chunk.begin(), chunk.end());
    h.icc = std::move(icc);
  }
  return h;
}

}  // namespace pm::codecs
