/*
 * Decodes a lossless JPEG stream into 16-bit samples. parse_markers walks the markers once into a
 * Parsed: the frame header, up to four class-0 Huffman tables and the offset of the scan data.
 * check_frame then bounds the frame, and split_entropy copies the scan's entropy bytes into one
 * buffer per restart interval, with stuffing removed. ScanDecoder rebuilds each sample as a
 * prediction plus a Huffman-decoded difference, on one of two paths chosen by whether any
 * component is subsampled. The decoder holds references to the Parsed and EntropySegments, so both
 * must outlive it, and the point transform is undone only after the whole scan is decoded.
 */
#include "raw/lossless_jpeg.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "raw/jpeg_huffman.h"

namespace pm {

// Only the first `components` entries are examined; any factor other than 1 marks the frame as
// subsampled.
bool LjpegHeader::subsampled() const {
  for (uint32_t c = 0; c < components; ++c)
    if (component[c].h != 1 || component[c].v != 1) return true;
  return false;
}

// A subsampled frame holds (width / hmax) × (height / vmax) MCUs, each with h × v samples of every
// component. For example, factors 2×1 and 1×1 on an 8×4 frame give 4 × 4 MCUs of 3 samples, 48 in
// all. The divisions are exact only for frames check_frame accepts.
uint64_t LjpegHeader::sample_count() const {
  if (!subsampled()) return uint64_t(width) * height * components;
  uint32_t hmax = 1, vmax = 1;
  uint64_t per_mcu = 0;
  for (uint32_t c = 0; c < components; ++c) {
    hmax = std::max<uint32_t>(hmax, component[c].h);
    vmax = std::max<uint32_t>(vmax, component[c].v);
    per_mcu += uint64_t(component[c].h) * component[c].v;
  }
  return uint64_t(width / hmax) * (height / vmax) * per_mcu;
}

namespace {

// Tables are indexed by the scan's table selector, and has_table records which of them a DHT
// segment defined.
struct Parsed {
  LjpegHeader header;
  HuffmanTable tables[4];
  bool has_table[4] = {false, false, false, false};
  size_t scan_data = 0;  // offset of the entropy-coded data
};

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Walks the markers up to the first scan header.
RawResult<Parsed> parse_markers(std::span<const uint8_t> b) {
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return raw_corrupt("missing SOI");
  Parsed out;
  bool have_sof = false;
  size_t pos = 2;
  // Each turn skips to the next 0xFF and then over any run of 0xFF fill bytes, so the byte that
  // follows is the marker code.
  for (;;) {
    while (pos < b.size() && b[pos] != 0xFF) ++pos;
    while (pos < b.size() && b[pos] == 0xFF) ++pos;
    if (pos >= b.size()) return raw_corrupt("no scan");
    uint8_t m = b[pos++];
    // SOI, RST0–RST7 and TEM stand alone with no length field, so nothing after them is skipped.
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) continue;
    if (m == 0xD9) return raw_corrupt("EOI before scan");
    if (pos + 2 > b.size()) return raw_corrupt("truncated segment");
    // The length counts its own two bytes, so the payload is len − 2 bytes and the next marker
    // search starts at pos + len.
    uint32_t len = be16(&b[pos]);
    if (len < 2 || pos + len > b.size()) return raw_corrupt("truncated segment");
    const uint8_t* seg = &b[pos + 2];
    uint32_t n = len - 2;
    size_t next = pos + len;
    // SOF3 holds the precision, height, width and component count, then three bytes per component:
    // the id, the sampling factors as high and low nibbles, and a third byte that is not read
    // here.
    if (m == 0xC3) {
      if (n < 6) return raw_corrupt("short SOF3");
      LjpegHeader& h = out.header;
      h.precision = seg[0];
      h.height = be16(seg + 1);
      h.width = be16(seg + 3);
      h.components = seg[5];
      if (h.precision < 2 || h.precision > 16) return raw_corrupt("bad precision");
      if (h.components < 1 || h.components > 4) return raw_corrupt("bad component count");
      if (n < 6 + 3 * h.components) return raw_corrupt("short SOF3");
      for (uint32_t c = 0; c < h.components; ++c) {
        h.component[c].id = seg[6 + 3 * c];
        h.component[c].h = seg[7 + 3 * c] >> 4;
        h.component[c].v = seg[7 + 3 * c] & 15;
        if (h.component[c].h < 1 || h.component[c].h > 4 || h.component[c].v < 1 || h.component[c].v > 4)
          return raw_corrupt("invalid sampling factors");
      }
      if (h.width == 0 || h.height == 0) return raw_corrupt("zero frame dimension");
      have_sof = true;
    } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      return raw_unsupported("JPEG process SOF" + std::to_string(m - 0xC0) + " (not lossless Huffman)");
    } else if (m == 0xC4) {
      uint32_t p = 0;
      while (p < n) {
        if (p + 17 > n) return raw_corrupt("truncated DHT");
        uint8_t tc = seg[p] >> 4, th = seg[p] & 15;
        uint8_t counts[16];
        size_t total = 0;
        for (int i = 0; i < 16; ++i) total += counts[i] = seg[p + 1 + i];
        if (p + 17 + total > n) return raw_corrupt("truncated DHT");
        if (tc != 0 || th > 3) return raw_corrupt("bad Huffman table");
        std::vector<uint8_t> symbols(seg + p + 17, seg + p + 17 + total);
        if (auto err = out.tables[th].build(counts, symbols)) return raw_corrupt(*err);
        out.has_table[th] = true;
        p += uint32_t(17 + total);
      }
    } else if (m == 0xDD) {
      // The restart interval is counted in MCUs; zero, the default, means the decoder never looks
      // for restart markers.
      if (n < 2) return raw_corrupt("truncated segment");
      out.header.restart_interval = be16(seg);
    } else if (m == 0xDA) {
      // The scan must name every frame component once, in frame order, and each must select a
      // table already defined. After the selectors, seg[1 + 2ns] is the predictor, seg[2 + 2ns] is
      // not read, and the low nibble of seg[3 + 2ns] is the point transform.
      if (!have_sof) return raw_corrupt("SOS before SOF3");
      LjpegHeader& h = out.header;
      if (n < 1) return raw_corrupt("short SOS");
      uint32_t ns = seg[0];
      // The minimum is the count byte, two bytes per component and the three trailing bytes.
      if (n < 4 + 2 * ns) return raw_corrupt("short SOS");
      if (ns != h.components) return raw_unsupported("lossless JPEG with multiple scans");
      for (uint32_t i = 0; i < ns; ++i) {
        uint8_t id = seg[1 + 2 * i];
        uint32_t c = 0;
        while (c < h.components && h.component[c].id != id) ++c;
        if (c == h.components) return raw_corrupt("unknown scan component");
        if (c != i) return raw_corrupt("scan component order");
        uint8_t td = seg[2 + 2 * i] >> 4;
        if (td > 3 || !out.has_table[td]) return raw_corrupt("missing Huffman table");
        h.component[c].table = td;
      }
      h.predictor = seg[1 + 2 * ns];
      h.point_transform = seg[3 + 2 * ns] & 15;
      // Predictor 0 is accepted and decodes with a prediction of zero; 8 is accepted and predict
      // treats it like 1.
      if (h.predictor > 8)
        return raw_unsupported("lossless JPEG scan with predictor selection value " + std::to_string(h.predictor) +
                               " (T.81 defines 0 to 7, Hasselblad uses 8)");
      // At least one bit must remain after the transform, so the shift that forms the initial
      // prediction is never negative.
      if (h.point_transform >= h.precision) return raw_corrupt("bad point transform");
      // The entropy data starts right after the SOS segment, and parsing ends at this first scan.
      out.scan_data = next;
      return out;
    }
    // Segments not handled above, such as APPn, COM and DQT, are skipped whole.
    pos = next;
  }
}

