// Pentax PEF (and Samsung files in its layout): uncompressed strips, or the
// Huffman coding whose table the maker note carries, with Nikon-style
// vertical/horizontal predictors.
#include <algorithm>
#include <cstring>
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

// HuffmanTable (maker note 0x220): d, 12 unused bytes, d + 12 codes, d + 12 lengths.
RawResult<vendor::PrefixCode> read_table(std::span<const uint8_t> t, tiff::ByteOrder order) {
  // Table layout: a 16-bit count d, 12 unused bytes, n = d + 12 16-bit codes from offset 14, then
  // n length bytes. d = 1 gives n = 13 and needs at least 53 bytes.
  if (t.size() < 2) return raw_corrupt("PEF Huffman table too short");
  const size_t n = size_t(vendor::load16(t.data(), order)) + 12;
  if (t.size() < 3 * n + 14)
    return raw_corrupt("PEF Huffman table: " + std::to_string(n) + " symbols in " + std::to_string(t.size()) + " bytes");
  std::vector<uint16_t> codes;
  std::vector<uint8_t> lengths, symbols;
  for (size_t i = 0; i < n; ++i) {
    // Symbols are table indices. A zero length means the symbol is unused.
    const uint8_t l = t[14 + 2 * n + i];
    if (l == 0) continue;
    // Codes longer than 12 bits are refused. Used indices above 16 are refused too, because a
    // symbol is a difference bit count.
    if (l > 12 || i > 16) return raw_unsupported("PEF Huffman code of length " + std::to_string(l));
    // Codes are stored left-aligned in 12 bits, and the top l bits are kept. 0x800 with length 1
    // gives code 1.
    const uint16_t code12 = vendor::load16(&t[14 + 2 * i], order) & 0xfff;
    codes.push_back(uint16_t(code12 >> (12 - l)));
    lengths.push_back(l);
    symbols.push_back(uint8_t(i));
  }
  vendor::PrefixCode code;
  code.build_explicit(12, codes, lengths, symbols);
  return code;
}

// Decodes every sample as a Huffman category plus difference bits. It uses the same
// vertical/horizontal predictors as NEF, but they start at zero, and out-of-range values are
// refused, not clamped.
RawStatus decode_huffman(Bytes data, const vendor::PrefixCode& code, RawImage& raw) {
  const uint32_t w = raw.width, h = raw.height;
  // Every sample takes at least one bit: refuse before reserving the image.
  if (data.size() * 8 < uint64_t(w) * h) return raw_corrupt("PEF: data ends at row " + std::to_string(data.size() * 8 / w));
  BitPump in(data.data(), data.size());
  int32_t vpred[2][2] = {};
  raw.samples16.assign(size_t(w) * h, 0);
  for (uint32_t row = 0; row < h; ++row) {
    int32_t hpred[2] = {};
    uint16_t* out = &raw.samples16[size_t(row) * w];
    for (uint32_t col = 0; col < w; ++col) {
      in.fill();  // enough for a code and its difference bits
      auto hit = code.next(in);
      if (hit.length == 0 || hit.symbol > 16) return raw_corrupt("PEF: invalid Huffman code at row " + std::to_string(row));
      in.skip(hit.length);
      const int32_t diff = vendor::category_difference(in.get(hit.symbol), hit.symbol);
      int32_t value;
      if (col < 2) {
        value = vpred[row & 1][col] + diff;
        // Columns 0 and 1 update the vertical predictor for their row parity and also seed the
        // row's horizontal predictors.
        vpred[row & 1][col] = hpred[col] = value;
      } else {
        value = hpred[col & 1] + diff;
        hpred[col & 1] = value;
      }
      if (value < 0 || value > 65535) return raw_corrupt("PEF: predictor out of range at row " + std::to_string(row));
      out[col] = uint16_t(value);
    }
    // Checked per row, after all of the row's reads.
    if (in.position() > in.size_bits()) return raw_corrupt("PEF: data ends at row " + std::to_string(row));
  }
  return {};
}

}  // namespace

