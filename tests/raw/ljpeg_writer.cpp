/*
 * Encodes samples as a lossless JPEG that uses one fixed Huffman table for all components. It
 * writes SOI, SOF3, DHT, an optional DRI and SOS, then the entropy-coded differences and EOI, with
 * every header at a fixed size so decoder tests can patch known byte offsets. Samples are first
 * scattered from MCU order into per-component planes. Each sample then has its prediction from the
 * left, upper and upper-left neighbours subtracted, and the difference is coded as a category code
 * plus extra bits. BitWriter packs bits most significant first and stuffs a zero after each 0xFF
 * data byte.
 */
#include "ljpeg_writer.h"

#include <algorithm>

namespace pm::test {

namespace {

// Lengths 2, 3 × 5, then one code each of lengths 4 to 14: short and long codes.
const uint8_t kCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
// Symbols are the difference categories 0 to 16 in code order, so category 6 gets the only 2-bit
// code and categories 15 and 16 the longest.
const uint8_t kSymbols[17] = {6, 5, 7, 4, 8, 3, 9, 2, 10, 1, 11, 0, 12, 13, 14, 15, 16};

struct Code {
  uint32_t code = 0;
  int length = 0;
};

// Canonical assignment: codes count up within a length and shift left one bit at each new length.
// Category 6 gets 00, categories 5, 7, 4, 8 and 3 get 010 to 110, and category 9 gets 1110. The
// result is indexed by category.
std::vector<Code> build_codes() {
  std::vector<Code> codes(17);
  uint32_t code = 0;
  int k = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < kCounts[len - 1]; ++i) codes[kSymbols[k++]] = {code++, len};
    code <<= 1;
  }
  return codes;
}

struct BitWriter {
  std::vector<uint8_t>& out;
  uint32_t acc = 0;
  int bits = 0;
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = acc << 1 | ((value >> i) & 1);
      if (++bits == 8) emit();
    }
  }
  void emit() {
    out.push_back(uint8_t(acc));
    // A zero follows each 0xFF data byte so a decoder does not read it as a marker.
    if (uint8_t(acc) == 0xFF) out.push_back(0);
    acc = 0;
    bits = 0;
  }
  // Pads the last partial byte with 1 bits before a restart marker or EOI.
  void flush() {
    while (bits) put(1, 1);
  }
};

void be16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(uint8_t(v >> 8));
  o.push_back(uint8_t(v));
}

// a is the left neighbour, b the one above and c the one above-left. Selector 8 behaves like 1
// here, and 0 or any unknown selector predicts 0, so the whole sample becomes the difference.
int32_t predict(uint32_t sel, int32_t a, int32_t b, int32_t c) {
  switch (sel) {
    case 1: case 8: return a;
    case 2: return b;
    case 3: return c;
    case 4: return a + b - c;
    case 5: return a + ((b - c) >> 1);
    case 6: return b + ((a - c) >> 1);
    case 7: return (a + b) >> 1;
    default: return 0;
  }
}

}  // namespace

