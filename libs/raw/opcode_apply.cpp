/*
 * Applies DNG opcodes that change sample values to an interleaved float image, in place.
 * apply_opcodes parses each opcode's parameters, charges its estimated work (opcode_work) against
 * a budget, and passes it to apply_one, which dispatches by id. Area opcodes iterate through
 * for_area, while bad-pixel opcodes collect pixel positions and average same-colour neighbours in
 * repair. Plane wraps the caller's vector, so each opcode sees the output of those before it.
 * Opcode constants are given on a 16-bit scale and converted through `scale`.
 */
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "base/parallel_for.h"
#include "raw/opcode.h"

namespace pm {

namespace {

// Pixel (x, y), plane p, is at index (y·width + x)·spp + p in the caller's vector.
struct Plane {
  std::vector<float>& s;
  uint32_t width, height, spp;
  float& at(uint32_t x, uint32_t y, uint32_t p) { return s[(size_t(y) * width + x) * spp + p]; }
};

// Calls fn(value, x, y, plane, row index, column index) over the area's
// rectangle, pitches and planes clipped to the image, rows in parallel bands.
template <class Fn>
void for_area(Plane& img, const OpcodeArea& a, Fn fn) {
  // Clipping matches area_work so that the budget and the work agree. The row count is a ceiling:
  // top 0, bottom 10 and pitch 3 give rows 0, 3, 6 and 9. Both pitches must be at least 1.
  const uint32_t bottom = std::min(a.bottom, img.height), right = std::min(a.right, img.width);
  const uint32_t plane_end = uint32_t(std::min<uint64_t>(uint64_t(a.plane) + a.planes, img.spp));
  if (a.top >= bottom || a.left >= right || a.plane >= plane_end) return;
  const size_t rows = (size_t(bottom - a.top) + a.row_pitch - 1) / a.row_pitch;
  // Row bands may run concurrently, so fn must write only the sample it is given; ri and ci count
  // steps from the area's corner, not image coordinates.
  parallel_for(rows, 16, [&](size_t r0, size_t r1) {
    for (size_t ri = r0; ri < r1; ++ri) {
      const uint32_t y = uint32_t(a.top + ri * a.row_pitch);
      for (uint32_t x = a.left, ci = 0; x < right; x += a.column_pitch, ++ci) {
        for (uint32_t p = a.plane; p < plane_end; ++p) fn(img.at(x, y, p), x, y, p, uint32_t(ri), ci);
        // Stopping when the next step would reach `right` keeps x + column_pitch from wrapping
        // around 2^32 when the pitch is huge.
        if (right - x <= a.column_pitch) break;  // no overflow past the image edge
      }
    }
  });
}

// Replaces each listed pixel by the mean of its eight neighbours `step` rows
// and columns away that lie inside the image, read from the unrepaired data.
void repair(Plane& img, const std::vector<std::array<uint32_t, 2>>& bad, uint32_t step) {
  // Reading from a copy means a repaired pixel never feeds another repair, so list order and
  // duplicates do not change the result. A pixel with no neighbour inside the image keeps its
  // value.
  const std::vector<float> original = img.s;
  for (auto [y, x] : bad) {
    if (y >= img.height || x >= img.width) continue;
    for (uint32_t p = 0; p < img.spp; ++p) {
      double sum = 0;
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (!dx && !dy) continue;
          // step is the CFA period, so with a 2×2 pattern the neighbours are two pixels away and
          // share the pixel's colour.
          const int64_t ny = int64_t(y) + dy * int64_t(step), nx = int64_t(x) + dx * int64_t(step);
          if (ny < 0 || nx < 0 || ny >= img.height || nx >= img.width) continue;
          sum += original[(size_t(ny) * img.width + size_t(nx)) * img.spp + p];
          ++n;
        }
      if (n) img.at(x, y, p) = float(sum / n);
    }
  }
}

void apply_one(const OpcodeParams& params, uint32_t id, Plane& img, uint32_t step, float scale) {
  switch (OpcodeId(id)) {
    case OpcodeId::FixVignetteRadial: {
      const auto& v = std::get<FixVignetteRadialParams>(params);
      // r2 is normalised to 1 at the image corner farthest from the centre. The gain 1 + k0·r² + …
      // + k4·r¹⁰ is evaluated in Horner form at pixel centres, so k0 = 0.5 alone gives nearly 1.5
      // in that corner.
      const double cx = v.center_x * img.width, cy = v.center_y * img.height;
      double far = 0;
      for (double x : {0.0, double(img.width)})
        for (double y : {0.0, double(img.height)}) far = std::max(far, std::hypot(x - cx, y - cy));
      const double inv = 1.0 / std::max(far * far, 1e-18);
      OpcodeArea all{0, 0, img.height, img.width, 0, img.spp, 1, 1};
      for_area(img, all, [&](float& s, uint32_t x, uint32_t y, uint32_t, uint32_t, uint32_t) {
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy, r2 = (dx * dx + dy * dy) * inv;
        const double gain = 1 + r2 * (v.k[0] + r2 * (v.k[1] + r2 * (v.k[2] + r2 * (v.k[3] + r2 * v.k[4]))));
        s = float(s * gain);
      });
      return;
    }
    case OpcodeId::FixBadPixelsConstant: {
      // The constant 4095, for instance, stays 4095 for list 1 and becomes 4095/65535 at scale
      // 1.0. A pixel is flagged when any plane matches exactly, is listed once, and then has all
      // its planes repaired.
      const float bad_value = float(double(std::get<FixBadPixelsConstantParams>(params).constant) * scale / 65535.0);
      std::vector<std::array<uint32_t, 2>> bad;
      for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
          for (uint32_t p = 0; p < img.spp; ++p)
            if (img.at(x, y, p) == bad_value) {
              bad.push_back({y, x});
              break;
            }
      repair(img, bad, step);
      return;
    }
    case OpcodeId::FixBadPixelsList: {
      const auto& l = std::get<FixBadPixelsListParams>(params);
      // Rectangles add every pixel they cover inside the image; the 64-bit bounds keep y + height
      // from wrapping.
      std::vector<std::array<uint32_t, 2>> bad = l.points;
      for (const RawRect& r : l.rects)
        for (uint64_t y = r.y; y < uint64_t(r.y) + r.height && y < img.height; ++y)
          for (uint64_t x = r.x; x < uint64_t(r.x) + r.width && x < img.width; ++x) bad.push_back({uint32_t(y), uint32_t(x)});
      repair(img, bad, step);
      return;
    }
    case OpcodeId::MapTable: {
      const auto& m = std::get<MapTableParams>(params);
      // Samples become 16-bit table indices: at scale 1.0, s = 0.5 gives round(32767.5) = 32768.
      // NaN and negative samples use the first entry, and indices past the end use the last.
      const double last = double(m.table.size() - 1);
      for_area(img, m.area, [&](float& s, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
        double i = std::round(double(s) / scale * 65535.0);
        if (!(i > 0)) i = 0;  // NaN and negative values
        s = float(scale * m.table[size_t(std::min(i, last))] / 65535.0);
      });
      return;
    }
    case OpcodeId::MapPolynomial: {
      const auto& m = std::get<MapPolynomialParams>(params);
      for_area(img, m.area, [&](float& s, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
        const double x = double(s) / scale;
        double y = 0;
        // The value is normalised to 0–1, evaluated from the highest coefficient down, then scaled
        // back; coefficients {0, 2} double each sample.
        for (size_t i = m.coefficients.size(); i-- > 0;) y = y * x + m.coefficients[i];
        s = float(y * scale);
      });
      return;
    }
    case OpcodeId::GainMap: {
      const auto& g = std::get<GainMapParams>(params);
      // Pixel centres, as fractions of the image minus the origin and divided by the spacing, give
      // grid coordinates clamped to the grid, which are blended bilinearly. Width 100, x 24,
      // origin 0 and spacing 0.5 give u = 0.49, weighting column 1 by 0.49. The map plane is
      // clamped, so a one-plane map serves every plane.
      const double max_v = g.points_v - 1.0, max_h = g.points_h - 1.0;
      const auto gain_at = [&](uint32_t row, uint32_t col, uint32_t plane) {
        return double(g.gains[(size_t(row) * g.points_h + col) * g.map_planes + plane]);
      };
      for_area(img, g.area, [&](float& s, uint32_t x, uint32_t y, uint32_t p, uint32_t, uint32_t) {
        const double u = std::clamp(((x + 0.5) / img.width - g.origin_h) / g.spacing_h, 0.0, max_h);
        const double v = std::clamp(((y + 0.5) / img.height - g.origin_v) / g.spacing_v, 0.0, max_v);
        const uint32_t c0 = uint32_t(u), r0 = uint32_t(v);
        const uint32_t c1 = std::min(c0 + 1, g.points_h - 1), r1 = std::min(r0 + 1, g.points_v - 1);
        const double fu = u - c0, fv = v - r0;
        const uint32_t mp = std::min(p - g.area.plane, g.map_planes - 1);
        const double top = gain_at(r0, c0, mp) * (1 - fu) + gain_at(r0, c1, mp) * fu;
        const double bottom = gain_at(r1, c0, mp) * (1 - fu) + gain_at(r1, c1, mp) * fu;
        s = float(s * (top * (1 - fv) + bottom * fv));
      });
      return;
    }
    case OpcodeId::DeltaPerRow:
    case OpcodeId::DeltaPerColumn:
    case OpcodeId::ScalePerRow:
    case OpcodeId::ScalePerColumn: {
      const auto& l = std::get<PerLineParams>(params);
      // Row variants take one value per row step and column variants one per column step. Deltas
      // are multiplied by scale, so 0.01 adds 655.35 for list 1; scales multiply directly.
      const bool rows = id == uint32_t(OpcodeId::DeltaPerRow) || id == uint32_t(OpcodeId::ScalePerRow);
      const bool delta = id == uint32_t(OpcodeId::DeltaPerRow) || id == uint32_t(OpcodeId::DeltaPerColumn);
      for_area(img, l.area, [&](float& s, uint32_t, uint32_t, uint32_t, uint32_t ri, uint32_t ci) {
        const float value = l.values[rows ? ri : ci];
        s = delta ? s + value * scale : s * value;
      });
      return;
    }
    default: return;  // warps and TrimBounds belong to later stages
  }
}

// Samples an opcode reads or writes, clipped to the image as applying clips it.
uint64_t area_work(const OpcodeArea& a, uint32_t width, uint32_t height, uint32_t spp) {
  // Counts as for_area visits: a 100×100 area with both pitches 2 and one plane costs 50 × 50 =
  // 2,500.
  const uint32_t bottom = std::min(a.bottom, height), right = std::min(a.right, width);
  const uint64_t plane_end = std::min<uint64_t>(uint64_t(a.plane) + a.planes, spp);
  if (a.top >= bottom || a.left >= right || a.plane >= plane_end) return 0;
  const uint64_t rows = (uint64_t(bottom - a.top) + a.row_pitch - 1) / a.row_pitch;
  const uint64_t columns = (uint64_t(right - a.left) + a.column_pitch - 1) / a.column_pitch;
  return rows * columns * (plane_end - a.plane);
}

uint64_t opcode_work(const OpcodeParams& params, uint32_t width, uint32_t height, uint32_t spp) {
  const uint64_t all = uint64_t(width) * height * spp;
  return std::visit(
      [&](const auto& p) -> uint64_t {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, FixVignetteRadialParams>) {
          return all;
        } else if constexpr (std::is_same_v<P, FixBadPixelsConstantParams>) {
          return 2 * all;  // the scan and the copy the repair reads from
        } else if constexpr (std::is_same_v<P, FixBadPixelsListParams>) {
          uint64_t pixels = p.points.size();
          for (const RawRect& r : p.rects) {
            const uint64_t h = r.y < height ? std::min<uint64_t>(r.height, height - r.y) : 0;
            const uint64_t w = r.x < width ? std::min<uint64_t>(r.width, width - r.x) : 0;
            pixels += h * w;
          }
          // The whole-image copy in repair is counted, plus eight neighbour reads and one write
          // per plane for each listed pixel; points outside the image are counted too.
          return all + pixels * 9 * spp;
        } else if constexpr (std::is_same_v<P, WarpParams> || std::is_same_v<P, TrimBoundsParams>) {
          // These do nothing here, so they cost nothing.
          return 0;
        } else {
          return area_work(p.area, width, height, spp);
        }
      },
      params);
}

}  // namespace

