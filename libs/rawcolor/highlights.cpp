#include "rawcolor/highlights.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/parallel_for.h"
#include "base/smoothstep.h"

namespace pm {
namespace {

// One cell of the guide: accumulated chromaticity (weighted channel fractions,
// scaled by how well exposed the pixels were) and its confidence.
struct Cell {
  float colour[3] = {0, 0, 0};
  float confidence = 0;
};

struct Grid {
  size_t width = 0, height = 0;
  std::vector<Cell> cells;
  Cell& at(size_t x, size_t y) { return cells[y * width + x]; }
  const Cell& at(size_t x, size_t y) const { return cells[y * width + x]; }
};

Grid build_guide(const RgbImage& img, const std::array<float, 3>& w, const float clip[3]) {
  Grid g;
  g.width = (img.width + 1) / 2, g.height = (img.height + 1) / 2;
  g.cells.resize(g.width * g.height);
  parallel_for(g.height, 8, [&](size_t row_begin, size_t row_end) {
    for (size_t by = row_begin; by < row_end; ++by)
      for (size_t bx = 0; bx < g.width; ++bx) {
        Cell& cell = g.at(bx, by);
        unsigned unclipped = 0;
        for (size_t y = by * 2; y < std::min(img.height, by * 2 + 2); ++y)
          for (size_t x = bx * 2; x < std::min(img.width, bx * 2 + 2); ++x) {
            const float* p = img.at(x, y);
            float wc[3], s = 0, top = 0;
            bool clipped = false;
            for (int c = 0; c < 3; ++c) {
              wc[c] = p[c] * w[c];
              if (!(wc[c] > 0)) wc[c] = 0;
              s += wc[c];
              clipped = clipped || p[c] >= clip[c];
              top = std::max(top, p[c] / clip[c]);
            }
            if (clipped) continue;
            ++unclipped;
            if (top > 0.25f && s > 0.0001f) {
              const float k = smoothstep((top - 0.25f) / 0.35f);
              for (int c = 0; c < 3; ++c) cell.colour[c] += wc[c] * k / s;
              cell.confidence += k;
            }
          }
        const float n = float(std::max(1u, unclipped));
        for (float& c : cell.colour) c /= n;
        cell.confidence /= n;
      }
  });
  return g;
}

Grid halve(const Grid& g) {
  Grid h;
  h.width = (g.width + 1) / 2, h.height = (g.height + 1) / 2;
  h.cells.resize(h.width * h.height);
  for (size_t y = 0; y < h.height; ++y)
    for (size_t x = 0; x < h.width; ++x) {
      Cell& out = h.at(x, y);
      int n = 0;
      for (size_t cy = y * 2; cy < std::min(g.height, y * 2 + 2); ++cy)
        for (size_t cx = x * 2; cx < std::min(g.width, x * 2 + 2); ++cx, ++n) {
          const Cell& c = g.at(cx, cy);
          for (int k = 0; k < 3; ++k) out.colour[k] += c.colour[k];
          out.confidence += c.confidence;
        }
      for (float& c : out.colour) c /= float(n);
      out.confidence /= float(n);
    }
  return h;
}

// Push-pull: every cell's colour becomes its own where it is confident and
// its parent's (the surroundings') where it is not, from coarse to fine.
void propagate(std::vector<Grid>& pyramid, const std::array<float, 3>& neutral) {
  // The coarsest cells keep their own colour wherever they saw any; the rest
  // take the average colour of the picture (neutral when it has none).
  Grid& top = pyramid.back();
  float sum[3] = {0, 0, 0}, total = 0;
  for (const Cell& c : top.cells) {
    for (int k = 0; k < 3; ++k) sum[k] += c.colour[k];
    total += c.confidence;
  }
  float fallback[3];
  for (int k = 0; k < 3; ++k) fallback[k] = total > 1e-6f ? sum[k] / total : neutral[k];
  for (Cell& c : top.cells) {
    for (int k = 0; k < 3; ++k) c.colour[k] = c.confidence > 1e-6f ? c.colour[k] / c.confidence : fallback[k];
    c.confidence = 1;
  }
  for (size_t level = pyramid.size() - 1; level-- > 0;) {
    Grid& g = pyramid[level];
    const Grid& parent = pyramid[level + 1];
    for (size_t y = 0; y < g.height; ++y)
      for (size_t x = 0; x < g.width; ++x) {
        Cell& c = g.at(x, y);
        const Cell& p = parent.at(x / 2, y / 2);
        const float conf = std::min(c.confidence, 1.0f);
        for (int k = 0; k < 3; ++k) {
          const float own = c.confidence > 0 ? c.colour[k] / c.confidence : p.colour[k];
          c.colour[k] = conf * own + (1 - conf) * p.colour[k];
        }
        c.confidence = 1;
      }
  }
}

}  // namespace

ClipLevels clip_levels(const Mat3& m) {
  const ClipLevels fallback{1, 1, 1};
  const auto inv = inverse(m, 1e-300);
  if (!inv) return fallback;
  const double condition = max_abs_row_sum(m) * max_abs_row_sum(*inv);
  if (!std::isfinite(condition) || condition > 1000) return fallback;
  const Vec3 w = row_sums(m);
  const double mean = (w[0] + w[1] + w[2]) / 3;
  if (!(std::fabs(mean) > 1e-12)) return fallback;
  ClipLevels levels;
  for (int c = 0; c < 3; ++c) {
    const double l = w[c] / mean;
    if (!std::isfinite(l) || l < 0.25 || l > 4) return fallback;
    levels[c] = float(l);
  }
  return levels;
}

std::array<float, 3> highlight_weights(const std::array<float, 3>& m) {
  for (float v : m)
    if (!std::isfinite(v) || v < 1.0f / 16 || v > 16) return {1.0f / 3, 1.0f / 3, 1.0f / 3};
  const float s = m[0] + m[1] + m[2];
  return {m[0] / s, m[1] / s, m[2] / s};
}

bool reconstruct_highlights(RgbImage& image, const std::array<float, 3>& multipliers, float threshold,
                            const ClipLevels& levels) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() < image.width * image.height * 3) return false;
  float clip[3];
  for (int c = 0; c < 3; ++c) {
    clip[c] = threshold * levels[c];
    if (!(clip[c] > 0) || !std::isfinite(clip[c])) return false;
  }
  // Nothing near the clip level: leave the image untouched.
  bool near_clip = false;
  for (size_t i = 0; i < image.width * image.height && !near_clip; ++i)
    for (int c = 0; c < 3; ++c) near_clip = near_clip || image.pixels[i * 3 + c] > 0.75f * clip[c];
  if (!near_clip) return false;

  const std::array<float, 3> w = highlight_weights(multipliers);
  std::vector<Grid> pyramid;
  pyramid.push_back(build_guide(image, w, clip));
  // Enough levels to reach surroundings an eighth of the image away.
  const double reach = double(std::max(image.width, image.height)) / 8;
  for (size_t k = 1; double(size_t(1) << k) < reach && (pyramid.back().width > 1 || pyramid.back().height > 1); ++k)
    pyramid.push_back(halve(pyramid.back()));
  propagate(pyramid, w);
  const Grid& guide = pyramid.front();

  std::vector<unsigned char> changed_rows(image.height, 0);
  parallel_for(image.height, 16, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y)
      for (size_t x = 0; x < image.width; ++x) {
        float* p = image.at(x, y);
        float cw[3];
        bool any = false;
        for (int c = 0; c < 3; ++c) {
          cw[c] = std::isfinite(p[c]) ? smoothstep((p[c] / clip[c] - 0.75f) * 4) : 0.0f;
          any = any || cw[c] > 0;
        }
        if (!any) continue;
        // Expected channel ratios: the propagated chromaticity without the weights.
        const Cell& cell = guide.at(x / 2, y / 2);
        float ratio[3];
        for (int c = 0; c < 3; ++c) ratio[c] = std::max(cell.colour[c] / w[c], 1e-12f);
        float est_sum = 0, est_w = 0;
        for (int d = 0; d < 3; ++d) {
          const float keep = 1 - cw[d];
          if (keep <= 0 || !(p[d] > 0)) continue;
          est_sum += keep * p[d] / ratio[d];
          est_w += keep;
        }
        // Brightness in ratio units from the unclipped channels, or from the
        // brightest channel when all are clipped.
        float level;
        if (est_w > 0) {
          level = est_sum / est_w;
        } else {
          level = 0;
          for (int c = 0; c < 3; ++c) level = std::max(level, p[c] / ratio[c]);
        }
        // Where the surroundings' colour contradicts the pixel's own unclipped channels, trust it less.
        float disagreement = 0;
        for (int a = 0; a < 3; ++a)
          for (int b = a + 1; b < 3; ++b)
            if (cw[a] == 0 && cw[b] == 0 && p[a] > 0 && p[b] > 0)
              disagreement = std::max(disagreement, std::fabs(std::log(p[a] / p[b]) - std::log(ratio[a] / ratio[b])));
        const float strength = 1 - smoothstep((disagreement - 0.15f) * 4);
        // Two stops above the brightest channel seen: beyond that the colour ratios are guesses.
        const float ceiling = 4 * std::max({p[0], p[1], p[2]});
        bool row_changed = false;
        for (int c = 0; c < 3; ++c) {
          if (cw[c] <= 0) continue;
          // A clipped channel was at least as bright as it reads.
          const float rebuilt = std::max(std::min(level * ratio[c], ceiling), p[c]);
          const float v = p[c] + cw[c] * strength * (rebuilt - p[c]);
          if (v != p[c] && std::isfinite(v)) p[c] = v, row_changed = true;
        }
        if (row_changed) changed_rows[y] = 1;
      }
  });
  return std::any_of(changed_rows.begin(), changed_rows.end(), [](unsigned char c) { return c != 0; });
}

}  // namespace pm
