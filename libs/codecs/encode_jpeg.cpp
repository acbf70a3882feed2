#include "codecs/encode_jpeg.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <numbers>
#include <limits>
#include <string>

#include "base/parallel_for.h"
#include "codecs/jpeg_huffman.h"

namespace pm::codecs {
namespace {

// Zigzag position → natural (row-major) index.
constexpr std::array<uint8_t, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The standard's example tables, natural order.
constexpr std::array<uint8_t, 64> kLumaBase = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78,  87,  103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
constexpr std::array<uint8_t, 64> kChromaBase = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

using Table = std::array<uint8_t, 64>;   // natural order
using Divisors = std::array<float, 64>;  // natural order

Table scaled_table(const Table& base, int quality) {
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  Table out;
  for (int i = 0; i < 64; ++i) out[i] = uint8_t(std::clamp((base[i] * scale + 50) / 100, 1, 255));
  return out;
}

// The transform leaves coefficient (r, c) scaled by a[r] · a[c] · 8; the
// divisors undo that together with the quantisation step.
Divisors divisors(const Table& table) {
  std::array<double, 8> a{};
  a[0] = 1;
  for (int k = 1; k < 8; ++k) a[k] = std::sqrt(2.0) * std::cos(k * std::numbers::pi / 16);
  Divisors out;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) out[r * 8 + c] = float(1.0 / (table[r * 8 + c] * a[r] * a[c] * 8.0));
  return out;
}

// One 8-point pass of the Arai–Agui–Nakajima factorisation, `step` apart.
inline void fdct8(float* d, int step) {
  const float t0 = d[0] + d[7 * step], t7 = d[0] - d[7 * step];
  const float t1 = d[step] + d[6 * step], t6 = d[step] - d[6 * step];
  const float t2 = d[2 * step] + d[5 * step], t5 = d[2 * step] - d[5 * step];
  const float t3 = d[3 * step] + d[4 * step], t4 = d[3 * step] - d[4 * step];

  const float e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
  d[0] = e10 + e11;
  d[4 * step] = e10 - e11;
  const float z1 = (e12 + e13) * 0.707106781f;
  d[2 * step] = e13 + z1;
  d[6 * step] = e13 - z1;

  const float o10 = t4 + t5, o11 = t5 + t6, o12 = t6 + t7;
  const float z5 = (o10 - o12) * 0.382683433f;
  const float z2 = 0.541196100f * o10 + z5;
  const float z4 = 1.306562965f * o12 + z5;
  const float z3 = o11 * 0.707106781f;
  const float z11 = t7 + z3, z13 = t7 - z3;
  d[5 * step] = z13 + z2;
  d[3 * step] = z13 - z2;
  d[step] = z11 + z4;
  d[7 * step] = z11 - z4;
}

void forward_dct(float* block) {
  for (int r = 0; r < 8; ++r) fdct8(block + r * 8, 1);
  for (int c = 0; c < 8; ++c) fdct8(block + c, 8);
}

struct Layout {
  uint32_t width = 0, height = 0;
  bool colour = true, half = false;
  uint32_t mcu = 8;  // pixels a side
  uint32_t cols = 0, rows = 0;
  uint32_t rows_per_strip = 0, strips = 0;
  std::vector<uint8_t> block_component;  // per block of an MCU: 0 luma, 1 Cb, 2 Cr