// The entropy data split at restart markers, with stuffed bytes removed.
struct EntropySegments {
  std::vector<uint8_t> data;
  std::vector<size_t> start;     // offset of each segment in data; one more at the end
  std::vector<uint8_t> marker;   // RST number that opened each segment (none for the first)
  size_t coded_bytes = 0;        // bytes of the scan in the stream, markers included
};

// After each 0xFF, further fill bytes are skipped. FF 00 yields one data byte 0xFF, FF D0–D7 opens
// a new segment and records its RST number, and any other marker ends the scan with pos on its
// first 0xFF. For example, 12 FF 00 34 FF D0 56 FF D9 gives data 12 FF 34 56, start {0, 3, 4},
// marker {0, 0} and coded_bytes 7.
EntropySegments split_entropy(std::span<const uint8_t> b, size_t pos) {
  EntropySegments s;
  // The destuffed data is never longer than the bytes that remain.
  s.data.reserve(b.size() - pos + 8);
  s.start.push_back(0);
  s.marker.push_back(0);
  size_t begin = pos;
  const uint8_t* p = b.data();
  size_t end = b.size();
  while (pos < end) {
    const void* ff = std::memchr(p + pos, 0xFF, end - pos);
    size_t stop = ff ? size_t(static_cast<const uint8_t*>(ff) - p) : end;
    s.data.insert(s.data.end(), p + pos, p + stop);
    pos = stop;
    if (pos >= end) break;
    size_t q = pos + 1;
    while (q < end && p[q] == 0xFF) ++q;
    // A run of 0xFF that reaches the end of the buffer is dropped and ends the scan.
    if (q >= end) {
      pos = end;
      break;
    }
    if (p[q] == 0x00) {
      s.data.push_back(0xFF);
      pos = q + 1;
    } else if (p[q] >= 0xD0 && p[q] <= 0xD7) {
      s.start.push_back(s.data.size());
      s.marker.push_back(p[q] & 7);
      pos = q + 1;
    } else {
      break;
    }
  }
  s.coded_bytes = pos - begin;
  s.start.push_back(s.data.size());
  return s;
}

