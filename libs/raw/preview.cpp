#include "raw/preview.h"

#include <algorithm>

#include "raw/raw_decode.h"
#include "tiff/tiff.h"

namespace pm {

namespace {

struct Candidate {
  uint64_t offset = 0, length = 0;
  bool pixels = false;
  JpegFrameInfo info;
};

void collect(const tiff::Ifd& ifd, std::vector<const tiff::Ifd*>& out) {
  out.push_back(&ifd);
  for (const tiff::Ifd& c : ifd.children) collect(c, out);
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

std::optional<JpegFrameInfo> jpeg_frame_info(std::span<const uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  size_t pos = 2;
  while (pos + 4 <= b.size()) {
    if (b[pos] != 0xFF) return std::nullopt;
    uint8_t m = b[pos + 1];
    if (m == 0xFF) {
      ++pos;
      continue;
    }
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
      pos += 2;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return std::nullopt;
    size_t len = size_t(b[pos + 2]) << 8 | b[pos + 3];
    if (len < 2 || pos + 2 + len > b.size()) return std::nullopt;
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (len < 8) return std::nullopt;
      const uint8_t* s = &b[pos + 4];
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
  if (kind == RawKind::Raf && file.size() >= 92) {
    offer(be32(&file[84]), be32(&file[88]));
  } else if (auto parsed = tiff::read_tiff(file)) {
    std::vector<const tiff::Ifd*> all;
    for (const tiff::Ifd& top : parsed->ifds) collect(top, all);
    for (const tiff::Ifd* d : all) {
      auto at = tiff::get_u64(*d, 513), len = tiff::get_u64(*d, 514);
      if (at && len) offer(*at, *len);
      auto compression = tiff::get_u32(*d, 259);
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
      if (w && h && chunks && !chunks->empty() && std::all_of(bits.begin(), bits.end(), [](uint64_t b) { return b == 8; })) {
        uint64_t need = uint64_t(*w) * *h * 3;
        // Strips of an uncompressed thumbnail are contiguous in practice; require it.
        const tiff::Chunk& first = (*chunks)[0];
        if (first.offset <= file.size() && need <= file.size() - first.offset && need <= (uint64_t(1) << 28))
          found.push_back({first.offset, need, true, {*w, *h, 3}});
      }
    }
  }

  std::vector<Candidate> usable;
  for (Candidate c : found) {
    if (!c.pixels) {
      auto info = jpeg_frame_info(file.subspan(size_t(c.offset), size_t(c.length)));
      if (!info) continue;
      c.info = *info;
    }
    usable.push_back(c);
  }
  if (usable.empty()) return std::nullopt;

  auto largest = std::max_element(usable.begin(), usable.end(),
                                  [](const Candidate& a, const Candidate& b) { return a.length < b.length; });
  const Candidate* pick = &*largest;
  if (mode == PreviewMode::atLeast) {
    const Candidate& big = *largest;
    const Candidate* best = nullptr;
    for (const Candidate& c : usable) {
      if (c.info.components != big.info.components) continue;
      uint64_t lhs = uint64_t(c.info.width) * big.info.height, rhs = uint64_t(big.info.width) * c.info.height;
      uint64_t diff = lhs > rhs ? lhs - rhs : rhs - lhs;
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
