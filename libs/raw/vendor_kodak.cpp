// Kodak DCS: one colour-filter IFD whose strips hold uncompressed rows or one
// lossless JPEG stream; the stored values are indexes into the camera's
// response curve, which the TIFF LinearizationTable (50712) carries.
#include <algorithm>
#include <bit>
#include <string>

#include "raw/lossless_jpeg.h"
#include "raw/raw_decode.h"
#include "raw/raw_format.h"
#include "raw/raw_tiff.h"
#include "raw/unpack.h"
#include "raw/vendor_common.h"

namespace pm {

namespace {

// Upper bound on curve entries, one for each possible 16-bit index.
constexpr size_t kMaxCurve = 65536;

// The raw IFD's curve, else IFD0's; 2 to 65,536 entries.
RawResult<std::vector<uint16_t>> response_curve(const tiff::Ifd& ri, const tiff::Ifd& ifd0) {
  // The raw IFD's table wins; IFD0's is read only when the raw IFD has none.
  auto values = tiff::get_u64_list(ri, 50712);
  if (values.empty()) values = tiff::get_u64_list(ifd0, 50712);
  if (values.size() < 2 || values.size() > kMaxCurve) return raw_corrupt("Kodak raw without a usable response curve");
  std::vector<uint16_t> curve;
  curve.reserve(values.size());
  for (uint64_t v : values) {
    // Each entry must fit 16 bits, since it replaces a 16-bit sample.
    if (v > 65535) return raw_corrupt("Kodak raw without a usable response curve");
    curve.push_back(uint16_t(v));
  }
  return curve;
}

}  // namespace

static RawResult<RawImage> decode_kodak(vendor::Bytes bytes, bool info_only) {
  auto file = tiff::read_tiff(bytes);
  if (!file) return raw_tiff(tiff::message(file.error()));
  if (file->ifds.empty()) return raw_corrupt("Kodak TIFF without IFDs");
  const tiff::Ifd* ri = find_cfa_ifd(*file);
  if (!ri) return raw_corrupt("Kodak raw image not found");
  RawImage raw = vendor::start_record(RawKind::KodakDcs, file->ifds[0]);
  auto pattern = read_cfa_pattern(*ri);
  if (!pattern) return pattern.error();
  // The pattern must be present and exactly 2x2.
  if (!pattern.value() || pattern.value()->columns != 2 || pattern.value()->rows != 2)
    return raw_corrupt("Kodak raw without a 2x2 CFAPattern");
  raw.cfa = *pattern.value();
  if (auto st = vendor::read_dimensions(*ri, raw); !st) return st.error();
  vendor::full_frame(raw);
  const uint32_t compression = tiff::get_u32(*ri, 259).value_or(1);
  if (compression != 1 && compression != 7)
    return raw_unsupported("Kodak raw with compression " + std::to_string(compression));
  auto bits = tiff::get_u64_list(*ri, 258);
  // Bits default to 12; capping at 32 keeps the conversion from wrapping before the 8 to 16 range
  // check.
  raw.bits = bits.empty() ? 12 : uint32_t(std::min<uint64_t>(bits[0], 32));
  if (raw.bits < 8 || raw.bits > 16) return raw_unsupported("KodakDcs with " + std::to_string(raw.bits) + "-bit samples");

  // Uncompressed rows may carry final values; the lossless JPEG variant always stores curve indexes.
  std::vector<uint16_t> curve;
  // A curve is required for lossless JPEG, and for uncompressed rows only when either IFD carries
  // the tag.
  if (compression == 7 || tiff::find(*ri, 50712) || tiff::find(file->ifds[0], 50712)) {
    auto c = response_curve(*ri, file->ifds[0]);
    if (!c) return c.error();
    curve = std::move(*c);
  }
  // With a curve, white is its largest entry; otherwise the full range of raw.bits.
  raw.white = {curve.empty() ? float((1u << raw.bits) - 1) : float(*std::max_element(curve.begin(), curve.end()))};

  std::vector<uint8_t> gathered;
  auto data = vendor::strip_data(bytes, *ri, gathered, "Kodak strip outside file");
  if (!data) return data.error();
  const uint64_t pixels = uint64_t(raw.width) * raw.height;
  if (compression == 7) {
    raw.compression = "lossless JPEG";
    auto header = read_lossless_jpeg_header(*data);
    if (!header) return header.error();
    // Components are interleaved along the row, so two components of 1500 columns cover a
    // 3000-pixel row.
    if (header->subsampled() || uint64_t(header->width) * header->components != raw.width || header->height != raw.height)
      return raw_corrupt("Kodak lossless JPEG does not match the image size");
    if (!info_only) {
      auto frame = decode_lossless_jpeg(*data, pixels);
      if (!frame) return frame.error();
      if (frame->samples.size() != pixels) return raw_corrupt("Kodak lossless JPEG does not match the image size");
      raw.samples16 = std::move(frame->samples);
    }
  } else {
    raw.compression = "uncompressed";
    // Strips holding two bytes per pixel are read as 16-bit words in the file's byte order;
    // shorter ones as packed raw.bits samples, high bits first.
    const bool words = data->size() >= pixels * 2;
    const PackLayout layout = words ? (file->header.order == tiff::ByteOrder::Little ? PackLayout::Words16Little : PackLayout::Words16Big)
                                    : PackLayout::PackedHighFirst;
    const uint32_t unpack_bits = words ? 16 : raw.bits;
    const uint64_t row = packed_row_bytes(layout, raw.width, unpack_bits);
    // All rows must be present before unpacking.
    if (data->size() < row * raw.height) return raw_corrupt("KodakDcs strip shorter than its rows");
    if (!info_only) {
      raw.samples16.assign(size_t(pixels), 0);
      unpack_rows(*data, layout, unpack_bits, raw.width, raw.height, row, raw.samples16.data(), raw.width);
    }
  }
  if (!curve.empty()) {
    // Indexes past the curve's end take its last value.
    for (uint16_t& s : raw.samples16) s = curve[std::min<size_t>(s, curve.size() - 1)];
    // Bits become the bit width of white, at least 1: white 4095 gives 12.
    raw.bits = std::max<uint32_t>(1, uint32_t(std::bit_width(uint32_t(raw.white[0]))));
  }
  if (auto st = complete_raw(raw, info_only); !st) return st.error();
  return raw;
}

// Kodak's lossless-JPEG compression 7 is told apart from a baseline JPEG by the stream's header.
extern const RawFormat kKodakDcsFormat{
    .kind = RawKind::KodakDcs,
    .name = "KodakDcs",
    .tiff_match =
        [](const RawClues& c) {
          // Matches only a colour-filter IFD from a make starting KODAK with compression 7, whose
          // first chunk, clipped to its byte count, parses as a lossless JPEG header.
          if (!c.cfa || !c.make_starts("KODAK") || !has_compression(*c.cfa, {7})) return false;
          auto chunks = tiff::image_chunks(*c.cfa, c.bytes.size());
          if (!chunks || chunks->empty() || (*chunks)[0].offset >= c.bytes.size()) return false;
          auto first = c.bytes.subspan(size_t((*chunks)[0].offset));
          return read_lossless_jpeg_header(first.first(std::min<size_t>(first.size(), size_t((*chunks)[0].byte_count))))
              .ok();
        },
    .decode = decode_kodak};

}  // namespace pm