void apply_opcodes(const OpcodeList& list, std::vector<float>& samples, uint32_t width, uint32_t height, uint32_t spp,
                   const std::optional<CfaPattern>& cfa, float scale) {
  // A buffer of the wrong size, or zero planes, leaves the samples untouched.
  if (spp == 0 || samples.size() != size_t(width) * height * spp) return;
  Plane img{samples, width, height, spp};
  // The larger CFA dimension sets the bad-pixel neighbour step; the max with 1 below guards a
  // pattern with a zero dimension.
  const uint32_t step = cfa ? std::max(cfa->rows, cfa->columns) : 1;
  // The opcode count is capped when parsing, but not the work each opcode does:
  // past this budget the rest of the list is dropped, as a damaged list would be.
  const uint64_t budget = kOpcodeWorkPerSample * samples.size() + kOpcodeWorkFloor;
  // With 24,000,000 samples, the budget is 384,000,000 + 16,777,216.
  uint64_t spent = 0;
  for (const RawOpcode& op : list) {
    auto params = parse_opcode_params(op);
    // An opcode whose parameters do not parse is skipped, and later opcodes still run.
    if (!params) continue;
    const uint64_t work = opcode_work(*params, width, height, spp);
    // Because spent never exceeds budget, budget − spent cannot underflow. The first opcode over
    // budget ends the whole list.
    if (work > budget - spent) return;
    spent += work;
    apply_one(*params, op.id, img, std::max<uint32_t>(step, 1), scale);
  }
}

}  // namespace pm