// ra is the left neighbour, rb the one above and rc the upper-left. The shifts floor negative
// halves: ra 100, rb 50 and rc 60 under selector 5 give 100 + (−10 >> 1) = 95.
int32_t predict(uint32_t sel, int32_t ra, int32_t rb, int32_t rc) {
  switch (sel) {
    case 1: return ra;
    case 2: return rb;
    case 3: return rc;
    case 4: return ra + rb - rc;
    case 5: return ra + ((rb - rc) >> 1);
    case 6: return rb + ((ra - rc) >> 1);
    case 7: return (ra + rb) >> 1;
    case 8: return ra;
    default: return 0;
  }
}

// One component's samples inside a buffer: sample (x, y) at base[y * row + x * step].
struct Plane {
  uint16_t* base;
  size_t row;
  size_t step;
  uint32_t width, height;
  uint16_t& at(uint32_t x, uint32_t y) const { return base[size_t(y) * row + size_t(x) * step]; }
};

// Reads each restart interval's bytes through pump_ and moves to the next segment whenever an
// interval is used up.
class ScanDecoder {
 public:
  ScanDecoder(const Parsed& p, const EntropySegments& s) : p_(p), s_(s) {
    const LjpegHeader& h = p.header;
    // This is the prediction for the first sample of every restart interval: 2^(P − Pt − 1), which
    // is 8192 for precision 14 with no point transform.
    initial_ = int32_t(1) << (h.precision - h.point_transform - 1);
    for (uint32_t c = 0; c < h.components; ++c) table_[c] = &p.tables[h.component[c].table];
    start_segment(0);
  }

