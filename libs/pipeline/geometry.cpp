/*
 * Builds the render's geometric mapping and resamples the stored image through it. source_map
 * gathers the orientations, crop, straighten, flips, homography and optics from the settings into
 * a SourceMap. plan_frame then sizes the output from the crop and the request, and records where
 * output pixels fall in the uncropped frame. resample_frame walks each output pixel back through
 * the SourceMap stages (transformed, then lens_corrected, then planes, then stored) and samples
 * bilinearly, after an area reduction when the output is much smaller. SourceMap::output runs the
 * same chain backwards, solving the lens step by Newton iteration. FrameMap::map shares one
 * SourceMap, so later stages see the same constrained crop.
 */
#include "pipeline/geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/parallel_for.h"
#include "pipeline/upright.h"

namespace pm::pipeline {
namespace {

using P2 = Point2;

// A point of the picture turned by an EXIF orientation, as the point of the
// picture before turning (coordinates normalised 0 … 1).
P2 unorient(int orientation, P2 p) {
  // Works in normalised coordinates, so a transpose needs no width or height. For example,
  // orientation 6 takes (0.25, 0) to (0, 0.75). Orientation 1 and any value outside 2 … 8 return
  // the point unchanged.
  const double x = p[0], y = p[1];
  switch (orientation) {
    case 2: return {1 - x, y};
    case 3: return {1 - x, 1 - y};
    case 4: return {x, 1 - y};
    case 5: return {y, x};
    case 6: return {y, 1 - x};
    case 7: return {1 - y, 1 - x};
    case 8: return {1 - y, x};
    default: return p;
  }
}

// Orientations 5 … 8 transpose the picture, so they exchange its width and height.
bool swaps(int orientation) { return orientation >= 5 && orientation <= 8; }

// A linear search of the settings' disabled sections.
bool section_off(const develop::DevelopSettings& s, develop::Section section) {
  return std::find(s.disabled_sections.begin(), s.disabled_sections.end(), section) != s.disabled_sections.end();
}

// Each edge is clamped into 0 … 1. A rectangle whose width or height is not above 1e-6 yields a
// default-constructed CropRect instead. This covers inverted edges and NaN edges, because the
// negated comparisons are true for NaN.
develop::CropRect valid_rect(const develop::CropRect& r) {
  develop::CropRect c{std::clamp(r.x0, 0.0, 1.0), std::clamp(r.y0, 0.0, 1.0), std::clamp(r.x1, 0.0, 1.0),
                      std::clamp(r.y1, 0.0, 1.0)};
  if (!(c.x1 - c.x0 > 1e-6) || !(c.y1 - c.y0 > 1e-6)) return {};
  return c;
}

// NaN and infinities read as 0, so a single bad pixel cannot spread through averages or
// interpolation.
inline float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Area average over k × k blocks (partial blocks at the edges average what they hold).
RgbImage reduce(const RgbImage& in, size_t k) {
  RgbImage out;
  // The output size rounds up. For example, width 10 with k = 4 gives 3 columns, and the last
  // column averages only 2 input columns.
  out.width = (in.width + k - 1) / k;
  out.height = (in.height + k - 1) / k;
  out.pixels.resize(out.width * out.height * 3);
  parallel_for(out.height, 4, [&](size_t begin, size_t end) {
    // These are per-task scratch buffers, cleared for each output row. They are accumulated in
    // double, so that summing up to k × k values does not lose precision.
    std::vector<double> acc(out.width * 3);
    std::vector<uint32_t> count(out.width);
    for (size_t oy = begin; oy < end; ++oy) {
      std::fill(acc.begin(), acc.end(), 0.0);
      std::fill(count.begin(), count.end(), 0u);
      // The last block row may hold fewer than k input rows.
      const size_t y_end = std::min(in.height, (oy + 1) * k);
      for (size_t y = oy * k; y < y_end; ++y) {
        const float* row = in.at(0, y);
        for (size_t x = 0; x < in.width; ++x) {
          const size_t ox = x / k;
          for (int c = 0; c < 3; ++c) acc[ox * 3 + size_t(c)] += finite_or_zero(row[x * 3 + size_t(c)]);
          // The count per output column lets partial edge blocks divide by what they actually
          // hold.
          ++count[ox];
        }
      }
      float* dst = out.at(0, oy);
      for (size_t ox = 0; ox < out.width; ++ox)
        for (int c = 0; c < 3; ++c) dst[ox * 3 + size_t(c)] = float(acc[ox * 3 + size_t(c)] / count[ox]);
    }
  });
  return out;
}

// Bilinear sample of one channel at a continuous index (pixel centres at
// integers), edges clamped.
struct Sampler {
  // The sampler holds only a reference, so the sampled image must outlive it.
  const RgbImage& src;
  long w, h;
  void at(double x, double y, float* v, int first, int count) const {
    // Clamping to −1 … w before the floor keeps huge or infinite coordinates within range of the
    // long conversion. It still leaves a one-pixel apron for interpolation.
    x = std::clamp(x, -1.0, double(w));
    y = std::clamp(y, -1.0, double(h));
    const double fx = std::floor(x), fy = std::floor(y);
    const float tx = float(x - fx), ty = float(y - fy);
    // Neighbours are clamped to the edge, so positions in −1 … 0 repeat the edge pixel. For
    // example, x = −0.3 gives fx = −1 and tx = 0.7, with x0 = x1 = 0.
    const long x0 = std::clamp(long(fx), 0L, w - 1), x1 = std::clamp(long(fx) + 1, 0L, w - 1);
    const long y0 = std::clamp(long(fy), 0L, h - 1), y1 = std::clamp(long(fy) + 1, 0L, h - 1);
    const float* p00 = src.at(size_t(x0), size_t(y0));
    const float* p10 = src.at(size_t(x1), size_t(y0));
    const float* p01 = src.at(size_t(x0), size_t(y1));
    const float* p11 = src.at(size_t(x1), size_t(y1));
    // Only channels first … first + count − 1 of v are written. resample_frame relies on this to
    // overwrite red and blue alone.
    for (int c = first; c < first + count; ++c) {
      const float top = finite_or_zero(p00[c]) + (finite_or_zero(p10[c]) - finite_or_zero(p00[c])) * tx;
      const float bottom = finite_or_zero(p01[c]) + (finite_or_zero(p11[c]) - finite_or_zero(p01[c])) * tx;
      v[c] = top + (bottom - top) * ty;
    }
  }
};

bool inside(const SourceMap& m, P2 p) {
  // Accepts half a pixel beyond the oriented source on each side, so positions just outside still
  // sample the clamped edge rather than the neutral fill.
  return p[0] >= -0.5 && p[0] <= m.width + 0.5 && p[1] >= -0.5 && p[1] <= m.height + 0.5;
}

// Newton steps on the green plane's lens corrections: the lens-corrected point
// that lands on `target`.
std::optional<P2> undo_lens(const SourceMap& m, P2 target) {
  // The tolerance and the finite-difference step scale with the picture. For a 6000-pixel long
  // side they are 6e-6 px and 0.6 px.
  const double tol = 1e-9 * std::max(m.width, m.height), d = 1e-4 * std::max(m.width, m.height);
  // Starts from the target itself, as if the lens moved nothing.
  P2 q = target;
  for (int i = 0; i < 40; ++i) {
    const P2 f = lens_positions(m.optics, m.width, m.height, q)[1];
    const double ex = target[0] - f[0], ey = target[1] - f[1];
    // A non-finite error means lens_positions failed at q, so the point has no inverse.
    if (!std::isfinite(ex) || !std::isfinite(ey)) return std::nullopt;
    if (std::abs(ex) <= tol && std::abs(ey) <= tol) return q;
    const P2 fx = lens_positions(m.optics, m.width, m.height, {q[0] + d, q[1]})[1];
    const P2 fy = lens_positions(m.optics, m.width, m.height, {q[0], q[1] + d})[1];
    // This is a forward-difference Jacobian of the green position: a = ∂x/∂qx, b = ∂x/∂qy, c =
    // ∂y/∂qx, e = ∂y/∂qy.
    const double a = (fx[0] - f[0]) / d, b = (fy[0] - f[0]) / d, c = (fx[1] - f[1]) / d, e = (fy[1] - f[1]) / d;
    const double det = a * e - b * c;
    // A vanishing or non-finite determinant gives no usable Newton step.
    if (!std::isfinite(det) || std::abs(det) < 1e-12) return std::nullopt;
    // The Newton step q += J⁻¹ × error, using the 2 × 2 inverse written out by Cramer's rule.
    q = {q[0] + (e * ex - b * ey) / det, q[1] + (-c * ex + a * ey) / det};
  }
  // If 40 steps never met the tight tolerance, the result is still accepted within a looser 1e-6
  // of the long side. Otherwise the point is given up.
  const P2 f = lens_positions(m.optics, m.width, m.height, q)[1];
  if (std::hypot(target[0] - f[0], target[1] - f[1]) <= 1e-6 * std::max(m.width, m.height)) return q;
  return std::nullopt;
}

}  // namespace

// The flips act on the normalised output point first. The point is then placed in the crop
// rectangle in oriented-source pixels, and then turned about the frame's centre.
P2 SourceMap::transformed(P2 u) const {
  if (flip_h) u[0] = 1 - u[0];
  if (flip_v) u[1] = 1 - u[1];
  P2 p{width * (rect.x0 + (rect.x1 - rect.x0) * u[0]), height * (rect.y0 + (rect.y1 - rect.y0) * u[1])};
  if (angle != 0) {
    // Straightening turns the picture by `angle` degrees about its centre; a
    // frame point looks up the picture point turned back.
    const double a = angle * std::numbers::pi / 180, ca = std::cos(a), sa = std::sin(a);
    const double dx = p[0] - width / 2, dy = p[1] - height / 2;
    // For example, with angle 30 a point 100 px right of centre becomes (w/2 + 86.6, h/2 − 50).
    p = {width / 2 + ca * dx + sa * dy, height / 2 - sa * dx + ca * dy};
  }
  return p;
}

P2 SourceMap::lens_corrected(P2 u) const {
  const P2 p = transformed(u);
  if (is_identity(homography)) return p;
  // Homography coordinates are centred and divided by half the long side. For a 6000 × 4000 frame,
  // s = 3000, and pixel (4500, 2000) becomes (0.5, 0).
  const double s = std::max(width, height) / 2;
  const P2 q = apply(homography, (p[0] - width / 2) / s, (p[1] - height / 2) / s);
  return {width / 2 + s * q[0], height / 2 + s * q[1]};
}

std::array<P2, 3> SourceMap::planes(P2 u) const {
  const P2 p = lens_corrected(u);
  // Without moving optics, all three colour planes share the point. Otherwise lens_positions gives
  // each plane its own position, with green at index 1.
  if (!optics.moves()) return {p, p, p};
  return lens_positions(optics, width, height, p);
}

P2 SourceMap::stored(P2 p) const {
  // The width and height here are the oriented ones. The settings' orientation is undone first,
  // then the file's, because the file's turn is the one applied first.
  return unorient(file_orientation, unorient(orientation, {p[0] / width, p[1] / height}));
}

std::optional<P2> SourceMap::output(P2 p) const {
  // Runs the stages of lens_corrected and planes in reverse order: lens (Newton), then the inverse
  // homography, then the turn, then the crop and flips.
  if (optics.moves()) {
    auto q = undo_lens(*this, p);
    if (!q) return std::nullopt;
    p = *q;
  }
  if (!is_identity(homography)) {
    Homography inv;
    // The inverse is recomputed on each call. A singular homography gives no position.
    if (!invert(homography, inv)) return std::nullopt;
    const double s = std::max(width, height) / 2;
    const P2 q = apply(inv, (p[0] - width / 2) / s, (p[1] - height / 2) / s);
    p = {width / 2 + s * q[0], height / 2 + s * q[1]};
  }
  if (angle != 0) {
    const double a = angle * std::numbers::pi / 180, ca = std::cos(a), sa = std::sin(a);
    const double dx = p[0] - width / 2, dy = p[1] - height / 2;
    // The forward map turns frame points by −angle, so this turns by +angle to undo it.
    p = {width / 2 + ca * dx - sa * dy, height / 2 + sa * dx + ca * dy};
  }
  // The result may fall outside 0 … 1 for source points beyond the crop. Callers test the range
  // themselves.
  P2 u{(p[0] / width - rect.x0) / (rect.x1 - rect.x0), (p[1] / height - rect.y0) / (rect.y1 - rect.y0)};
  if (flip_h) u[0] = 1 - u[0];
  if (flip_v) u[1] = 1 - u[1];
  if (!std::isfinite(u[0]) || !std::isfinite(u[1])) return std::nullopt;
  return u;
}

SourceMap source_map(uint32_t sw, uint32_t sh, uint16_t file_orientation, const develop::DevelopSettings& s,
                     const std::shared_ptr<const EmbeddedLens>& lens, const GuidedUpright& guided) {
  SourceMap m;
  // A file orientation outside 1 … 8 is treated as 1, meaning not turned.
  m.file_orientation = file_orientation >= 1 && file_orientation <= 8 ? file_orientation : 1;
  // The settings' orientation is stored from zero; adding one puts it in the same 1 … 8 numbering
  // as the file's.
  m.orientation = int(s.orientation) + 1;
  m.stored_width = sw;
  m.stored_height = sh;
  // Two transposes cancel. For example, file orientation 6 with settings orientation 8 leaves
  // width = sw.
  const bool swapped = swaps(m.file_orientation) != swaps(m.orientation);
  m.width = swapped ? sh : sw;
  m.height = swapped ? sw : sh;
  m.rect = valid_rect(s.crop.rect);
  // A non-finite straighten angle reads as 0. Any other angle is limited to ±45 degrees.
  m.angle = std::isfinite(s.crop.angle) ? std::clamp(s.crop.angle, -45.0, 45.0) : 0;
  m.flip_h = s.crop.flip_h;
  m.flip_v = s.crop.flip_v;
  // Guided Upright's correction comes from the guides on every render.
  m.homography = render_homography(s, m.width, m.height, guided ? guided : GuidedUpright(upright_from_guides));
  m.optics = optics_params(s, lens);
  // Must run last, because constrained_crop maps points through the finished homography and
  // optics. It is skipped when the geometry section is disabled.
  if (s.geometry.constrain_crop && !section_off(s, develop::Section::geometry)) m.rect = constrained_crop(m);
  return m;
}

develop::CropRect constrained_crop(const SourceMap& m) {
  if (!m.warped()) return m.rect;
  // fits(sigma) shrinks the crop about its centre by sigma. It sends 49 points along each of the
  // four edges through the green plane, and requires every point within the oriented source,
  // allowing a relative slack of 1e-6.
  const auto fits = [&](double sigma) {
    for (int i = 0; i <= 48; ++i) {
      const double t = sigma * (i / 48.0 - 0.5), e = sigma / 2;
      for (const P2 u : {P2{0.5 + t, 0.5 - e}, P2{0.5 + t, 0.5 + e}, P2{0.5 - e, 0.5 + t}, P2{0.5 + e, 0.5 + t}}) {
        const P2 p = m.planes(u)[1];
        if (!(p[0] >= -1e-6 * m.width && p[0] <= 1.000001 * m.width && p[1] >= -1e-6 * m.height &&
              p[1] <= 1.000001 * m.height))
          return false;
      }
    }
    return true;
  };
  // When the whole crop already fits, it is kept unchanged.
  if (fits(1)) return m.rect;
  double lo = 0, hi = 1;
  // Thirty bisection steps on 0 … 1 resolve the largest fitting scale to about 1e-9. This treats a
  // smaller square as fitting whenever a larger one does.
  for (int i = 0; i < 30; ++i) {
    const double mid = (lo + hi) / 2;
    (fits(mid) ? lo : hi) = mid;
  }
  // The crop never shrinks below 2 % of its size, even when no scale fits.
  const double k = std::max(lo, 0.02);
  const double cx = (m.rect.x0 + m.rect.x1) / 2, cy = (m.rect.y0 + m.rect.y1) / 2;
  const double hw = (m.rect.x1 - m.rect.x0) / 2 * k, hh = (m.rect.y1 - m.rect.y0) / 2 * k;
  return {cx - hw, cy - hh, cx + hw, cy + hh};
}

Result<FrameMap> plan_frame(uint32_t sw, uint32_t sh, uint16_t file_orientation,
                            const develop::DevelopSettings& settings, const RenderRequest& request,
                            const std::shared_ptr<const EmbeddedLens>& lens, const GuidedUpright& guided) {
  // An empty source fails before any division by its size.
  if (sw == 0 || sh == 0) return fail("the picture is empty");
  auto map = std::make_shared<SourceMap>(source_map(sw, sh, file_orientation, settings, lens, guided));
  const develop::CropRect& rect = map->rect;
  // The crop's size is measured in oriented-source pixels.
  const double cw = (rect.x1 - rect.x0) * map->width;
  const double ch = (rect.y1 - rect.y0) * map->height;
  double scale;
  // When both sides are requested, the crop fits inside the box and keeps its aspect ratio. For
  // example, a 6000 × 4000 crop in 1000 × 1000 gives scale 1/6 and an output of 1000 × 667.
  if (request.width > 0 && request.height > 0) scale = std::min(request.width / cw, request.height / ch);
  else if (request.width > 0) scale = request.width / cw;
  else if (request.height > 0) scale = request.height / ch;
  else scale = 1;
  // Sizes are checked as doubles: a crop a few millionths wide asked for by
  // width alone scales its height past what 32 bits hold.
  double out_w = std::max(1.0, std::round(cw * scale)), out_h = std::max(1.0, std::round(ch * scale));
  if (request.width > 0 && request.height > 0) {
    // Caps rounding overshoot, so a boxed request never exceeds its box.
    out_w = std::min(out_w, double(request.width));
    out_h = std::min(out_h, double(request.height));
  }
  // Each side and the total are limited to 2^30 pixels.
  constexpr double kMaxPixels = double(uint64_t{1} << 30);
  if (!std::isfinite(out_w) || !std::isfinite(out_h) || out_w > kMaxPixels || out_h > kMaxPixels ||
      out_w * out_h > kMaxPixels)
    return fail("the render is too large");
  FrameMap f;
  f.crop_width = uint32_t(out_w);
  f.crop_height = uint32_t(out_h);
  f.scale = scale;
  Region r = request.region.value_or(Region{});
  r = {std::clamp(r.x0, 0.0, 1.0), std::clamp(r.y0, 0.0, 1.0), std::clamp(r.x1, 0.0, 1.0), std::clamp(r.y1, 0.0, 1.0)};
  // The region is clamped to 0 … 1. Its start floors and its end ceils, so every partly covered
  // pixel is rendered. For example, crop width 1000 with region x 0.1234 … 0.5 gives x0 = 123 and
  // width 377.
  f.x0 = uint32_t(std::floor(r.x0 * f.crop_width));
  f.y0 = uint32_t(std::floor(r.y0 * f.crop_height));
  const uint32_t x1 = std::min(f.crop_width, uint32_t(std::ceil(r.x1 * f.crop_width)));
  const uint32_t y1 = std::min(f.crop_height, uint32_t(std::ceil(r.y1 * f.crop_height)));
  // A region that rounds to no pixels fails.
  if (x1 <= f.x0 || y1 <= f.y0) return fail("the region of interest is empty");
  f.width = x1 - f.x0;
  f.height = y1 - f.y0;
  // The frame sizes may be fractional, because the scale is not rounded.
  f.frame_width = map->width * scale;
  f.frame_height = map->height * scale;
  // Output pixel → uncropped frame, in render pixels (flips and the turn are
  // left out: grain stays with the frame the user sees).
  auto frame_at = [&](double i, double j) {
    const double u = (f.x0 + i) / f.crop_width, v = (f.y0 + j) / f.crop_height;
    return P2{(rect.x0 + (rect.x1 - rect.x0) * u) * f.frame_width, (rect.y0 + (rect.y1 - rect.y0) * v) * f.frame_height};
  };
  // frame_at is affine, so the origin and two one-pixel offsets describe it exactly.
  const P2 o = frame_at(0, 0), ex = frame_at(1, 0), ey = frame_at(0, 1);
  f.frame_origin = o;
  f.frame_dx = {ex[0] - o[0], ex[1] - o[1]};
  f.frame_dy = {ey[0] - o[0], ey[1] - o[1]};
  f.map = std::move(map);
  return f;
}

RgbImage resample_frame(const RgbImage& source, const FrameMap& f, const std::optional<Mat3>& correction) {
  const SourceMap& m = *f.map;
  const double sw = double(source.width), sh = double(source.height);
  // Callers pass i + 0.5 and j + 0.5 to reach pixel centres.
  auto normalised = [&](double i, double j) { return P2{(f.x0 + i) / f.crop_width, (f.y0 + j) / f.crop_height}; };
  // Oriented source position → continuous index in the stored plane (pixel centres at integers).
  auto index = [&](P2 p) {
    const P2 s = m.stored(p);
    // Subtracting 0.5 moves from edge-based coordinates to indices with pixel centres at integers.
    return P2{s[0] * sw - 0.5, s[1] * sh - 0.5};
  };
  const bool warped = m.warped(), vignettes = m.optics.vignettes(), per_plane = m.optics.per_plane();
  // The area average's block is the step between output pixels in the stored
  // plane, rounded down for a plain scale. A warped mapping's step varies: it
  // is taken at the output's centre and rounded to the nearest, so that the
  // bilinear samples that follow step between 2/3 and 3/2 of a block.
  size_t k = 1;
  {
    // The output's centre pixel, expressed in region indices, because normalised() adds x0 and y0
    // back.
    const double ci = f.crop_width / 2.0 - f.x0, cj = f.crop_height / 2.0 - f.y0;
    const P2 c = index(m.planes(normalised(ci, cj))[1]);
    const P2 a = index(m.planes(normalised(ci + 1, cj))[1]), b = index(m.planes(normalised(ci, cj + 1))[1]);
    // The smaller of the horizontal and vertical steps sets the block, so the reduction never
    // blurs more than the denser direction needs.
    const double step = std::min(std::hypot(a[0] - c[0], a[1] - c[1]), std::hypot(b[0] - c[0], b[1] - c[1]));
    // A plain step floors, with 1e-9 slack so that an exact 2.0 is not lost to roundoff. A warped
    // step rounds instead: 3.7 gives k = 3 when plain and 4 when warped.
    const double blocks = std::floor(step + (warped ? 0.5 : 1e-9));
    // Reduction only starts at blocks of 2 or more, and a block is capped at 1e6.
    if (std::isfinite(blocks) && blocks >= 2) k = size_t(std::min(blocks, 1e6));
  }
  RgbImage reduced;
  const RgbImage& src = k > 1 ? (reduced = reduce(source, k)) : source;
  const double kd = double(k);
  // Converts a full-resolution index into the reduced image, with block centres at integers. For
  // example, with k = 4 the index 1.5 (the centre of pixels 0 … 3) maps to 0.
  const auto to_src = [&](P2 idx) { return P2{(idx[0] + 0.5) / kd - 0.5, (idx[1] + 0.5) / kd - 0.5}; };
  const Sampler sampler{src, long(src.width), long(src.height)};

  // Without a correction, the matrix stays the identity.
  float mat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (correction)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) mat[r * 3 + c] = float((*correction)[size_t(r)][size_t(c)]);
  auto put = [&](float* dst, const float* v) {
    for (int r = 0; r < 3; ++r)
      dst[r] = finite_or_zero(mat[r * 3] * v[0] + mat[r * 3 + 1] * v[1] + mat[r * 3 + 2] * v[2]);
  };
  const float fill[3] = {kNeutralFill, kNeutralFill, kNeutralFill};

