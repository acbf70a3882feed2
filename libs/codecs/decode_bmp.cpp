// Windows bitmaps: uncompressed or run-length coded (RLE8, RLE4) 1/4/8-bit
// palette, 16/24/32-bit direct colour with optional bit-field masks.
#include <array>
#include <bit>
#include <cstring>

#include "codecs/decoders.h"
#include "tiff/endian.h"

namespace pm::codecs {
namespace {

using tiff::ByteOrder;

CodecError malformed(const char* detail) { return Malformed{ImageKind::Bmp, detail}; }

// Little-endian reads; they give 0 when read_uint returns no value.
uint32_t u32(Bytes b, size_t o) { return static_cast<uint32_t>(tiff::read_uint(b, o, 4, ByteOrder::Little).value_or(0)); }
uint16_t u16(Bytes b, size_t o) { return static_cast<uint16_t>(tiff::read_uint(b, o, 2, ByteOrder::Little).value_or(0)); }

struct Header {
  uint32_t header_size = 0, data_offset = 0;
  int64_t width = 0, height = 0;
  bool top_down = false;
  uint16_t bpp = 0;
  uint32_t compression = 0, colours_used = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
};

// 26 bytes cover the 12-byte core header, which has 16-bit width and height, no compression and
// always bottom-up rows. Other headers use the 40-byte layout with a signed height.
CodecResult<Header> read_header(Bytes b) {
  if (b.size() < 26) return malformed("truncated");
  Header h;
  h.data_offset = u32(b, 10);
  h.header_size = u32(b, 14);
  if (h.header_size == 12) {
    h.width = u16(b, 18);
    h.height = u16(b, 20);
    h.bpp = u16(b, 24);
  } else {
    if (b.size() < 14 + 40) return malformed("truncated");
    h.width = static_cast<int32_t>(u32(b, 18));
    int32_t height = static_cast<int32_t>(u32(b, 22));
    // A negative height means rows are stored top first; its magnitude is the height.
    h.top_down = height < 0;
    h.height = height < 0 ? -int64_t{height} : height;
    h.bpp = u16(b, 28);
    h.compression = u32(b, 30);
    h.colours_used = u32(b, 46);
    // Masks sit at offset 54 when the header is at least 52 bytes, else right after the header. A
    // fourth (alpha) mask is read for compression 6 or headers of at least 56 bytes.
    size_t masks_at = h.header_size >= 52 ? 54 : 14 + h.header_size;
    if (h.compression == 3 || h.compression == 6)
      for (int i = 0; i < (h.compression == 6 || h.header_size >= 56 ? 4 : 3); ++i) h.masks[i] = u32(b, masks_at + 4 * i);
  }
  // Also rejects a negative width.
  if (h.width <= 0 || h.height <= 0) return malformed("zero dimension");
  return h;
}

// Scales a masked field to 8 bits.
uint8_t field(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  int shift = std::countr_zero(mask);
  int bits = std::popcount(mask);
  uint32_t x = (v & mask) >> shift;
  uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  // Rounds the field to 0–255. For example, with mask 0x7C00 (5 bits), field 31 gives 255 and
  // field 16 gives (4080 + 15) / 31 = 132.
  return static_cast<uint8_t>((uint64_t{x} * 255 + max / 2) / max);
}

// Run-length coded palette indexes, bottom row first, into `indices` (width ×
// height, top row first). Pixels the codes skip keep index 0.
void decode_rle(Bytes b, const Header& h, std::vector<uint8_t>& indices) {
  const uint64_t w = static_cast<uint64_t>(h.width), ht = static_cast<uint64_t>(h.height);
  const bool four = h.compression == 2;
  uint64_t x = 0, y = 0;
  auto put = [&](unsigned index) {
    // Writes outside the picture are dropped, but x still advances. Row y counts from the bottom,
    // so it lands at ht − 1 − y.
    if (x < w && y < ht) indices[(ht - 1 - y) * w + x] = static_cast<uint8_t>(index);
    ++x;
  };
  size_t pos = h.data_offset;
  while (pos + 1 < b.size() && y < ht) {
    const unsigned n = b[pos], c = b[pos + 1];
    pos += 2;
    if (n > 0) {
      // In RLE4 a run alternates the high and low nibble of c, high first.
      for (unsigned k = 0; k < n; ++k) put(four ? (k % 2 ? c & 15 : c >> 4) : c);
    } else if (c == 0) {
      // The escape pairs are (0, 0) end of line, (0, 1) end of bitmap, (0, 2) move by the next two
      // bytes, and (0, n ≥ 3) a literal run.
      x = 0, ++y;
    } else if (c == 1) {
      break;
    } else if (c == 2) {
      if (pos + 1 >= b.size()) break;
      x += b[pos], y += b[pos + 1];
      pos += 2;
    } else {
      // A literal run of c indexes, padded to a whole number of 16-bit words.
      const size_t bytes = four ? (c + 1) / 2 : c;
      if (bytes > b.size() - pos) break;
      for (unsigned k = 0; k < c; ++k) put(four ? (k % 2 ? b[pos + k / 2] & 15 : b[pos + k / 2] >> 4) : b[pos + k]);
      // Skips a padding byte when the byte count is odd. For example, an RLE4 literal of 5 indexes
      // uses 3 bytes and advances pos by 4.
      pos += bytes + (bytes & 1);
    }
  }
}

}  // namespace

static CodecResult<ImageInfo> bmp_info(Bytes bytes) {
  auto h = read_header(bytes);
  if (!h) return h.error();
  return ImageInfo{static_cast<uint32_t>(h->width), static_cast<uint32_t>(h->height), 1};
}

static CodecResult<Decoded> decode_bmp(Bytes b, const DecodeOptions& options, DecodedImage& image) {
  auto hr = read_header(b);
  if (!hr) return hr.error();
  Header h = *hr;
  const bool rle = h.compression == 1 || h.compression == 2;
  // RLE8 needs 8 bits per pixel and RLE4 needs 4; both must be stored bottom-up.
  if (rle && (h.bpp != (h.compression == 1 ? 8 : 4) || h.top_down))
    return CodecError{Unsupported{ImageKind::Bmp, "RLE-compressed bitmap"}};
  if (!rle && h.compression != 0 && h.compression != 3 && h.compression != 6)
    return CodecError{Unsupported{ImageKind::Bmp, "compression method"}};
  if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32)
    return CodecError{Malformed{ImageKind::Bmp, "bad bit count"}};
  // Four output samples per pixel, and one palette index more for RLE.
  if (auto e = check_size(static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height), rle ? 5 : 4, options))
    return *e;
  const uint64_t w = static_cast<uint64_t>(h.width), ht = static_cast<uint64_t>(h.height);
  // Rows are padded to 4 bytes. For example, width 10 at 24 bits is 240 bits, giving (240 + 31) /
  // 32 · 4 = 32 bytes.
  const uint64_t stride = (w * h.bpp + 31) / 32 * 4;
  // RLE data is not size-checked here because decode_rle bounds each read itself.
  if (h.data_offset > b.size() || (!rle && stride * ht > b.size() - h.data_offset)) return malformed("truncated");

  std::vector<std::array<uint8_t, 3>> palette;
  if (h.bpp <= 8) {
    const size_t entry = h.header_size == 12 ? 3 : 4;
    // colours_used is capped at 256; zero means 2^bpp entries. Entries are 3 bytes after a core
    // header and 4 otherwise, stored blue first.
    size_t count = h.colours_used ? std::min<size_t>(h.colours_used, 256) : size_t{1} << h.bpp;
    size_t at = 14 + h.header_size;
    // With compression 3 and a short header, three 12 bytes of masks come before the palette.
    if (h.header_size != 12 && h.compression == 3 && h.header_size < 52) at += 12;
    // Entries past the end of the file are dropped; an empty palette is an error.
    for (size_t i = 0; i < count && at + entry * i + 3 <= b.size(); ++i) {
      const uint8_t* p = b.data() + at + entry * i;
      palette.push_back({p[2], p[1], p[0]});
    }
    if (palette.empty()) return malformed("palette missing");
    image.source_palette = true;
  }
  uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
  // Uncompressed 16-bit pixels default to 5-5-5 and 32-bit pixels to 8-8-8, both without alpha, so
  // alpha comes only from explicit masks.
  if (h.compression == 0) {
    if (h.bpp == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F, masks[3] = 0;
    if (h.bpp == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0;
  }
  const bool alpha = (h.bpp == 16 || h.bpp == 32) && masks[3] != 0;

  Decoded d;
  Samples& s = d.samples;
  s.width = static_cast<uint32_t>(w);
  s.height = static_cast<uint32_t>(ht);
  s.channels = alpha ? 4 : 3;
  s.has_alpha = alpha;
  d.exif_orientation = false;
  // Sizes are filled but no sample buffer is allocated, which finish reads as describe-only.
  if (options.describe_only) return d;
  allocate(s);
  std::vector<uint8_t> indices;
  if (rle) {
    indices.assign(w * ht, 0);
    decode_rle(b, h, indices);
  }
  for (uint64_t y = 0; y < ht; ++y) {
    // Output is always top row first; the source row is picked by direction.
    const uint8_t* row = rle ? nullptr : b.data() + h.data_offset + stride * (h.top_down ? y : ht - 1 - y);
    uint8_t* out = s.u8.data() + y * w * static_cast<uint64_t>(s.channels);
    for (uint64_t x = 0; x < w; ++x, out += s.channels) {
      if (h.bpp <= 8) {
        uint64_t bit = x * h.bpp;
        // Indexes are packed most significant bit first. For example, at 4 bits x = 3 is bit 12,
        // which is byte 1, shift 0: its low nibble.
        unsigned index = rle ? indices[y * w + x] : (row[bit / 8] >> (8 - h.bpp - bit % 8)) & ((1u << h.bpp) - 1);
        // An index past the palette falls back to entry 0.
        const auto& c = index < palette.size() ? palette[index] : palette[0];
        out[0] = c[0], out[1] = c[1], out[2] = c[2];
      } else if (h.bpp == 24) {
        out[0] = row[3 * x + 2], out[1] = row[3 * x + 1], out[2] = row[3 * x];
      } else {
        uint32_t v = h.bpp == 16 ? uint32_t{row[2 * x]} | (uint32_t{row[2 * x + 1]} << 8)
                                 : u32(Bytes(row + 4 * x, 4), 0);
        for (int c = 0; c < 3; ++c) out[c] = field(v, masks[c]);
        if (alpha) out[3] = field(v, masks[3]);
      }
    }
  }
  return d;
}

extern const ImageCodec kBmpCodec{.kind = ImageKind::Bmp,
    .name = "Bmp",
    .sniff =
        [](Bytes b) {
      // "BM" alone isn't enough; the header size must also be one of the listed values.
      if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return false;
      // The info header's size tells a real BMP from text that starts with "BM".
      const uint32_t header = b[14] | (b[15] << 8) | (b[16] << 16) | (uint32_t{b[17]} << 24);
      for (uint32_t s : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
        if (header == s) return true;
      return false;
    },
    .decode = decode_bmp,
    .info = bmp_info};

}  // namespace pm::codecs
