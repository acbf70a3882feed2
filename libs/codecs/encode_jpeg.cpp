#include "codecs/encode_jpeg.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "base/parallel_for.h"
#include "codecs/jpeg_huffman.h"

namespace pm::codecs {
namespace {

// Zigzag position → natural (row-major) index.
constexpr std::array<uint8_t, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Zigzag position → index in a transposed block.
constexpr std::array<uint8_t, 64> kZigzagTransposed = [] {
  std::array<uint8_t, 64> t{};
  for (int k = 0; k < 64; ++k) t[k] = uint8_t(kZigzag[k] % 8 * 8 + kZigzag[k] / 8);
  return t;
}();

// The zigzag mask of the nonzero coefficients from the natural-order one, a
// nibble at a time: entry [j][v] has the zigzag bits of natural positions
// 4j + b for the bits b set in v.
constexpr std::array<std::array<uint64_t, 16>, 16> kZigzagNibbles = [] {
  std::array<uint8_t, 64> position{};
  for (int k = 0; k < 64; ++k) position[kZigzag[size_t(k)]] = uint8_t(k);
  std::array<std::array<uint64_t, 16>, 16> t{};
  for (int j = 0; j < 16; ++j)
    for (int v = 0; v < 16; ++v)
      for (int b = 0; b < 4; ++b)
        if (v >> b & 1) t[size_t(j)][size_t(v)] |= uint64_t(1) << position[size_t(4 * j + b)];
  return t;
}();

// The standard's example tables, natural order.
constexpr std::array<uint8_t, 64> kLumaBase = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78,  87,  103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
constexpr std::array<uint8_t, 64> kChromaBase = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Vectors of eight lanes, types GCC and Clang share: where the target's
// vectors are narrower the compiler splits them, and without vector
// instructions into scalars. Each lane does exactly the scalar arithmetic,
// in the same order, so every target gives the same bytes.
using Floats = float __attribute__((vector_size(32)));
using Ints = int32_t __attribute__((vector_size(32)));
using Shorts = int16_t __attribute__((vector_size(16)));
static_assert(std::endian::native == std::endian::little, "samples are picked from 32-bit words by shifts");

// Helpers on vectors are always inlined: their callers are compiled once per
// instruction set, and a vector must never cross a call (its passing
// convention depends on the instruction set).
template <class V, class T>
[[gnu::always_inline]] inline V load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V, class T>
[[gnu::always_inline]] inline void store(T* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

using Table = std::array<uint8_t, 64>;   // natural order
using Divisors = std::array<float, 64>;  // natural order

Table scaled_table(const Table& base, int quality) {
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  Table out;
  for (int i = 0; i < 64; ++i) out[i] = uint8_t(std::clamp((base[i] * scale + 50) / 100, 1, 255));
  return out;
}

// The transform leaves coefficient (r, c) scaled by a[r] · a[c] · 8; the
// divisors undo that together with the quantisation step. Transposed, as the
// transform leaves its coefficients.
Divisors divisors(const Table& table) {
  std::array<double, 8> a{};
  a[0] = 1;
  for (int k = 1; k < 8; ++k) a[k] = std::sqrt(2.0) * std::cos(k * std::numbers::pi / 16);
  Divisors out;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) out[c * 8 + r] = float(1.0 / (table[r * 8 + c] * a[r] * a[c] * 8.0));
  return out;
}

// One 8-point pass of the Arai–Agui–Nakajima factorisation down each of the
// eight columns at once: d[r] holds row r.
[[gnu::always_inline]] inline void fdct_columns(Floats* d) {
  const Floats t0 = d[0] + d[7], t7 = d[0] - d[7];
  const Floats t1 = d[1] + d[6], t6 = d[1] - d[6];
  const Floats t2 = d[2] + d[5], t5 = d[2] - d[5];
  const Floats t3 = d[3] + d[4], t4 = d[3] - d[4];

  const Floats e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
  d[0] = e10 + e11;
  d[4] = e10 - e11;
  const Floats z1 = (e12 + e13) * 0.707106781f;
  d[2] = e13 + z1;
  d[6] = e13 - z1;

  const Floats o10 = t4 + t5, o11 = t5 + t6, o12 = t6 + t7;
  const Floats z5 = (o10 - o12) * 0.382683433f;
  const Floats z2 = 0.541196100f * o10 + z5;
  const Floats z4 = 1.306562965f * o12 + z5;
  const Floats z3 = o11 * 0.707106781f;
  const Floats z11 = t7 + z3, z13 = t7 - z3;
  d[5] = z13 + z2;
  d[3] = z13 - z2;
  d[1] = z11 + z4;
  d[7] = z11 - z4;
}

// Rows become columns: interleave pairs of rows, then pairs of pairs, then
// swap the halves of rows four apart. Wide: the target's vectors hold eight
// floats (AVX2), so the compiler shuffles across halves well.
template <bool Wide>
[[gnu::always_inline]] inline void transpose(Floats* d) {
  Floats a[8], b[8];
  for (int i = 0; i < 8; i += 2) {
    a[i] = __builtin_shufflevector(d[i], d[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    a[i + 1] = __builtin_shufflevector(d[i], d[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int i = 0; i < 8; i += 4)
    for (int j = 0; j < 2; ++j) {
      b[i + 2 * j] = __builtin_shufflevector(a[i + j], a[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      b[i + 2 * j + 1] = __builtin_shufflevector(a[i + j], a[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    }
  if constexpr (Wide) {
    for (int i = 0; i < 4; ++i) {
      d[i] = __builtin_shufflevector(b[i], b[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
      d[i + 4] = __builtin_shufflevector(b[i], b[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
  } else {
    // Through memory: where vectors are half as wide, the halves are just
    // loaded, while a compiler's shuffle across them goes lane by lane.
    alignas(32) float halves[64];
    for (int i = 0; i < 8; ++i) store(halves + 8 * i, b[i]);
    for (int i = 0; i < 4; ++i) {
      std::memcpy(&d[i], halves + 8 * i, 16);
      std::memcpy(reinterpret_cast<char*>(&d[i]) + 16, halves + 8 * (i + 4), 16);
      std::memcpy(&d[i + 4], halves + 8 * i + 4, 16);
      std::memcpy(reinterpret_cast<char*>(&d[i + 4]) + 16, halves + 8 * (i + 4) + 4, 16);
    }
  }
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

// Samples `first`, `first` + C, … of eight pixels as floats. When Wide,
// each lane takes the 32-bit word that holds its byte and shifts the byte
// down by its own count (one instruction with AVX2; the targets are
// little-endian). Otherwise the vector is built sample by sample: cheaper
// where vectors shift all their lanes by one count (SSE2, WebAssembly), and
// without a store to memory that a vector load would have to wait for.
template <bool Wide, uint32_t C>
[[gnu::always_inline]] inline Floats samples(const uint8_t* p, uint32_t first) {
  if constexpr (Wide) {
    const Ints words = load<Ints>(p);
    Ints picked;
    if constexpr (C == 1) {
      picked = __builtin_shufflevector(words, words, 0, 0, 0, 0, 1, 1, 1, 1) >> Ints{0, 8, 16, 24, 0, 8, 16, 24};
    } else if (first == 0) {
      picked = __builtin_shufflevector(words, words, 0, 0, 1, 2, 3, 3, 4, 5) >> Ints{0, 24, 16, 8, 0, 24, 16, 8};
    } else if (first == 1) {
      picked = __builtin_shufflevector(words, words, 0, 1, 1, 2, 3, 4, 4, 5) >> Ints{8, 0, 24, 16, 8, 0, 24, 16};
    } else {
      picked = __builtin_shufflevector(words, words, 0, 1, 2, 2, 3, 4, 5, 5) >> Ints{16, 8, 0, 24, 16, 8, 0, 24};
    }
    return __builtin_convertvector(picked & 255, Floats);
  } else {
    p += first;
    return Floats{float(p[0]),     float(p[C]),     float(p[2 * C]), float(p[3 * C]),
                  float(p[4 * C]), float(p[5 * C]), float(p[6 * C]), float(p[7 * C])};
  }
}

// The level-shifted samples of a square of N × N pixels at (x0, y0), one
// plane per component; pixels beyond the picture repeat its last column and row.
template <bool Wide, uint32_t N, uint32_t C>
[[gnu::always_inline]] inline void gather(const JpegPixels& pixels, uint32_t x0, uint32_t y0, float* planes) {
  const uint32_t w = pixels.width, h = pixels.height;
  const size_t stride = size_t(w) * C;
  const uint32_t inside = std::min(N, w - x0);
  // The loads of samples() read this far past a row's first byte.
  constexpr size_t reach = C == 1 ? N + 24 : C * N + 8;
  const uint8_t* const end = pixels.samples.data() + pixels.samples.size();
  // A copy of a row that the loads can't take from the picture: one that
  // runs past the picture's right edge or the end of its samples.
  uint8_t copy[C * N + 32] = {};
  for (uint32_t r = 0; r < N; ++r) {
    const uint8_t* src = pixels.samples.data() + std::min(y0 + r, h - 1) * stride + size_t(x0) * C;
    const uint8_t* row = src;
    if (inside < N || size_t(end - src) < reach) {
      std::memcpy(copy, src, C * inside);
      for (uint32_t c = inside; c < N; ++c) std::memcpy(copy + c * C, src + (inside - 1) * C, C);
      row = copy;
    }
    float* y = planes + r * N;
    for (uint32_t c = 0; c < N; c += 8) {
      if constexpr (C == 1) {
        store(y + c, samples<Wide, 1>(row + c, 0) - 128.0f);
      } else {
        const Floats red = samples<Wide, 3>(row + 3 * c, 0);
        const Floats green = samples<Wide, 3>(row + 3 * c, 1);
        const Floats blue = samples<Wide, 3>(row + 3 * c, 2);
        store(y + c, 0.299f * red + 0.587f * green + 0.114f * blue - 128.0f);
        store(y + N * N + c, -0.168736f * red - 0.331264f * green + 0.5f * blue);
        store(y + 2 * N * N + c, 0.5f * red - 0.418688f * green - 0.081312f * blue);
      }
    }
  }
}

// The 8 × 8 mean of each 2 × 2 square of a 16 × 16 plane.
[[gnu::always_inline]] inline void halve(const float* full, float* half) {
  for (int y = 0; y < 8; ++y) {
    const float* p = full + 32 * y;
    const Floats top0 = load<Floats>(p), top1 = load<Floats>(p + 8);
    const Floats bottom0 = load<Floats>(p + 16), bottom1 = load<Floats>(p + 24);
    const Floats top_even = __builtin_shufflevector(top0, top1, 0, 2, 4, 6, 8, 10, 12, 14);
    const Floats top_odd = __builtin_shufflevector(top0, top1, 1, 3, 5, 7, 9, 11, 13, 15);
    const Floats bottom_even = __builtin_shufflevector(bottom0, bottom1, 0, 2, 4, 6, 8, 10, 12, 14);
    const Floats bottom_odd = __builtin_shufflevector(bottom0, bottom1, 1, 3, 5, 7, 9, 11, 13, 15);
    store(half + 8 * y, 0.25f * (top_even + top_odd + bottom_even + bottom_odd));
  }
}

// Transforms and quantises one block of 8 × 8 floats (`stride` apart); `d`
// holds the divisors transposed, as the transform leaves the coefficients.
// Returns the block's mask, bit k set when zigzag coefficient k is not zero,
// and appends those coefficients to `values` in zigzag order: the symbol walk
// then jumps from one to the next instead of testing all 64.
template <bool Wide>
[[gnu::always_inline]] inline uint64_t code_block(const float* samples, uint32_t stride, const Divisors& d,
                                                  int16_t*& values) {
  Floats v[8];
  for (int r = 0; r < 8; ++r) v[r] = load<Floats>(samples + r * stride);
  fdct_columns(v);
  transpose<Wide>(v);
  fdct_columns(v);
  // v[c] lane r now holds coefficient (r, c). Round half up without a library
  // call (coefficients stay far below 16384), and gather the mask's bytes side
  // by side, lane r's bit c set when coefficient (r, c) is not zero.
  alignas(16) int16_t quantised[64];
  Shorts bytes = {};
  for (int c = 0; c < 8; ++c) {
    const Ints rounded = __builtin_convertvector(v[c] * load<Floats>(d.data() + 8 * c) + 16384.5f, Ints) - 16384;
    const Shorts q = __builtin_convertvector(rounded, Shorts);
    store(quantised + 8 * c, q);
    // The bit as a whole vector: a debug build refuses an int narrowed into short lanes.
    const Shorts bit = __builtin_convertvector(Ints{} + (1 << c), Shorts);
    bytes |= (q != 0) & bit;
  }
  // Lane r becomes byte r of the natural-order mask: each half of the vector
  // holds four of its bytes in 16-bit lanes, squeezed together here.
  uint64_t halves[2];
  store(halves, bytes);
  auto squeeze = [](uint64_t x) {
    x = (x | x >> 8) & 0x0000FFFF0000FFFFu;
    return (x | x >> 16) & 0xFFFFFFFFu;
  };
  const uint64_t natural = squeeze(halves[0]) | squeeze(halves[1]) << 32;
  uint64_t parts[4] = {};
  for (int j = 0; j < 16; ++j) parts[j % 4] |= kZigzagNibbles[size_t(j)][natural >> (4 * j) & 15];
  const uint64_t mask = (parts[0] | parts[1]) | (parts[2] | parts[3]);
  // Four at a time, so fewer turns end in a mispredicted exit. The stores
  // past the last nonzero coefficient stay within the block's 64 places (its
  // caller's room) and the next block overwrites them; the top bit keeps the
  // lookups of an exhausted mask in range.
  int16_t* out = values;
  for (uint64_t m = mask; m != 0; out += 4)
    for (int i = 0; i < 4; ++i, m &= m - 1)
      out[i] = quantised[kZigzagTransposed[size_t(std::countr_zero(m | uint64_t(1) << 63))]];
  values += std::popcount(mask);
  return mask;
}

// Transforms and quantises MCU row `row`: one mask per block, blocks in MCU
// order, and their nonzero coefficients. Returns the number of coefficients.
template <bool Wide>
[[gnu::always_inline]] inline size_t transform_mcu_row(const JpegPixels& pixels, const Layout& l, const Quantiser& q,
                                                       uint32_t row, uint64_t* masks, int16_t* values) {
  alignas(32) float planes[3 * 256];
  int16_t* const first = values;
  for (uint32_t mx = 0; mx < l.cols; ++mx) {
    if (!l.colour) gather<Wide, 8, 1>(pixels, mx * 8, row * 8, planes);
    else if (l.half) gather<Wide, 16, 3>(pixels, mx * 16, row * 16, planes);
    else gather<Wide, 8, 3>(pixels, mx * 8, row * 8, planes);
    if (!l.colour) {
      *masks++ = code_block<Wide>(planes, 8, q.divisors[0], values);
    } else if (!l.half) {
      for (int c = 0; c < 3; ++c) *masks++ = code_block<Wide>(planes + 64 * c, 8, q.divisors[c == 0 ? 0 : 1], values);
    } else {
      for (uint32_t b = 0; b < 4; ++b)
        *masks++ = code_block<Wide>(planes + (b >> 1) * 128 + (b & 1) * 8, 16, q.divisors[0], values);
      for (int c = 1; c < 3; ++c) {
        alignas(32) float half[64];
        halve(planes + 256 * c, half);
        *masks++ = code_block<Wide>(half, 8, q.divisors[1], values);
      }
    }
  }
  return size_t(values - first);
}

using RowTransform = size_t (*)(const JpegPixels&, const Layout&, const Quantiser&, uint32_t, uint64_t*, int16_t*);

size_t transform_mcu_row_portable(const JpegPixels& pixels, const Layout& l, const Quantiser& q, uint32_t row,
                                  uint64_t* masks, int16_t* values) {
  return transform_mcu_row<false>(pixels, l, q, row, masks, values);
}

#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
// The same code with 256-bit vectors. AVX2 without FMA: the compiler must not
// fuse a multiply and an add, which would round differently.
__attribute__((target("avx2"))) size_t transform_mcu_row_avx2(const JpegPixels& pixels, const Layout& l,
                                                              const Quantiser& q, uint32_t row, uint64_t* masks,
                                                              int16_t* values) {
  return transform_mcu_row<true>(pixels, l, q, row, masks, values);
}
#endif

RowTransform row_transform() {
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
  static const RowTransform chosen = __builtin_cpu_supports("avx2") ? transform_mcu_row_avx2 : transform_mcu_row_portable;
  return chosen;
#else
  return transform_mcu_row_portable;
#endif
}

// Leaves new elements uninitialised: sizing a buffer for a generous guess
// writes nothing, and where memory is committed on first use (natively) the
// pages never written cost nothing.
template <class T>
struct Uninitialised : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Uninitialised<U>;
  };
  Uninitialised() = default;
  template <class U>
  Uninitialised(const Uninitialised<U>&) {}
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Quantised coefficients of whole MCU rows: a mask per block, blocks in MCU
// order, and the nonzero coefficients in zigzag order.
struct Coefficients {
  std::vector<uint64_t, Uninitialised<uint64_t>> masks;
  std::vector<int16_t, Uninitialised<int16_t>> values;
  bool complete = false;  // every row of the strip
};

// Appends the strip's MCU rows one by one to `rows` and runs use(masks,
// values, blocks) on the row just appended; `use` may empty `rows`.
template <class Use>
void for_each_mcu_row(const JpegPixels& pixels, const Layout& l, const Quantiser& q, size_t strip, Coefficients& rows,
                      Use&& use) {
  const size_t blocks = size_t(l.cols) * l.block_component.size();
  const uint32_t first = uint32_t(strip) * l.rows_per_strip;
  const RowTransform transform = row_transform();
  for (uint32_t r = first; r < first + l.strip_rows(strip); ++r) {
    const size_t masks_at = rows.masks.size(), values_at = rows.values.size();
    rows.masks.resize(masks_at + blocks);
    rows.values.resize(values_at + blocks * 64);
    const size_t count = transform(pixels, l, q, r, rows.masks.data() + masks_at, rows.values.data() + values_at);
    rows.values.resize(values_at + count);
    use(rows.masks.data() + masks_at, rows.values.data() + values_at, blocks);
  }
}

// Walks the symbols of `blocks` blocks, the first of them starting an MCU:
// emit(table, symbol, extra bits, extra length) with tables 0 and 1 for luma
// DC and AC, 2 and 3 for chroma.
template <class Emit>
void block_symbols(const Layout& l, const uint64_t* masks, const int16_t* values, size_t blocks, int* dc_prediction,
                   Emit&& emit) {
  auto category = [](int v) { return int(std::bit_width(unsigned(v < 0 ? -v : v))); };
  auto extra = [](int v, int n) { return uint32_t(v < 0 ? v - 1 : v) & ((1u << n) - 1); };
  const size_t per_mcu = l.block_component.size();
  for (size_t b = 0; b < blocks; ++b) {
    const int component = l.block_component[b % per_mcu];
    const int set = component == 0 ? 0 : 2;
    const uint64_t mask = masks[b];
    const int dc_value = mask & 1 ? *values++ : 0;
    const int diff = dc_value - dc_prediction[component];
    dc_prediction[component] = dc_value;
    const int dc = category(diff);
    emit(set, dc, extra(diff, dc), dc);
    int previous = 0;
    for (uint64_t ac = mask & ~uint64_t(1); ac != 0; ac &= ac - 1) {
      const int k = std::countr_zero(ac);
      int run = k - previous - 1;
      previous = k;
      for (; run > 15; run -= 16) emit(set + 1, 0xF0, 0, 0);
      const int v = *values++;
      const int n = category(v);
      emit(set + 1, (run << 4) | n, extra(v, n), n);
    }
    if (previous != 63) emit(set + 1, 0x00, 0, 0);
  }
}

// Symbol counts of one strip: DC then AC for luma, then for chroma.
using StripCounts = std::array<JpegSymbolCounts, 4>;

// The first pass over a strip: its symbol counts, and its coefficients in
// `kept` for the second pass while they take at most half the bytes of the
// strip's pixels. Finer or noisier strips are transformed again instead,
// which keeps the added memory below half the picture's own size.
StripCounts count_symbols(const JpegPixels& pixels, const Layout& l, const Quantiser& q, size_t strip,
                          Coefficients& kept) {
  StripCounts counts{};
  int prediction[3] = {};
  const size_t budget = size_t(l.strip_rows(strip)) * l.mcu * l.width * (l.colour ? 3 : 1) / 2;
  // Reserved whole with a row to spare, so the buffers never move; natively
  // the pages never written cost nothing.
  const size_t row_blocks = size_t(l.cols) * l.block_component.size();
  kept.masks.reserve(l.strip_rows(strip) * row_blocks);
  kept.values.reserve(budget / sizeof(int16_t) + row_blocks * 64);
  bool keep = true;
  for_each_mcu_row(pixels, l, q, strip, kept, [&](const uint64_t* masks, const int16_t* values, size_t blocks) {
    block_symbols(l, masks, values, blocks, prediction,
                  [&](int set, int symbol, uint32_t, int) { ++counts[size_t(set)][size_t(symbol)]; });
    keep = keep && kept.masks.size() * sizeof(uint64_t) + kept.values.size() * sizeof(int16_t) <= budget;
    if (!keep) {
      // Past the budget the buffers only hold the row in hand.
      kept.masks.clear();
      kept.values.clear();
    }
  });
  if (!keep) kept = {};
  kept.complete = keep;
  return counts;
}

using CodedStrip = std::vector<uint8_t, Uninitialised<uint8_t>>;

// Bits gather in a 64-bit accumulator and leave 32 at a time; a word without
// a 0xFF byte, the common case, is stored whole.
class BitWriter {
 public:
  BitWriter(CodedStrip& out, size_t expected) : out_(out) { out_.resize(std::max<size_t>(expected, 64)); }
  void put(uint32_t bits, int n) {
    acc_ = (acc_ << n) | bits;
    pending_ += n;
    if (pending_ >= 32) {
      pending_ -= 32;
      put_word(uint32_t(acc_ >> pending_));
    }
  }
  // Pads the last byte with 1-bits and trims the buffer to what was written.
  void finish() {
    if (pending_ % 8 != 0) put((1u << (8 - pending_ % 8)) - 1, 8 - pending_ % 8);
    while (pending_ > 0) {
      pending_ -= 8;
      room(2);
      put_byte(uint8_t(acc_ >> pending_));
    }
    out_.resize(at_);
  }

 private:
  void room(size_t bytes) {
    if (out_.size() - at_ < bytes) out_.resize(out_.size() * 2);
  }
  void put_byte(uint8_t byte) {
    out_[at_++] = byte;
    if (byte == 0xFF) out_[at_++] = 0;  // stuffed so it doesn't read as a marker
  }
  void put_word(uint32_t word) {
    room(8);
    const uint32_t inverted = ~word;  // a 0xFF byte becomes a zero byte
    if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
      const uint8_t bytes[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
      std::memcpy(out_.data() + at_, bytes, 4);
      at_ += 4;
    } else {
      for (int shift = 24; shift >= 0; shift -= 8) put_byte(uint8_t(word >> shift));
    }
  }

  CodedStrip& out_;
  size_t at_ = 0;
  uint64_t acc_ = 0;
  int pending_ = 0;
};

// The strip coded with the picture's tables, from the coefficients the first
// pass kept or, when it kept none, from the transform again.
CodedStrip entropy_code(const JpegPixels& pixels, const Layout& l, const Quantiser& q, size_t strip,
                        const Coefficients& kept, const std::array<JpegHuffmanTable, 4>& tables) {
  CodedStrip out;
  // Room for an eighth of the strip's samples, a little more than a typical
  // quality-90 picture needs; noisier or finer ones grow the buffer.
  BitWriter writer(out, size_t(l.strip_rows(strip)) * l.mcu * l.width * (l.colour ? 3 : 1) / 8 + 1024);
  int prediction[3] = {};
  // Each symbol's code above its length, so one load finds both.
  std::array<std::array<uint32_t, 256>, 4> codes;
  for (size_t set = 0; set < 4; ++set)
    for (size_t symbol = 0; symbol < 256; ++symbol)
      codes[set][symbol] = uint32_t(tables[set].code[symbol]) << 8 | tables[set].size[symbol];
  auto emit = [&](int set, int symbol, uint32_t bits, int n) {
    const uint32_t code = codes[size_t(set)][size_t(symbol)];
    // Code and extra bits together: at most 16 + 11 bits.
    writer.put((code >> 8) << n | bits, int(code & 255) + n);
  };
  if (kept.complete) {
    block_symbols(l, kept.masks.data(), kept.values.data(), kept.masks.size(), prediction, emit);
  } else {
    Coefficients row;
    for_each_mcu_row(pixels, l, q, strip, row, [&](const uint64_t* masks, const int16_t* values, size_t blocks) {
      block_symbols(l, masks, values, blocks, prediction, emit);
      row.masks.clear();
      row.values.clear();
    });
  }
  writer.finish();
  return out;
}

void for_each_strip(size_t strips, bool parallel, const std::function<void(size_t)>& body) {
  if (!parallel) {
    for (size_t i = 0; i < strips; ++i) body(i);
    return;
  }
  // Strips are handed out one at a time rather than in fixed shares, so a
  // thread held up by other work leaves its strips to the rest.
  std::atomic<size_t> next{0};
  parallel_for(strips, 1, [&](size_t, size_t) {
    for (size_t i = next++; i < strips; i = next++) body(i);
  });
}

void put16(std::vector<uint8_t>& out, uint32_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); }

std::vector<uint8_t> jfif_payload(std::optional<double> ppi) {
  const bool known = ppi && std::isfinite(*ppi) && *ppi > 0;
  const uint32_t density = known ? uint32_t(std::lround(std::clamp(*ppi, 1.0, 65535.0))) : 1;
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

  std::vector<StripCounts> counts(l.strips);
  std::vector<Coefficients> kept(l.strips);
  for_each_strip(l.strips, options.parallel, [&](size_t s) { counts[s] = count_symbols(pixels, l, q, s, kept[s]); });
  std::array<JpegHuffmanTable, 4> huffman;
  for (size_t set = 0; set < (l.colour ? 4u : 2u); ++set) {
    JpegSymbolCounts total{};
    for (const StripCounts& c : counts)
      for (size_t i = 0; i < 256; ++i) total[i] += c[set][i];
    huffman[set] = optimal_huffman_table(total);
  }
  std::vector<CodedStrip> coded(l.strips);
  for_each_strip(l.strips, options.parallel, [&](size_t s) {
    coded[s] = entropy_code(pixels, l, q, s, kept[s], huffman);
    kept[s] = {};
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
