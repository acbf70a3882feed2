// Nikon NEF and NRW: uncompressed 12/14-bit strips, and Nikon's Huffman-coded
// compression with its vertical/horizontal predictors, the decoding curve of
// maker-note record 0x96 and the fixed-rate "lossy after split" section.
#include <algorithm>
#include <string>

#include "raw/raw_decode.h"
#include "raw/raw_format.h"
#include "raw/raw_tiff.h"
#include "raw/unpack.h"
#include "raw/vendor_bits.h"
#include "raw/vendor_common.h"

namespace pm {

namespace {

using vendor::Bytes;

// Canonical Huffman table: counts[i] is how many codes have length i, and the counts sum to the
// number of symbols (13, 15, 12 and 13 here). Each symbol is the bit count of the difference that
// follows the code. A symbol above 16 is refused while decoding.
struct NikonTable {
  std::vector<uint8_t> counts, symbols;
};

// 12-bit lossless, 14-bit lossless, 12-bit lossy, 14-bit lossy.
const NikonTable kTables[4] = {
    {{0, 1, 4, 2, 3, 1, 2}, {5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12}},
    {{0, 1, 4, 2, 2, 3, 1, 2}, {7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14}},
    {{0, 1, 5, 1, 1, 1, 1, 1, 1}, {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 255, 10}},
    {{0, 1, 4, 3, 1, 1, 1, 1, 1}, {5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12}},
};

// The decoding record of maker-note tag 0x96.
struct Linearization {
  // Set when byte 0 of the record is 0x46. It selects the lossless tables.
  bool lossless = false;
  // Set when the record begins 0x44 0x20. Rows from split_row on are then fixed-rate words instead
  // of Huffman codes.
  bool split = false;
  uint32_t split_row = 0;
  // Starting predictors for columns 0 and 1, indexed by row parity and then column.
  int32_t vpred[2][2] = {};
  std::vector<uint16_t> curve;  // empty: identity over 2^bits values
};

// Record layout: two version bytes, four 16-bit predictors at offsets 2–9, the curve length at 10
// and the curve from 12, and for split records the split row at 562. A curve of 683 entries needs
// 12 + 1366 = 1378 bytes. A length of 0 or 1 leaves the curve empty, which means identity.
RawResult<Linearization> read_linearization(std::span<const uint8_t> rec, tiff::ByteOrder order) {
  auto too_short = [&] { return raw_corrupt("NEF: linearization table too short (" + std::to_string(rec.size()) + " bytes)"); };
  if (rec.size() < 12) return too_short();
  Linearization lin;
  lin.lossless = rec[0] == 0x46;
  lin.split = rec[0] == 0x44 && rec[1] == 0x20;
  // i runs 0..3, filling vpred[0][0], [0][1], [1][0] and [1][1] from offsets 2, 4, 6 and 8.
  for (int i = 0; i < 4; ++i) lin.vpred[i / 2][i % 2] = vendor::load16(&rec[2 + 2 * size_t(i)], order);
  const size_t used = vendor::load16(&rec[10], order);
  if (used > 1) {
    if (12 + 2 * used > rec.size()) return too_short();
    lin.curve.resize(used);
    for (size_t i = 0; i < used; ++i) lin.curve[i] = vendor::load16(&rec[12 + 2 * i], order);
  }
  if (lin.split) {
    // 564 bytes are needed so that the split row at offsets 562–563 can be read.
    if (rec.size() < 564) return too_short();
    lin.split_row = vendor::load16(&rec[562], order);
  }
  return lin;
}

// One fixed-rate word of (bits − 4) bits: the prefix gives the difference's
// bit count n, the rest its top bits. False for a word no prefix matches.
bool fixed_rate_difference(uint32_t word, int word_bits, bool fourteen, int32_t& diff) {
  // Indexed by the three-bit prefix minus 2. Prefixes 010 to 110 map to entries 0 to 4.
  static const int kThree12[5] = {10, 8, 7, 6, 5}, kThree14[5] = {12, 11, 10, 9, 7};  // prefixes 010 … 110
  int prefix = 0, n = 0;
  // The top two and top three bits of the word classify its prefix.
  const uint32_t top2 = word >> (word_bits - 2), top3 = word >> (word_bits - 3);
  if (top2 == 0) {
    prefix = 2, n = fourteen ? 8 : 9;
  } else if (top3 <= 6) {
    prefix = 3, n = (fourteen ? kThree14 : kThree12)[top3 - 2];
  } else {
    // The top three bits are 111. The run of leading ones is counted, and the prefix also takes
    // the zero that ends the run.
    int ones = 0;
    while (ones < word_bits && (word >> (word_bits - 1 - ones) & 1)) ++ones;
    const int longest = fourteen ? 9 : 7;
    // Words are 8 bits (12-bit) or 10 bits (14-bit), so an all-ones word has more ones than
    // longest and is refused here. This keeps f from going negative.
    if (ones > longest) return false;
    prefix = ones + 1;
    n = (fourteen ? 9 : 7) - ones;  // 1110 → 6 (14-bit) or 4 (12-bit), one less per extra 1
  }
  // f is the number of bits left after the prefix, and v holds them.
  const int f = word_bits - prefix;
  const uint32_t v = word & ((1u << f) - 1);
  // A word that carries more bits than the difference has is invalid.
  if (n < f) return false;
  if (n == 0) {
    diff = 0;
  } else if (n == f) {
    diff = vendor::category_difference(v, n);
  } else {
    const int d = n - f;
    const int64_t u = int64_t(v) << d;
    int64_t r = u + (int64_t(1) << (d - 1));
    if (u < (int64_t(1) << (n - 1))) r -= int64_t(1) << n;
    diff = int32_t(r);
  }
  return true;
}

// Decodes every row into samples16. Each row uses Huffman codes, or fixed-rate words from
// fixed_from on. Each difference is added to a predictor and the result is mapped through the
// curve. Values outside the curve are clamped, but only a limited count of them is tolerated.
RawStatus decode_compressed(Bytes data, const Linearization& lin, RawImage& raw) {
  const uint32_t w = raw.width, h = raw.height, bits = raw.bits;
  const bool fourteen = bits == 14;
  vendor::PrefixCode code;
  // The index is 0 or 1 for lossless 12/14-bit and 2 or 3 for lossy, matching the order of
  // kTables.
  const NikonTable& t = kTables[(lin.lossless ? 0 : 2) + (fourteen ? 1 : 0)];
  if (auto e = code.build_canonical(t.counts, t.symbols)) return raw_corrupt("NEF: " + *e);
  if (lin.split && lin.split_row > h)
    return raw_corrupt("NEF: split row " + std::to_string(lin.split_row) + " outside the " + std::to_string(h) + " rows");
  // With no split, or a split at row 0, every row uses Huffman codes.
  const uint32_t fixed_from = lin.split && lin.split_row > 0 ? lin.split_row : h;
  const int word_bits = int(bits) - 4;

  // An identity curve spans 2^bits values, for example 4096 at 12 bits.
  const uint32_t curve_len = lin.curve.empty() ? (1u << bits) : uint32_t(lin.curve.size());
  // About one out-of-range value per thousand pixels is tolerated, plus 16. A 6000×4000 image
  // allows 24016.
  const uint64_t allowed_clamps = uint64_t(w) * h / 1000 + 16;
  uint64_t clamped = 0;
  BitPump in(data.data(), data.size());
  // Reads may run up to 64 bits past the data before a row is called truncated.
  const uint64_t limit = in.size_bits() + 64;
  // The predictors are copied because decoding updates them row by row.
  int32_t vpred[2][2] = {{lin.vpred[0][0], lin.vpred[0][1]}, {lin.vpred[1][0], lin.vpred[1][1]}};
  raw.samples16.assign(size_t(w) * h, 0);
  for (uint32_t row = 0; row < h; ++row) {
    const bool fixed = row >= fixed_from;
    // Horizontal predictors restart each row. Columns 0 and 1 take the vertical predictor of the
    // same row parity. Later columns take the same-colour sample two to the left.
    int32_t hpred[2] = {};
    uint16_t* out = &raw.samples16[size_t(row) * w];
    for (uint32_t col = 0; col < w; ++col) {
      in.fill();  // enough for a code and its difference bits, or one fixed-rate word
      int32_t diff = 0;
      if (fixed) {
        if (!fixed_rate_difference(in.get(word_bits), word_bits, fourteen, diff))
          return raw_corrupt("NEF: invalid fixed-rate word at row " + std::to_string(row));
      } else {
        auto hit = code.next(in);
        if (hit.length == 0 || hit.symbol > 16) return raw_corrupt("NEF: invalid Huffman code at row " + std::to_string(row));
        in.skip(hit.length);
        diff = vendor::category_difference(in.get(hit.symbol), hit.symbol);
      }
      int32_t value;
      if (col < 2) {
        value = vpred[row & 1][col] + diff;
        vpred[row & 1][col] = value;
        hpred[col] = value;
      } else {
        value = hpred[col & 1] + diff;
        hpred[col & 1] = value;
      }
      // Values far outside the sample range mean corrupt data. Smaller overshoots are clamped and
      // counted below.
      if (value < -65536 || value > 131071) return raw_corrupt("NEF: predictor out of range at row " + std::to_string(row));
      // With a 4096-entry curve, a value of 4100 counts as clamped and reads curve entry 4095.
      if (value < 0 || uint32_t(value) >= curve_len) {
        ++clamped;
        value = std::clamp<int32_t>(value, 0, int32_t(curve_len) - 1);
      }
      out[col] = lin.curve.empty() ? uint16_t(value) : lin.curve[size_t(value)];
    }
    // Checked once per row, so a truncated stream fails at the row where it ran out.
    if (in.position() > limit)
      return raw_corrupt("NEF: compressed data ends at row " + std::to_string(row) + " of " + std::to_string(h));
  }
  if (clamped > allowed_clamps) return raw_corrupt("NEF: " + std::to_string(clamped) + " decoded values out of range");
  // Leftover bits after the fixed-rate section are allowed in two cases: at most 7 bits, or fewer
  // than 5 whole rows plus at most 7 bits. With 10-bit words and width 6000, a row is 60000 bits.
  // 120003 leftover bits (2 rows + 3) pass.
  if (fixed_from < h) {
    const uint64_t used = in.position(), total = in.size_bits();
    const uint64_t row_bits = uint64_t(word_bits) * w;
    const uint64_t left = used <= total ? total - used : 0;
    if (used > total || (left > 7 && (left % row_bits > 7 || left / row_bits >= 5)))
      return raw_unsupported("Nikon \"lossy after split\" NEF whose fixed-rate section (from row " +
                             std::to_string(fixed_from) + ") does not end within the last byte");
  }
  return {};
}

// Uncompressed rows: 16-bit words in the file's byte order, or packed high bits first.
RawStatus decode_uncompressed(Bytes data, tiff::ByteOrder order, RawImage& raw) {
  // 16-bit words are chosen when the strip holds 2 bytes per pixel. Otherwise packed rows at
  // raw.bits are used. At width 4000 and 12 bits, a row is 8000 bytes as words or 6000 bytes
  // packed.
  const uint64_t words = uint64_t(raw.width) * 2 * raw.height;
  const uint64_t packed = packed_row_bytes(PackLayout::PackedHighFirst, raw.width, raw.bits) * raw.height;
  PackLayout layout;
  if (data.size() >= words) layout = order == tiff::ByteOrder::Little ? PackLayout::Words16Little : PackLayout::Words16Big;
  else if (data.size() >= packed) layout = PackLayout::PackedHighFirst;
  else return raw_corrupt("NEF: incomplete image strip");
  raw.samples16.assign(size_t(raw.width) * raw.height, 0);
  unpack_rows(data, layout, layout == PackLayout::PackedHighFirst ? raw.bits : 16, raw.width, raw.height,
              packed_row_bytes(layout, raw.width, layout == PackLayout::PackedHighFirst ? raw.bits : 16),
              raw.samples16.data(), raw.width);
  return {};
}

void read_nikon_levels(const tiff::Ifd& note, RawImage& raw) {
  // WB_RBLevels (0x0C): red and blue multipliers relative to green.
  auto rb = tiff::get_f64_list(note, 0x0C);
  // Green is fixed at 1.0, so the two values scale red and blue directly.
  if (rb.size() >= 2) vendor::set_multipliers(raw, rb[0], 1.0, rb[1]);
  // BlackLevel (0x3D): one per pattern cell.
  auto black = tiff::get_f64_list(note, 0x3D);
  if (black.size() >= 4) {
    // The four black levels repeat over a 2×2 cell.
    raw.black.repeat_rows = raw.black.repeat_columns = 2;
    raw.black.values.assign(black.begin(), black.begin() + 4);
  }
}

}  // namespace

// Finds the CFA IFD and reads geometry, bits and colour levels. It refuses codings it does not
// handle. For non-info reads it decodes the strips as uncompressed or as Nikon Huffman data with
// the 0x96 record.
static RawResult<RawImage> decode_nef(Bytes bytes, bool info_only) {
  auto file = vendor::read_container(bytes);
  if (!file) return file.error();
  const tiff::Ifd& ifd0 = file->ifds[0];
  const auto ifds = vendor::image_ifds(*file);
  const tiff::Ifd* ri = nullptr;
  // Takes the first image IFD whose PhotometricInterpretation (262) is CFA (32803).
  for (const tiff::Ifd* d : ifds)
    if (tiff::get_u32(*d, 262) == 32803u) {
      ri = d;
      break;
    }
  if (!ri) return raw_corrupt("NEF without a CFA image IFD");
  // More than one image IFD means NEF, otherwise NRW, the same split the two formats' tiff_match
  // uses.
  RawImage raw = vendor::start_record(ifds.size() > 1 ? RawKind::Nef : RawKind::Nrw, ifd0);
  // SampleFormat (339) 3 marks floating-point samples.
  if (tiff::get_u32(*ri, 339).value_or(1) == 3) return raw_unsupported("float NEF");
  if (auto st = vendor::read_dimensions(*ri, raw); !st) return st.error();
  auto bits = tiff::get_u64_list(*ri, 258);
  // A missing BitsPerSample (258) defaults to 12, and larger values are capped at 32.
  raw.bits = bits.empty() ? 12 : uint32_t(std::min<uint64_t>(bits[0], 32));
  const uint32_t compression = tiff::get_u32(*ri, 259).value_or(1);
  auto note = vendor::maker_note(bytes, ifd0, file->header.order);
  // NEFCompression (0x93) 13 and 14 are the High Efficiency codings.
  if (note && compression != 1) {
    const uint32_t kind = tiff::get_u32(note->ifd, 0x93).value_or(0);
    if (kind == 13 || kind == 14)
      return raw_unsupported("Nikon High Efficiency NEF (HE / HE\u2605, a JPEG XS-based codec with no public specification; "
                             "shoot RAW Lossless compressed to edit the raw data)");
  }
  if (compression == 34713 && raw.bits != 12 && raw.bits != 14)
    return raw_unsupported("Nikon compressed NEF with " + std::to_string(raw.bits) + "-bit samples");
  if (compression != 1 && compression != 34713) {
    if (compression == 7) return raw_unsupported("raw image coded as lossless JPEG that is not decoded yet (7)");
    return raw_unsupported("NEF compression " + std::to_string(compression));
  }
  // Uncompressed strips are unpacked only at 8 to 16 bits.
  if (compression == 1 && (raw.bits < 8 || raw.bits > 16)) return raw_unsupported("NEF with " + std::to_string(raw.bits) + "-bit samples");
  raw.compression = compression == 1 ? "uncompressed" : "Nikon compressed";

  auto pattern = read_cfa_pattern(*ri);
  if (!pattern) return pattern.error();
  // A file with no CFAPattern gets the default Bayer layout.
  raw.cfa = pattern.value() ? *pattern.value() : vendor::bayer(0, 1, 1, 2);
  vendor::full_frame(raw);
  raw.white = {float((1u << raw.bits) - 1)};
  if (note) read_nikon_levels(note->ifd, raw);

  std::optional<Linearization> lin;
  if (compression == 34713) {
    // A missing maker note or missing 0x96 record becomes a corrupt result. It is fatal only when
    // samples are needed.
    auto rec = note ? tiff::get_bytes(note->ifd, 0x96) : std::nullopt;
    auto read = rec ? read_linearization(*rec, note->order)
                    : RawResult<Linearization>(raw_corrupt("Nikon compressed NEF without a linearization table (maker note 0x96)"));
    // Geometry and colour do not need the decoding record; only the samples do.
    if (!read && !info_only) return read.error();
    if (read) {
      lin = std::move(read.value());
      // A curve's largest entry becomes the white level.
      if (!lin->curve.empty()) raw.white = {float(*std::max_element(lin->curve.begin(), lin->curve.end()))};
    }
  }

  if (!info_only) {
    if (tiff::get_u64_list(*ri, 273).empty()) return raw_corrupt("NEF: no image data");
    std::vector<uint8_t> gathered;
    auto data = vendor::strip_data(bytes, *ri, gathered, "NEF: image data outside the file");
    if (!data) return data.error();
    if (data->empty()) return raw_corrupt("NEF: no image data");
    if (compression == 1) {
      if (auto st = decode_uncompressed(*data, file->header.order, raw); !st) return st.error();
    } else {
      // A bound of at least 2 bits per pixel: 6000×4000 needs 6,000,000 bytes.
      const uint64_t need = uint64_t(raw.width) * raw.height / 4;
      if (data->size() < need)
        return raw_corrupt("NEF: " + std::to_string(data->size()) + " bytes of compressed data for " +
                           std::to_string(raw.width) + "x" + std::to_string(raw.height) + " pixels");
      // Reaching this line outside info-only mode means the record was read, so lin holds a value.
      if (auto st = decode_compressed(*data, *lin, raw); !st) return st.error();
    }
  }
  if (auto st = complete_raw(raw, info_only); !st) return st.error();
  return raw;
}

// NRW is NEF's single-image variant: one decoder, two kinds.
extern const RawFormat kNefFormat{
    .kind = RawKind::Nef,
    .name = "Nef",
    .tiff_match = [](const RawClues& c) { return c.make_starts("NIKON") && c.raw_looking && c.image_ifds > 1; },
    .decode = decode_nef};
extern const RawFormat kNrwFormat{
    .kind = RawKind::Nrw,
    .name = "Nrw",
    .tiff_match = [](const RawClues& c) { return c.make_starts("NIKON") && c.raw_looking && c.image_ifds <= 1; },
    .decode = decode_nef};

}  // namespace pm
