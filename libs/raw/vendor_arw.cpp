// Sony ARW: uncompressed 16-bit strips and Sony's compressed rows of 16-byte
// blocks (11-bit max/min with 7-bit deltas) through the camera's tone curve.
#include <algorithm>
#include <array>
#include <string>

#include "base/parallel_for.h"
#include "raw/raw_decode.h"
#include "raw/raw_format.h"
#include "raw/raw_tiff.h"
#include "raw/unpack.h"
#include "raw/vendor_common.h"

namespace pm {

namespace {

using vendor::Bytes;

// The 4,096-entry tone curve from tag 28688's four points (14-bit output).
std::array<uint16_t, 4096> tone_curve(const std::vector<uint64_t>& points) {
  // knots[1..4] are the points divided by 4, capped at 4095 and forced nondecreasing. Points that
  // are missing become 4095.
  uint32_t knots[6] = {0, 0, 0, 0, 0, 4095};
  for (int i = 0; i < 4; ++i) {
    uint64_t v = i < int(points.size()) ? points[size_t(i)] / 4 : 4095;
    knots[i + 1] = uint32_t(std::min<uint64_t>(v, 4095));
    knots[i + 1] = std::max(knots[i + 1], knots[i]);
  }
  std::array<uint16_t, 4096> curve{};
  uint32_t value = 0;
  int k = 0;
  // In segment k the curve climbs by 2^k per step, capped at 16383. With no points every knot is
  // 4095, so curve[i] = i.
  for (uint32_t i = 1; i < 4096; ++i) {
    while (k < 4 && i > knots[k + 1]) ++k;
    value = std::min<uint32_t>(value + (1u << k), 16383);
    curve[i] = uint16_t(value);
  }
  return curve;
}

// Bits [at, at + n) of a 128-bit little-endian block.
uint32_t block_bits(const uint64_t half[2], int at, int n) {
  // Below bit 64 the field may span both halves. The at > 0 test avoids a shift by 64. With at =
  // 60 and n = 7, four bits come from half[0] and three from half[1].
  uint64_t v = at >= 64 ? half[1] >> (at - 64) : (half[0] >> at) | (at > 0 ? half[1] << (64 - at) : 0);
  return uint32_t(v & ((uint64_t(1) << n) - 1));
}

// Sixteen 11-bit values of one block.
void decode_block(const uint8_t* p, uint16_t out[16]) {
  uint64_t half[2] = {};
  for (int i = 0; i < 8; ++i) half[0] |= uint64_t(p[i]) << (8 * i), half[1] |= uint64_t(p[8 + i]) << (8 * i);
  // The block holds an 11-bit max at bit 0, an 11-bit min at bit 11, and 4-bit positions at bits
  // 22 and 26. Then come 7-bit deltas from bit 30 for the other fourteen slots (30 + 98 = 128).
  const uint32_t max = block_bits(half, 0, 11), min = block_bits(half, 11, 11);
  const uint32_t imax = block_bits(half, 22, 4), imin = block_bits(half, 26, 4);
  const uint32_t range = max > min ? max - min : 0;
  // A wider range coarsens the deltas. A range of 300 gives shift 2, so delta d decodes to min +
  // 4d, capped at 2047.
  const int shift = range < 128 ? 0 : range < 256 ? 1 : range < 512 ? 2 : range <= 1023 ? 3 : 4;
  int delta = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    if (i == imax) out[i] = uint16_t(max);
    else if (i == imin) out[i] = uint16_t(min);
    else out[i] = uint16_t(std::min<uint32_t>((block_bits(half, 30 + 7 * delta++, 7) << shift) + min, 2047));
  }
}

RawStatus decode_sony_compressed(Bytes data, const std::vector<uint64_t>& points, RawImage& raw) {
  const uint32_t w = raw.width;
  // Each 32 columns are two 16-byte blocks, with one byte per pixel. The caller has already
  // checked that the data holds at least width × height bytes.
  if (w % 32 != 0) return raw_corrupt("Sony compressed row is not a whole number of block pairs");
  const auto curve = tone_curve(points);
  raw.samples16.assign(size_t(w) * raw.height, 0);
  // Rows are independent and write disjoint output, so chunks of 16 rows run in parallel.
  parallel_for(raw.height, 16, [&](size_t first, size_t last) {
    for (size_t row = first; row < last; ++row) {
      const uint8_t* in = data.data() + row * w;
      uint16_t* out = &raw.samples16[row * w];
      uint16_t even[16], odd[16];
      for (uint32_t x = 0; x < w; x += 32, in += 32) {
        decode_block(in, even);
        decode_block(in + 16, odd);
        for (int i = 0; i < 16; ++i) {
          // The first block fills even columns and the second fills odd ones. Doubling an 11-bit
          // value keeps the index at or below 4094.
          out[x + 2 * uint32_t(i)] = curve[even[i] << 1];
          out[x + 2 * uint32_t(i) + 1] = curve[odd[i] << 1];
        }
      }
    }
  });
  return {};
}

// Sony's YCbCr raw: lossless JPEG tiles of three samples per pixel.
bool sony_ycbcr(const tiff::Ifd& d) {
  // Tag 262 = 6 is YCbCr, 259 = 7 is JPEG, and 277 = 3 is three samples per pixel.
  return tiff::get_u32(d, 262) == 6u && tiff::get_u32(d, 259) == 7u && tiff::get_u32(d, 277) == 3u;
}

const tiff::Ifd* arw_raw_ifd(const tiff::Tiff& file) {
  // The first image IFD, in the order image_ifds gives, that is a CFA or YCbCr image wins.
  for (const tiff::Ifd* d : vendor::image_ifds(file))
    if (tiff::get_u32(*d, 262) == 32803u || sony_ycbcr(*d)) return d;
  return nullptr;
}

std::vector<float> level_list(const tiff::Ifd& ri, const tiff::Ifd& ifd0, uint16_t tag) {
  // The raw IFD's values win; IFD0's are used only when it has none.
  auto v = tiff::get_f64_list(ri, tag);
  if (v.empty()) v = tiff::get_f64_list(ifd0, tag);
  return std::vector<float>(v.begin(), v.end());
}

}  // namespace

