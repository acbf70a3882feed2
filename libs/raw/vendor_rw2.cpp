// Panasonic RW2: the TIFF variant with magic 0x55 whose IFD0 carries the
// sensor size, levels and raw format. 16-bit rows, and format 8: Huffman-coded
// rectangular strips of 2x2 blocks with per-position predictors.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/parallel_for.h"
#include "raw/raw_decode.h"
#include "raw/raw_format.h"
#include "raw/unpack.h"
#include "raw/vendor_bits.h"
#include "raw/vendor_common.h"

namespace pm {

namespace {

using vendor::Bytes;

// One rectangle of format 8 data: the byte offset and bit length of its stream, plus its origin
// and size in pixels.
struct Strip {
  uint64_t offset = 0, bits = 0;
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// Renders a list for error messages, e.g. {1, 2} becomes "[1, 2]".
std::string list_text(const std::vector<uint64_t>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

// Format 8 is decoded only when tags 57–63 and 65 hold exactly these lists. An absent tag reads as
// an empty list, so it is refused too, with the tag and its contents named.
RawStatus check_fixed_tags(const tiff::Ifd& ifd0) {
  const std::vector<std::pair<uint16_t, std::vector<uint64_t>>> fixed = {
      {57, {6, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
      {58, {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {59, {65535}},
      {60, {0}},
      {61, {0}},
      {62, {0}},
      {63, {0}},
      {65, {17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& [tag, want] : fixed) {
    auto have = tiff::get_u64_list(ifd0, tag);
    if (have != want)
      return raw_unsupported("Panasonic raw format 8 with tag " + std::to_string(tag) + " = " + list_text(have));
  }
  return {};
}

// Tag 64 holds 17 (length, code) pairs, one per category 0–16, giving 34 values. A zero length
// marks an unused category.
RawResult<vendor::PrefixCode> read_code_table(const tiff::Ifd& ifd0) {
  auto t = tiff::get_u64_list(ifd0, 64);
  if (t.size() != 34) return raw_corrupt("RW2 format 8: bad code table");
  std::vector<uint16_t> codes;
  std::vector<uint8_t> lengths, symbols;
  for (uint8_t cat = 0; cat < 17; ++cat) {
    const uint64_t len = t[2 * cat], code = t[2 * cat + 1];
    if (len == 0) continue;
    if (len > 12) return raw_corrupt("RW2 format 8: bad code table");
    // The code value must fit in its stated length, e.g. code 5 with length 2 is refused.
    if (code >> len) return raw_corrupt("RW2 format 8: code longer than its length");
    for (size_t i = 0; i < codes.size(); ++i) {
      // One code may not be a prefix of another (equal codes included).
      const uint8_t shorter = std::min<uint8_t>(lengths[i], uint8_t(len));
      // Compares the leading bits of both codes over the shorter length. For example, 10 (length
      // 2) and 101 (length 3) both give 2, so the table is rejected.
      if (uint64_t(codes[i] >> (lengths[i] - shorter)) == (code >> (len - shorter))) {
        if (lengths[i] == len) return raw_corrupt("RW2 format 8: two categories with the same code");
        return raw_corrupt("RW2 format 8: bad code table");
      }
    }
    codes.push_back(uint16_t(code));
    lengths.push_back(uint8_t(len));
    symbols.push_back(cat);
  }
  // At least one category must be used, or no symbol could ever be decoded.
  if (codes.empty()) return raw_corrupt("RW2 format 8: bad code table");
  vendor::PrefixCode code;
  // Lengths are capped at 12 above, so a 12-bit lookup covers every code.
  code.build_explicit(12, codes, lengths, symbols);
  return code;
}

RawResult<std::vector<Strip>> read_strips(const tiff::Ifd& ifd0, const RawImage& raw, uint64_t file_size) {
  auto pairs = tiff::get_u64_list(ifd0, 0x45);
  if (pairs.empty()) return raw_corrupt("RW2 format 8 without tag 0x0045");
  // Tag 0x0045 is checked only for shape: a count n from 1 to 64 followed by 2n values.
  if (pairs[0] < 1 || pairs[0] > 64 || pairs.size() != 1 + 2 * pairs[0]) return raw_corrupt("RW2 format 8: bad list in tag 0x0045");
  // Tags 68, 70, 71 and 72 give each strip's offset, bit length, origin and size.
  auto offsets = tiff::get_u64_list(ifd0, 68), bits = tiff::get_u64_list(ifd0, 70);
  auto origins = tiff::get_u64_list(ifd0, 71), sizes = tiff::get_u64_list(ifd0, 72);
  if (offsets.size() != bits.size() || offsets.size() != origins.size() || offsets.size() != sizes.size())
    return raw_corrupt("RW2 format 8: strip lists of different lengths");
  if (offsets.empty() || offsets.size() > 64) return raw_corrupt("RW2 format 8: strip lists of different lengths");
  std::vector<Strip> strips;
  uint64_t area = 0;
  for (size_t i = 0; i < offsets.size(); ++i) {
    // Origin and size: x in the low 16 bits, y (or height) in the next 16.
    Strip s{offsets[i], bits[i], uint32_t(origins[i] & 0xffff), uint32_t(origins[i] >> 16 & 0xffff),
            uint32_t(sizes[i] & 0xffff), uint32_t(sizes[i] >> 16 & 0xffff)};
    const std::string n = std::to_string(i);
    if (s.width == 0 || s.height == 0 || s.bits == 0) return raw_corrupt("RW2 format 8: strip " + n + " is empty");
    if (s.width % 2 || s.height % 2) return raw_corrupt("RW2 format 8: strip " + n + " is not whole 2x2 blocks");
    if (uint64_t(s.x) + s.width > raw.width || uint64_t(s.y) + s.height > raw.height)
      return raw_corrupt("RW2 format 8: strip " + n + " outside the image");
    // The stream's bit length, rounded up to bytes, must fit after the offset; e.g. 1001 bits
    // needs 126 bytes.
    if (s.offset > file_size || (s.bits + 7) / 8 > file_size - s.offset)
      return raw_corrupt("RW2 format 8: strip " + n + " data outside file");
    // Pairwise rectangle test. With at most 64 strips, the quadratic cost is small.
    for (const Strip& o : strips)
      if (s.x < o.x + o.width && o.x < s.x + s.width && s.y < o.y + o.height && o.y < s.y + s.height)
        return raw_corrupt("RW2 format 8: strips overlap");
    area += uint64_t(s.width) * s.height;
    strips.push_back(s);
  }
  // Strips lie inside the image and do not overlap, so an equal total area means they tile it
  // exactly. Every sample is then written by exactly one strip, which is what lets the strips
  // decode in parallel.
  if (area != uint64_t(raw.width) * raw.height) return raw_corrupt("RW2 format 8: strips do not cover the image");
  return strips;
}

// One strip: 2x2 blocks (top-left, bottom-left, top-right, bottom-right), each
// position predicted from the previous block, or at a block row's start from
// the first block of the row above.
RawStatus decode_strip(Bytes bytes, const Strip& s, const vendor::PrefixCode& code, RawImage& raw) {
  // The reader is bounded to this strip's bytes, so one strip cannot read another's data.
  BitPump in(bytes.data() + s.offset, size_t((s.bits + 7) / 8));
  // row_start keeps the predictors left by the first block of the previous block row; both arrays
  // start at zero for the strip's first row.
  int32_t row_start[4] = {}, pred[4] = {};
  static const uint32_t dx[4] = {0, 0, 1, 1}, dy[4] = {0, 1, 0, 1};
  for (uint32_t by = 0; by < s.height; by += 2) {
    const uint32_t row = s.y + by;
    for (uint32_t bx = 0; bx < s.width; bx += 2) {
      // At the start of each block row, prediction restarts from the first block of the row above,
      // not from the last block decoded.
      if (bx == 0) std::copy_n(row_start, 4, pred);
      for (int k = 0; k < 4; ++k) {
        in.fill();  // enough for a code and its difference bits
        auto hit = code.next(in);
        // A zero length means no code matched. A symbol above 16 is not a category.
        if (hit.length == 0 || hit.symbol > 16) return raw_corrupt("RW2 format 8: invalid code in row " + std::to_string(row));
        in.skip(hit.length);
        // The category is the number of difference bits read next; category_difference turns those
        // bits into the signed difference.
        const int32_t diff = vendor::category_difference(in.get(hit.symbol), hit.symbol);
        // The check comes after reading, so a code or difference that runs past the strip's stated
        // bit length is caught.
        if (in.position() > s.bits) return raw_corrupt("RW2 format 8: strip data ends at row " + std::to_string(row));
        // The predictor is kept in 32-bit range while the stored sample is clamped to 16 bits. For
        // example, predictor 65500 plus 100 keeps 65600 as the predictor but stores 65535.
        const int64_t v = std::clamp<int64_t>(int64_t(pred[k]) + diff, INT32_MIN, INT32_MAX);
        pred[k] = int32_t(v);
        raw.samples16[size_t(row + dy[k]) * raw.width + s.x + bx + dx[k]] = uint16_t(std::clamp<int64_t>(v, 0, 65535));
      }
      // Only the first block of a row updates row_start, for use by the next block row.
      if (bx == 0) std::copy_n(pred, 4, row_start);
    }
  }
  return {};
}

}  // namespace

static RawResult<RawImage> decode_rw2(Bytes bytes, bool info_only) {
  auto file = tiff::read_tiff(bytes);
  if (!file) return raw_tiff(tiff::message(file.error()));
  if (file->ifds.empty()) return raw_corrupt("RW2 without IFD0");
  const tiff::Ifd& ifd0 = file->ifds[0];
  RawImage raw = vendor::start_record(RawKind::Rw2, ifd0);
  auto w = tiff::get_u64(ifd0, 2), h = tiff::get_u64(ifd0, 3);
  // Width and height are capped at 0xffff, so their product cannot overflow and they fit the
  // 32-bit fields.
  if (!w || !h || *w == 0 || *h == 0 || *w > 0xffff || *h > 0xffff) return raw_corrupt("RW2 without sensor size");
  // Checks that the sample buffer fits before any allocation.
  if (auto fits = check_raw_buffer(*w * *h, 1, 2); !fits) return fits.error();
  raw.width = uint32_t(*w), raw.height = uint32_t(*h);
  // Tag 0x118 is preferred; StripOffsets (273) is the fallback.
  auto offset = tiff::get_u64(ifd0, 0x118);
  if (!offset) offset = tiff::get_u64(ifd0, 273);
  if (!offset) return raw_corrupt("RW2 without raw data offset");
  if (*offset >= bytes.size()) return raw_corrupt("RW2 raw data outside file");
  auto format = tiff::get_u32(ifd0, 0x2D);
  if (!format)
    return raw_unsupported("Panasonic raw without a raw format (compression " +
                           std::to_string(tiff::get_u32(ifd0, 259).value_or(0)) + ")");

  // CFA layout (9): 1 RGGB, 2 GRBG, 3 GBRG, 4 BGGR.
  switch (tiff::get_u32(ifd0, 9).value_or(1)) {
    case 2: raw.cfa = vendor::bayer(1, 0, 2, 1); break;
    case 3: raw.cfa = vendor::bayer(1, 2, 0, 1); break;
    case 4: raw.cfa = vendor::bayer(2, 1, 1, 0); break;
    default: raw.cfa = vendor::bayer(0, 1, 1, 2); break;
  }
  // Bit depth defaults to 12 and is clamped to 8–16, so the white level shift stays defined.
  raw.bits = std::clamp<uint32_t>(tiff::get_u32(ifd0, 10).value_or(12), 8, 16);
  vendor::full_frame(raw);
  // Sensor borders (4–7: top, left, bottom, right) make the active area.
  auto top = tiff::get_u64(ifd0, 4), left = tiff::get_u64(ifd0, 5), bottom = tiff::get_u64(ifd0, 6), right = tiff::get_u64(ifd0, 7);
  // The active area is set only when all four borders exist and form a non-empty rectangle inside
  // the sensor; otherwise the full frame set above stays.
  if (top && left && bottom && right && *bottom > *top && *right > *left && *bottom <= raw.height && *right <= raw.width) {
    raw.active_area = {uint32_t(*left), uint32_t(*top), uint32_t(*right - *left), uint32_t(*bottom - *top)};
    // The default crop is relative to the active area, so it starts at 0,0.
    raw.default_crop = {0, 0, raw.active_area.width, raw.active_area.height};
  }
  raw.white = {float((1u << raw.bits) - 1)};
  auto r = tiff::get_f64(ifd0, 0x24), g = tiff::get_f64(ifd0, 0x25), b = tiff::get_f64(ifd0, 0x26);
  if (r && g && b) vendor::set_multipliers(raw, *r, *g, *b);
  auto br = tiff::get_f64(ifd0, 0x1C), bg = tiff::get_f64(ifd0, 0x1D), bb = tiff::get_f64(ifd0, 0x1E);
  if (br && bg && bb) {
    // Per pattern cell, from the colour of each cell.
    const float level[3] = {float(*br), float(*bg), float(*bb)};
    // Black levels repeat over 2x2 cells, each taking its cell colour's level; RGGB cells (0, 1,
    // 1, 2) give br, bg, bg, bb.
    raw.black.repeat_rows = raw.black.repeat_columns = 2;
    raw.black.values.clear();
    for (uint8_t c : raw.cfa->cells) raw.black.values.push_back(level[c]);
  }

  if (*format == 8) {
    raw.compression = "Panasonic format 8";
    // Fixed tags and the code table are checked before the strips, and all three are checked even
    // for info-only reads.
    if (auto st = check_fixed_tags(ifd0); !st) return st.error();
    auto code = read_code_table(ifd0);
    if (!code) return code.error();
    auto strips = read_strips(ifd0, raw, bytes.size());
    if (!strips) return strips.error();
    if (!info_only) {
      raw.samples16.assign(size_t(raw.width) * raw.height, 0);
      std::vector<RawStatus> results(strips->size());
      // One strip per task. Each task writes only its own results slot and its own rectangle of
      // samples. Errors are checked after all tasks finish, so the first failing strip in list
      // order is the one reported.
      parallel_for(strips->size(), 1, [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) results[i] = decode_strip(bytes, (*strips)[i], *code, raw);
      });
      for (const RawStatus& st : results)
        if (!st) return st.error();
    }
  } else {
    // Needs two bytes per pixel. If at least half that remains, the data is taken as packed and
    // refused as unsupported; less is truncated. For example, 6000x4000 needs 48 MB: 30 MB left is
    // unsupported, 20 MB is truncated.
    const uint64_t need = uint64_t(raw.width) * 2 * raw.height;
    // Data length is not checked for info-only reads.
    if (!info_only && bytes.size() - *offset < need) {
      if (bytes.size() - *offset >= need / 2)
        return raw_unsupported("Panasonic raw format " + std::to_string(*format) + " (packed) is not decoded yet");
      return raw_corrupt("RW2 raw data truncated");
    }
    raw.compression = "uncompressed";
    if (!info_only) {
      raw.samples16.assign(size_t(raw.width) * raw.height, 0);
      // Rows are contiguous 16-bit little-endian words, width*2 bytes each.
      unpack_rows(bytes.subspan(size_t(*offset)), PackLayout::Words16Little, 16, raw.width, raw.height,
                  uint64_t(raw.width) * 2, raw.samples16.data(), raw.width);
    }
  }
  if (auto st = complete_raw(raw, info_only); !st) return st.error();
  return raw;
}

// The signature is the little-endian byte order mark followed by the RW2 magic 0x55.
extern const RawFormat kRw2Format{
    .kind = RawKind::Rw2,
    .name = "Rw2",
    .signature = [](std::span<const uint8_t> b) { return b.size() >= 4 && std::memcmp(b.data(), "IIU\0", 4) == 0; },
    .decode = decode_rw2};

}  // namespace pm
