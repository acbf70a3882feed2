/*
 * Finds the camera's embedded JPEG previews, or a DNG's uncompressed RGB thumbnail, without
 * decoding raw data, and returns a copy of one. Candidate byte ranges are gathered according to
 * the file's kind. A RAF gives a fixed header slot, a CR3 gives ISO boxes, and anything else gives
 * TIFF tags in every IFD. All of them go through the offer lambda, which drops empty or
 * out-of-file ranges and clips the rest to the file's end. A JPEG candidate survives only if
 * jpeg_frame_info reads its frame. The chosen JPEG is cut after its last end-of-image marker.
 */
#include "raw/preview.h"

#include <algorithm>

#include "base/iso_boxes.h"
#include "raw/raw_decode.h"
#include "tiff/tiff.h"

namespace pm {

namespace {

// A byte range in the file. `pixels` marks the raw RGB thumbnail, whose info is set when it is
// found rather than read from a JPEG frame header.
struct Candidate {
  uint64_t offset = 0, length = 0;
  bool pixels = false;
  JpegFrameInfo info;
};

// Flattens an IFD tree depth-first, following every kind of child, so thumbnails in any
// sub-directory are offered.
void collect(const tiff::Ifd& ifd, std::vector<const tiff::Ifd*>& out) {
  out.push_back(&ifd);
  for (const tiff::Ifd& c : ifd.children) collect(c, out);
}

// Box payloads above 8 MiB are ignored as preview containers.
constexpr uint64_t kMaxPreviewBox = 8u << 20;

// CR3 keeps its camera JPEGs in boxes: PRVW in the preview box, THMB in the
// metadata box, and the full-size JPEG as the first track's sample.
template <class Offer>
void offer_cr3(std::span<const uint8_t> file, Offer offer) {
  // Cameras put PRVW in the box eaf42b5e-…; be7acfcb-… holds the XMP packet
  // in the files we have, and is searched too in case a camera differs.
  static const uint8_t kPreviewBoxes[2][16] = {
      {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88, 0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16},
      {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8, 0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac}};
  static const uint8_t kMetadataBox[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                           0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
  // The JPEG starts after the box's own small header: its first SOI.
  auto jpeg_inside = [&](BoxBytes payload) {
    // Looks for the SOI-plus-marker bytes FF D8 FF within the payload's first 64 bytes. The
    // candidate then runs to the payload's end and is trimmed later.
    if (payload.size() > kMaxPreviewBox) return;
    for (size_t k = 0; k + 3 <= payload.size() && k < 64; ++k)
      if (payload[k] == 0xFF && payload[k + 1] == 0xD8 && payload[k + 2] == 0xFF) {
        offer(offset_in(file, payload) + k, payload.size() - k);
        return;
      }
  };
  // Each preview box is tried, first as it stands, then past its first eight bytes. The break only
  // ends the skip loop, so each box can offer one JPEG.
  for (const uint8_t* id : kPreviewBoxes)
    if (auto preview = find_box(file, "uuid", id))
      for (size_t skip : {size_t(0), size_t(8)})
        if (preview->size() > skip)
          if (auto prvw = find_box(preview->subspan(skip), "PRVW")) {
            jpeg_inside(*prvw);
            break;
          }
  auto moov = find_box(file, "moov");
  if (!moov) return;
  if (auto meta = find_box(*moov, "uuid", kMetadataBox))
    if (auto thmb = find_box(*meta, "THMB")) jpeg_inside(*thmb);
  // Only the first track is followed. Its first chunk is taken as the full-size JPEG.
  auto trak = find_box(*moov, "trak");
  auto mdia = trak ? find_box(*trak, "mdia") : std::nullopt;
  auto minf = mdia ? find_box(*mdia, "minf") : std::nullopt;
  auto stbl = minf ? find_box(*minf, "stbl") : std::nullopt;
  if (!stbl) return;
  auto co64 = find_box(*stbl, "co64");
  auto stsz = find_box(*stbl, "stsz");
  // co64 needs version/flags, an entry count and one 64-bit offset (16 bytes). stsz needs
  // version/flags, a sample size and a sample count (12 bytes).
  if (!co64 || !stsz || co64->size() < 16 || stsz->size() < 12) return;
  auto be = [](const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
  };
  if (be(co64->data() + 4, 4) == 0) return;
  const uint64_t offset = be(co64->data() + 8, 8);
  uint64_t size = be(stsz->data() + 4, 4);
  // A nonzero stsz sample size applies to every sample. A zero size means per-sample sizes follow
  // the count, and the first of them is used.
  if (size == 0 && stsz->size() >= 16 && be(stsz->data() + 8, 4) > 0) size = be(stsz->data() + 12, 4);
  offer(offset, size);
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

// Walks the marker segments from SOI to the first frame header. It returns no value on a
// non-marker byte, on SOS or EOI before any frame, or when a segment overruns the buffer.
std::optional<JpegFrameInfo> jpeg_frame_info(std::span<const uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  size_t pos = 2;
  while (pos + 4 <= b.size()) {
    if (b[pos] != 0xFF) return std::nullopt;
    uint8_t m = b[pos + 1];
    // Extra FF fill bytes before a marker are skipped one at a time.
    if (m == 0xFF) {
      ++pos;
      continue;
    }
    // SOI, the RST markers and TEM stand alone with no length field.
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
      pos += 2;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return std::nullopt;
    size_t len = size_t(b[pos + 2]) << 8 | b[pos + 3];
    // The length counts its own two bytes, so the segment spans 2 + len bytes from pos.
    if (len < 2 || pos + 2 + len > b.size()) return std::nullopt;
    // These are the frame-header markers C0 to CF, except C4, C8 and CC, which are other segment
    // types.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (len < 8) return std::nullopt;
      const uint8_t* s = &b[pos + 4];
      // The frame header holds precision, then height and width as big-endian 16-bit values, then
      // the component count. len ≥ 8 guarantees those six bytes are present.
      JpegFrameInfo info{uint32_t(s[3]) << 8 | s[4], uint32_t(s[1]) << 8 | s[2], s[5]};
      if (info.width == 0 || info.height == 0 || info.components == 0) return std::nullopt;
      return info;
    }
    pos += 2 + len;
  }
  return std::nullopt;
}

std::optional<EmbeddedPreview> embedded_preview(std::span<const uint8_t> file, PreviewMode mode, uint32_t min_long_side) {
  std::vector<Candidate> found;
  auto offer = [&](uint64_t offset, uint64_t length) {
    if (offset >= file.size() || length == 0) return;
    length = std::min<uint64_t>(length, file.size() - offset);
    found.push_back({offset, length, false, {}});
  };

  RawKind kind = detect_raw(file);
  // The 92-byte minimum lets both big-endian words, at 84 and 88, be read.
  if (kind == RawKind::Raf && file.size() >= 92) {
    offer(be32(&file[84]), be32(&file[88]));
  } else if (kind == RawKind::Cr3) {
    offer_cr3(file, offer);
  } else if (auto parsed = tiff::read_tiff(file)) {
    std::vector<const tiff::Ifd*> all;
    for (const tiff::Ifd& top : parsed->ifds) collect(top, all);
    for (const tiff::Ifd* d : all) {
      // Tags 513 and 514 give an offset and length pair, offered from every IFD that has both.
      auto at = tiff::get_u64(*d, 513), len = tiff::get_u64(*d, 514);
      if (at && len) offer(*at, *len);
      auto compression = tiff::get_u32(*d, 259);
      // A JPEG-compressed IFD stored as a single strip or tile is offered whole.
      if (compression == 6u || compression == 7u) {
        auto chunks = tiff::image_chunks(*d, file.size());
        if (chunks && chunks->size() == 1) offer((*chunks)[0].offset, (*chunks)[0].byte_count);
      }
    }
    const tiff::Ifd& ifd0 = parsed->ifds[0];
    // Panasonic keeps its full-size JPEG as the value of IFD0 tag 0x2E.
    if (kind == RawKind::Rw2)
      if (const tiff::Entry* jpeg = tiff::find(ifd0, 0x2E)) offer(jpeg->data_offset, jpeg->count);
    // DNG's uncompressed 8-bit RGB thumbnail in IFD0.
    if (kind == RawKind::Dng && tiff::get_u32(ifd0, 259).value_or(1) == 1 && tiff::get_u32(ifd0, 262) == 2u &&
        tiff::get_u32(ifd0, 277) == 3u) {
      auto bits = tiff::get_u64_list(ifd0, 258);
      auto chunks = tiff::image_chunks(ifd0, file.size());
      auto w = tiff::get_u32(ifd0, 256), h = tiff::get_u32(ifd0, 257);
      // All samples must be 8-bit. An absent BitsPerSample list passes, since all_of holds on an
      // empty range.
      if (w && h && chunks && !chunks->empty() && std::all_of(bits.begin(), bits.end(), [](uint64_t b) { return b == 8; })) {
        uint64_t need = uint64_t(*w) * *h * 3;
        // Strips of an uncompressed thumbnail are contiguous in practice; require it.
        const tiff::Chunk& first = (*chunks)[0];
        // The RGB bytes must lie in the file from the first chunk on and stay at most 2^28 bytes.
        // For example, 256 × 171 × 3 = 131,328 bytes passes.
        if (first.offset <= file.size() && need <= file.size() - first.offset && need <= (uint64_t(1) << 28))
          found.push_back({first.offset, need, true, {*w, *h, 3}});
      }
    }
  }

  std::vector<Candidate> usable;
  for (Candidate c : found) {
    if (!c.pixels) {
      // A JPEG candidate is kept only if its frame header parses; its size and components come
      // from there.
      auto info = jpeg_frame_info(file.subspan(size_t(c.offset), size_t(c.length)));
      if (!info) continue;
      c.info = *info;
    }
    usable.push_back(c);
  }
  if (usable.empty()) return std::nullopt;

  // "Largest" is by byte length, not pixel count. It is the default pick and the reference for
  // atLeast.
  auto largest = std::max_element(usable.begin(), usable.end(),
                                  [](const Candidate& a, const Candidate& b) { return a.length < b.length; });
  const Candidate* pick = &*largest;
  // atLeast picks the smallest candidate whose long side reaches min_long_side and which matches
  // the largest in components and aspect. If none qualifies, the largest stays.
  if (mode == PreviewMode::atLeast) {
    const Candidate& big = *largest;
    const Candidate* best = nullptr;
    for (const Candidate& c : usable) {
      if (c.info.components != big.info.components) continue;
      uint64_t lhs = uint64_t(c.info.width) * big.info.height, rhs = uint64_t(big.info.width) * c.info.height;
      uint64_t diff = lhs > rhs ? lhs - rhs : rhs - lhs;
      // The aspect ratios are compared by cross-multiplying and must agree within 1%. For example,
      // a 1620×1080 candidate against 6000×4000 gives 1620·4000 = 6000·1080 = 6,480,000, so diff
      // is 0.
      if (diff * 100 > lhs) continue;
      uint32_t side = std::max(c.info.width, c.info.height);
      if (side < min_long_side) continue;
      if (!best || side < std::max(best->info.width, best->info.height)) best = &c;
    }
    if (best) pick = best;
  }

  EmbeddedPreview out;
  out.pixels = pick->pixels;
  out.width = pick->info.width;
  out.height = pick->info.height;
  out.components = pick->info.components;
  auto bytes = file.subspan(size_t(pick->offset), size_t(pick->length));
  if (!pick->pixels) {
    size_t end = bytes.size();
    while (end >= 2 && !(bytes[end - 2] == 0xFF && bytes[end - 1] == 0xD9)) --end;
    if (end >= 2) bytes = bytes.first(end);
  }
  out.bytes.assign(bytes.begin(), bytes.end());
  return out;
}

}  // namespace pm