  uint32_t strip_rows(size_t strip) const { return std::min(rows_per_strip, rows - uint32_t(strip) * rows_per_strip); }
};

Layout layout_for(const JpegPixels& pixels, JpegChroma chroma) {
  Layout l;
  l.width = pixels.width, l.height = pixels.height;
  l.colour = pixels.channels == 3;
  l.half = l.colour && chroma == JpegChroma::half;
  l.mcu = l.half ? 16 : 8;
  l.cols = (l.width + l.mcu - 1) / l.mcu;
  l.rows = (l.height + l.mcu - 1) / l.mcu;
  // About 64 strips, each one restart interval, whose MCU count fits 16 bits.
  l.rows_per_strip = std::min(std::max<uint32_t>(1, l.rows / 64), 65535 / l.cols);
  l.strips = (l.rows + l.rows_per_strip - 1) / l.rows_per_strip;
  if (!l.colour) l.block_component = {0};
  else if (l.half) l.block_component = {0, 0, 0, 0, 1, 2};
  else l.block_component = {0, 1, 2};
  return l;
}

struct Quantiser {
  Table tables[2];
  Divisors divisors[2];
};

// A strip's samples as planes of level-shifted floats, padded to whole MCUs by
// repeating the last column and row; chroma halved in both directions for 4:2:0.
struct StripPlanes {
  uint32_t width = 0, height = 0;  // of the luma plane
  std::vector<float> plane[3];
};

StripPlanes strip_planes(const JpegPixels& pixels, const Layout& l, size_t strip) {
  StripPlanes p;
  p.width = l.cols * l.mcu;
  p.height = l.strip_rows(strip) * l.mcu;
  const uint32_t y0 = uint32_t(strip) * l.rows_per_strip * l.mcu;
  const int planes = l.colour ? 3 : 1;
  for (int c = 0; c < planes; ++c) p.plane[c].resize(size_t(p.width) * p.height);
  const size_t stride = size_t(l.width) * pixels.channels;
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint8_t* src = pixels.samples.data() + std::min<size_t>(y0 + y, l.height - 1) * stride;
    float* out[3] = {};
    for (int c = 0; c < planes; ++c) out[c] = p.plane[c].data() + size_t(y) * p.width;
    if (!l.colour) {
      for (uint32_t x = 0; x < l.width; ++x) out[0][x] = float(src[x]) - 128.0f;
    } else {
      for (uint32_t x = 0; x < l.width; ++x) {
        const float r = src[3 * x], g = src[3 * x + 1], b = src[3 * x + 2];
        out[0][x] = 0.299f * r + 0.587f * g + 0.114f * b - 128.0f;
        out[1][x] = -0.168736f * r - 0.331264f * g + 0.5f * b;
        out[2][x] = 0.5f * r - 0.418688f * g - 0.081312f * b;
      }
    }
    for (int c = 0; c < planes; ++c) std::fill(out[c] + l.width, out[c] + p.width, out[c][l.width - 1]);
  }
  if (l.half) {
    const uint32_t hw = p.width / 2, hh = p.height / 2;
    for (int c = 1; c < 3; ++c) {
      std::vector<float>& full = p.plane[c];
      for (uint32_t y = 0; y < hh; ++y) {
        const float* a = full.data() + size_t(2 * y) * p.width;
        const float* b = a + p.width;
        float* out = full.data() + size_t(y) * hw;  // behind the rows still to be read
        for (uint32_t x = 0; x < hw; ++x) out[x] = 0.25f * (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]);
      }
      full.resize(size_t(hw) * hh);
    }
  }
  return p;
}

