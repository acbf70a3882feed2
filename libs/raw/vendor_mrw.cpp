// Minolta MRW: a block list after the 00 "MRM" header (PRD geometry and
// storage, WBG white-balance gains); the sensor data follows the list.
#include <cstring>
#include <string>

#include "raw/raw_decode.h"
#include "raw/raw_format.h"
#include "raw/unpack.h"
#include "raw/vendor_common.h"

namespace pm {

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

}  // namespace

// Walks the block list that follows the 8-byte file header and records where the PRD, WBG and TTW
// blocks start. The sensor rows begin right after the list, at list_end. If a block name appears
// more than once, the last copy wins.
static RawResult<RawImage> decode_mrw(vendor::Bytes bytes, bool info_only) {
  if (bytes.size() < 8) return raw_corrupt("Mrw block header");
  // The 32-bit length at offset 4 counts the bytes of the block list. A value of 0x40 puts
  // list_end at 72, where the sensor data starts. Working in 64 bits keeps 8 plus the largest
  // length from wrapping.
  const uint64_t list_end = 8 + uint64_t(be32(&bytes[4]));
  if (list_end > bytes.size()) return raw_corrupt("Mrw block header");
  const uint8_t* prd = nullptr;
  const uint8_t* wbg = nullptr;
  uint64_t tiff_at = 0, tiff_len = 0;
  // Each block is a 4-byte name, a 4-byte big-endian length n and n body bytes, and p moves on by
  // 8 + n. The two checks keep every header and body inside the list, so the loop either ends
  // exactly at list_end or fails.
  for (uint64_t p = 8; p < list_end;) {
    if (list_end - p < 8) return raw_corrupt("Mrw block header");
    const uint64_t n = be32(&bytes[p + 4]);
    // Comparing n with the bytes left, rather than adding p + 8 + n, keeps the bound check from
    // overflowing.
    if (n > list_end - p - 8) return raw_corrupt("Mrw block header");
    const uint8_t* body = &bytes[p + 8];
    if (std::memcmp(&bytes[p], "\0PRD", 4) == 0) {
      // The decoder reads PRD fields up to the two bytes at offset 22, so a body shorter than 24
      // bytes is refused.
      if (n < 24) return raw_corrupt("Mrw PRD block too short");
      prd = body;
    } else if (std::memcmp(&bytes[p], "\0WBG", 4) == 0 && n >= 12) {
      wbg = body;
    } else if (std::memcmp(&bytes[p], "\0TTW", 4) == 0) {
      tiff_at = p + 8, tiff_len = n;
    }
    p += 8 + n;
  }
  if (!prd) return raw_corrupt("Mrw file without a PRD block");

  RawImage raw;
  raw.kind = RawKind::Mrw;
  // The TTW block is a TIFF with the camera's make, model and orientation.
  if (tiff_len > 0) {
    // A TTW block that fails to parse, or has no IFD, is ignored. Only make, model and orientation
    // are taken from it.
    if (auto t = tiff::read_tiff(bytes.subspan(size_t(tiff_at), size_t(tiff_len))); t && !t->ifds.empty()) {
      RawImage named = vendor::start_record(RawKind::Mrw, t->ifds[0]);
      raw.make = named.make, raw.model = named.model, raw.orientation = named.orientation;
    }
  }
  // PRD layout: height at offset 8, width at 10, data bits at 16, pixel bits at 17, storage code
  // at 18 and Bayer layout at 22.
  raw.height = be16(prd + 8);
  raw.width = be16(prd + 10);
  if (raw.width == 0 || raw.height == 0) return raw_corrupt("Mrw sensor size");
  if (auto fits = check_raw_buffer(uint64_t(raw.width) * raw.height, 1, 2); !fits) return fits.error();
  const uint32_t data_bits = prd[16], pixel_bits = prd[17], storage = prd[18];
  switch (be16(prd + 22)) {
    // Only layout codes 1 and 4 are known, each giving one Bayer phase. Any other code is refused
    // with its value in the message.
    case 0x0001: raw.cfa = vendor::bayer(0, 1, 1, 2); break;
    case 0x0004: raw.cfa = vendor::bayer(1, 2, 0, 1); break;
    default: return raw_corrupt("Mrw Bayer layout " + std::to_string(be16(prd + 22)));
  }
  PackLayout layout;
  uint32_t bits;
  if (storage == 0x59 && pixel_bits == 12) layout = PackLayout::PackedHighFirst, bits = 12;
  else if (storage == 0x52 && pixel_bits == 16) layout = PackLayout::Words16Big, bits = 16;
  else return raw_unsupported("Mrw storage " + std::to_string(pixel_bits) + "/" + std::to_string(storage) + " is not decoded yet");
  // A data bit count outside 8–16 falls back to the storage width. Data bits 12 in 16-bit words
  // give bits 12 and a white level of 4095.
  raw.bits = data_bits >= 8 && data_bits <= 16 ? data_bits : bits;
  raw.compression = bits == 12 ? "12-bit packed" : "uncompressed";
  vendor::full_frame(raw);
  raw.white = {float((1u << raw.bits) - 1)};
  // The two green gains are averaged: 256 and 258 give 257.
  if (wbg) {
    // Gains in R, G, G, B order after four scale bytes.
    vendor::set_multipliers(raw, be16(wbg + 4), (be16(wbg + 6) + be16(wbg + 8)) / 2.0, be16(wbg + 10));
  }
  if (!info_only) {
    const uint64_t row_bytes = packed_row_bytes(layout, raw.width, bits);
    const uint64_t need = row_bytes * raw.height;
    // list_end was checked against the file size, so this subtraction cannot wrap. Every row must
    // fit in the bytes after the list.
    if (need > bytes.size() - list_end)
      return raw_corrupt("Mrw sensor data truncated (needs " + std::to_string(need) + " bytes)");
    raw.samples16.assign(size_t(raw.width) * raw.height, 0);
    unpack_rows(bytes.subspan(size_t(list_end)), layout, bits, raw.width, raw.height, row_bytes, raw.samples16.data(), raw.width);
  }
  // Runs for info-only reads too, which have no samples.
  if (auto st = complete_raw(raw, info_only); !st) return st.error();
  return raw;
}

// Recognised by the four header bytes, not by TIFF clues.
extern const RawFormat kMrwFormat{
    .kind = RawKind::Mrw,
    .name = "Mrw",
    .container = RawContainer::Other,
    .signature = [](std::span<const uint8_t> b) { return b.size() >= 4 && std::memcmp(b.data(), "\0MRM", 4) == 0; },
    .decode = decode_mrw};

}  // namespace pm
