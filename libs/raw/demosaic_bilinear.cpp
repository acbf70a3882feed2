// Bilinear demosaicing for any colour-filter pattern: each missing colour is the
// mean of its nearest samples of that colour (radius 1, else radius 2).
#include <cstddef>
#include <vector>

#include "base/parallel_for.h"
#include "raw/demosaic.h"

namespace pm {

namespace {

struct Offset {
  int dx, dy;
};

// Offsets of colour `colour` around cell (cx, cy): radius 1, else radius 2.
std::vector<Offset> neighbours(const CfaPattern& p, uint32_t cx, uint32_t cy, uint8_t colour) {
  std::vector<Offset> out;
  for (int radius = 1; radius <= 2 && out.empty(); ++radius)
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx) {
        if (dx == 0 && dy == 0) continue;
        // Shifted by whole pattern periods so the indices stay positive.
        uint32_t x = cx + uint32_t(dx + 2 * int(p.columns)), y = cy + uint32_t(dy + 2 * int(p.rows));
        if (p.at(x, y) == colour) out.push_back({dx, dy});
      }
  return out;
}

// One missing colour of a pattern cell: sample offsets from the pixel, summed
// in this order and divided by their count.
struct Missing {
  uint8_t colour = 0;
  std::vector<ptrdiff_t> offsets;
};

struct Cell {
  uint8_t own = 0;
  std::vector<Missing> missing;
};

// Near an edge: searches the mirrored neighbourhood pixel by pixel.
float edge_mean(const float* s, const CfaPattern& p, int64_t w, int64_t h, int64_t x, int64_t y, uint8_t c) {
  float sum = 0;
  int count = 0;
  for (int radius = 1; radius <= 2 && count == 0; ++radius)
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx) {
        if (dx == 0 && dy == 0) continue;
        int64_t nx = mirror_index(x + dx, w), ny = mirror_index(y + dy, h);
        if (p.at(uint32_t(nx), uint32_t(ny)) != c) continue;
        sum += s[size_t(ny) * size_t(w) + size_t(nx)];
        ++count;
      }
  return count ? sum / float(count) : 0.0f;
}

}  // namespace

CameraRgb demosaic_bilinear(const LinearMosaic& m) {
  const CfaPattern& p = *m.cfa;
  const int64_t w = m.width, h = m.height;
  CameraRgb out{m.width, m.height, std::vector<float>(size_t(w) * h * 3)};

  // Per pattern cell: its own colour and, for each other colour, the offsets
  // of its nearest samples (a colour absent from the pattern stays 0).
  std::vector<Cell> cells(size_t(p.rows) * p.columns);
  for (uint32_t cy = 0; cy < p.rows; ++cy)
    for (uint32_t cx = 0; cx < p.columns; ++cx) {
      Cell& cell = cells[cy * p.columns + cx];
      cell.own = p.at(cx, cy);
      for (uint8_t c = 0; c < 3; ++c) {
        if (c == cell.own) continue;
        Missing miss{c, {}};
        for (const Offset& d : neighbours(p, cx, cy, c)) miss.offsets.push_back(ptrdiff_t(d.dy) * w + d.dx);
        cell.missing.push_back(std::move(miss));
      }
    }

  const float* s = m.samples.data();
  parallel_for(size_t(h), 16, [&](size_t y0, size_t y1) {
    for (int64_t y = int64_t(y0); y < int64_t(y1); ++y) {
      const Cell* row_cells = &cells[(uint32_t(y) % p.rows) * p.columns];
      const float* in = s + size_t(y) * size_t(w);
      float* o = &out.rgb[size_t(y) * size_t(w) * 3];
      const bool interior_row = y >= 2 && y + 2 < h;
      uint32_t phase = 0;
      for (int64_t x = 0; x < w; ++x, o += 3) {
        const Cell& cell = row_cells[phase];
        if (++phase == p.columns) phase = 0;
        o[cell.own] = in[x];
        if (interior_row && x >= 2 && x + 2 < w) {
          const float* at = in + x;
          for (const Missing& miss : cell.missing) {
            float sum = 0;
            for (ptrdiff_t d : miss.offsets) sum += at[d];
            o[miss.colour] = miss.offsets.empty() ? 0.0f : sum / float(miss.offsets.size());
          }
          continue;
        }
        for (const Missing& miss : cell.missing) o[miss.colour] = edge_mean(s, p, w, h, x, y, miss.colour);
      }
    }
  });
  return out;
}

}  // namespace pm