// Transforms and quantises one strip: 64 coefficients per block in zigzag
// order, blocks in MCU order.
std::vector<int16_t> strip_coefficients(const JpegPixels& pixels, const Layout& l, const Quantiser& q, size_t strip) {
  const StripPlanes p = strip_planes(pixels, l, strip);
  const uint32_t mcu_rows = l.strip_rows(strip);
  std::vector<int16_t> out(size_t(mcu_rows) * l.cols * l.block_component.size() * 64);
  int16_t* next = out.data();
  alignas(32) float block[64];
  auto code = [&](const std::vector<float>& plane, uint32_t plane_width, uint32_t x0, uint32_t y0, int table) {
    for (int r = 0; r < 8; ++r) std::copy_n(plane.data() + size_t(y0 + r) * plane_width + x0, 8, block + r * 8);
    forward_dct(block);
    const Divisors& d = q.divisors[table];
    for (int k = 0; k < 64; ++k) {
      const int n = kZigzag[k];
      // Round half up without a library call; coefficients stay far below 16384.
      next[k] = int16_t(int(block[n] * d[n] + 16384.5f) - 16384);
    }
    next += 64;
  };
  for (uint32_t my = 0; my < mcu_rows; ++my)
    for (uint32_t mx = 0; mx < l.cols; ++mx) {
      if (!l.colour) {
        code(p.plane[0], p.width, mx * 8, my * 8, 0);
      } else if (!l.half) {
        for (int c = 0; c < 3; ++c) code(p.plane[c], p.width, mx * 8, my * 8, c == 0 ? 0 : 1);
      } else {
        for (uint32_t b = 0; b < 4; ++b) code(p.plane[0], p.width, mx * 16 + (b & 1) * 8, my * 16 + (b >> 1) * 8, 0);
        for (int c = 1; c < 3; ++c) code(p.plane[c], p.width / 2, mx * 8, my * 8, 1);
      }
    }
  return out;
}

// Walks the symbols of one block: emit(class, symbol, extra bits, extra length)
// with class 0 for DC and 1 for AC.
template <class Emit>
inline void block_symbols(const int16_t* zz, int& dc_prediction, Emit&& emit) {
  auto category = [](int v) { return int(std::bit_width(unsigned(v < 0 ? -v : v))); };
  auto extra = [](int v, int n) { return uint32_t(v < 0 ? v - 1 : v) & ((1u << n) - 1); };
  const int diff = zz[0] - dc_prediction;
  dc_prediction = zz[0];
  const int dc = category(diff);
  emit(0, dc, extra(diff, dc), dc);
  int run = 0;
  for (int k = 1; k < 64; ++k) {
    const int v = zz[k];
    if (v == 0) {
      ++run;
      continue;
    }
    for (; run > 15; run -= 16) emit(1, 0xF0, 0, 0);
    const int n = category(v);
    emit(1, (run << 4) | n, extra(v, n), n);
    run = 0;
  }
  if (run > 0) emit(1, 0x00, 0, 0);
}

// Symbol counts of one strip: DC then AC for luma, then for chroma.
using StripCounts = std::array<JpegSymbolCounts, 4>;

StripCounts count_symbols(const std::vector<int16_t>& coefficients, const Layout& l) {
  StripCounts counts{};
  int prediction[3] = {};
  const size_t per_mcu = l.block_component.size();
  for (size_t b = 0; b * 64 < coefficients.size(); ++b) {
    const int component = l.block_component[b % per_mcu];
    const int set = component == 0 ? 0 : 2;
    block_symbols(coefficients.data() + b * 64, prediction[component],
                  [&](int cls, int symbol, uint32_t, int) { ++counts[set + cls][size_t(symbol)]; });
  }
  return counts;
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint32_t bits, int n) {
    acc_ = (acc_ << n) | bits;
    pending_ += n;
    while (pending_ >= 8) {
      pending_ -= 8;
      const uint8_t byte = uint8_t(acc_ >> pending_);
      out_.push_back(byte);
      if (byte == 0xFF) out_.push_back(0);  // stuffed so it doesn't read as a marker
    }
    acc_ &= (uint64_t(1) << pending_) - 1;
  }
  void pad() {
    if (pending_ > 0) put((1u << (8 - pending_)) - 1, 8 - pending_);
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  int pending_ = 0;
};

