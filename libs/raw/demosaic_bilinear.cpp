// Bilinear demosaicing for any colour-filter pattern: each missing colour is the
// mean of its nearest samples of that colour (radius 1, else radius 2).
#include <array>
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

}  // namespace

CameraRgb demosaic_bilinear(const LinearMosaic& m) {
  const CfaPattern& p = *m.cfa;
  const int64_t w = m.width, h = m.height;
  CameraRgb out{m.width, m.height, std::vector<float>(size_t(w) * h * 3)};

  // Per phase and colour: the neighbour offsets (empty for the cell's own colour).
  std::vector<std::array<std::vector<Offset>, 3>> table(size_t(p.rows) * p.columns);
  for (uint32_t cy = 0; cy < p.rows; ++cy)
    for (uint32_t cx = 0; cx < p.columns; ++cx)
      for (uint8_t c = 0; c < 3; ++c)
        if (p.at(cx, cy) != c) table[cy * p.columns + cx][c] = neighbours(p, cx, cy, c);

  const float* s = m.samples.data();
  auto at = [&](int64_t x, int64_t y) { return s[size_t(y) * size_t(w) + size_t(x)]; };

  parallel_for(size_t(h), 16, [&](size_t y0, size_t y1) {
    for (int64_t y = int64_t(y0); y < int64_t(y1); ++y) {
      for (int64_t x = 0; x < w; ++x) {
        float* o = &out.rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        const uint8_t own = p.at(uint32_t(x), uint32_t(y));
        const bool interior = x >= 2 && y >= 2 && x + 2 < w && y + 2 < h;
        for (uint8_t c = 0; c < 3; ++c) {
          if (c == own) {
            o[c] = at(x, y);
            continue;
          }
          if (interior) {
            const auto& offs = table[(uint32_t(y) % p.rows) * p.columns + uint32_t(x) % p.columns][c];
            float sum = 0;
            for (const Offset& d : offs) sum += at(x + d.dx, y + d.dy);
            o[c] = offs.empty() ? 0.0f : sum / float(offs.size());
            continue;
          }
          // Near an edge: search the mirrored neighbourhood pixel by pixel.
          float sum = 0;
          int count = 0;
          for (int radius = 1; radius <= 2 && count == 0; ++radius)
            for (int dy = -radius; dy <= radius; ++dy)
              for (int dx = -radius; dx <= radius; ++dx) {
                if (dx == 0 && dy == 0) continue;
                int64_t nx = mirror_index(x + dx, w), ny = mirror_index(y + dy, h);
                if (p.at(uint32_t(nx), uint32_t(ny)) != c) continue;
                sum += at(nx, ny);
                ++count;
              }
          o[c] = count ? sum / float(count) : 0.0f;
        }
      }
    }
  });
  return out;
}

}  // namespace pm
