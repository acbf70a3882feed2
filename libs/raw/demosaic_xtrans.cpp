// Demosaicing for patterns other than Bayer (X-Trans and others): a
// median-guided green, then red and blue from distance-weighted colour
// differences.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/parallel_for.h"
#include "raw/demosaic.h"

namespace pm {

namespace {

// Column and row displacement of a neighbouring site from the pixel being filled; in this file
// both lie in -2..2.
struct Offset {
  int dx, dy;
};

// Neighbour lists for one pattern cell. green1 holds the green sites within radius 1 and green2
// those within radius 2. colour2 is indexed by colour: red is slot 0 and blue is slot 2.
struct CellLists {
  std::vector<Offset> green1, green2;
  std::vector<Offset> colour2[3];  // red and blue within radius 2 (green unused)
};

// Offsets are collected row by row, with dy outer and dx inner, over the square of the given
// radius. The centre is skipped. Adding two whole periods keeps the unsigned pattern coordinates
// from wrapping, because a radius of at most 2 never reaches past two periods.
std::vector<Offset> offsets_of(const CfaPattern& p, uint32_t cx, uint32_t cy, uint8_t colour, int radius) {
  std::vector<Offset> out;
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx) {
      if (dx == 0 && dy == 0) continue;
      uint32_t x = cx + uint32_t(dx + 2 * int(p.columns)), y = cy + uint32_t(dy + 2 * int(p.rows));
      if (p.at(x, y) == colour) out.push_back({dx, dy});
    }
  return out;
}

}  // namespace