  // Interleaved, non-subsampled frame: pixel (x, y) component c at out[y * width * nc + x * nc + c].
  RawStatus decode_interleaved(uint16_t* out) {
    const LjpegHeader& h = p_.header;
    const uint32_t nc = h.components, w = h.width;
    const size_t row = size_t(w) * nc;
    // Without subsampling an MCU is one pixel, so the interval is counted in pixels. With a
    // restart interval of 0 the count is never checked and each row is a single run.
    uint64_t left_in_interval = h.restart_interval;
    uint32_t iy = 0, ix = 0;  // where the current restart interval began
    for (uint32_t y = 0; y < h.height; ++y) {
      uint16_t* r = out + row * y;
      uint32_t x = 0;
      while (x < w) {
        // iy and ix record where prediction restarts, so the first-row and first-pixel rules below
        // apply to the new interval.
        if (h.restart_interval && left_in_interval == 0) {
          if (auto st = next_segment(); !st) return st;
          left_in_interval = h.restart_interval;
          iy = y;
          ix = x;
        }
        // A run ends at the row end or the interval end, whichever comes first, so the interval is
        // counted once per run and not per pixel.
        uint32_t run = w - x;
        if (h.restart_interval) run = uint32_t(std::min<uint64_t>(run, left_in_interval));
        uint32_t end = x + run;
        // In the interval's first row, the row above belongs to an earlier interval, so only the
        // left neighbour may be used.
        bool first_line = y == iy;
        for (; x < end; ++x) {
          uint16_t* px = r + size_t(x) * nc;
          // The fast path needs a row above within the interval, a left neighbour and at least two
          // pixels left. It decodes through `end` and sets x so that the loop increment lands on
          // end.
          if (!first_line && x > 0 && x + 1 < end) {
            // Bulk of the row: every neighbour exists.
            uint32_t stop = end;
            if (!decode_run(px, x, stop, nc, row)) return raw_corrupt("invalid difference category");
            x = stop - 1;
            continue;
          }
          for (uint32_t c = 0; c < nc; ++c) {
            int32_t pred;
            const uint16_t* q = px + c;
            const ptrdiff_t up = -ptrdiff_t(row), left = -ptrdiff_t(nc);
            // The interval's first pixel gets initial_, the rest of its first row the left sample,
            // column 0 of later rows the sample above, and every other pixel the scan's predictor.
            if (y == iy && x == ix) pred = initial_;
            else if (first_line) pred = q[left];
            else if (x == 0) pred = q[up];
            else pred = predict(h.predictor, q[left], q[up], q[up + left]);
            int32_t diff;
            // The bit buffer is refilled before each difference is decoded.
            pump_.fill();
            if (!table_[c]->decode(pump_, diff)) return raw_corrupt("invalid difference category");
            // The sum is truncated to 16 bits, so reconstruction wraps modulo 65536.
            px[c] = uint16_t(pred + diff);
          }
        }
        left_in_interval -= run;
        // Overrun is checked once per run, after its samples are written.
        if (pump_.overran()) return raw_corrupt("entropy data exhausted");
      }
    }
    return {};
  }

