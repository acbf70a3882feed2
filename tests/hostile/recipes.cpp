/*
 * Builds small byte images of TIFF, DNG, JPEG, GIF, BMP, PSD and WebP files for use as test
 * inputs. Their headers declare sizes, offsets, tiles or scan counts far beyond the bytes that
 * follow. The TIFF and DNG recipes record tags in a TiffEntries builder, whose write() lays out
 * the IFD, the out-of-line values and the payload. The other formats are appended byte by byte
 * with the byte-order helpers below. hostile_files calls every recipe once and names its result.
 * No recipe shares state with another, so they can be called in any order.
 */
#include "recipes.h"

#include <algorithm>

#include "tiff_entries.h"

namespace pm::test {
namespace {

// Big-endian, as JPEG and PSD store their fields; bits above the low 16 are dropped.
void be16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
// Little-endian, for GIF, BMP and WebP fields.
void le16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
// Low half first, so 0x12345678 becomes 78 56 34 12.
void le32(std::vector<uint8_t>& out, uint32_t v) {
  le16(out, v & 0xFFFF);
  le16(out, v >> 16);
}
void append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

// SOI, a flat quantisation table and one-code Huffman tables (DC category 0,
// AC end-of-block, each coded as the single bit 0).
std::vector<uint8_t> jpeg_tables() {
  // The DQT length of 67 counts its own 2 bytes, the precision/table byte and the 64 entries.
  std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 67, 0x00};
  out.insert(out.end(), 64, 1);
  // 0x00 selects DC table 0 and 0x10 selects AC table 0; both scans below refer to these.
  for (uint8_t table : {0x00, 0x10}) {
    // The length of 20 is 2 length bytes, the class/id byte, 16 code-length counts and one symbol;
    // the 1 gives one code of length 1.
    append(out, {0xFF, 0xC4, 0x00, 20, table, 1});
    out.insert(out.end(), 15, 0);
    out.push_back(0x00);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> tiff_duplicated_bits() {
  TiffEntries t;
  // BitsPerSample (258) is recorded twice with different values, and Compression 8 is Deflate.
  t.longs(256, {16}).longs(257, {16}).shorts(258, {48}).shorts(258, {8}).shorts(259, {8}).shorts(262, {1});
  // The strip starts at the payload, and its byte count of 20 equals the payload's length;
  // SampleFormat 3 marks IEEE floats.
  t.payload_offsets(273, {0}).shorts(277, {1}).longs(278, {16}).longs(279, {20}).shorts(339, {3});
  // 1,536 bytes of 0x3F: 16 rows of 16 samples of 48 bits, as zlib data.
  t.payload({0x78, 0xDA, 0xB3, 0xB7, 0x1F, 0x05, 0xA3, 0x60, 0x14, 0x8C, 0x82, 0x51, 0x30, 0x12, 0x01, 0x00, 0x05, 0x81,
             0x7A, 0x10});
  return t.write();
}

std::vector<uint8_t> tiff_float_samples(uint16_t bits) {
  // For bits = 48 this is 256 × 48 / 8 = 1,536 bytes, and StripByteCounts declares the same
  // number.
  const uint32_t size = 16 * 16 * bits / 8;
  TiffEntries t;
  t.longs(256, {16}).longs(257, {16}).shorts(258, {bits}).shorts(259, {1}).shorts(262, {1});
  t.payload_offsets(273, {0}).shorts(277, {1}).longs(278, {16}).longs(279, {size}).shorts(339, {3});
  t.payload(std::vector<uint8_t>(size, 0x3F));
  return t.write();
}

std::vector<uint8_t> tiff_huge_tile() {
  TiffEntries t;
  // One RGB pixel with four 16-bit samples, uncompressed.
  t.longs(256, {1}).longs(257, {1}).shorts(258, {16, 16, 16, 16}).shorts(259, {1}).shorts(262, {2});
  // 65520 is 16 × 4095, so the tile size is a multiple of 16. The single declared tile holds 8
  // bytes, one pixel's worth, where a full tile would need 65520 × 65520 × 8 bytes, about 34 GB.
  t.shorts(277, {4}).longs(322, {65520}).longs(323, {65520}).payload_offsets(324, {0}).longs(325, {8});
  // ExtraSamples 2 marks the fourth sample as unassociated alpha.
  t.shorts(338, {2}).payload(std::vector<uint8_t>(8, 0x40));
  return t.write();
}

std::vector<uint8_t> dng_thumbnail_offset_wraps() {
  // 4096 × 4096 × 3 bytes: the offset plus this length wraps to 0.
  const uint64_t need = uint64_t(4096) * 4096 * 3;
  TiffEntries t = dng_entries();
  // NewSubfileType 1 marks this IFD as a reduced-resolution image.
  t.longs(254, {1}).longs(256, {4096}).longs(257, {4096}).shorts(258, {8, 8, 8}).shorts(259, {1}).shorts(262, {2});
  // 0 - need is 2^64 − 50,331,648, which LONG8 (type 16) stores out of line. need fits the LONG
  // byte count because it is below 2^32. No payload is set, so the file ends after the IFD values.
  t.long8s(273, {0 - need}).shorts(277, {3}).longs(278, {4096}).longs(279, {uint32_t(need)});
  return t.write();
}

std::vector<uint8_t> dng_cfa(uint32_t width, uint32_t height, uint16_t tag, uint32_t value, double keep) {
  // Widened before multiplying, so a large width × height cannot overflow 32 bits. With 12000 ×
  // 12000 this gives 288,000,000 bytes.
  const uint64_t size = uint64_t(width) * height * 2;
  TiffEntries t = dng_entries();
  // A single strip of 16-bit CFA (32803) samples, with RowsPerStrip equal to the height.
  t.longs(254, {0}).longs(256, {width}).longs(257, {height}).shorts(258, {16}).shorts(259, {1}).shorts(262, {32803});
  t.payload_offsets(273, {0}).shorts(277, {1}).longs(278, {height}).longs(279, {uint32_t(std::min<uint64_t>(size, 0xFFFFFFFF))});
  // The 2 × 2 repeat pattern uses CFA colours 0, 1, 1, 2, and WhiteLevel is 4095.
  t.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2}).shorts(50717, {4095});
  // A tag of 0 adds no extra entry.
  if (tag) t.longs(tag, {value});
  // The payload is the kept fraction of the declared size, rounded down, but never below 16 bytes.
  // 32 × 32 with keep 0.5 gives 1,024 of 2,048 bytes, and 12000 × 12000 with keep 0 gives 16 of
  // 288,000,000.
  std::vector<uint8_t> data(std::max<size_t>(16, size_t(double(size) * keep)));
  // The odd bytes are the high bytes of the little-endian samples and stay below 16, so no sample
  // exceeds 15 × 256 + 255 = 4095, the white level.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 2 ? (i / 2) % 16 : (i * 7) % 256);
  t.payload(std::move(data));
  return t.write();
}

std::vector<uint8_t> jpeg_short_scan(uint16_t width, uint16_t height, bool eoi) {
  std::vector<uint8_t> out = jpeg_tables();
  // The SOF0 length of 17 is 2 + precision 1 + height 2 + width 2 + count 1 + 3 × 3 component
  // bytes.
  append(out, {0xFF, 0xC0, 0x00, 17, 8});
  be16(out, height);
  be16(out, width);
  // Three components, ids 1 to 3, each sampled 1 × 1 and using quantisation table 0.
  append(out, {3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
  // The SOS length of 12 is 2 + 1 + 3 × 2 + 3. All components use tables 0/0, with spectral range
  // 0 to 63 and no approximation.
  append(out, {0xFF, 0xDA, 0x00, 12, 3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0});
  // Each block costs 2 bits and each MCU 6, so 128 bits cover about 21 MCUs. An 11000 × 11000
  // frame needs 1375² = 1,890,625.
  out.insert(out.end(), 16, 0x00);
  if (eoi) append(out, {0xFF, 0xD9});
  return out;
}

std::vector<uint8_t> jpeg_many_scans(int scans) {
  std::vector<uint8_t> out = jpeg_tables();
  // SOF2 (progressive), 8 × 8, one component with id 1, sampled 1 × 1 and using table 0.
  append(out, {0xFF, 0xC2, 0x00, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0});
  // DC first at point transform 13, then refinements down to 0; then each AC
  // coefficient alone the same way. Every scan's one block is one bit 0.
  int written = 0;
  // Up to 64 × 14 = 896 scans are possible. For 300, coefficients 0 to 20 get all 14 scans (294),
  // and coefficient 21 gets six, with Al from 13 down to 8.
  for (int k = 0; k < 64 && written < scans; ++k)
    for (int al = 13; al >= 0 && written < scans; --al, ++written) {
      // Each refinement's Ah is the previous scan's Al, so Al 12 pairs with Ah 13 and gives the
      // byte 0xDC.
      const int ah = al == 13 ? 0 : al + 1;
      // The length of 8 is 2 + 1 + 2 + 3. The entropy byte 0x7F starts with the 0 code, and the
      // seven 1 bits after it are JPEG's standard fill.
      append(out, {0xFF, 0xDA, 0x00, 8, 1, 1, 0x00, uint8_t(k), uint8_t(k), uint8_t(ah << 4 | al), 0x7F});
    }
  append(out, {0xFF, 0xD9});
  return out;
}

std::vector<uint8_t> gif_huge_screen(uint16_t frame_width, uint16_t frame_height) {
  // The logical screen is 12000 × 12000, whatever the frame declares.
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  le16(out, 12000);
  le16(out, 12000);
  // 0x80 sets a global colour table of two entries (size field 0). Background and aspect bytes
  // follow, then black and white, then the image descriptor at left 0, top 0.
  append(out, {0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0});
  // The frame can be as large as the screen, yet its data decodes to one pixel.
  le16(out, frame_width);
  le16(out, frame_height);
  // One pixel of LZW data: clear, index 0, end.
  append(out, {0, 2, 2, 0x44, 0x01, 0, ';'});
  return out;
}

std::vector<uint8_t> bmp_rle_huge() {
  std::vector<uint8_t> out = {'B', 'M'};
  // 64 = 14-byte file header + 40-byte info header + 8-byte palette + 2 RLE bytes.
  le32(out, 64);
  le32(out, 0);
  // Pixel data starts at 14 + 40 + 8 = 62.
  le32(out, 62);
  le32(out, 40);
  le32(out, 12000);
  // A positive height means rows run bottom-up.
  le32(out, 12000);
  le16(out, 1);
  le16(out, 8);
  le32(out, 1);  // RLE8
  // The image size is just the 2 RLE bytes.
  le32(out, 2);
  le32(out, 2835);
  le32(out, 2835);
  // Two palette entries are used.
  le32(out, 2);
  le32(out, 0);
  // The RLE escape 0, 1 ends the bitmap, so no pixel of the 12000 × 12000 image is coded.
  append(out, {0, 0, 0, 0, 255, 255, 255, 0, 0, 1});  // palette, then end of bitmap
  return out;
}

std::vector<uint8_t> psd_header_only() {
  // The signature, version 1, six reserved zero bytes, then a channel count of 4.
  std::vector<uint8_t> out = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 4};
  // Height then width, each a 32-bit big-endian value made from two halves.
  for (uint32_t v : {10000u, 10000u}) be16(out, v >> 16), be16(out, v & 0xFFFF);
  // Depth 16 and colour mode 3 (RGB).
  append(out, {0, 16, 0, 3});
  out.insert(out.end(), 12, 0);  // empty colour-mode, resource and layer sections
  append(out, {0, 0});           // raw planes
  // 40 header bytes plus 40 filler bytes, where raw planes would need 10000 × 10000 × 4 × 2 =
  // 800,000,000 bytes.
  out.resize(80, 0x55);
  return out;
}

std::vector<uint8_t> webp_lossless_header_only() {
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  // The RIFF size is the 40-byte file minus the 8-byte RIFF header.
  le32(out, 32);
  append(out, {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  // The VP8L chunk holds the last 20 bytes.
  le32(out, 20);
  // 0x2F is the VP8L signature byte.
  out.push_back(0x2F);
  // Each dimension is a 14-bit field holding the size minus one, so 7999 means 8000; the alpha and
  // version bits stay zero.
  const uint32_t bits = (7999u) | (7999u << 14);  // width − 1, height − 1, no alpha, version 0
  le32(out, bits);
  // Zero-filled after 25 bytes of header, with no image stream.
  out.resize(40, 0);
  return out;
}

std::vector<HostileFile> hostile_files() {
  // The dng_cfa calls take the defaults tag 0 and keep 1.0 where they are not given. 32768 still
  // fits the uint16_t dimensions of jpeg_short_scan.
  return {
      {"tiff_duplicated_bits", tiff_duplicated_bits()},
      {"tiff_float48", tiff_float_samples(48)},
      {"tiff_huge_tile", tiff_huge_tile()},
      {"dng_thumbnail_offset_wraps", dng_thumbnail_offset_wraps()},
      {"dng_row_interleave_max", dng_cfa(16, 16, 50975, 0xFFFFFFFF)},
      {"dng_column_interleave_max", dng_cfa(16, 16, 52547, 0xFFFFFFFF)},
      {"dng_half_strip", dng_cfa(32, 32, 0, 0, 0.5)},
      {"dng_12000_no_data", dng_cfa(12000, 12000, 0, 0, 0.0)},
      {"jpeg_short_scan", jpeg_short_scan(11000, 11000, true)},
      {"jpeg_short_scan_no_eoi", jpeg_short_scan(11000, 11000, false)},
      {"jpeg_300_scans", jpeg_many_scans(300)},
      {"jpeg_32768", jpeg_short_scan(32768, 32768, true)},
      {"gif_huge_frame", gif_huge_screen(12000, 12000)},
      {"gif_huge_screen_one_pixel", gif_huge_screen(1, 1)},
      {"bmp_rle_huge", bmp_rle_huge()},
      {"psd_header_only", psd_header_only()},
      {"webp_lossless_header_only", webp_lossless_header_only()},
  };
}

}  // namespace pm::test
