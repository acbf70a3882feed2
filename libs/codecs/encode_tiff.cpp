// Little-endian baseline TIFF: grey or RGB (with an unassociated alpha when
// given), 8/16-bit integers or 32-bit floats, uncompressed, LZW or Deflate in
// strips, with the photo's EXIF, the profile (34675) and XMP (700).
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "codecs/encode.h"
#include "tiff/tiff.h"

namespace pm::codecs {
namespace {

using namespace tiff;

// LZW codes go out most significant bit first.
class CodeWriter {
 public:
  explicit CodeWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint32_t code, int bits) {
    buffer_ = (buffer_ << bits) | code;
    count_ += bits;
    while (count_ >= 8) {
      count_ -= 8;
      out_.push_back(uint8_t(buffer_ >> count_));
    }
  }
  void flush() {
    if (count_ > 0) out_.push_back(uint8_t(buffer_ << (8 - count_)));
    count_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t buffer_ = 0;
  int count_ = 0;
};

constexpr uint32_t kClear = 256, kEnd = 257, kFirstFree = 258;
// The table is cleared before a reader, one entry behind the writer and
// widening early, would need a thirteenth bit.
constexpr uint32_t kLastFree = 4093;

// The width a reader uses for the next code when the writer's table holds
// `next` entries: readers add each entry one code later than the writer and
// widen one entry early, so the two cancel out.
int code_width(uint32_t next) { return next <= 511 ? 9 : next <= 1023 ? 10 : next <= 2047 ? 11 : 12; }

// Predictor 2: each sample becomes its difference from the one to its left.
template <class T>
void difference_rows(T* samples, size_t row_samples, size_t rows, int channels) {
  for (size_t y = 0; y < rows; ++y) {
    T* row = samples + y * row_samples;
    for (size_t i = row_samples; i-- > size_t(channels);) row[i] = T(row[i] - row[i - size_t(channels)]);
  }
}

Result<std::vector<uint8_t>> deflate_bytes(const std::vector<uint8_t>& data) {
  uLongf size = compressBound(uLong(data.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, data.data(), uLong(data.size()), 6) != Z_OK)
    return fail("TIFF encoding failed: deflate");
  out.resize(size);
  return out;
}

// The photo's EXIF block as tags of the image IFD and its EXIF, GPS and
// interoperability children. Tags that describe the image data are the
// writer's own and are not copied.
bool structural(uint16_t tag) {
  return (tag >= 254 && tag <= 259) || tag == 262 || tag == 273 || tag == 277 || tag == 278 || tag == 279 ||
         tag == 282 || tag == 283 || tag == 284 || tag == 296 || tag == 317 || tag == 322 || tag == 323 ||
         tag == 324 || tag == 325 || tag == 330 || tag == 338 || tag == 339 || tag == 513 || tag == 514 ||
         tag == 700 || tag == 34665 || tag == 34853 || tag == 40965 || tag == 34675 || tag == 274;
}

IfdDesc child_desc(const Ifd& ifd, uint16_t via) {
  IfdDesc d;
  d.child_tag = via;
  for (const Entry& e : ifd.entries)
    if (e.tag != 34665 && e.tag != 34853 && e.tag != 40965 && e.type != kIfdType && e.type != kIfd8)
      d.entries.push_back({e.tag, {e.type, e.value}});
  for (const Ifd& c : ifd.children)
    if (c.via_tag == 40965) d.children.push_back(child_desc(c, 40965));
  return d;
}

void add_exif(IfdDesc& image, const std::vector<uint8_t>& exif) {
  if (exif.empty()) return;
  auto parsed = read_tiff(exif);
  if (!parsed || parsed->ifds.empty()) return;  // an unreadable block is left out, not copied as bytes
  const Ifd& first = parsed->ifds.front();
  for (const Entry& e : first.entries)
    if (!structural(e.tag) && e.type != kIfdType && e.type != kIfd8) image.entries.push_back({e.tag, {e.type, e.value}});
  for (const Ifd& c : first.children)
    if (c.via_tag == 34665 || c.via_tag == 34853) image.children.push_back(child_desc(c, c.via_tag));
}

}  // namespace

std::vector<uint8_t> tiff_lzw_encode(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size / 2 + 16);
  CodeWriter writer(out);
  // Strings are (prefix code, next byte) pairs.
  std::unordered_map<uint32_t, uint32_t> table;
  table.reserve(8192);
  uint32_t next = kFirstFree;
  writer.put(kClear, 9);
  if (size == 0) {
    writer.put(kEnd, 9);
    writer.flush();
    return out;
  }
  uint32_t prefix = data[0];
  for (size_t i = 1; i < size; ++i) {
    const uint8_t c = data[i];
    const uint32_t key = (prefix << 8) | c;
    if (auto it = table.find(key); it != table.end()) {
      prefix = it->second;
      continue;
    }
    writer.put(prefix, code_width(next));
    table.emplace(key, next++);
    if (next > kLastFree) {
      writer.put(kClear, code_width(next));
      table.clear();
      next = kFirstFree;
    }
    prefix = c;
  }
  writer.put(prefix, code_width(next));
  // A reader adds an entry for the last code before it reads the end code.
  writer.put(kEnd, code_width(std::min(next + 1, kLastFree + 1)));
  writer.flush();
  return out;
}