  // Subsampled frame: MCUs in raster order into `out`, through per-component planes.
  RawStatus decode_subsampled(uint16_t* out) {
    const LjpegHeader& h = p_.header;
    uint32_t hmax = 1, vmax = 1;
    for (uint32_t c = 0; c < h.components; ++c) {
      hmax = std::max<uint32_t>(hmax, h.component[c].h);
      vmax = std::max<uint32_t>(vmax, h.component[c].v);
    }
    const uint32_t mcu_x = h.width / hmax, mcu_y = h.height / vmax;
    // Each component keeps its own grid so that prediction finds neighbours in that component's
    // coordinates, while `out` receives the same values in MCU order.
    std::vector<std::vector<uint16_t>> planes(h.components);
    std::vector<Plane> view(h.components);
    for (uint32_t c = 0; c < h.components; ++c) {
      // With factors 2×2 and 1×1 on an 8×4 frame there are 4 × 2 MCUs, so the first component's
      // plane is 8×4 and the second's is 4×2.
      uint32_t pw = mcu_x * h.component[c].h, ph = mcu_y * h.component[c].v;
      planes[c].assign(size_t(pw) * ph, 0);
      view[c] = Plane{planes[c].data(), pw, 1, pw, ph};
    }
    uint64_t left_in_interval = h.restart_interval;
    // Prediction restarts separately for each component after every restart marker. first_row
    // holds the grid row of that component's first sample in the interval, and within that row the
    // left sample is used.
    std::vector<uint8_t> started(h.components, 0);
    std::vector<uint32_t> first_row(h.components, 0);
    size_t o = 0;
    for (uint32_t my = 0; my < mcu_y; ++my) {
      for (uint32_t mx = 0; mx < mcu_x; ++mx) {
        if (h.restart_interval && left_in_interval == 0) {
          if (auto st = next_segment(); !st) return st;
          left_in_interval = h.restart_interval;
          std::fill(started.begin(), started.end(), 0);
        }
        for (uint32_t c = 0; c < h.components; ++c) {
          const Plane& pl = view[c];
          for (uint32_t v = 0; v < h.component[c].v; ++v) {
            for (uint32_t u = 0; u < h.component[c].h; ++u) {
              uint32_t x = mx * h.component[c].h + u, y = my * h.component[c].v + v;
              int32_t pred;
              if (!started[c]) {
                pred = initial_;
                started[c] = 1;
                first_row[c] = y;
              } else if (y == first_row[c]) {
                pred = x > 0 ? pl.at(x - 1, y) : pl.at(x, y - 1);
              } else if (x == 0) {
                pred = pl.at(x, y - 1);
              } else {
                pred = predict(h.predictor, pl.at(x - 1, y), pl.at(x, y - 1), pl.at(x - 1, y - 1));
              }
              int32_t diff;
              pump_.fill();
              if (!table_[c]->decode(pump_, diff)) return raw_corrupt("invalid difference category");
              // Each value goes both to the plane, where later predictions read it, and to the
              // next slot of `out`.
              uint16_t val = uint16_t(pred + diff);
              pl.at(x, y) = val;
              out[o++] = val;
            }
          }
        }
        // In this layout the restart interval counts whole MCUs.
        if (h.restart_interval) --left_in_interval;
      }
      // Overrun is checked once per MCU row.
      if (pump_.overran()) return raw_corrupt("entropy data exhausted");
    }
    return {};
  }

 private:
  // start[i + 1] is the next segment's offset, or the closing sentinel for the last segment.
  void start_segment(size_t i) {
    segment_ = i;
    pump_ = BitPump(s_.data.data() + s_.start[i], s_.start[i + 1] - s_.start[i]);
  }

  // The current segment must not be overrun, and another segment must exist. Markers cycle RST0 to
  // RST7 from the first change, so segment i must carry (i − 1) & 7: segment 1 has RST0, and
  // segment 9 has RST0 again.
  RawStatus next_segment() {
    if (pump_.overran()) return raw_corrupt("entropy data exhausted");
    size_t i = segment_ + 1;
    if (i + 1 >= s_.start.size() || s_.marker[i] != uint8_t((i - 1) & 7)) return raw_corrupt("missing restart marker");
    start_segment(i);
    return {};
  }

  // Decodes pixels [x, stop) of a row that has a row above and a left neighbour,
  // with the predictor chosen once for the run.
  bool decode_run(uint16_t* px, uint32_t x, uint32_t stop, uint32_t nc, size_t row) {
    switch (p_.header.predictor) {
      case 1: return run<1>(px, x, stop, nc, row);
      case 2: return run<2>(px, x, stop, nc, row);
      case 3: return run<3>(px, x, stop, nc, row);
      case 4: return run<4>(px, x, stop, nc, row);
      case 5: return run<5>(px, x, stop, nc, row);
      case 6: return run<6>(px, x, stop, nc, row);
      case 7: return run<7>(px, x, stop, nc, row);
      case 8: return run<8>(px, x, stop, nc, row);
      default: return run<0>(px, x, stop, nc, row);
    }
  }