// Two passes over the image. The first builds a full green plane, and it must finish before the
// second starts. The second reads green at neighbouring rows through green_at, and those rows can
// belong to another thread's band.
CameraRgb demosaic_xtrans(const LinearMosaic& m) {
  const CfaPattern& p = *m.cfa;
  const int64_t w = m.width, h = m.height;
  std::vector<CellLists> cells(size_t(p.rows) * p.columns);
  for (uint32_t cy = 0; cy < p.rows; ++cy)
    for (uint32_t cx = 0; cx < p.columns; ++cx) {
      CellLists& l = cells[cy * p.columns + cx];
      l.green1 = offsets_of(p, cx, cy, 1, 1);
      l.green2 = offsets_of(p, cx, cy, 1, 2);
      l.colour2[0] = offsets_of(p, cx, cy, 0, 2);
      l.colour2[2] = offsets_of(p, cx, cy, 2, 2);
    }
  // Near an edge the mirrored neighbours need not have the colours the pattern
  // gives their offsets, so the lists are made from the mirrored sites' colours.
  auto lists = [&](int64_t x, int64_t y, CellLists& edge) -> const CellLists& {
    // Pixels at least 2 from every edge use the precomputed cell lists. Other pixels rebuild their
    // lists into the caller's scratch `edge`. The returned reference is valid only until the next
    // call with that scratch.
    if (x >= 2 && y >= 2 && x + 2 < w && y + 2 < h)
      return cells[(uint32_t(y) % p.rows) * p.columns + uint32_t(x) % p.columns];
    edge = CellLists{};
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        if (dx == 0 && dy == 0) continue;
        // The colour is read at the mirrored site, but the offset is kept unmirrored. sample and
        // green_at mirror the same offset again through mirror_index, so they land on that same
        // site.
        uint8_t c = p.at(uint32_t(mirror_index(x + dx, w)), uint32_t(mirror_index(y + dy, h)));
        // True for the eight sites of the 3×3 ring, which also go into green1.
        bool near = dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1;
        if (c == 1) {
          edge.green2.push_back({dx, dy});
          if (near) edge.green1.push_back({dx, dy});
        } else {
          edge.colour2[c].push_back({dx, dy});
        }
      }
    return edge;
  };
  // Mosaic value at (x, y), reflected through mirror_index when it lies outside the image.
  auto sample = [&](int64_t x, int64_t y) {
    return m.samples[size_t(mirror_index(y, h)) * size_t(w) + size_t(mirror_index(x, w))];
  };

  std::vector<float> green(size_t(w) * h);
  parallel_for(size_t(h), 8, [&](size_t y0, size_t y1) {
    // Per-thread buffers. A 5×5 square without its centre has 24 sites, so no offset list is
    // longer than these buffers.
    std::array<float, 24> values, sorted;
    CellLists edge;
    for (int64_t y = int64_t(y0); y < int64_t(y1); ++y)
      for (int64_t x = 0; x < w; ++x) {
        float& g = green[size_t(y) * size_t(w) + size_t(x)];
        // Green sites keep their own sample unchanged.
        if (p.at(uint32_t(x), uint32_t(y)) == 1) {
          g = sample(x, y);
          continue;
        }
        const CellLists& l = lists(x, y, edge);
        // The nearest greens at radius 1 are used when there are any; otherwise the radius-2 ring
        // is used.
        const std::vector<Offset>& offs = l.green1.empty() ? l.green2 : l.green1;
        size_t n = std::min<size_t>(offs.size(), values.size());
        if (n == 0) {
          g = 0.0f;
          continue;
        }
        for (size_t i = 0; i < n; ++i) values[i] = sample(x + offs[i].dx, y + offs[i].dy);
        std::copy_n(values.begin(), n, sorted.begin());
        // Only the copy is partly reordered, so values keeps the same order as offs. After
        // nth_element, index n/2 holds the median, which is the upper middle value when n is even.
        std::nth_element(sorted.begin(), sorted.begin() + long(n / 2), sorted.begin() + long(n));
        float median = sorted[n / 2];
        double sum = 0, weights = 0;
        for (size_t i = 0; i < n; ++i) {
          // Each green is weighted by the inverse of its distance from the median, and 0.001 keeps
          // the weight finite. Example with 100, 102 and 200 (median 102): the weights are about
          // 0.5, 1000 and 0.0102, which gives about 102.0.
          double wt = 1.0 / (std::fabs(double(values[i]) - median) + 0.001);
          sum += wt * values[i];
          weights += wt;
        }
        g = float(sum / weights);
      }
  });

  auto green_at = [&](int64_t x, int64_t y) {
    return green[size_t(mirror_index(y, h)) * size_t(w) + size_t(mirror_index(x, w))];
  };
  CameraRgb out{m.width, m.height, std::vector<float>(size_t(w) * h * 3)};
  // Red and blue are interpolated as colour differences against the finished green plane.
  parallel_for(size_t(h), 8, [&](size_t y0, size_t y1) {
    CellLists edge;
    for (int64_t y = int64_t(y0); y < int64_t(y1); ++y)
      for (int64_t x = 0; x < w; ++x) {
        const CellLists& l = lists(x, y, edge);
        float* o = &out.rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        const float g = green[size_t(y) * size_t(w) + size_t(x)];
        const uint8_t own = p.at(uint32_t(x), uint32_t(y));
        o[1] = g;
        for (uint8_t c : {uint8_t(0), uint8_t(2)}) {
          // A site's own colour keeps its raw sample.
          if (c == own) {
            o[c] = sample(x, y);
            continue;
          }
          double sum = 0, weights = 0;
          for (const Offset& d : l.colour2[c]) {
            float gi = green_at(x + d.dx, y + d.dy);
            // The weight falls as a neighbour's green differs from the centre's green. It also
            // falls with squared distance: an offset of (1,0) divides by 1 and an offset of (2,1)
            // divides by 5.
            double wt = 1.0 / ((std::fabs(double(gi) - g) + 0.001) * double(d.dx * d.dx + d.dy * d.dy));
            // The weighted mean of the differences sample minus green is added back to the
            // centre's green.
            sum += wt * (double(sample(x + d.dx, y + d.dy)) - gi);
            weights += wt;
          }
          // With no site of that colour within radius 2, the output equals green.
          o[c] = weights > 0 ? float(g + sum / weights) : g;
        }
      }
  });
  return out;
}

}  // namespace pm