std::vector<uint8_t> encode_lossless_jpeg(const LjpegSpec& spec, const std::vector<uint16_t>& samples) {
  const uint32_t nc = uint32_t(spec.h.size());
  std::vector<uint8_t> o = {0xFF, 0xD8};
  o.insert(o.end(), {0xFF, 0xC3});
  be16(o, 8 + 3 * nc);
  o.push_back(uint8_t(spec.precision));
  be16(o, spec.height);
  be16(o, spec.width);
  o.push_back(uint8_t(nc));
  for (uint32_t c = 0; c < nc; ++c) {
    o.push_back(uint8_t(c + 1));
    o.push_back(uint8_t(spec.h[c] << 4 | spec.v[c]));
    o.push_back(0);
  }
  o.insert(o.end(), {0xFF, 0xC4});
  // Length covers 2 length bytes, 1 class and destination byte, 16 counts and 17 symbols.
  be16(o, 2 + 17 + 17);
  o.push_back(0x00);
  o.insert(o.end(), kCounts, kCounts + 16);
  o.insert(o.end(), kSymbols, kSymbols + 17);
  if (spec.restart_interval) {
    o.insert(o.end(), {0xFF, 0xDD});
    be16(o, 4);
    be16(o, spec.restart_interval);
  }
  o.insert(o.end(), {0xFF, 0xDA});
  be16(o, 6 + 2 * nc);
  o.push_back(uint8_t(nc));
  for (uint32_t c = 0; c < nc; ++c) {
    o.push_back(uint8_t(c + 1));
    o.push_back(0x00);
  }
  // The predictor goes in Ss, Se is 0, and the next byte carries the point transform in its low
  // nibble.
  o.push_back(uint8_t(spec.predictor));
  o.push_back(0);
  o.push_back(uint8_t(spec.point_transform));

  // Split the samples into component planes.
  uint32_t hmax = *std::max_element(spec.h.begin(), spec.h.end());
  uint32_t vmax = *std::max_element(spec.v.begin(), spec.v.end());
  // Plane c is mcu_x*h[c] wide and mcu_y*v[c] tall. For example, 16x6 with h {2,1,1} gives planes
  // of 16x6, 8x6 and 8x6.
  uint32_t mcu_x = spec.width / hmax, mcu_y = spec.height / vmax;
  std::vector<std::vector<int32_t>> plane(nc);
  std::vector<uint32_t> pw(nc);
  for (uint32_t c = 0; c < nc; ++c) {
    pw[c] = mcu_x * spec.h[c];
    plane[c].assign(size_t(pw[c]) * mcu_y * spec.v[c], 0);
  }
  // Input is read MCU by MCU, component by component, v rows of h samples each; for unsubsampled
  // frames this is simply interleaved pixels.
  size_t k = 0;
  for (uint32_t my = 0; my < mcu_y; ++my)
    for (uint32_t mx = 0; mx < mcu_x; ++mx)
      for (uint32_t c = 0; c < nc; ++c)
        for (uint32_t v = 0; v < spec.v[c]; ++v)
          for (uint32_t u = 0; u < spec.h[c]; ++u)
            plane[c][size_t(my * spec.v[c] + v) * pw[c] + mx * spec.h[c] + u] = samples[k++];

  const std::vector<Code> codes = build_codes();
  BitWriter bw{o};
  // Seed prediction for the first sample of each component and the first after each restart, e.g.
  // 2^11 = 2048 for 12 bits with no point transform.
  const int32_t initial = 1 << (spec.precision - spec.point_transform - 1);
  // started marks components that have coded a sample since the last restart. first_row is the
  // plane row where that happened; samples in that row predict from the left only.
  std::vector<int> started(nc, 0);
  std::vector<uint32_t> first_row(nc, 0);
  uint32_t in_interval = 0, marker = 0;
  for (uint32_t my = 0; my < mcu_y; ++my)
    for (uint32_t mx = 0; mx < mcu_x; ++mx) {
      // Before the MCU that would overrun the interval, the writer pads the byte and writes RSTn
      // with n cycling 0 to 7, then resets prediction for every component.
      if (spec.restart_interval && in_interval == spec.restart_interval) {
        bw.flush();
        o.push_back(0xFF);
        o.push_back(uint8_t(0xD0 + (marker++ & 7)));
        in_interval = 0;
        std::fill(started.begin(), started.end(), 0);
      }
      ++in_interval;
      for (uint32_t c = 0; c < nc; ++c)
        for (uint32_t v = 0; v < spec.v[c]; ++v)
          for (uint32_t u = 0; u < spec.h[c]; ++u) {
            uint32_t x = mx * spec.h[c] + u, y = my * spec.v[c] + v;
            auto at = [&](uint32_t xx, uint32_t yy) { return plane[c][size_t(yy) * pw[c] + xx]; };
            int32_t pred;
            if (!started[c]) {
              pred = initial;
              started[c] = 1;
              first_row[c] = y;
            } else if (y == first_row[c]) {
              pred = at(x - 1, y);
            } else if (x == 0) {
              pred = at(x, y - 1);
            } else {
              pred = predict(spec.predictor, at(x - 1, y), at(x, y - 1), at(x - 1, y - 1));
            }
            // The difference is taken modulo 2^16 and mapped to -32768..32767. Its category is the
            // bit length of its magnitude, and -32768 alone gets category 16, which has no extra
            // bits. Negative values send the low bits of diff-1: -5 is category 3 with bits (-6)&7
            // = 010, while +5 sends 101.
            int32_t diff = int32_t(uint16_t(at(x, y) - pred));
            if (diff >= 32768) diff -= 65536;
            int cat = 0;
            if (diff == -32768) {
              cat = 16;
            } else {
              for (uint32_t a = uint32_t(diff < 0 ? -diff : diff); a; a >>= 1) ++cat;
            }
            bw.put(codes[cat].code, codes[cat].length);
            if (cat > 0 && cat < 16) {
              uint32_t bits = diff < 0 ? uint32_t(diff - 1) & ((1u << cat) - 1) : uint32_t(diff);
              bw.put(bits, cat);
            }
          }
    }
  bw.flush();
  o.insert(o.end(), {0xFF, 0xD9});
  return o;
}

}  // namespace pm::test