  RgbImage out;
  out.width = f.width;
  out.height = f.height;
  out.pixels.resize(out.width * out.height * 3);
  // Crop, flips and straighten are affine: transformed-frame positions step by
  // constant increments.
  auto affine = [&](double i, double j) { return m.transformed(normalised(i, j)); };
  // These are pixel centres. Their differences are the constant per-pixel increments of the affine
  // stages.
  const P2 o = affine(0.5, 0.5), ax = affine(1.5, 0.5), ay = affine(0.5, 1.5);
  const P2 dx{ax[0] - o[0], ax[1] - o[1]}, dy{ay[0] - o[0], ay[1] - o[1]};
  // Without a homography, optics or vignetting, stored() is only a flip or transpose of the affine
  // frame, so source indices also step by constants. No per-pixel mapping calls are needed.
  if (!warped && !vignettes) {
    const P2 so = to_src(index(o)), sx = to_src(index(ax)), sy = to_src(index(ay));
    const P2 sdx{sx[0] - so[0], sx[1] - so[1]}, sdy{sy[0] - so[0], sy[1] - so[1]};
    parallel_for(out.height, 4, [&](size_t begin, size_t end) {
      for (size_t j = begin; j < end; ++j) {
        float* dst = out.at(0, j);
        for (size_t i = 0; i < out.width; ++i) {
          const double di = double(i), dj = double(j);
          const P2 p{o[0] + di * dx[0] + dj * dy[0], o[1] + di * dx[1] + dj * dy[1]};
          // The test uses the oriented-source position; pixels outside take the neutral fill.
          if (!inside(m, p)) {
            std::copy(fill, fill + 3, dst + i * 3);
            continue;
          }
          float v[3];
          sampler.at(so[0] + di * sdx[0] + dj * sdy[0], so[1] + di * sdx[1] + dj * sdy[1], v, 0, 3);
          put(dst + i * 3, v);
        }
      }
    });
    return out;
  }
  const bool identity = is_identity(m.homography), moves = m.optics.moves();
  // This inlines lens_corrected and planes, so each pixel reuses the affine stepping. It uses the
  // same centring by half the long side.
  const double half = std::max(m.width, m.height) / 2;
  parallel_for(out.height, 4, [&](size_t begin, size_t end) {
    for (size_t j = begin; j < end; ++j) {
      float* dst = out.at(0, j);
      for (size_t i = 0; i < out.width; ++i) {
        const double di = double(i), dj = double(j);
        P2 lc{o[0] + di * dx[0] + dj * dy[0], o[1] + di * dx[1] + dj * dy[1]};
        if (!identity) {
          const P2 q = apply(m.homography, (lc[0] - m.width / 2) / half, (lc[1] - m.height / 2) / half);
          lc = {m.width / 2 + half * q[0], m.height / 2 + half * q[1]};
        }
        const std::array<P2, 3> planes =
            moves ? lens_positions(m.optics, m.width, m.height, lc) : std::array<P2, 3>{lc, lc, lc};
        const P2& g = planes[1];
        // Only the green position decides the fill. Red and blue positions beyond the edge are
        // clamped by the sampler.
        if (!inside(m, g)) {
          std::copy(fill, fill + 3, dst + i * 3);
          continue;
        }
        float v[3];
        const P2 gs = to_src(index(g));
        sampler.at(gs[0], gs[1], v, 0, 3);
        if (per_plane)
          for (int c : {0, 2}) {
            const P2 ps = to_src(index(planes[size_t(c)]));
            // A non-finite red or blue position keeps the green sample for that channel.
            if (std::isfinite(ps[0]) && std::isfinite(ps[1])) sampler.at(ps[0], ps[1], v, c, 1);
          }
        if (vignettes) {
          // The vignetting gain is taken at the green position and scales all three channels.
          const float gain = float(vignetting_gain(m.optics, m.width, m.height, g));
          for (float& x : v) x *= gain;
        }
        put(dst + i * 3, v);
      }
    }
  });
  return out;
}

}  // namespace pm::pipeline