Result<std::vector<uint8_t>> encode_tiff(const EncodePicture& picture, TiffCompression compression,
                                         const EncodeMetadata& metadata) {
  if (auto bad = check_picture(picture)) return fail(*bad);
  const int channels = channel_count(picture.layout);
  const int bytes_per_sample = picture.type == EncodeSampleType::u8 ? 1 : picture.type == EncodeSampleType::u16 ? 2 : 4;
  const bool is_float = picture.type == EncodeSampleType::f32;
  const size_t row_samples = size_t(picture.width) * size_t(channels);
  const size_t row_bytes = row_samples * size_t(bytes_per_sample);
  if (uint64_t(row_bytes) * picture.height > (uint64_t(1) << 32) - (uint64_t(1) << 24))
    return fail("TIFF encoding failed: larger than a classic TIFF holds (4 GB)");
  const bool predictor = !is_float && (compression == TiffCompression::lzw || compression == TiffCompression::zip);
  const uint32_t rows_per_strip = uint32_t(std::clamp<size_t>(65536 / std::max<size_t>(row_bytes, 1), 1, picture.height));

  IfdDesc d;
  const uint16_t bits = uint16_t(bytes_per_sample * 8);
  const uint16_t compression_tag = compression == TiffCompression::none  ? 1
                                   : compression == TiffCompression::lzw ? 5
                                   : compression == TiffCompression::zip ? 8
                                                                         : 32946;
  d.entries = {{256, {kLong, std::vector<uint32_t>{picture.width}}},
               {257, {kLong, std::vector<uint32_t>{picture.height}}},
               {258, {kShort, std::vector<uint16_t>(size_t(channels), bits)}},
               {259, {kShort, std::vector<uint16_t>{compression_tag}}},
               {262, {kShort, std::vector<uint16_t>{uint16_t(picture.layout == EncodeLayout::grey ? 1 : 2)}}},
               {277, {kShort, std::vector<uint16_t>{uint16_t(channels)}}},
               {284, {kShort, std::vector<uint16_t>{1}}}};
  if (picture.layout == EncodeLayout::rgba) d.entries.push_back({338, {kShort, std::vector<uint16_t>{2}}});
  if (is_float) d.entries.push_back({339, {kShort, std::vector<uint16_t>(size_t(channels), 3)}});
  if (predictor) d.entries.push_back({317, {kShort, std::vector<uint16_t>{2}}});
  if (metadata.ppi && *metadata.ppi > 0 && *metadata.ppi < 1e6) {
    const Rational r{uint32_t(std::lround(*metadata.ppi * 100)), 100};
    d.entries.push_back({282, {kRational, std::vector<Rational>{r}}});
    d.entries.push_back({283, {kRational, std::vector<Rational>{r}}});
    d.entries.push_back({296, {kShort, std::vector<uint16_t>{2}}});
  }
  add_exif(d, metadata.exif);
  if (!metadata.xmp.empty()) d.entries.push_back({700, {kByte, metadata.xmp}});
  if (!metadata.icc.empty()) d.entries.push_back({34675, {kUndefined, metadata.icc}});
  d.layout = Strips{rows_per_strip};

  std::vector<uint8_t> strip;
  for (uint32_t y = 0; y < picture.height; y += rows_per_strip) {
    const uint32_t rows = std::min(rows_per_strip, picture.height - y);
    const size_t first = size_t(y) * row_samples, count = size_t(rows) * row_samples;
    strip.resize(count * size_t(bytes_per_sample));
    switch (picture.type) {
      case EncodeSampleType::u8: {
        std::memcpy(strip.data(), picture.u8.data() + first, count);
        if (predictor) difference_rows(strip.data(), row_samples, rows, channels);
        break;
      }
      case EncodeSampleType::u16: {
        std::vector<uint16_t> s(picture.u16.begin() + ptrdiff_t(first), picture.u16.begin() + ptrdiff_t(first + count));
        if (predictor) difference_rows(s.data(), row_samples, rows, channels);
        for (size_t i = 0; i < count; ++i) {
          strip[i * 2] = uint8_t(s[i]);
          strip[i * 2 + 1] = uint8_t(s[i] >> 8);
        }
        break;
      }
      case EncodeSampleType::f32:
        for (size_t i = 0; i < count; ++i) {
          uint32_t v;
          std::memcpy(&v, &picture.f32[first + i], 4);
          for (int b = 0; b < 4; ++b) strip[i * 4 + size_t(b)] = uint8_t(v >> (8 * b));
        }
        break;
    }
    switch (compression) {
      case TiffCompression::none: d.chunks.push_back(strip); break;
      case TiffCompression::lzw: d.chunks.push_back(tiff_lzw_encode(strip.data(), strip.size())); break;
      case TiffCompression::zip:
      case TiffCompression::deflate: {
        auto packed = deflate_bytes(strip);
        if (!packed) return packed;
        d.chunks.push_back(std::move(packed.value()));
        break;
      }
    }
  }
  auto bytes = write_tiff(ByteOrder::Little, false, {d});
  if (!bytes) return fail("TIFF encoding failed: " + message(bytes.error()));
  return std::move(bytes.value());
}

}  // namespace pm::codecs
