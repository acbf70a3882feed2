// The DNG and generic colour-filter TIFF decoders, and the decoder table.
#include <algorithm>
#include <cmath>
#include <string>

#include "raw/linearise.h"
#include "raw/opcode.h"
#include "raw/raw_decode.h"
#include "raw/raw_format.h"
#include "raw/raw_tiff.h"
#include "tiff/tiff.h"

namespace pm {

namespace {

// Adds the IFD and, depth-first, only its children reached through tag 330.
void collect(const tiff::Ifd& ifd, std::vector<const tiff::Ifd*>& out) {
  out.push_back(&ifd);
  for (const tiff::Ifd& c : ifd.children)
    if (c.via_tag == 330) collect(c, out);
}

// Picks the IFD with NewSubFileType 0 (an absent tag counts as 0) and photometric CFA (32803) or
// LinearRaw (34892) that has the largest width × height. Because the comparison is strict, the
// first one found wins a tie.
const tiff::Ifd* dng_raw_ifd(const tiff::Tiff& file) {
  std::vector<const tiff::Ifd*> all;
  for (const tiff::Ifd& top : file.ifds) collect(top, all);
  const tiff::Ifd* best = nullptr;
  uint64_t best_area = 0;
  for (const tiff::Ifd* d : all) {
    if (tiff::get_u32(*d, 254).value_or(0) != 0) continue;
    auto photometric = tiff::get_u32(*d, 262);
    if (photometric != 32803u && photometric != 34892u) continue;
    uint64_t a = tiff::get_u64(*d, 256).value_or(0) * tiff::get_u64(*d, 257).value_or(0);
    if (!best || a > best_area) best = d, best_area = a;
  }
  return best;
}

// A level, crop or scale tag from the raw IFD, else from IFD0.
const tiff::Ifd& holder(const tiff::Ifd& raw_ifd, const tiff::Ifd& ifd0, uint16_t tag) {
  return tiff::find(raw_ifd, tag) ? raw_ifd : ifd0;
}

std::vector<float> floats(const tiff::Ifd& ifd, uint16_t tag) {
  std::vector<float> out;
  for (double v : tiff::get_f64_list(ifd, tag)) out.push_back(float(v));
  return out;
}

// The profile tables are large: bounded before they are copied.
constexpr size_t kMaxProfileValues = size_t(3) << 20;

// Returns an empty list when the tag is absent or has more than `limit` values; the default limit
// is 64.
std::vector<double> f64s(const tiff::Ifd& ri, const tiff::Ifd& ifd0, uint16_t tag, size_t limit = 64) {
  const tiff::Ifd& from = holder(ri, ifd0, tag);
  const tiff::Entry* e = tiff::find(from, tag);
  if (!e || tiff::value_count(*e) > limit) return {};
  return tiff::get_f64_list(from, tag);
}

// Values above 32 bits saturate at 0xffffffff.
std::vector<uint32_t> u32s(const tiff::Ifd& ri, const tiff::Ifd& ifd0, uint16_t tag) {
  std::vector<uint32_t> out;
  for (uint64_t v : tiff::get_u64_list(holder(ri, ifd0, tag), tag)) out.push_back(uint32_t(std::min<uint64_t>(v, 0xffffffffu)));
  return out;
}

// An absent, NaN or infinite value becomes 0.
double finite_or_zero(std::optional<double> v) { return v && std::isfinite(*v) ? *v : 0.0; }

// Colour tags of the raw IFD first, IFD0 for those it lacks.
void read_colour(const tiff::Ifd& ri, const tiff::Ifd& ifd0, RawColorData& c) {
  c.as_shot_neutral = f64s(ri, ifd0, 50728);
  c.as_shot_white_xy = f64s(ri, ifd0, 50729);
  c.color_matrix1 = f64s(ri, ifd0, 50721);
  c.color_matrix2 = f64s(ri, ifd0, 50722);
  c.camera_calibration1 = f64s(ri, ifd0, 50723);
  c.camera_calibration2 = f64s(ri, ifd0, 50724);
  c.forward_matrix1 = f64s(ri, ifd0, 50964);
  c.forward_matrix2 = f64s(ri, ifd0, 50965);
  // An absent illuminant is stored as 0.
  c.illuminant1 = tiff::get_u32(holder(ri, ifd0, 50778), 50778).value_or(0);
  c.illuminant2 = tiff::get_u32(holder(ri, ifd0, 50779), 50779).value_or(0);
  c.baseline_exposure = finite_or_zero(tiff::get_f64(holder(ri, ifd0, 50730), 50730));
  c.baseline_exposure_offset = finite_or_zero(tiff::get_f64(holder(ri, ifd0, 51109), 51109));
  c.analog_balance = f64s(ri, ifd0, 50727);
  c.baseline_sharpness = f64s(ri, ifd0, 50732);
  c.hue_sat_map_dims = u32s(ri, ifd0, 50937);
  c.hue_sat_map1 = f64s(ri, ifd0, 50938, kMaxProfileValues);
  c.hue_sat_map2 = f64s(ri, ifd0, 50939, kMaxProfileValues);
  c.hue_sat_map_encoding = tiff::get_u32(holder(ri, ifd0, 51107), 51107).value_or(0);
  c.look_table_dims = u32s(ri, ifd0, 50981);
  c.look_table = f64s(ri, ifd0, 50982, kMaxProfileValues);
  c.look_table_encoding = tiff::get_u32(holder(ri, ifd0, 51108), 51108).value_or(0);
  c.profile_tone_curve = f64s(ri, ifd0, 50940, 2 * 8192);
  // Tag 52544 is tried before 52525. The first one present with at most 64 MiB of bytes is kept,
  // and the loop stops there.
  for (uint16_t tag : {uint16_t(52544), uint16_t(52525)})
    if (auto bytes = tiff::get_bytes(holder(ri, ifd0, tag), tag); bytes && bytes->size() <= (size_t(64) << 20)) {
      c.profile_gain_table_map.assign(bytes->begin(), bytes->end());
      c.profile_gain_table_map_tag = tag;
      break;
    }
}

const char* compression_name(uint32_t c) {
  switch (c) {
    case 1: return "uncompressed";
    case 7: return "lossless JPEG";
    case 8: return "Deflate";
    case 34892: return "lossy JPEG";
    case 52546: return "JPEG XL";
    default: return "unknown";
  }
}

// Stored rows (or columns) in interleaved order back to image order: stored
// line k holds image line (k mod groups) × factor + k / groups.
template <class T>
void deinterleave(std::vector<T>& s, uint32_t w, uint32_t h, uint32_t spp, uint32_t row_factor, uint32_t col_factor) {
  if (row_factor > 1) {
    std::vector<T> out(s.size());
    const size_t row = size_t(w) * spp;
    const uint32_t groups = (h + row_factor - 1) / row_factor;
    for (uint32_t k = 0; k < h; ++k) {
      uint32_t image_row = (k % groups) * row_factor + k / groups;
      if (image_row < h) std::copy_n(&s[k * row], row, &out[image_row * row]);
    }
    s.swap(out);
  }
  // The same mapping is applied within each row, moving whole pixels of spp samples.
  if (col_factor > 1) {
    std::vector<T> out(s.size());
    const uint32_t groups = (w + col_factor - 1) / col_factor;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t k = 0; k < w; ++k) {
        uint32_t col = (k % groups) * col_factor + k / groups;
        if (col < w)
          std::copy_n(&s[(size_t(y) * w + k) * spp], spp, &out[(size_t(y) * w + col) * spp]);
      }
    s.swap(out);
  }
}

}  // namespace

