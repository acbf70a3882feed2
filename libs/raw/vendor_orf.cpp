// Olympus ORF: the raw IFD's strips as 16-bit words or 12-bit samples packed
// three bytes per two pixels; Olympus's compressed coding is refused.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/parallel_for.h"
#include "raw/raw_decode.h"
#include "raw/raw_format.h"
#include "raw/raw_tiff.h"
#include "raw/unpack.h"
#include "raw/vendor_common.h"

namespace pm {

namespace {

// The maker note's ImageProcessing IFD (0x2040): WB_RBLevels (0x100, red and
// blue against green 256) and BlackLevel2 (0x600, one per pattern cell).
void read_image_processing(vendor::Bytes bytes, const tiff::Ifd& ifd0, tiff::ByteOrder order, RawImage& raw) {
  auto note = vendor::maker_note(bytes, ifd0, order);
  if (!note) return;
  auto at = tiff::get_u64(note->ifd, 0x2040);
  // The offset is relative to the note's base and must lie inside the file.
  if (!at || *at > bytes.size() - note->base) return;
  auto ip = tiff::read_ifd(bytes, note->base + *at, note->base, 1, note->order, false, tiff::maker_note_options());
  if (!ip) return;
  auto wb = tiff::get_f64_list(*ip, 0x100);
  // Gains are relative to a green of 256, so a red of 512 doubles red.
  if (wb.size() >= 2) vendor::set_multipliers(raw, wb[0], 256.0, wb[1]);
  auto black = tiff::get_f64_list(*ip, 0x600);
  if (black.size() >= 4) {
    raw.black.repeat_rows = raw.black.repeat_columns = 2;
    raw.black.values.assign(black.begin(), black.begin() + 4);
  }
}

}  // namespace

// The raw data lives in IFD0's strips. The layout is inferred from how many bytes the strips hold.
static RawResult<RawImage> decode_orf(vendor::Bytes bytes, bool info_only) {
  auto file = vendor::read_container(bytes);
  if (!file) return file.error();
  const tiff::Ifd& ifd0 = file->ifds[0];
  const tiff::Ifd& ri = ifd0;
  RawImage raw = vendor::start_record(RawKind::Orf, ifd0);
  if (tiff::get_u32(ri, 339).value_or(1) == 3) return raw_unsupported("float ORF");
  if (auto st = vendor::read_dimensions(ri, raw); !st) return st.error();
  std::vector<uint8_t> gathered;
  auto data = vendor::strip_data(bytes, ri, gathered, "ORF strip outside file");
  if (!data) return data.error();

  const uint64_t pixels = uint64_t(raw.width) * raw.height;
  const uint64_t packed_row = (uint64_t(raw.width) * 3) / 2;
  PackLayout layout;
  uint64_t row_bytes;
  // At 4000×3000, 16-bit words need 24,000,000 bytes and packed 12-bit rows need 18,000,000.
  // Anything shorter is Olympus's coding or a truncated strip.
  if (data->size() >= pixels * 2) {
    layout = file->header.order == tiff::ByteOrder::Little ? PackLayout::Words16Little : PackLayout::Words16Big;
    row_bytes = uint64_t(raw.width) * 2;
    auto bits = tiff::get_u64_list(ri, 258);
    // BitsPerSample is clamped to 8–16, and 12 is used when it is missing.
    raw.bits = bits.empty() ? 12 : uint32_t(std::clamp<uint64_t>(bits[0], 8, 16));
  } else if (data->size() >= packed_row * raw.height) {
    // Each packed row holds width × 3 / 2 bytes, rounded down, so an odd width does not fit.
    if (raw.width % 2 != 0) return raw_corrupt("ORF 12-bit block row has the wrong size");
    layout = PackLayout::PackedHighFirst;
    row_bytes = packed_row;
    raw.bits = 12;
  } else if (tiff::get_u64_list(ri, 258).empty() || tiff::get_u64_list(ri, 258)[0] == 12) {
    // Olympus's own coding keeps Compression 1 and 12 bits but needs less than the packed rows.
    return raw_unsupported("Olympus compressed ORF");
  } else {
    return raw_corrupt("ORF strip shorter than its rows");
  }
  raw.compression = layout == PackLayout::PackedHighFirst ? "12-bit packed" : "uncompressed";
  auto pattern = read_cfa_pattern(ri);
  if (!pattern) return pattern.error();
  raw.cfa = pattern.value() ? *pattern.value() : vendor::bayer(0, 1, 1, 2);
  vendor::full_frame(raw);
  raw.white = {float((1u << raw.bits) - 1)};
  read_image_processing(bytes, ifd0, file->header.order, raw);

  if (!info_only) {
    raw.samples16.assign(size_t(pixels), 0);
    const uint32_t unpack_bits = layout == PackLayout::PackedHighFirst ? 12 : 16;
    // Row ranges are unpacked in parallel. Each range starts at first × row_bytes, which works
    // because every row has the same size.
    parallel_for(raw.height, 64, [&](size_t first, size_t last) {
      const uint64_t at = first * row_bytes;
      unpack_rows(data->subspan(size_t(at)), layout, unpack_bits, raw.width, uint32_t(last - first), row_bytes,
                  &raw.samples16[first * raw.width], raw.width);
    });
  }
  if (auto st = complete_raw(raw, info_only); !st) return st.error();
  return raw;
}

extern const RawFormat kOrfFormat{
    .kind = RawKind::Orf,
    .name = "Orf",
    .signature =
        [](std::span<const uint8_t> b) {
          // Byte-order marks II or MM followed by RO, RS or OR.
          return b.size() >= 4 && (std::memcmp(b.data(), "IIRO", 4) == 0 || std::memcmp(b.data(), "IIRS", 4) == 0 ||
                                   std::memcmp(b.data(), "MMOR", 4) == 0);
        },
    .decode = decode_orf};

}  // namespace pm
