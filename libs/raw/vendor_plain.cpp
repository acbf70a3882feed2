// Samsung SRW, Epson ERF and Mamiya MEF: one colour-filter IFD with a 2x2
// pattern and uncompressed rows (16-bit words, or packed high bits first).
#include <algorithm>
#include <string>

#include "raw/raw_decode.h"
#include "raw/raw_format.h"
#include "raw/raw_tiff.h"
#include "raw/unpack.h"
#include "raw/vendor_common.h"

namespace pm {

namespace {

// Per-format error texts, so one decoder can report failures under each format's name.
struct PlainTexts {
  const char* no_ifds;
  const char* not_found;
  const char* outside;
  const char* no_pattern;
};

// Reads the TIFF, picks the colour-filter IFD and fills the record. Pattern, dimensions and strip
// placement are checked even when info_only is set. Only the row unpacking is skipped in that
// mode.
RawResult<RawImage> decode_plain(vendor::Bytes bytes, bool info_only, RawKind kind, const PlainTexts& texts) {
  auto file = tiff::read_tiff(bytes);
  if (!file) return raw_tiff(tiff::message(file.error()));
  if (file->ifds.empty()) return raw_corrupt(texts.no_ifds);
  const tiff::Ifd* ri = find_cfa_ifd(*file);
  if (!ri) return raw_corrupt(texts.not_found);
  // Make, model and other shared fields come from IFD0, even when the raw data lives in a
  // different IFD.
  RawImage raw = vendor::start_record(kind, file->ifds[0]);
  // A missing Compression tag (259) counts as 1, uncompressed.
  const uint32_t compression = tiff::get_u32(*ri, 259).value_or(1);
  auto bits = tiff::get_u64_list(*ri, 258);
  // BitsPerSample defaults to 12 when absent. Capping before the 32-bit cast stops a huge value
  // such as 2^32+12 from wrapping to 12 and passing the 8–16 check below.
  raw.bits = bits.empty() ? 12 : uint32_t(std::min<uint64_t>(bits[0], 32));
  if (kind == RawKind::Srw) {
    // A SampleFormat (339) value of 3 means floating-point samples.
    if (tiff::get_u32(*ri, 339).value_or(1) == 3) return raw_unsupported("float SRW");
    if (compression != 1)
      return raw_unsupported("Samsung compressed raw (compression " + std::to_string(compression) + ", " +
                             std::to_string(raw.bits) + " stored bits per sample)");
  } else if (compression == 7) {
    return raw_unsupported("raw image coded as lossless JPEG that is not decoded yet (7)");
  }
  // Limiting samples to 8–16 bits keeps (1u << bits) - 1 defined and lets every sample fit the
  // 16-bit buffer.
  if (raw.bits < 8 || raw.bits > 16) return raw_unsupported(std::string(to_text(kind)) + " with " + std::to_string(raw.bits) + "-bit samples");
  auto pattern = read_cfa_pattern(*ri);
  if (!pattern) return pattern.error();
  // The result holds an error, no pattern, or a pattern; only a present 2x2 pattern is accepted.
  if (!pattern.value() || pattern.value()->columns != 2 || pattern.value()->rows != 2) return raw_corrupt(texts.no_pattern);
  raw.cfa = *pattern.value();
  if (auto st = vendor::read_dimensions(*ri, raw); !st) return st.error();
  raw.compression = "uncompressed";
  vendor::full_frame(raw);
  // The white level is the largest stored value, e.g. 12 bits gives 4095.
  raw.white = {float((1u << raw.bits) - 1)};
  std::vector<uint8_t> gathered;
  auto data = vendor::strip_data(bytes, *ri, gathered, texts.outside);
  if (!data) return data.error();
  if (!info_only) {
    // The layout is inferred from the strip size. At least two bytes per pixel means 16-bit words
    // in the file's byte order; anything less means packed bits. For example, 6000x4000 needs
    // 48,000,000 bytes as words, so a 36,000,000-byte strip is read as packed 12-bit.
    const bool words = data->size() >= uint64_t(raw.width) * 2 * raw.height;
    const PackLayout layout = words ? (file->header.order == tiff::ByteOrder::Little ? PackLayout::Words16Little : PackLayout::Words16Big)
                                    : PackLayout::PackedHighFirst;
    const uint32_t unpack_bits = words ? 16 : raw.bits;
    // Refuses strips too short for every row, so unpack_rows never reads past the data.
    if (data->size() < packed_row_bytes(layout, raw.width, unpack_bits) * raw.height)
      return raw_corrupt(std::string(to_text(kind)) + " strip shorter than its rows");
    raw.samples16.assign(size_t(raw.width) * raw.height, 0);
    // The source stride equals one packed row, so rows are read back to back; the destination
    // stride is one sample per pixel.
    unpack_rows(*data, layout, unpack_bits, raw.width, raw.height, packed_row_bytes(layout, raw.width, unpack_bits),
                raw.samples16.data(), raw.width);
  }
  // complete_raw runs in both modes, so info-only records get the same final checks.
  if (auto st = complete_raw(raw, info_only); !st) return st.error();
  return raw;
}

}  // namespace

static RawResult<RawImage> decode_srw(vendor::Bytes bytes, bool info_only) {
  return decode_plain(bytes, info_only, RawKind::Srw,
                      {"SRW without IFDs", "Samsung raw image not found", "SRW strip outside file",
                       "Samsung raw without a 2x2 CFAPattern"});
}

static RawResult<RawImage> decode_erf(vendor::Bytes bytes, bool info_only) {
  return decode_plain(bytes, info_only, RawKind::Erf,
                      {"Erf TIFF without IFDs", "Erf raw image not found", "Erf strip outside file",
                       "Erf raw without a 2x2 CFAPattern"});
}

static RawResult<RawImage> decode_mef(vendor::Bytes bytes, bool info_only) {
  return decode_plain(bytes, info_only, RawKind::Mef,
                      {"Mef TIFF without IFDs", "Mef raw image not found", "Mef strip outside file",
                       "Mef raw without a 2x2 CFAPattern"});
}

// Each entry is matched against clues from a TIFF. For ERF and MEF, decode_plain refuses only
// compression 7, so the 32769 that ERF matches on goes on to plain unpacking.
extern const RawFormat kSrwFormat{.kind = RawKind::Srw,
                                  .name = "Srw",
                                  .tiff_match = [](const RawClues& c) { return c.make_starts("SAMSUNG") && c.c_sign; },
                                  .decode = decode_srw};
extern const RawFormat kErfFormat{
    .kind = RawKind::Erf,
    .name = "Erf",
    .tiff_match =
        [](const RawClues& c) {
          return c.cfa && c.make.find("EPSON") != std::string::npos && has_compression(*c.cfa, {32769}) &&
                 bits_are(*c.cfa, 12);
        },
    .decode = decode_erf};
extern const RawFormat kMefFormat{
    .kind = RawKind::Mef,
    .name = "Mef",
    .tiff_match =
        [](const RawClues& c) {
          return c.cfa && c.make_starts("MAMIYA") && has_compression(*c.cfa, {1}) && bits_are(*c.cfa, 12);
        },
    .decode = decode_mef};

}  // namespace pm