static RawResult<RawImage> decode_arw(Bytes bytes, bool info_only) {
  auto file = vendor::read_container(bytes);
  if (!file) return file.error();
  const tiff::Ifd& ifd0 = file->ifds[0];
  const tiff::Ifd* ri = arw_raw_ifd(*file);
  if (!ri) return raw_unsupported("ARW without a CFA image IFD (old ARW or SR2)");
  RawImage raw = vendor::start_record(RawKind::Arw, ifd0);
  // SampleFormat (339) 3 means floating-point samples.
  if (tiff::get_u32(*ri, 339).value_or(1) == 3) return raw_unsupported("float ARW");
  if (auto st = vendor::read_dimensions(*ri, raw); !st) return st.error();
  const uint32_t compression = tiff::get_u32(*ri, 259).value_or(1);
  auto bits = tiff::get_u64_list(*ri, 258);
  // A missing BitsPerSample gives 14; larger values are capped at 32.
  raw.bits = bits.empty() ? 14 : uint32_t(std::min<uint64_t>(bits[0], 32));
  if (sony_ycbcr(*ri)) return raw_unsupported("Sony YCbCr tiles are not decoded yet");
  if (compression == 7) {
    if (tiff::get_u64_list(*ri, 273).size() != 1) return raw_corrupt("ARW6 without exactly one strip");
    if (raw.bits == 12) return raw_unsupported("ARW6 12-bit mode (no sample to verify)");
    return raw_unsupported("ARW6 (Sony lossless compressed raw) is not decoded yet");
  }

  std::vector<uint8_t> gathered;
  auto data = vendor::strip_data(bytes, *ri, gathered, "ARW strip outside file");
  if (!data) return data.error();
  const uint64_t pixels = uint64_t(raw.width) * raw.height;
  // Two bytes per pixel, or one (a few bytes of padding allowed); anything between is another coding.
  const bool compressed = data->size() < pixels * 2;
  if (compressed && (data->size() < pixels || data->size() >= pixels + pixels / 8))
    return raw_unsupported("Sony ARW version 1 / packed compressed variant (raw strip is not one byte per pixel)");
  if (!compressed && raw.bits > 16) return raw_unsupported("ARW with " + std::to_string(raw.bits) + "-bit samples");
  raw.compression = compressed ? "Sony compressed" : "uncompressed";
  auto points = tiff::get_u64_list(*ri, 28688);
  // This must precede the white default, because the tone curve outputs up to 16383.
  if (compressed) raw.bits = 14;

  auto pattern = read_cfa_pattern(*ri);
  if (!pattern) return pattern.error();
  // A malformed pattern has already returned its error. Absent pattern tags give the fixed
  // fallback.
  raw.cfa = pattern.value() ? *pattern.value() : vendor::bayer(0, 1, 1, 2);
  vendor::full_frame(raw);
  // Black per pattern cell (0x7310) and white per colour (0x787F) where the camera writes them.
  auto black = level_list(*ri, ifd0, 0x7310);
  // With fewer than four values, black stays as start_record set it.
  if (black.size() >= 4) {
    raw.black.repeat_rows = raw.black.repeat_columns = 2;
    raw.black.values.assign(black.begin(), black.begin() + 4);
  }
  auto white = level_list(*ri, ifd0, 0x787F);
  // Only the first white value is used. Otherwise it is 2^bits − 1, so 14 bits give 16383.
  raw.white = {white.empty() ? float((1u << raw.bits) - 1) : white[0]};

  // In info_only mode the levels are set but no samples are decoded.
  if (!info_only) {
    if (compressed) {
      if (auto st = decode_sony_compressed(*data, points, raw); !st) return st.error();
    } else {
      raw.samples16.assign(size_t(pixels), 0);
      const PackLayout layout = file->header.order == tiff::ByteOrder::Little ? PackLayout::Words16Little : PackLayout::Words16Big;
      // The stride is width in both bytes (two per pixel) and output samples.
      unpack_rows(*data, layout, 16, raw.width, raw.height, uint64_t(raw.width) * 2, raw.samples16.data(), raw.width);
    }
  }
  if (auto st = complete_raw(raw, info_only); !st) return st.error();
  return raw;
}

extern const RawFormat kArwFormat{
    .kind = RawKind::Arw,
    .name = "Arw",
    .tiff_match =
        [](const RawClues& c) {
          // Sony needs d_sign, while Hasselblad needs either any_32767 or sony_tag.
          return (c.make_starts("SONY") && c.d_sign) || (c.make_starts("HASSELBLAD") && (c.any_32767 || c.sony_tag));
        },
    .decode = decode_arw};

}  // namespace pm