std::vector<uint8_t> entropy_code(const std::vector<int16_t>& coefficients, const Layout& l,
                                  const std::array<JpegHuffmanTable, 4>& tables) {
  std::vector<uint8_t> out;
  out.reserve(coefficients.size() / 4);
  BitWriter writer(out);
  int prediction[3] = {};
  const size_t per_mcu = l.block_component.size();
  for (size_t b = 0; b * 64 < coefficients.size(); ++b) {
    const int component = l.block_component[b % per_mcu];
    const int set = component == 0 ? 0 : 2;
    block_symbols(coefficients.data() + b * 64, prediction[component],
                  [&](int cls, int symbol, uint32_t bits, int n) {
                    const JpegHuffmanTable& t = tables[size_t(set + cls)];
                    writer.put(t.code[size_t(symbol)], t.size[size_t(symbol)]);
                    if (n > 0) writer.put(bits, n);
                  });
  }
  writer.pad();
  return out;
}

void for_each_strip(size_t strips, bool parallel, const std::function<void(size_t)>& body) {
  if (!parallel) {
    for (size_t i = 0; i < strips; ++i) body(i);
    return;
  }
  parallel_for(strips, 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) body(i);
  });
}

void put16(std::vector<uint8_t>& out, uint32_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); }

std::vector<uint8_t> jfif_payload(std::optional<double> ppi) {
  const bool known = ppi && std::isfinite(*ppi) && *ppi > 0;
  const uint32_t density = known ? uint32_t(std::clamp(std::lround(*ppi), 1L, 65535L)) : 1;
  std::vector<uint8_t> p = {'J', 'F', 'I', 'F', 0, 1, 2, uint8_t(known ? 1 : 0)};
  put16(p, density);
  put16(p, density);
  p.insert(p.end(), {0, 0});  // no thumbnail
  return p;
}

void append_tables(std::vector<uint8_t>& out, const Layout& l, const Quantiser& q,
                   const std::array<JpegHuffmanTable, 4>& huffman) {
  const int sets = l.colour ? 2 : 1;
  for (int t = 0; t < sets; ++t) {
    std::vector<uint8_t> dqt = {uint8_t(t)};
    for (int k = 0; k < 64; ++k) dqt.push_back(q.tables[t][kZigzag[k]]);
    append_segment(out, 0xDB, dqt);
  }
  std::vector<uint8_t> sof = {8};
  put16(sof, l.height);
  put16(sof, l.width);
  if (!l.colour) {
    sof.insert(sof.end(), {1, 1, 0x11, 0});
  } else {
    sof.insert(sof.end(), {3, 1, uint8_t(l.half ? 0x22 : 0x11), 0, 2, 0x11, 1, 3, 0x11, 1});
  }
  append_segment(out, 0xC0, sof);
  for (int t = 0; t < sets; ++t)
    for (int cls = 0; cls < 2; ++cls) {
      const JpegHuffmanTable& h = huffman[size_t(2 * t + cls)];
      std::vector<uint8_t> dht = {uint8_t(cls << 4 | t)};
      dht.insert(dht.end(), h.bits.begin() + 1, h.bits.end());
      dht.insert(dht.end(), h.values.begin(), h.values.end());
      append_segment(out, 0xC4, dht);
    }
  if (l.strips > 1) {
    std::vector<uint8_t> dri;
    put16(dri, l.rows_per_strip * l.cols);
    append_segment(out, 0xDD, dri);
  }
  if (!l.colour) append_segment(out, 0xDA, std::vector<uint8_t>{1, 1, 0x00, 0, 63, 0});
  else append_segment(out, 0xDA, std::vector<uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
}

}  // namespace

