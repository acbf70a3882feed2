/*
 * Turns a develop::Mask into one weight per pixel of the rendered region. mask_weights combines
 * each component's plane from shape_weights (add as a maximum, subtract, or intersect), then
 * refines edges, inverts, and scales by the amount. Geometric shapes place each output pixel
 * through source_position in normalised uncropped-picture coordinates, so they stay fixed to the
 * picture across crops and zooms. Colour, luminance and detail shapes read the image and l0 planes
 * of MaskInputs, which must match the region's size. Brushes expand strokes into dabs, bucket them
 * over a coarse grid, and composite them tile by tile.
 */
#include "pipeline/mask_planes.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "base/parallel_for.h"
#include "base/smoothstep.h"
#include "color/cie.h"
#include "color/mat3.h"
#include "pipeline/transfer.h"
#include "pipeline/blur.h"
#include "pipeline/oklab.h"

namespace pm::pipeline {
namespace {

using develop::BrushStroke;

template <class F>
Plane per_pixel(const FrameMap& f, F weight) {
  Plane out(f.width, f.height);
  parallel_for(f.height, 8, [&](size_t b, size_t e) {
    for (size_t j = b; j < e; ++j)
      for (size_t i = 0; i < f.width; ++i) out.values[j * f.width + i] = float(weight(i, j, j * f.width + i));
  });
  return out;
}

// Offsets in long-edge units from a normalised point.
std::array<double, 2> long_edge_offset(const FrameMap& f, const std::array<double, 2>& s, develop::NormPoint c) {
  const double L = std::max(f.long_side(), 1e-9);
  // Both axes are scaled to units of the uncropped long side, so shapes keep their proportions.
  // For example, on a 6000 × 4000 frame a normalised dy of 0.5 becomes 0.333.
  return {(s[0] - c.x) * f.frame_width / L, (s[1] - c.y) * f.frame_height / L};
}

Plane linear(const develop::LinearShape& g, const MaskInputs& in) {
  const FrameMap& f = in.frame;
  const double L = std::max(f.long_side(), 1e-9);
  // The gradient vector, expressed in the same long-edge units as the offsets.
  const double vx = (g.end.x - g.start.x) * f.frame_width / L, vy = (g.end.y - g.start.y) * f.frame_height / L;
  const double len2 = vx * vx + vy * vy;
  return per_pixel(f, [&](size_t i, size_t j, size_t) {
    const auto d = long_edge_offset(f, source_position(f, double(i), double(j)), g.start);
    // A gradient of no length is a hard edge through its start.
    const double t = len2 > 1e-18 ? (d[0] * vx + d[1] * vy) / len2 : 1.0;
    // t is the pixel's fraction along the gradient. The weight is 1 at or before the start and 0
    // at or past the end.
    return 1 - smoothstep(std::clamp(t, 0.0, 1.0));
  });
}

Plane radial(const develop::RadialShape& g, const MaskInputs& in) {
  const FrameMap& f = in.frame;
  // Offsets are turned by −angle into the ellipse's own axes.
  const double th = -g.angle * std::numbers::pi / 180, ct = std::cos(th), st = std::sin(th);
  const double rx = std::max(g.rx, 1e-6), ry = std::max(g.ry, 1e-6);
  // The feather is clamped to 0 … 1 with a floor of 0.01, so 1 − inner is never zero. For example,
  // feather 50 gives weight 1 at normalised radius 0.5, falling to 0 at radius 1.
  const double fe = std::max(std::clamp(g.feather / 100, 0.0, 1.0), 0.01), inner = 1 - fe;
  return per_pixel(f, [&](size_t i, size_t j, size_t) {
    const auto d = long_edge_offset(f, source_position(f, double(i), double(j)), g.center);
    const double u = (d[0] * ct - d[1] * st) / rx, v = (d[1] * ct + d[0] * st) / ry;
    const double w = 1 - smoothstep((std::sqrt(u * u + v * v) - inner) / (1 - inner));
    return g.invert ? 1 - w : w;
  });
}

Lab compressed_oklab(const float* c, float gain) {
  Rgb x{};
  for (int k = 0; k < 3; ++k) {
    // v / (1 + v) squeezes unbounded linear values into 0 … 1; for example, 1 becomes 0.5.
    // Negative values are cut to 0 first.
    const float v = std::max(c[k] * gain, 0.0f);
    x[size_t(k)] = v / (1 + v);
  }
  return oklab_from_working(x);
}

Plane colour_range(const develop::ColorRangeShape& g, const MaskInputs& in) {
  // The gain follows the render's exposure, so pixels are compared as exposed.
  const float gain = float(std::exp2(in.exposure));
  // The match width runs from 0.015 to 0.075 as refine goes from 0 to 100.
  const double w = 0.015 + 0.06 * std::clamp(g.refine / 100, 0.0, 1.0);
  return per_pixel(in.frame, [&](size_t, size_t, size_t k) {
    // With no samples, nothing is selected.
    if (g.samples.empty()) return 0.0;
    const Lab lab = compressed_oklab(&in.image.pixels[k * 3], gain);
    double d = 1e30;
    for (const auto& s : g.samples) {
      const double dl = lab[0] - s[0], da = lab[1] - s[1], db = lab[2] - s[2];
      // The distance to the nearest sample. Lightness differences count at half, because 0.25 ×
      // dl² under the root equals (0.5 dl)².
      d = std::min(d, std::sqrt(da * da + db * db + 0.25 * dl * dl));
    }
    // The weight is 1 at distance w/2 and 0 at distance w.
    return 1 - smoothstep((d - w / 2) / (w / 2));
  });
}

Plane luminance_range(const develop::LuminanceRangeShape& g, const MaskInputs& in) {
  const double lf = std::max(g.lo_feather, 0.001), hf = std::max(g.hi_feather, 0.001);
  return per_pixel(in.frame, [&](size_t, size_t, size_t k) {
    // Exposed log luminance from −8 … 4 maps onto 0 … 1. For example, −2 gives t = 0.5. The band
    // rises over lf below lo and falls over hf above hi.
    const double t = std::clamp((in.l0.values[k] + in.exposure + 8) / 12, 0.0, 1.0);
    return smoothstep((t - (g.lo - lf)) / lf) * (1 - smoothstep((t - g.hi) / hf));
  });
}

Plane subject(const MaskInputs& in) {
  const FrameMap& f = in.frame;
  const double S = f.long_side();
  // Detail is the difference from a blur at 1 % of the long side. It is weighted by an ellipse
  // centred at (0.5, 0.55) with radii 0.35 × 0.4. The result runs from 0.5 (flat areas) to 1 (busy
  // areas), then is blurred at 1.5 %.
  const Plane smooth = gaussian_blur(in.l0, std::max(0.01 * S, 1.0));
  Plane c = per_pixel(f, [&](size_t i, size_t j, size_t k) {
    const auto s = source_position(f, double(i), double(j));
    const double ex = (s[0] - 0.5) / 0.35, ey = (s[1] - 0.55) / 0.4;
    const double centre = 1 - smoothstep((std::sqrt(ex * ex + ey * ey) - 0.6) / 0.4);
    const double detail = std::abs(double(in.l0.values[k]) - smooth.values[k]);
    return centre * (0.5 + 0.5 * smoothstep((detail - 0.05) / 0.55));
  });
  return gaussian_blur(c, std::max(0.015 * S, 0.5));
}

Plane sky(const MaskInputs& in) {
  const FrameMap& f = in.frame;
  const double k2 = std::exp2(in.exposure);
  Plane w = per_pixel(f, [&](size_t i, size_t j, size_t k) {
    const double y = source_position(f, double(i), double(j))[1];
    const double L = in.l0.values[k] + in.exposure;
    const double R = k2 * in.image.pixels[k * 3], B = k2 * in.image.pixels[k * 3 + 2];
    const double blue = smoothstep((std::max(B - R, 0.0) / (B + 1e-4)) / 0.3);
    // Three factors multiply here. The first favours the top of the frame, fading from y = 0.25 to
    // 0.7. The second needs exposed log luminance above −3.5. The third sets a floor of 0.4,
    // rising with blueness or with brightness.
    return (1 - smoothstep((y - 0.25) / 0.45)) * smoothstep((L + 3.5) / 2.5) *
           (0.4 + 0.6 * std::max(blue, smoothstep(L / 1.5)));
  });
  return gaussian_blur(w, std::max(0.01 * f.long_side(), 0.5));
}

// The guided filter's strength on a stored segmentation or a mask's edges.
void refine_edges(Plane& m, const MaskInputs& in, double strength) {
  // Strength is capped at 1, and zero or less leaves the plane as it is. The radius is 4 % of the
  // long side times r, at least 1. The blend factor is √r, so r = 0.25 moves halfway to the
  // filtered plane.
  const double r = std::min(strength, 1.0);
  if (r <= 0) return;
  const Plane g = guided_filter(in.l0, m, std::max(0.04 * in.frame.long_side() * r, 1.0), 0.02);
  const float k = float(std::sqrt(r));
  for (size_t i = 0; i < m.values.size(); ++i) m.values[i] += k * (g.values[i] - m.values[i]);
}

Result<Plane> segmentation(const std::optional<develop::SegMask>& seg, const std::optional<develop::SegMask>& detail,
                           double edge, const MaskInputs& in) {
  const FrameMap& f = in.frame;
  // The detailed segmentation takes precedence over the coarse one.
  const auto& use = detail ? detail : seg;
  if (!use) return Plane(f.width, f.height);
  auto samples = develop::decode_seg(*use);
  if (!samples) return samples.error();
  const std::vector<uint8_t>& s = samples.value();
  const int n = int(use->side);
  const auto at = [&](int x, int y) -> float {
    return x < 0 || y < 0 || x >= n || y >= n ? 0.0f : s[size_t(y) * size_t(n) + size_t(x)] / 255.0f;
  };
  Plane m = per_pixel(f, [&](size_t i, size_t j, size_t) {
    const auto p = source_position(f, double(i), double(j));
    // Coordinates are on the n × n sample grid, with sample centres at integers. Beyond one sample
    // outside the grid, the weight is 0. Inside that margin, at() reads 0 for missing samples, so
    // the edges fade out.
    const double u = (p[0] - use->x) / use->w * n - 0.5, v = (p[1] - use->y) / use->h * n - 0.5;
    if (u < -1 || v < -1 || u > n || v > n) return 0.0;
    const double fu = std::floor(u), fv = std::floor(v), tu = u - fu, tv = v - fv;
    const int x0 = int(fu), y0 = int(fv);
    return (at(x0, y0) * (1 - tu) + at(x0 + 1, y0) * tu) * (1 - tv) +
           (at(x0, y0 + 1) * (1 - tu) + at(x0 + 1, y0 + 1) * tu) * tv;
  });
  refine_edges(m, in, edge / 100);
  return m;
}

// ---- Brush ----

struct Dab {
  float x, y, r, flow;  // frame pixels at the render's scale
  uint32_t stroke;
  float ref;  // auto mask: the log luminance under the centre, NaN when unrestricted
};

// Resamples one stroke into dabs (appended to `out` when given) and returns
// their count, or the refusal when a limit is passed.
Result<size_t> stroke_dabs(const BrushStroke& st, double fw, double fh, double long_side, uint32_t index,
                           std::vector<Dab>* out) {
  // The base radius is the stroke size times the long side, at least 0.5 px.
  const double r0 = std::max(st.size * long_side, 0.5);
  const double flow = std::clamp(st.flow / 100, 0.0, 1.0);
  // Points beyond the pressure list get full pressure.
  const auto pressure = [&](size_t i) { return i < st.pressure.size() ? st.pressure[i] : 1.0; };
  const auto put = [&](double x, double y, double p) {
    if (out) out->push_back({float(x), float(y), float(std::max(r0 * p, 0.5)), float(flow * p), index, NAN});
  };
  if (st.points.empty()) return size_t(0);
  put(st.points[0].x * fw, st.points[0].y * fh, pressure(0));
  size_t count = 1;
  for (size_t k = 1; k < st.points.size(); ++k) {
    const double ax = st.points[k - 1].x * fw, ay = st.points[k - 1].y * fh;
    const double bx = st.points[k].x * fw, by = st.points[k].y * fh;
    const double pa = pressure(k - 1), pb = pressure(k);
    // Dabs are spaced a quarter of the smaller end radius apart, at least 0.5 px. For example, r0
    // = 20 with pressures 1 and 0.5 gives 2.5 px, so a 100 px segment makes 40 dabs.
    const double spacing = std::max(std::max(r0 * std::min(pa, pb), 0.5) / 4, 0.5);
    const double steps = std::ceil(std::hypot(bx - ax, by - ay) / spacing);
    if (steps > double(kMaxDabsPerSegment))
      return fail("a brush stroke segment makes more than 1000000 dabs; draw it in shorter pieces");
    // A zero-length segment still adds one dab.
    const size_t n = std::max<size_t>(size_t(steps), 1);
    count += n;
    if (count > kMaxDabsPerStroke) return fail("a brush stroke makes more than 2000000 dabs; draw it in shorter pieces");
    // When out is null, only the count is produced. brush uses this to check the limits and
    // reserve space before a second, filling pass.
    for (size_t s = 1; s <= n && out; ++s) {
      const double t = double(s) / double(n);
      put(ax + (bx - ax) * t, ay + (by - ay) * t, pa + (pb - pa) * t);
    }
  }
  return count;
}

// The output pixel nearest to a frame position (render pixels), for the auto
// mask's reference colour.
std::optional<size_t> output_pixel_at(const FrameMap& f, double fx, double fy) {
  // Maps back through output_position, which gives continuous region coordinates where pixel i
  // spans i … i + 1. The truncation below therefore picks the pixel holding the point.
  const auto o = output_position(f, fx / std::max(f.frame_width, 1e-9), fy / std::max(f.frame_height, 1e-9));
  if (!o) return std::nullopt;
  const double u = (*o)[0], v = (*o)[1];
  if (!(u >= 0 && v >= 0 && u < f.width && v < f.height)) return std::nullopt;
  return size_t(v) * f.width + size_t(u);
}

// A tile of 32 × 32 pixels holds 4 × 4 blocks of 8 × 8.
constexpr size_t kTile = 32, kBlock = 8, kBlocks = kTile / kBlock;
constexpr double kCell = 64;  // frame pixels per bucket cell

float dab_profile(float d, float core) {
  // The profile is 1 within the core fraction of the radius, easing to 0 at the rim. For example,
  // with core 0.5, d = 0.75 gives 1 − smoothstep(0.5) = 0.5.
  if (d <= core) return 1;
  if (d >= 1) return 0;
  return 1 - smoothstep((d - core) / (1 - core));
}

Result<Plane> brush(const develop::BrushShape& g, const MaskInputs& in) {
  const FrameMap& f = in.frame;
  const double fw = f.frame_width, fh = f.frame_height, S = f.long_side();
  std::vector<Dab> dabs;
  size_t total = 0;
  // The first pass only counts dabs, so every limit fails before any memory is taken.
  for (size_t s = 0; s < g.strokes.size(); ++s) {
    auto n = stroke_dabs(g.strokes[s], fw, fh, S, uint32_t(s), nullptr);
    if (!n) return n.error();
    total += n.value();
    if (total > kMaxDabsPerBrush) return fail("the brush makes more than 40000000 dabs in this render");
  }
  dabs.reserve(total);
  // The counting pass already succeeded with the same inputs, so the results can be dropped.
  for (size_t s = 0; s < g.strokes.size(); ++s) (void)stroke_dabs(g.strokes[s], fw, fh, S, uint32_t(s), &dabs);
  // Auto-mask dabs keep the log luminance under their centre, and only when that centre lands
  // inside the rendered region.
  for (Dab& d : dabs)
    if (g.strokes[d.stroke].auto_mask)
      if (auto k = output_pixel_at(f, d.x, d.y)) d.ref = in.l0.values[*k];

  // Buckets over the frame (one cell margin), each listing the dabs whose box
  // touches it, in stroke order.
  const long gw = long(std::ceil(fw / kCell)) + 2, gh = long(std::ceil(fh / kCell)) + 2;
  // The +1 shifts by the margin cell, so frame coordinates −64 … 0 fall in cell 0. Anything
  // farther out is clamped to the border cells.
  const auto cell_range = [&](double lo, double hi, long n) {
    return std::pair<long, long>{std::clamp(long(std::floor(lo / kCell)) + 1, 0L, n - 1),
                                 std::clamp(long(std::floor(hi / kCell)) + 1, 0L, n - 1)};
  };
  // Dabs lying wholly more than a cell beyond the frame are never bucketed.
  const auto visible = [&](const Dab& d) {
    return d.x + d.r >= -kCell && d.y + d.r >= -kCell && d.x - d.r <= fw + kCell && d.y - d.r <= fh + kCell;
  };
  // This is a counting sort. The first pass counts entries per cell at index + 1, the prefix sum
  // turns the counts into starts, and the second pass fills each cell in dab order, which is
  // stroke order.
  std::vector<uint32_t> start(size_t(gw * gh) + 1, 0);
  for (const Dab& d : dabs) {
    if (!visible(d)) continue;
    const auto [x0, x1] = cell_range(d.x - d.r, d.x + d.r, gw);
    const auto [y0, y1] = cell_range(d.y - d.r, d.y + d.r, gh);
    for (long y = y0; y <= y1; ++y)
      for (long x = x0; x <= x1; ++x) ++start[size_t(y * gw + x) + 1];
  }
  for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<uint32_t> entries(start.back()), fill(start.begin(), start.end() - 1);
  for (uint32_t k = 0; k < dabs.size(); ++k) {
    const Dab& d = dabs[k];
    if (!visible(d)) continue;
    const auto [x0, x1] = cell_range(d.x - d.r, d.x + d.r, gw);
    const auto [y0, y1] = cell_range(d.y - d.r, d.y + d.r, gh);
    for (long y = y0; y <= y1; ++y)
      for (long x = x0; x <= x1; ++x) entries[fill[size_t(y * gw + x)]++] = k;
  }

  Plane out(f.width, f.height);
  const size_t tiles_x = (f.width + kTile - 1) / kTile, tiles_y = (f.height + kTile - 1) / kTile;
  parallel_for(tiles_x * tiles_y, 1, [&](size_t tb, size_t te) {
    std::vector<float> px(kTile * kTile), py(kTile * kTile), m(kTile * kTile), a(kTile * kTile);
    std::vector<uint32_t> found;
    for (size_t t = tb; t < te; ++t) {
      const size_t tx = (t % tiles_x) * kTile, ty = (t / tiles_x) * kTile;
      const size_t tw = std::min(kTile, f.width - tx), th = std::min(kTile, f.height - ty);
      // Each 8 × 8 block's box in frame pixels, so a dab visits only the blocks it touches.
      std::array<std::array<float, 4>, kBlocks * kBlocks> box;
      box.fill({INFINITY, INFINITY, -INFINITY, -INFINITY});
      for (size_t j = 0; j < th; ++j)
        for (size_t i = 0; i < tw; ++i) {
          // Frame positions come per pixel, because a warped mapping makes the tile's footprint
          // non-rectangular.
          const auto s = source_position(f, double(tx + i), double(ty + j));
          const float x = float(s[0] * fw), y = float(s[1] * fh);
          px[j * kTile + i] = x, py[j * kTile + i] = y;
          auto& b = box[(j / kBlock) * kBlocks + i / kBlock];
          b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
        }
      std::array<float, 4> all{INFINITY, INFINITY, -INFINITY, -INFINITY};
      for (const auto& b : box)
        all = {std::min(all[0], b[0]), std::min(all[1], b[1]), std::max(all[2], b[2]), std::max(all[3], b[3])};
      found.clear();
      const auto [cx0, cx1] = cell_range(all[0], all[2], gw);
      const auto [cy0, cy1] = cell_range(all[1], all[3], gh);
      for (long y = cy0; y <= cy1; ++y)
        for (long x = cx0; x <= cx1; ++x)
          found.insert(found.end(), entries.begin() + start[size_t(y * gw + x)],
                       entries.begin() + start[size_t(y * gw + x) + 1]);
      // Sorting by dab index removes duplicates from overlapping cells and keeps each stroke's
      // dabs contiguous for the loop below.
      std::sort(found.begin(), found.end());
      found.erase(std::unique(found.begin(), found.end()), found.end());
      std::fill(m.begin(), m.end(), 0.0f);
      for (size_t k = 0; k < found.size();) {
        const uint32_t stroke = dabs[found[k]].stroke;
        const BrushStroke& st = g.strokes[stroke];
        // Feather 100 leaves no core, and 0 makes the whole dab solid.
        const float core = float(1 - std::clamp(st.feather / 100, 0.0, 1.0));
        const float density = float(std::clamp(st.density / 100, 0.0, 1.0));
        std::fill(a.begin(), a.end(), 0.0f);
        for (; k < found.size() && dabs[found[k]].stroke == stroke; ++k) {
          const Dab& d = dabs[found[k]];
          for (size_t bi = 0; bi < box.size(); ++bi) {
            const auto& b = box[bi];
            // Blocks whose box misses the dab's square are skipped.
            if (b[0] > d.x + d.r || b[2] < d.x - d.r || b[1] > d.y + d.r || b[3] < d.y - d.r) continue;
            const size_t bx = (bi % kBlocks) * kBlock, by = (bi / kBlocks) * kBlock;
            for (size_t j = by; j < std::min(by + kBlock, th); ++j)
              for (size_t i = bx; i < std::min(bx + kBlock, tw); ++i) {
                const size_t q = j * kTile + i;
                const float dx = px[q] - d.x, dy = py[q] - d.y, d2 = dx * dx + dy * dy;
                if (d2 >= d.r * d.r) continue;
                float w = dab_profile(std::sqrt(d2) / d.r, core) * d.flow;
                if (!std::isnan(d.ref)) {
                  const float dl = std::abs(in.l0.values[(ty + j) * f.width + tx + i] - d.ref);
                  // The weight fades from full at a log-luminance difference of 0.25 to none at
                  // 0.75.
                  w *= 1 - smoothstep((dl - 0.25f) / 0.5f);
                }
                // Dabs within one stroke combine as a union, 1 − (1 − a)(1 − w), so overlaps
                // saturate instead of summing past 1.
                a[q] += (1 - a[q]) * w;
              }
          }
        }
        for (size_t q = 0; q < a.size(); ++q) {
          // A stroke's coverage is capped at its density. For example, density 0.6 with two dabs
          // of w = 0.5 gives a = 0.75, capped to 0.6. Strokes then apply in order: erasing scales
          // m down, and painting blends it up.
          const float c = std::min(a[q], density);
          m[q] = st.erase ? m[q] * (1 - c) : m[q] + (1 - m[q]) * c;
        }
      }
      for (size_t j = 0; j < th; ++j) std::copy_n(&m[j * kTile], tw, &out.values[(ty + j) * f.width + tx]);
    }
  });
  return out;
}

// Means over square windows of radius r (clamped at the borders).
Plane box_mean(const Plane& in, size_t r) {
  Plane tmp(in.width, in.height), out(in.width, in.height);
  const size_t w = in.width, h = in.height;
  parallel_for(h, 8, [&](size_t b, size_t e) {
    std::vector<double> pre(w + 1);
    for (size_t y = b; y < e; ++y) {
      const float* row = in.row(y);
      for (size_t x = 0; x < w; ++x) pre[x + 1] = pre[x] + row[x];
      for (size_t x = 0; x < w; ++x) {
        // Rows go first, then columns, each using prefix sums in double. Windows shrink at the
        // borders and divide by their real count: r = 2 at x = 0 averages x = 0 … 2.
        const size_t lo = x > r ? x - r : 0, hi = std::min(w, x + r + 1);
        tmp.row(y)[x] = float((pre[hi] - pre[lo]) / double(hi - lo));
      }
    }
  });
  parallel_for(w, 16, [&](size_t b, size_t e) {
    std::vector<double> pre(h + 1);
    for (size_t x = b; x < e; ++x) {
      for (size_t y = 0; y < h; ++y) pre[y + 1] = pre[y] + tmp.values[y * w + x];
      for (size_t y = 0; y < h; ++y) {
        const size_t lo = y > r ? y - r : 0, hi = std::min(h, y + r + 1);
        out.values[y * w + x] = float((pre[hi] - pre[lo]) / double(hi - lo));
      }
    }
  });
  return out;
}

}  // namespace

std::array<double, 2> source_position(const FrameMap& f, double x, double y) {
  if (f.map) {
    const SourceMap& m = *f.map;
    // The +0.5 targets pixel centres, and the crop size is floored at 1 to avoid dividing by zero.
    const double u = (f.x0 + x + 0.5) / std::max<double>(f.crop_width, 1);
    const double v = (f.y0 + y + 0.5) / std::max<double>(f.crop_height, 1);
    // Positions are normalised in the oriented source, whose scaled size is the uncropped frame.
    const auto p = m.planes({u, v})[1];
    return {p[0] / m.width, p[1] / m.height};
  }
  // Without a SourceMap, the affine frame origin and steps stand in for the mapping.
  const double fx = f.frame_origin[0] + (x + 0.5) * f.frame_dx[0] + (y + 0.5) * f.frame_dy[0];
  const double fy = f.frame_origin[1] + (x + 0.5) * f.frame_dx[1] + (y + 0.5) * f.frame_dy[1];
  return {fx / std::max(f.frame_width, 1e-9), fy / std::max(f.frame_height, 1e-9)};
}

std::optional<std::array<double, 2>> output_position(const FrameMap& f, double x, double y) {
  if (f.map) {
    const SourceMap& m = *f.map;
    const auto u = m.output({x * m.width, y * m.height});
    if (!u) return std::nullopt;
    // The result is in continuous region coordinates, with pixel i spanning i … i + 1; its centre
    // is at i + 0.5.
    return std::array<double, 2>{(*u)[0] * f.crop_width - f.x0, (*u)[1] * f.crop_height - f.y0};
  }
  const double a = f.frame_dx[0], b = f.frame_dy[0], c = f.frame_dx[1], d = f.frame_dy[1];
  const double det = a * d - b * c;
  if (std::abs(det) < 1e-12) return std::nullopt;
  const double px = x * f.frame_width - f.frame_origin[0], py = y * f.frame_height - f.frame_origin[1];
  // Solves the 2 × 2 affine system from source_position; a vanishing determinant gives no
  // position.
  return std::array<double, 2>{(d * px - b * py) / det, (-c * px + a * py) / det};
}

Status check_stroke_dabs(const BrushStroke& stroke, double long_side) {
  // Normalised points scale with the frame; the long edge alone bounds both axes.
  auto n = stroke_dabs(stroke, long_side, long_side, long_side, 0, nullptr);
  if (!n) return n.error();
  return {};
}

std::array<double, 3> colour_range_sample(const std::array<float, 3>& encoded) {
  Vec3 linear{};
  // Encoded sRGB is clamped, decoded, and taken through XYZ into Rec.2020. It then gets the same
  // compression as colour_range, with gain 1, so picked samples compare with the pixels' Lab
  // values.
  for (size_t c = 0; c < 3; ++c) linear[c] = srgb_decode(std::clamp(double(encoded[c]), 0.0, 1.0));
  const Vec3 w = mul(xyz_to_rec2020(), mul(srgb_to_xyz(), linear));
  const float c[3] = {float(w[0]), float(w[1]), float(w[2])};
  const Lab lab = compressed_oklab(c, 1);
  return {lab[0], lab[1], lab[2]};
}

Status check_mask(const develop::Mask& mask, const FrameMap& frame) {
  const double S = frame.long_side();
  // Only brush components are counted. This applies the same limits as brush without building any
  // dabs.
  for (const develop::MaskComponent& c : mask.components) {
    const auto* b = std::get_if<develop::BrushShape>(&c.shape);
    if (!b) continue;
    size_t total = 0;
    for (const BrushStroke& st : b->strokes) {
      auto n = stroke_dabs(st, frame.frame_width, frame.frame_height, S, 0, nullptr);
      if (!n) return n.error();
      total += n.value();
      if (total > kMaxDabsPerBrush) return fail("the brush makes more than 40000000 dabs in this render");
    }
  }
  return {};
}

LocalRecord local_record(const develop::LocalAdjustments& a) {
  LocalRecord r{};
  r[local::exposure] = float(a.exposure);
  const double hundredths[] = {a.temp,    a.tint,     a.contrast, a.highlights, a.shadows, a.whites,
                               a.blacks,  a.texture,  a.clarity,  a.dehaze,     a.hue,     a.saturation,
                               a.sharpness, a.noise,  a.moire,    a.defringe};
  // Relies on the local indices from temp onward following this array's order. Each value is
  // divided by 100, and hue is then scaled further to 0.6; for example, hue 50 becomes 0.3.
  for (size_t k = 0; k < std::size(hundredths); ++k) r[local::temp + k] = float(hundredths[k] / 100);
  r[local::hue] *= 0.6f;
  // A colour tint is stored as a flag plus the cosine and sine of its Oklab hue. It is left unset
  // when saturation is not positive.
  if (a.color_sat > 0) {
    const double h = oklab_hue_of_wheel(a.color_hue);
    r[local::color_flag] = 1;
    r[local::color_cos] = float(std::cos(h));
    r[local::color_sin] = float(std::sin(h));
    r[local::color_sat] = float(a.color_sat / 100);
  }
  return r;
}

// A positive colour saturation counts as an effect even when changes_nothing reports none.
bool has_local_effect(const develop::LocalAdjustments& a) { return !develop::changes_nothing(a) || a.color_sat > 0; }

Plane guided_filter(const Plane& guide, const Plane& input, double radius, double eps) {
  // The radius truncates to whole pixels, at least 1. The input must have the guide's size.
  const size_t r = size_t(std::max(radius, 1.0));
  const size_t n = guide.values.size();
  Plane ii(guide.width, guide.height), ip(guide.width, guide.height);
  for (size_t k = 0; k < n; ++k) {
    ii.values[k] = guide.values[k] * guide.values[k];
    ip.values[k] = guide.values[k] * input.values[k];
  }
  const Plane mi = box_mean(guide, r), mp = box_mean(input, r), mii = box_mean(ii, r), mip = box_mean(ip, r);
  Plane a(guide.width, guide.height), b(guide.width, guide.height);
  for (size_t k = 0; k < n; ++k) {
    const float var = mii.values[k] - mi.values[k] * mi.values[k];
    const float cov = mip.values[k] - mi.values[k] * mp.values[k];
    // Each window fits input ≈ a × guide + b. eps damps a where the guide is flat, and the
    // variance is floored at 0 against float roundoff.
    a.values[k] = cov / (std::max(var, 0.0f) + float(eps));
    b.values[k] = mp.values[k] - a.values[k] * mi.values[k];
  }
  const Plane ma = box_mean(a, r), mb = box_mean(b, r);
  Plane out(guide.width, guide.height);
  // Averaging the coefficients over windows before applying them makes the output follow the
  // guide's edges.
  for (size_t k = 0; k < n; ++k) out.values[k] = ma.values[k] * guide.values[k] + mb.values[k];
  return out;
}

Result<Plane> shape_weights(const develop::MaskShape& shape, const MaskInputs& in) {
  using namespace develop;
  const FrameMap& f = in.frame;
  // Every shape reads the planes by the region's flat index, so a size mismatch fails up front.
  if (in.image.width != f.width || in.image.height != f.height || in.l0.width != f.width || in.l0.height != f.height)
    return fail("the mask's planes do not match the render's size");
  return std::visit(
      [&](const auto& s) -> Result<Plane> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, BrushShape>) return brush(s, in);
        else if constexpr (std::is_same_v<T, LinearShape>) return linear(s, in);
        else if constexpr (std::is_same_v<T, RadialShape>) return radial(s, in);
        else if constexpr (std::is_same_v<T, ColorRangeShape>) return colour_range(s, in);
        else if constexpr (std::is_same_v<T, LuminanceRangeShape>) return luminance_range(s, in);
        else if constexpr (std::is_same_v<T, SubjectShape> || std::is_same_v<T, PeopleShape>) return subject(in);
        else if constexpr (std::is_same_v<T, SkyShape>) return sky(in);
        else if constexpr (std::is_same_v<T, BackgroundShape>) {
          // Background is the complement of the subject weight.
          Plane p = subject(in);
          for (float& v : p.values) v = 1 - v;
          return p;
        } else if constexpr (std::is_same_v<T, ObjectShape> || std::is_same_v<T, PromptShape>)
          return segmentation(s.seg, s.detail, s.edge, in);
        else
          return Plane(f.width, f.height);  // depth and landscape carry no weight
      },
      shape);
}