// The second argument of check_raw is true only when samples were decoded. Saturation is fixed
// only in that case.
RawStatus complete_raw(RawImage& raw, bool info_only) {
  if (auto st = check_raw(raw, !info_only); !st) return st;
  if (!info_only) fix_saturation(raw);
  return {};
}

// Reads the geometry, samples, levels, crop, pixel aspect, opcodes and colour tags of the largest
// raw IFD into a RawImage. When info_only is set, the samples are neither decoded nor
// deinterleaved.
RawResult<RawImage> decode_dng(std::span<const uint8_t> bytes, const tiff::Tiff& file, bool info_only) {
  const tiff::Ifd& ifd0 = file.ifds[0];
  const tiff::Ifd* found = dng_raw_ifd(file);
  if (!found) return raw_corrupt("DNG without a raw image IFD");
  const tiff::Ifd& ri = *found;

  RawImage raw;
  raw.kind = RawKind::Dng;
  raw.make = tiff::get_text(ifd0, 271).value_or("");
  raw.model = tiff::get_text(ifd0, 272).value_or("");
  raw.orientation = tiff::get_u32(ifd0, 274).value_or(1);

  // An absent Compression tag means 1, uncompressed.
  const uint32_t compression = tiff::get_u32(ri, 259).value_or(1);
  if (compression == 9) return raw_unsupported("DNG compression 9 (GoPro VC-5) is not decoded yet");
  if (compression != 1 && compression != 7 && compression != 8 && compression != 34892 && compression != 52546)
    return raw_unsupported("DNG compression " + std::to_string(compression));
  raw.compression = compression_name(compression);

  // Only CFA images carry a pattern; LinearRaw leaves raw.cfa unset.
  const bool cfa_image = tiff::get_u32(ri, 262) == 32803u;
  if (cfa_image) {
    auto pattern = read_cfa_pattern(ri);
    if (!pattern) return pattern.error();
    // The pattern result holds an error when the pattern is malformed, or an empty value when the
    // tag is absent.
    if (!pattern.value()) return raw_corrupt("DNG colour-filter image without CFAPattern");
    raw.cfa = *pattern.value();
  }

  auto w = tiff::get_u64(ri, 256), h = tiff::get_u64(ri, 257);
  if (!w || !h || *w == 0 || *h == 0 || *w > 0xffffffffu || *h > 0xffffffffu) return raw_corrupt("bad dimensions");
  // Each side is below 2^32, so their product cannot overflow 64 bits.
  if (*w * *h > kMaxRawPixels) return raw_limit("image too large");
  raw.width = uint32_t(*w);
  raw.height = uint32_t(*h);
  raw.samples_per_pixel = tiff::get_u32(ri, 277).value_or(1);
  auto bits = tiff::get_u64_list(ri, 258);
  // An absent BitsPerSample gives 1; the first entry is otherwise capped at 64.
  raw.bits = bits.empty() ? 1 : uint32_t(std::min<uint64_t>(bits[0], 64));
  // SampleFormat 3 marks floating-point samples.
  raw.is_float = tiff::get_u32(ri, 339).value_or(1) == 3;

  // Interleave factors (RowInterleaveFactor, ColumnInterleaveFactor) group the
  // stored lines; a factor of 0 or beyond the image is damage.
  const uint64_t row_factor = tiff::get_u64(ri, 50975).value_or(1), col_factor = tiff::get_u64(ri, 52547).value_or(1);
  if (row_factor == 0 || row_factor > raw.height) return raw_corrupt("bad RowInterleaveFactor");
  if (col_factor == 0 || col_factor > raw.width) return raw_corrupt("bad ColumnInterleaveFactor");
  if (!info_only) {
    // Samples are decoded in stored order and only then moved to image order.
    if (auto st = decode_ifd_samples(bytes, ri, raw); !st) return st.error();
    const uint32_t rows = uint32_t(row_factor), columns = uint32_t(col_factor);
    if (raw.is_float) deinterleave(raw.samples32, raw.width, raw.height, raw.samples_per_pixel, rows, columns);
    else deinterleave(raw.samples16, raw.width, raw.height, raw.samples_per_pixel, rows, columns);
  }

  // Linearisation table: coded values to linear sensor values, before the levels.
  std::vector<uint64_t> table = tiff::get_u64_list(ri, 50712);
  // The table applies to integer samples only; float data ignores it.
  if (!table.empty() && !raw.is_float) {
    if (table.size() > 65536) return raw_corrupt("LinearizationTable longer than 65536 entries");
    std::vector<uint16_t> map(65536);
    // Codes past the table's end repeat its last entry, and each entry is clamped to 65535.
    // Example: the table {0, 100, 4000} maps 1 to 100 and every code from 2 up to 4000.
    for (size_t v = 0; v < map.size(); ++v) map[v] = uint16_t(std::min<uint64_t>(table[std::min(v, table.size() - 1)], 65535));
    for (uint16_t& s : raw.samples16) s = map[s];
  }

  // Levels.
  const tiff::Ifd& bl = holder(ri, ifd0, 50714);
  // BlackLevelRepeatDim gives rows then columns, each clamped to 1..16. With fewer than two
  // values, the RawImage defaults stay.
  auto repeat = tiff::get_u64_list(holder(ri, ifd0, 50713), 50713);
  if (repeat.size() >= 2) {
    raw.black.repeat_rows = uint32_t(std::clamp<uint64_t>(repeat[0], 1, 16));
    raw.black.repeat_columns = uint32_t(std::clamp<uint64_t>(repeat[1], 1, 16));
  }
  raw.black.values = floats(bl, 50714);
  raw.black.column_delta = floats(holder(ri, ifd0, 50715), 50715);
  raw.black.row_delta = floats(holder(ri, ifd0, 50716), 50716);
  raw.white = floats(holder(ri, ifd0, 50717), 50717);
  if (raw.white.empty()) {
    // DNG's default white level is the largest value the samples can hold.
    float white = raw.is_float ? 1.0f : float((uint64_t(1) << std::min<uint32_t>(raw.bits, 16)) - 1);
    // A linearisation table can map codes up to 65535, so that becomes the white level.
    if (!table.empty() && !raw.is_float) white = 65535.0f;
    raw.white.assign(raw.samples_per_pixel, white);
  }

  // Active area (top, left, bottom, right) and the default crop inside it.
  raw.active_area = {0, 0, raw.width, raw.height};
  auto active = tiff::get_u64_list(holder(ri, ifd0, 50829), 50829);
  if (active.size() >= 4) {
    // The tag's order is top, left, bottom, right. For example, {8, 16, 1008, 1516} becomes x 16,
    // y 8, width 1500 and height 1000.
    uint64_t top = active[0], left = active[1], bottom = active[2], right = active[3];
    if (bottom <= top || right <= left || bottom > raw.height || right > raw.width)
      return raw_corrupt("active area outside image");
    raw.active_area = {uint32_t(left), uint32_t(top), uint32_t(right - left), uint32_t(bottom - top)};
  }
  // The default crop is measured inside the active area and starts as all of it.
  raw.default_crop = {0, 0, raw.active_area.width, raw.active_area.height};
  auto origin = tiff::get_f64_list(holder(ri, ifd0, 50719), 50719);
  auto size = tiff::get_f64_list(holder(ri, ifd0, 50720), 50720);
  if (origin.size() >= 2 && size.size() >= 2 && origin[0] >= 0 && origin[1] >= 0 && size[0] >= 1 && size[1] >= 1) {
    double x = std::floor(origin[0]), y = std::floor(origin[1]);
    double cw = std::floor(size[0]), ch = std::floor(size[1]);
    // An origin inside the active area keeps the crop, shrunk to fit; otherwise the whole active
    // area stays.
    if (x < raw.active_area.width && y < raw.active_area.height) {
      cw = std::min(cw, raw.active_area.width - x);
      ch = std::min(ch, raw.active_area.height - y);
      raw.default_crop = {uint32_t(x), uint32_t(y), uint32_t(cw), uint32_t(ch)};
    }
  }
  auto scale = tiff::get_f64_list(holder(ri, ifd0, 50718), 50718);
  // Real sensors with non-square pixels stretch by 2 at most; a factor far outside that is
  // damage, and honouring it would multiply the developed image's size. Such a scale is ignored.
  if (scale.size() >= 2 && scale[0] > 0 && scale[1] > 0) {
    // Horizontal scale over vertical: a DefaultScale of {2, 1} gives an aspect of 2.
    const double aspect = scale[0] / scale[1];
    if (std::isfinite(aspect) && aspect >= kMinPixelAspect && aspect <= kMaxPixelAspect) raw.pixel_aspect = aspect;
  }

  // A damaged opcode list never fails the decode: the readable opcodes are kept.
  for (auto [tag, list] : {std::pair<uint16_t, OpcodeList*>{51008, &raw.opcodes1}, {51009, &raw.opcodes2},
                           {51022, &raw.opcodes3}})
    if (auto bytes = tiff::get_bytes(ri, tag)) *list = parse_opcode_list(*bytes);
  read_colour(ri, ifd0, raw.color);

  if (auto st = complete_raw(raw, info_only); !st) return st.error();
  return raw;
}