CodecResult<std::vector<uint8_t>> encode_jpeg(const JpegPixels& pixels, const JpegEncodeOptions& options,
                                              std::span<const JpegSegment> segments, std::optional<double> ppi) {
  if (pixels.width > 65535 || pixels.height > 65535) return CodecError(Encode{"JPEG dimensions are limited to 65535"});
  if (pixels.width == 0 || pixels.height == 0) return CodecError(Encode{"a JPEG needs at least one pixel"});
  if (pixels.channels != 1 && pixels.channels != 3) return CodecError(Encode{"JPEG needs grey or RGB samples"});
  const uint64_t needed = uint64_t(pixels.width) * pixels.height * pixels.channels;
  if (needed > std::numeric_limits<size_t>::max()) return CodecError(Encode{"Image width * height exceeds usize"});
  if (pixels.samples.size() < needed)
    return CodecError(Encode{"Input data slice is undersized for provided dimensions"});
  for (const JpegSegment& s : segments)
    if (s.payload.size() > kJpegMaxPayload)
      return CodecError(Encode{"a JPEG segment holds at most 65533 bytes, not " + std::to_string(s.payload.size())});

  const int quality = std::clamp(options.quality, 1, 100);
  Quantiser q;
  q.tables[0] = scaled_table(kLumaBase, quality);
  q.tables[1] = scaled_table(kChromaBase, quality);
  for (int t = 0; t < 2; ++t) q.divisors[t] = divisors(q.tables[t]);
  const Layout l = layout_for(pixels, options.chroma);

  std::vector<std::vector<int16_t>> coefficients(l.strips);
  std::vector<StripCounts> counts(l.strips);
  for_each_strip(l.strips, options.parallel, [&](size_t s) {
    coefficients[s] = strip_coefficients(pixels, l, q, s);
    counts[s] = count_symbols(coefficients[s], l);
  });
  std::array<JpegHuffmanTable, 4> huffman;
  for (size_t set = 0; set < (l.colour ? 4u : 2u); ++set) {
    JpegSymbolCounts total{};
    for (const StripCounts& c : counts)
      for (size_t i = 0; i < 256; ++i) total[i] += c[set][i];
    huffman[set] = optimal_huffman_table(total);
  }
  std::vector<std::vector<uint8_t>> coded(l.strips);
  for_each_strip(l.strips, options.parallel, [&](size_t s) {
    coded[s] = entropy_code(coefficients[s], l, huffman);
    std::vector<int16_t>().swap(coefficients[s]);
  });

  std::vector<uint8_t> out = {0xFF, 0xD8};
  const bool has_app0 = std::any_of(segments.begin(), segments.end(), [](const JpegSegment& s) { return s.marker == 0xE0; });
  if (!has_app0) append_segment(out, 0xE0, jfif_payload(ppi));
  for (const JpegSegment& s : segments) append_segment(out, s.marker, s.payload);
  append_tables(out, l, q, huffman);
  size_t total = out.size() + 2 * l.strips + 2;
  for (const auto& c : coded) total += c.size();
  out.reserve(total);
  for (size_t s = 0; s < l.strips; ++s) {
    if (s > 0) out.insert(out.end(), {0xFF, uint8_t(0xD0 + (s - 1) % 8)});
    out.insert(out.end(), coded[s].begin(), coded[s].end());
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

CodecResult<std::vector<uint8_t>> encode_jpeg(const JpegPixels& pixels, const JpegEncodeOptions& options,
                                              const JpegMetadata& metadata) {
  auto segments = jpeg_metadata_segments(metadata);
  if (!segments) return segments.error();
  return encode_jpeg(pixels, options, segments.value(), metadata.ppi);
}

CodecResult<std::vector<uint8_t>> encode_jpeg(std::span<const uint8_t> rgb, uint32_t width, uint32_t height,
                                              const JpegEncodeOptions& options) {
  if (width == 0 || height == 0 || width > 65535 || height > 65535)
    return CodecError(Encode{"a JPEG is 1 … 65535 pixels on each side, not " + std::to_string(width) + " × " +
                             std::to_string(height)});
  if (rgb.size() != uint64_t(width) * height * 3)
    return CodecError(Encode{"the RGB buffer doesn't hold " + std::to_string(width) + " × " + std::to_string(height) +
                             " pixels"});
  if (options.quality < 1 || options.quality > 100) return CodecError(Encode{"JPEG quality must be 1..100"});
  return encode_jpeg(JpegPixels{rgb, width, height, 3}, options, std::span<const JpegSegment>{}, std::nullopt);
}

}  // namespace pm::codecs
