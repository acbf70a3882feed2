// Recognising a file from its first bytes.
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "codecs/image_kind.h"
#include "tiff/endian.h"

namespace pm::codecs {
namespace {

using Bytes = std::span<const uint8_t>;

bool at(Bytes b, size_t offset, std::string_view s) {
  return offset + s.size() <= b.size() && std::memcmp(b.data() + offset, s.data(), s.size()) == 0;
}

ImageKind brand_scan(Bytes b) {
  size_t size = (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
  size = std::max<size_t>(12, std::min({size, b.size(), size_t{4096}}));
  std::vector<std::string_view> brands;
  auto brand = [&](size_t o) { return std::string_view(reinterpret_cast<const char*>(b.data() + o), 4); };
  brands.push_back(brand(8));
  for (size_t o = 16; o + 4 <= size; o += 4) brands.push_back(brand(o));
  auto any = [&](std::initializer_list<std::string_view> wanted) {
    return std::any_of(brands.begin(), brands.end(),
                       [&](std::string_view x) { return std::find(wanted.begin(), wanted.end(), x) != wanted.end(); });
  };
  if (any({"crx "})) return ImageKind::RawOther;
  if (any({"jxl "})) return ImageKind::Jxl;
  if (any({"avif", "avis"})) return ImageKind::Avif;
  if (any({"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"})) return ImageKind::Heif;
  return ImageKind::None;
}

// A quick walk over IFD0 and its sub-IFDs for the marks of a camera raw.
ImageKind tiff_raw_test(Bytes b) {
  using tiff::ByteOrder;
  if (at(b, 8, "CR")) return ImageKind::RawTiffLike;
  ByteOrder order = b[0] == 'I' ? ByteOrder::Little : ByteOrder::Big;
  auto first = tiff::read_uint(b, 4, 4, order);
  if (!first) return ImageKind::Tiff;
  auto u16 = [&](uint64_t o) { return tiff::read_uint(b, o, 2, order); };
  auto u32 = [&](uint64_t o) { return tiff::read_uint(b, o, 4, order); };

  // Reads a tag's first value (SHORT or LONG) or the ASCII/list location of a tag.
  struct Tag {
    uint16_t type;
    uint32_t count;
    uint64_t field;
  };
  auto entries = [&](uint64_t ifd, auto&& visit) {
    auto n = u16(ifd);
    if (!n) return;
    for (uint64_t i = 0; i < *n; ++i) {
      uint64_t e = ifd + 2 + 12 * i;
      auto tag = u16(e), type = u16(e + 2);
      auto count = u32(e + 4);
      if (!tag || !type || !count || !tiff::in_range(e, 12, b.size())) return;
      visit(static_cast<uint16_t>(*tag), Tag{static_cast<uint16_t>(*type), static_cast<uint32_t>(*count), e + 8});
    }
  };
  auto scalar = [&](const Tag& t) -> uint64_t {
    if (t.type == 3) return u16(t.field).value_or(0);
    return u32(t.field).value_or(0);
  };

  bool sony = false;
  entries(*first, [&](uint16_t tag, const Tag& t) {
    if (tag != 271 || t.type != 2) return;
    uint64_t at_ = t.count <= 4 ? t.field : u32(t.field).value_or(UINT64_MAX);
    if (t.count >= 4 && tiff::in_range(at_, 4, b.size())) {
      std::string s(reinterpret_cast<const char*>(b.data() + at_), 4);
      std::transform(s.begin(), s.end(), s.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
      sony = s == "sony";
    }
  });

  std::deque<uint64_t> queue{*first};
  for (int visited = 0; visited < 16 && !queue.empty(); ++visited) {
    uint64_t ifd = queue.front();
    queue.pop_front();
    bool raw = false, cfa_pattern = false;
    uint64_t compression = 0, photometric = 0, spp = 0;
    entries(ifd, [&](uint16_t tag, const Tag& t) {
      switch (tag) {
        case 259: compression = scalar(t); break;
        case 262: photometric = scalar(t); break;
        case 277: spp = scalar(t); break;
        case 33422: cfa_pattern = true; break;
        case 50706: raw = true; break;
        case 330: {
          uint32_t n = std::min<uint32_t>(t.count, 8);
          uint64_t list = n <= 1 ? t.field : u32(t.field).value_or(UINT64_MAX);
          for (uint32_t k = 0; k < n; ++k) {
            auto sub = u32(list + 4 * k);
            if (sub && *sub < b.size()) queue.push_back(*sub);
          }
          break;
        }
        default: break;
      }
    });
    if (raw) return ImageKind::RawTiffLike;
    if (sony && cfa_pattern && compression == 7 && photometric == 6 && spp == 3) return ImageKind::RawTiffLike;
    for (uint64_t c : {32767, 32769, 32770, 34316, 34713, 65000, 65535})
      if (compression == c) return ImageKind::RawTiffLike;
    if (photometric == 32803 || photometric == 34892) return ImageKind::RawTiffLike;
  }
  return ImageKind::Tiff;
}

}  // namespace

ImageKind sniff(std::span<const uint8_t> b) {
  if (b.size() < 4) return ImageKind::None;
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageKind::Jpeg;
  if (at(b, 0, "\x89PNG\r\n\x1a\n")) return ImageKind::Png;
  if (at(b, 0, "GIF87a") || at(b, 0, "GIF89a")) return ImageKind::Gif;
  if (b.size() >= 12 && at(b, 0, "RIFF") && at(b, 8, "WEBP")) return ImageKind::WebP;
  if (b[0] == 0xFF && b[1] == 0x0A) return ImageKind::Jxl;
  static const uint8_t jxl_box[12] = {0, 0, 0, 0x0C, 0x4A, 0x58, 0x4C, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  if (b.size() >= 12 && std::memcmp(b.data(), jxl_box, 12) == 0) return ImageKind::Jxl;
  if (b.size() >= 6 && at(b, 0, "8BPS") && b[4] == 0 && (b[5] == 1 || b[5] == 2)) return ImageKind::Psd;
  if (at(b, 0, "FUJIFILMCCD-RAW")) return ImageKind::RawOther;
  if (at(b, 0, std::string_view("\0MRM", 4))) return ImageKind::RawOther;
  if (at(b, 0, "FOVb")) return ImageKind::RawOther;
  if (b.size() >= 14 && at(b, 0, "II") && at(b, 6, "HEAPCCDR")) return ImageKind::RawOther;
  if (b.size() >= 12 && at(b, 4, "ftyp")) return brand_scan(b);
  if (at(b, 0, "IIRO") || at(b, 0, "IIRS") || at(b, 0, "MMOR") || at(b, 0, std::string_view("IIU\0", 4)))
    return ImageKind::RawTiffLike;
  if (at(b, 0, std::string_view("II*\0", 4)) || at(b, 0, std::string_view("MM\0*", 4))) return tiff_raw_test(b);
  if (at(b, 0, std::string_view("II+\0", 4)) || at(b, 0, std::string_view("MM\0+", 4))) return ImageKind::Tiff;
  if (b.size() >= 26 && at(b, 0, "BM")) {
    uint32_t header = b[14] | (b[15] << 8) | (b[16] << 16) | (uint32_t{b[17]} << 24);
    for (uint32_t s : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
      if (header == s) return ImageKind::Bmp;
  }
  return ImageKind::None;
}

}  // namespace pm::codecs
