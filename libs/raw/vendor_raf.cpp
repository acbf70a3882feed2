// Fujifilm RAF: the big-endian RAF header, the raw IFD inside its raw section
// (tags 0xF001–0xF008) and uncompressed rows; white balance from the CFA
// header records. The compressed stream (modes 2 and 3) is decoded elsewhere.
#include <cstring>
#include <string>

#include "raw/raw_decode.h"
#include "raw/raw_format.h"
#include "raw/unpack.h"
#include "raw/vendor_common.h"
#include "raw/vendor_lens.h"

namespace pm {

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// A 32-bit value of the raw IFD; larger values are refused.
RawResult<uint32_t> value32(const tiff::Ifd& ifd, uint16_t tag) {
  auto v = tiff::get_u64(ifd, tag);
  if (!v) return uint32_t(0);
  if (*v > 0xffffffffu) return raw_limit("RAF IFD value too large");
  return uint32_t(*v);
}

// The CFA header: a count, then records of tag, size and data. 0x2FF0 holds
// the as-shot levels in G, R, G, B order.
void read_cfa_header(vendor::Bytes h, RawImage& raw) {
  if (h.size() < 4) return;
  const uint32_t count = be32(h.data());
  size_t p = 4;
  for (uint32_t i = 0; i < count && p + 4 <= h.size(); ++i) {
    const uint32_t tag = be16(&h[p]), size = be16(&h[p + 2]);
    if (size > h.size() - p - 4) return;
    if (tag == 0x2FF0 && size >= 8)
      vendor::set_multipliers(raw, be16(&h[p + 6]), (be16(&h[p + 4]) + be16(&h[p + 8])) / 2.0, be16(&h[p + 10]));
    p += 4 + size;
  }
}

}  // namespace

static RawResult<RawImage> decode_raf(vendor::Bytes bytes, bool info_only) {
  if (bytes.size() < 112) return raw_corrupt("RAF without raw data");
  const uint32_t mode = be32(&bytes[108]);
  if (mode != 0 && mode != 2 && mode != 3) return raw_unsupported("Fujifilm RAF compression mode " + std::to_string(mode));
  const uint64_t cfa_header_at = be32(&bytes[92]), cfa_header_len = be32(&bytes[96]);
  const uint64_t section_at = be32(&bytes[100]), section_len = be32(&bytes[104]);
  if (section_at == 0 || section_len == 0 || section_at > bytes.size() || section_len > bytes.size() - section_at)
    return raw_corrupt("RAF without raw data");
  const vendor::Bytes section = bytes.subspan(size_t(section_at), size_t(section_len));

  // The raw IFD: the section's first IFD, or the one its tag 0xF000 points to.
  auto file = tiff::read_tiff(section);
  std::optional<tiff::Ifd> ifd;
  if (file && !file->ifds.empty()) {
    const tiff::Ifd& first = file->ifds[0];
    if (tiff::find(first, 0xF001)) ifd = first;
    else if (auto sub = tiff::get_u64(first, 0xF000)) {
      auto read = tiff::read_ifd(section, *sub, 0, 1, file->header.order, false, tiff::file_options(section.size()));
      if (read && tiff::find(*read, 0xF001)) ifd = std::move(read.value());
    }
  }
  if (!ifd) return raw_unsupported("RAF without a raw IFD (older FinePix layout)");

  RawImage raw;
  raw.kind = RawKind::Raf;
  raw.make = "FUJIFILM";
  {
    const char* name = reinterpret_cast<const char*>(&bytes[28]);
    raw.model.assign(name, strnlen(name, 32));
  }
  uint32_t v[8] = {};
  for (uint16_t tag = 0xF001; tag <= 0xF008; ++tag) {
    auto r = value32(*ifd, tag);
    if (!r) return r.error();
    v[tag - 0xF001] = *r;
  }
  const uint32_t width = v[0], height = v[1], bits = v[2], stride = v[5], data_at = v[6], data_len = v[7];
  if (width == 0 || height == 0) return raw_corrupt("bad dimensions");
  if (auto fits = check_raw_buffer(uint64_t(width) * height, 1, 2); !fits) return fits.error();
  if (bits == 0 || bits > 16) return raw_unsupported("Fujifilm RAF at " + std::to_string(bits) + " bits");
  raw.width = width, raw.height = height, raw.bits = bits;
  // The camera's lens tables, fitted into opcodes for the embedded lens record.
  for (RawOpcode& op : fuji_lens_opcodes(raw.model, *ifd, width, height)) raw.opcodes3.push_back(std::move(op));
  raw.cfa = vendor::bayer(0, 1, 1, 2);
  vendor::full_frame(raw);
  raw.white = {float((1u << bits) - 1)};
  if (cfa_header_at < bytes.size() && cfa_header_len <= bytes.size() - cfa_header_at)
    read_cfa_header(bytes.subspan(size_t(cfa_header_at), size_t(cfa_header_len)), raw);
  if (mode != 0) {
    if (bits != 12 && bits != 14) return raw_unsupported("Fujifilm compressed RAF at " + std::to_string(bits) + " bits");
    raw.compression = mode == 2 ? "Fujifilm compressed (lossless)" : "Fujifilm compressed (lossy)";
    if (!info_only) return raw_unsupported("Fujifilm compressed RAF is not decoded yet");
    if (auto st = complete_raw(raw, info_only); !st) return st.error();
    return raw;
  }
  raw.compression = "uncompressed";

  // Rows of `stride` bytes (0xF006), 16-bit little-endian words when they fit, else packed.
  const uint64_t row = stride ? stride : packed_row_bytes(PackLayout::Words16Little, width, 16);
  const bool words = row >= uint64_t(width) * 2;
  const PackLayout layout = words ? PackLayout::Words16Little : PackLayout::PackedHighFirst;
  const uint32_t unpack_bits = words ? 16 : bits;
  if (packed_row_bytes(layout, width, unpack_bits) > row) return raw_corrupt("RAF row too large");
  if (row > section.size()) return raw_corrupt("RAF stride too large");
  const uint64_t strip = row * height;
  if (strip / height != row) return raw_corrupt("RAF strip size overflow");
  if (data_len && strip > data_len) return raw_corrupt("RAF strip too large");
  if (data_at > section.size() || strip > section.size() - data_at) return raw_corrupt("RAF strip outside file");
  if (!info_only) {
    raw.samples16.assign(size_t(width) * height, 0);
    unpack_rows(section.subspan(size_t(data_at), size_t(strip)), layout, unpack_bits, width, height, row,
                raw.samples16.data(), width);
  }
  if (auto st = complete_raw(raw, info_only); !st) return st.error();
  return raw;
}

extern const RawFormat kRafFormat{
    .kind = RawKind::Raf,
    .name = "Raf",
    .container = RawContainer::Other,
    .signature = [](std::span<const uint8_t> b) { return b.size() >= 15 && std::memcmp(b.data(), "FUJIFILMCCD-RAW", 15) == 0; },
    .decode = decode_raf};

}  // namespace pm