// Reads geometry from the CFA IFD, or from IFD0 when none is found. Levels come from the maker
// note. Samples come either as uncompressed strips or as Huffman data using the note's 0x220
// table.
static RawResult<RawImage> decode_pef(Bytes bytes, bool info_only) {
  auto file = vendor::read_container(bytes);
  if (!file) return file.error();
  const tiff::Ifd& ifd0 = file->ifds[0];
  const tiff::Ifd* ri = find_cfa_ifd(*file);
  if (!ri) ri = &ifd0;
  RawImage raw = vendor::start_record(RawKind::Pef, ifd0);
  if (auto st = vendor::read_dimensions(*ri, raw); !st) return st.error();
  auto bits = tiff::get_u64_list(*ri, 258);
  // A missing BitsPerSample defaults to 12, and other values are clamped to 1–16.
  raw.bits = bits.empty() ? 12 : uint32_t(std::clamp<uint64_t>(bits[0], 1, 16));
  const uint32_t compression = tiff::get_u32(*ri, 259).value_or(1);
  if (compression == 7) return raw_unsupported("raw image coded as lossless JPEG that is not decoded yet (7)");
  // Compression 65535 is the Huffman coding and 1 is uncompressed. Anything else is refused.
  if (compression != 1 && compression != 65535) return raw_unsupported("PEF compression " + std::to_string(compression));
  raw.compression = compression == 1 ? "uncompressed" : "Pentax Huffman";
  auto pattern = read_cfa_pattern(*ri);
  if (!pattern) return pattern.error();
  raw.cfa = pattern.value() ? *pattern.value() : vendor::bayer(0, 1, 1, 2);
  vendor::full_frame(raw);
  raw.white = {float((1u << raw.bits) - 1)};

  auto note = vendor::maker_note(bytes, ifd0, file->header.order);
  if (note) {
    // WB_RGGBLevels (0x201) and BlackPoint (0x200), each per pattern cell.
    auto wb = tiff::get_f64_list(note->ifd, 0x201);
    // The two green levels are averaged into one green gain.
    if (wb.size() >= 4) vendor::set_multipliers(raw, wb[0], (wb[1] + wb[2]) / 2, wb[3]);
    auto black = tiff::get_f64_list(note->ifd, 0x200);
    if (black.size() >= 4) {
      raw.black.repeat_rows = raw.black.repeat_columns = 2;
      raw.black.values.assign(black.begin(), black.begin() + 4);
    }
  }
  std::optional<vendor::PrefixCode> code;
  if (compression == 65535) {
    // The Huffman table is required even for info-only reads, so a compressed file without one
    // fails either way.
    if (!note) return raw_corrupt("compressed PEF without maker note");
    auto table = tiff::get_bytes(note->ifd, 0x220);
    if (!table) return raw_corrupt("compressed PEF without a Huffman table");
    auto read = read_table(*table, note->order);
    if (!read) return read.error();
    code = std::move(read.value());
  }
  if (!info_only) {
    if (tiff::get_u64_list(*ri, 273).empty()) return raw_corrupt("PEF without image data");
    std::vector<uint8_t> gathered;
    auto data = vendor::strip_data(bytes, *ri, gathered, "PEF data outside file");
    if (!data) return data.error();
    if (data->empty()) return raw_corrupt("PEF without image data");
    if (code) {
      if (auto st = decode_huffman(*data, *code, raw); !st) return st.error();
    } else {
      const uint64_t words = uint64_t(raw.width) * 2 * raw.height;
      // 16-bit words are used when the strip holds 2 bytes per pixel, otherwise rows packed at
      // raw.bits.
      const PackLayout layout = data->size() >= words ? (file->header.order == tiff::ByteOrder::Little ? PackLayout::Words16Little : PackLayout::Words16Big)
                                                      : PackLayout::PackedHighFirst;
      const uint32_t unpack_bits = layout == PackLayout::PackedHighFirst ? raw.bits : 16;
      if (data->size() < packed_row_bytes(layout, raw.width, unpack_bits) * raw.height)
        return raw_corrupt("PEF strip shorter than its rows");
      raw.samples16.assign(size_t(raw.width) * raw.height, 0);
      unpack_rows(*data, layout, unpack_bits, raw.width, raw.height, packed_row_bytes(layout, raw.width, unpack_bits),
                  raw.samples16.data(), raw.width);
    }
  }
  if (auto st = complete_raw(raw, info_only); !st) return st.error();
  return raw;
}

// Samsung bodies built on Pentax ones write PEF; their maker note says so.
extern const RawFormat kPefFormat{
    .kind = RawKind::Pef,
    .name = "Pef",
    .tiff_match =
        [](const RawClues& c) {
          // PENTAX or RICOH makes need only the b_sign clue. SAMSUNG also needs an Exif IFD.
          if ((c.make_starts("PENTAX") || c.make_starts("RICOH")) && c.b_sign) return true;
          if (!c.make_starts("SAMSUNG") || !c.b_sign || !c.exif) return false;
          const tiff::Entry* note = tiff::find(*c.exif, 37500);
          // The maker note (37500) must start inside the file. Its first bytes must be "AOC\0" or
          // "PENTAX ".
          if (!note || note->data_offset >= c.bytes.size()) return false;
          auto at = c.bytes.subspan(size_t(note->data_offset));
          return (at.size() >= 4 && std::memcmp(at.data(), "AOC\0", 4) == 0) ||
                 (at.size() >= 7 && std::memcmp(at.data(), "PENTAX ", 7) == 0);
        },
    .decode = decode_pef};

}  // namespace pm