  template <int Sel>
  bool run(uint16_t* px, uint32_t x, uint32_t stop, uint32_t nc, size_t row) {
    const ptrdiff_t up = -ptrdiff_t(row), left = -ptrdiff_t(nc);
    for (; x < stop; ++x, px += nc) {
      for (uint32_t c = 0; c < nc; ++c) {
        uint16_t* q = px + c;
        int32_t ra = q[left];
        int32_t pred;
        if constexpr (Sel == 1 || Sel == 8) {
          pred = ra;
        } else {
          int32_t rb = q[up], rc = q[up + left];
          pred = predict(Sel, ra, rb, rc);
        }
        int32_t diff;
        pump_.fill();
        if (!table_[c]->decode(pump_, diff)) return false;
        *q = uint16_t(pred + diff);
      }
    }
    return true;
  }

  // The decoder holds references, so the Parsed and EntropySegments it was built from must outlive
  // it.
  const Parsed& p_;
  const EntropySegments& s_;
  // For each scan component, this points into p_.tables at the table its selector chose.
  const HuffmanTable* table_[4] = {};
  BitPump pump_;
  size_t segment_ = 0;
  int32_t initial_ = 0;
};

// Every sampling factor must divide the largest, and the frame must be a whole number of MCUs, so
// sample_count loses nothing. For example, factors 3 and 2 give hmax 3, which 2 does not divide,
// so the frame is refused. The resulting count is then bounded before anything is allocated.
RawStatus check_frame(const LjpegHeader& h, uint64_t max_samples) {
  if (h.subsampled()) {
    uint32_t hmax = 1, vmax = 1;
    for (uint32_t c = 0; c < h.components; ++c) {
      hmax = std::max<uint32_t>(hmax, h.component[c].h);
      vmax = std::max<uint32_t>(vmax, h.component[c].v);
    }
    for (uint32_t c = 0; c < h.components; ++c)
      if (hmax % h.component[c].h || vmax % h.component[c].v) return raw_corrupt("invalid sampling factors");
    if (h.width % hmax || h.height % vmax) return raw_corrupt("subsampled frame dimensions do not match MCU size");
  }
  uint64_t n = h.sample_count();
  if (n > max_samples || n > kMaxRawPixels * 4) return raw_limit("lossless JPEG frame larger than expected");
  return {};
}

}  // namespace

// Only the markers are parsed; no entropy data is touched.
RawResult<LjpegHeader> read_lossless_jpeg_header(std::span<const uint8_t> bytes) {
  auto parsed = parse_markers(bytes);
  if (!parsed) return parsed.error();
  return parsed->header;
}

RawResult<LjpegFrame> decode_lossless_jpeg(std::span<const uint8_t> bytes, uint64_t max_samples) {
  auto parsed = parse_markers(bytes);
  if (!parsed) return parsed.error();
  const LjpegHeader& h = parsed->header;
  if (auto st = check_frame(h, max_samples); !st) return st.error();
  uint64_t n = h.sample_count();
  EntropySegments seg = split_entropy(bytes, parsed->scan_data);
  // Every difference takes at least one bit of Huffman code, so n samples need about n / 8 bytes.
  // With 64 bytes of slack, a 12,000,000-sample frame needs at least 1,499,936 coded bytes. This
  // check runs before the sample buffer is allocated.
  if (n / 8 > seg.coded_bytes + 64) return raw_corrupt("entropy data too short for frame");

  LjpegFrame frame;
  frame.header = h;
  // Both decode paths write exactly sample_count values.
  frame.samples.resize(size_t(n));
  ScanDecoder dec(*parsed, seg);
  RawStatus st = h.subsampled() ? dec.decode_subsampled(frame.samples.data()) : dec.decode_interleaved(frame.samples.data());
  if (!st) return st.error();
  // Shifting left undoes the point transform: with Pt 2 a decoded 1000 becomes 4000.
  if (h.point_transform)
    for (uint16_t& v : frame.samples) v = uint16_t(v << h.point_transform);
  return frame;
}

}  // namespace pm