// Reads the colour-filter IFD that the generic path accepts. The samples are uncompressed, with a
// single white level taken from BitsPerSample.
RawResult<RawImage> decode_cfa_tiff(std::span<const uint8_t> bytes, const tiff::Tiff& file, bool info_only) {
  const tiff::Ifd* found = find_cfa_ifd(file);
  if (!found || !generic_cfa_readable(*found, bytes.size())) return raw_corrupt("colour-filter image not found");
  const tiff::Ifd& ifd0 = file.ifds[0];
  RawImage raw;
  raw.kind = RawKind::CfaTiff;
  raw.make = tiff::get_text(ifd0, 271).value_or("");
  raw.model = tiff::get_text(ifd0, 272).value_or("");
  raw.orientation = tiff::get_u32(ifd0, 274).value_or(1);
  raw.compression = "uncompressed";
  auto pattern = read_cfa_pattern(*found);
  if (!pattern) return pattern.error();
  raw.cfa = *pattern.value();
  auto w = tiff::get_u64(*found, 256), h = tiff::get_u64(*found, 257);
  if (!w || !h || *w == 0 || *h == 0 || *w > 0xffffffffu || *h > 0xffffffffu) return raw_corrupt("bad dimensions");
  if (*w * *h > kMaxRawPixels) return raw_limit("image too large");
  raw.width = uint32_t(*w);
  raw.height = uint32_t(*h);
  auto bits = tiff::get_u64_list(*found, 258);
  raw.bits = uint32_t(bits[0]);
  if (!info_only)
    if (auto st = decode_ifd_samples(bytes, *found, raw); !st) return st.error();
  // Without crop tags, both the active area and the default crop cover the whole image.
  raw.active_area = {0, 0, raw.width, raw.height};
  raw.default_crop = {0, 0, raw.width, raw.height};
  // The single white level is 2^bits − 1; 12 bits give 4095.
  raw.white = {float((1u << raw.bits) - 1)};
  if (auto st = complete_raw(raw, info_only); !st) return st.error();
  return raw;
}

namespace {

// Both read the whole TIFF structure first; its error text is the decode's.
template <RawResult<RawImage> (*Decode)(std::span<const uint8_t>, const tiff::Tiff&, bool)>
RawResult<RawImage> from_tiff(std::span<const uint8_t> bytes, bool info_only) {
  auto file = tiff::read_tiff(bytes);
  if (!file) return raw_tiff(tiff::message(file.error()));
  return Decode(bytes, *file, info_only);
}

}  // namespace

// Matches any TIFF whose IFD0 carries DNGVersion (50706). detect_raw only offers files with at
// least one IFD.
extern const RawFormat kDngFormat{.kind = RawKind::Dng,
                                  .name = "Dng",
                                  .tiff_match = [](const RawClues& c) { return tiff::find(c.file.ifds[0], 50706) != nullptr; },
                                  .decode = from_tiff<decode_dng>};
// Any other TIFF whose colour-filter image the generic path can read.
extern const RawFormat kCfaTiffFormat{
    .kind = RawKind::CfaTiff,
    .name = "CfaTiff",
    .tiff_match = [](const RawClues& c) { return c.cfa && generic_cfa_readable(*c.cfa, c.bytes.size()); },
    .decode = from_tiff<decode_cfa_tiff>};

}  // namespace pm