Result<Plane> mask_weights(const develop::Mask& mask, const MaskInputs& in) {
  const FrameMap& f = in.frame;
  Plane m(f.width, f.height);
  for (size_t ci = 0; ci < mask.components.size(); ++ci) {
    const develop::MaskComponent& c = mask.components[ci];
    auto plane = shape_weights(c.shape, in);
    if (!plane) return plane.error();
    std::vector<float>& v = plane->values;
    if (c.invert)
      for (float& x : v) x = 1 - x;
    // The first component adds, unless its op is intersect.
    const develop::MaskOp op = ci == 0 && c.op != develop::MaskOp::intersect ? develop::MaskOp::add : c.op;
    for (size_t k = 0; k < v.size(); ++k) {
      switch (op) {
        // Adding takes the maximum, so overlapping components never exceed 1.
        case develop::MaskOp::add: m.values[k] = std::max(m.values[k], v[k]); break;
        case develop::MaskOp::subtract: m.values[k] *= 1 - v[k]; break;
        case develop::MaskOp::intersect: m.values[k] *= v[k]; break;
      }
    }
  }
  // Edges are refined before the whole mask is inverted, and the amount scales the final weights.
  refine_edges(m, in, mask.refine / 100);
  if (mask.invert)
    for (float& x : m.values) x = 1 - x;
  if (mask.adjust.amount != 100) {
    const float k = float(mask.adjust.amount / 100);
    for (float& x : m.values) x *= k;
  }
  return m;
}

}  // namespace pm::pipeline
