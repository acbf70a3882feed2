/*
 * Turns the optics and geometry sections of the develop settings into render parameters, and maps
 * points of the corrected frame back to the source for each colour plane. optics_params reads the
 * sliders and puts a neutral value in place of any number that is not finite. When a lens profile
 * is on and a record is present, turn_lens turns the record's centres and tangential terms to the
 * settings' orientation. lens_positions applies manual radial distortion first, then the record's
 * warps blended by the profile amount, then chromatic-aberration scaling. vignetting_gain
 * multiplies the manual and profile gains, and render_homography composes the manual Transform
 * with the Upright correction.
 */
#include "pipeline/optics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "raw/embedded_lens.h"

namespace pm::pipeline {
namespace {

// A section counts as off when it appears anywhere in disabled_sections.
bool section_off(const develop::DevelopSettings& s, develop::Section section) {
  return std::find(s.disabled_sections.begin(), s.disabled_sections.end(), section) != s.disabled_sections.end();
}

// A slider's value, or its neutral value when the record holds no number.
double finite_or(double v, double neutral) { return std::isfinite(v) ? v : neutral; }

// The signed permutation M of EXIF orientation 1 … 8 on centred coordinates:
// a point q of the turned picture is the point M q of the picture before.
using Mat2 = std::array<std::array<double, 2>, 2>;
// Orientation 1 and any value outside 2 … 8 give the identity. Example for case 6: q = (x, y) maps
// to M q = (y, −x).
Mat2 orientation_matrix(int orientation) {
  switch (orientation) {
    case 2: return {{{-1, 0}, {0, 1}}};
    case 3: return {{{-1, 0}, {0, -1}}};
    case 4: return {{{1, 0}, {0, -1}}};
    case 5: return {{{0, 1}, {1, 0}}};
    case 6: return {{{0, 1}, {-1, 0}}};
    case 7: return {{{0, -1}, {-1, 0}}};
    case 8: return {{{0, -1}, {1, 0}}};
    default: return {{{1, 0}, {0, 1}}};
  }
}

// Before → after turning: the transpose of the orthogonal M.
Point2 turn_vector(const Mat2& m, Point2 v) { return {m[0][0] * v[0] + m[1][0] * v[1], m[0][1] * v[0] + m[1][1] * v[1]}; }

// Centres are fractions of width and height, so they are moved by 0.5 onto centred coordinates,
// turned, and moved back. Example for orientation 6: the centre (0.6, 0.5) gives v = (0.1, 0),
// which turns to (0, 0.1) and ends at (0.5, 0.6).
std::array<double, 2> turn_centre(const Mat2& m, const std::array<double, 2>& c) {
  const Point2 t = turn_vector(m, {c[0] - 0.5, c[1] - 0.5});
  return {0.5 + t[0], 0.5 + t[1]};
}

// The tangential terms form the field 2 (p·v) v + |v|² p with p = (kt1, kt0),
// which turns with the picture as p does.
std::array<double, 2> turn_tangential(const Mat2& m, const std::array<double, 2>& kt) {
  // kt is swapped into p = (kt1, kt0) before turning and swapped back afterwards, so the record's
  // own order of terms is kept.
  const Point2 p = turn_vector(m, {kt[1], kt[0]});
  return {p[1], p[0]};
}

// The radius is a fraction of the longer side. Example: 0.5 on a 6000 × 4000 picture gives 3000
// px. A radius that is not finite, or is at most 1e-9, becomes 1e-9, so the divisions by it stay
// finite.
double radius_px(double factor, double w, double h) {
  const double r = factor * std::max(w, h);
  return std::isfinite(r) && r > 1e-9 ? r : 1e-9;
}

// The tangential displacement of a normalised offset (x, y) with r² = x² + y².
Point2 tangential(const std::array<double, 2>& kt, double x, double y, double r2) {
  // Example: at (x, y) = (1, 0) with r² = 1, the displacement is (3·kt1, kt0).
  return {2 * kt[0] * x * y + kt[1] * (r2 + 2 * x * x), 2 * kt[1] * x * y + kt[0] * (r2 + 2 * y * y)};
}

// The offset from the record's centre is normalised by rho. The radial factor f = kr0 + kr1 r² +
// kr2 r⁴ + kr3 r⁶ is evaluated in Horner form and the result is scaled back to pixels. With kr =
// (1, 0, 0, 0) and kt zero, p comes back unchanged.
Point2 rectilinear_warp(const EmbeddedWarp& warp, int plane, double w, double h, Point2 p) {
  const EmbeddedWarpPlane& c = warp.planes[size_t(plane)];
  const double cx = warp.center[0] * w, cy = warp.center[1] * h, rho = radius_px(warp.radius, w, h);
  const double x = (p[0] - cx) / rho, y = (p[1] - cy) / rho, r2 = x * x + y * y;
  const double f = c.kr[0] + r2 * (c.kr[1] + r2 * (c.kr[2] + r2 * c.kr[3]));
  const Point2 t = tangential(c.kt, x, y, r2);
  return {cx + rho * (x * f + t[0]), cy + rho * (y * f + t[1])};
}

Point2 polynomial_warp(const EmbeddedWarpStage& stage, int plane, double w, double h, Point2 p) {
  const EmbeddedWarpStagePlane& c = stage.planes[size_t(plane)];
  const double cx = stage.center[0] * w, cy = stage.center[1] * h, rho = radius_px(stage.radius, w, h);
  const double x = (p[0] - cx) / rho, y = (p[1] - cy) / rho, r2 = x * x + y * y;
  // The range ends may come in either order. r is clamped into the range, but the tangential terms
  // below use the unclamped r².
  const double lo = std::min(c.range[0], c.range[1]), hi = std::max(c.range[0], c.range[1]);
  const double r = std::clamp(std::sqrt(r2), lo, hi);
  double f = 0;
  // Horner in r (not r²), with kr[0] as the constant term: f = kr0 + kr1 r + kr2 r² + ….
  for (size_t i = c.kr.size(); i-- > 0;) f = f * r + c.kr[i];
  // A reciprocal stage uses 1 / f. A magnitude below 1e-12 is replaced by ±1e-12 with the same
  // sign, so the division is never by zero. Example: f = 0.98 gives about 1.0204.
  if (stage.reciprocal) f = 1 / (std::abs(f) < 1e-12 ? std::copysign(1e-12, f) : f);
  const Point2 t = tangential(c.kt, x, y, r2);
  return {cx + rho * (x * f + t[0]), cy + rho * (y * f + t[1])};
}

}  // namespace

// Needs a non-zero amount, a record, and either a rectilinear warp or at least one polynomial
// stage.
bool OpticsParams::profile_warp() const {
  return profile_distortion != 0 && lens && (lens->warp || !lens->stages.empty());
}

bool OpticsParams::profile_vignette() const { return profile_vignetting != 0 && lens && lens->vignette; }

bool OpticsParams::per_plane() const {
  if (ca_scale[0] != 0 || ca_scale[2] != 0) return true;
  // Returning here also guards the lens dereferences below, because profile_warp is only true when
  // lens is non-null.
  if (!profile_warp()) return false;
  if (lens->warp && (lens->warp->planes[0] != lens->warp->planes[1] || lens->warp->planes[2] != lens->warp->planes[1]))
    return true;
  return std::any_of(lens->stages.begin(), lens->stages.end(), [](const EmbeddedWarpStage& s) {
    return s.planes[0] != s.planes[1] || s.planes[2] != s.planes[1];
  });
}

// Radial coefficients are left as they are, because they depend only on distance. The normalising
// radius uses max(w, h), which does not change when a turn swaps w and h.
EmbeddedLens turn_lens(const EmbeddedLens& lens, int orientation) {
  const Mat2 m = orientation_matrix(orientation);
  EmbeddedLens out = lens;
  if (out.warp) {
    out.warp->center = turn_centre(m, out.warp->center);
    for (EmbeddedWarpPlane& p : out.warp->planes) p.kt = turn_tangential(m, p.kt);
  }
  for (EmbeddedWarpStage& s : out.stages) {
    s.center = turn_centre(m, s.center);
    for (EmbeddedWarpStagePlane& p : s.planes) p.kt = turn_tangential(m, p.kt);
  }
  if (out.vignette) out.vignette->center = turn_centre(m, out.vignette->center);
  return out;
}

// Sliders are percentages. Distortion 100 gives k = −0.2, vignetting −100 gives −1.5 stops at the
// corner, midpoint 50 gives exponent 1 + 6·0.5 = 4, and CA 100 gives a scale of 0.003. With the
// section off, the default-constructed (neutral) parameters are returned.
OpticsParams optics_params(const develop::DevelopSettings& s, const std::shared_ptr<const EmbeddedLens>& lens) {
  OpticsParams p;
  if (section_off(s, develop::Section::optics)) return p;
  const develop::Optics& o = s.optics;
  p.distortion = -0.2 * finite_or(o.distortion, 0) / 100;
  p.vignetting = 1.5 * finite_or(o.vignetting, 0) / 100;
  p.vignetting_exponent = 1 + 6 * std::clamp(finite_or(o.vignetting_midpoint, 50) / 100, 0.0, 1.0);
  p.ca_scale = {0.003 * finite_or(o.ca_red, 0) / 100, 0, 0.003 * finite_or(o.ca_blue, 0) / 100};
  p.remove_ca = o.remove_ca;
  if (o.lens_profile && lens && !lens->empty()) {
    // Profile amounts of 100 map to 1 and are clamped to 0 … 2.
    p.profile_distortion = std::clamp(finite_or(o.profile_distortion, 100) / 100, 0.0, 2.0);
    p.profile_vignetting = std::clamp(finite_or(o.profile_vignetting, 100) / 100, 0.0, 2.0);
    // The settings store orientation zero-based, and +1 gives EXIF 1 … 8. Orientation 1 shares the
    // caller's record instead of building a turned one.
    const int orientation = int(s.orientation) + 1;
    p.lens = orientation == 1 ? lens : std::make_shared<const EmbeddedLens>(turn_lens(*lens, orientation));
  }
  // Missing defringe numbers fall back to amounts of 0 and hue ranges of 30 … 70 (purple) and 40 …
  // 60 (green).
  p.defringe.purple_amount = finite_or(o.defringe_purple_amount, 0);
  p.defringe.purple_hue_lo = finite_or(o.defringe_purple_hue_lo, 30);
  p.defringe.purple_hue_hi = finite_or(o.defringe_purple_hue_hi, 70);
  p.defringe.green_amount = finite_or(o.defringe_green_amount, 0);
  p.defringe.green_hue_lo = finite_or(o.defringe_green_hue_lo, 40);
  p.defringe.green_hue_hi = finite_or(o.defringe_green_hue_hi, 60);
  return p;
}

Homography transform_homography(const develop::Geometry& g) {
  Homography m = kIdentityHomography;
  const double vertical = finite_or(g.vertical, 0), horizontal = finite_or(g.horizontal, 0);
  if (vertical != 0 || horizontal != 0) {
    // A pinhole camera of focal length 1.5 turned about its x and y axes.
    const double a = -0.5 * vertical / 100, b = 0.5 * horizontal / 100;
    const Homography rx{1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
    const Homography ry{std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)};
    const Homography k{1.5, 0, 0, 0, 1.5, 0, 0, 0, 1}, k_inv{1 / 1.5, 0, 0, 0, 1 / 1.5, 0, 0, 0, 1};
    m = multiply(k, multiply(multiply(ry, rx), k_inv));
    // Re-centred: the centre stays where it is.
    const double cx = m[2] / m[8], cy = m[5] / m[8];
    for (int c = 0; c < 3; ++c) {
      m[size_t(c)] -= cx * m[size_t(6 + c)];
      m[size_t(3 + c)] -= cy * m[size_t(6 + c)];
    }
  }
  const double rotate = finite_or(g.rotate, 0) * std::numbers::pi / 180;
  // Left-multiplying applies the rotation after the perspective.
  if (rotate != 0) m = multiply({std::cos(rotate), -std::sin(rotate), 0, std::sin(rotate), std::cos(rotate), 0, 0, 0, 1}, m);
  // Example: aspect 100 gives q = √2, so x shrinks by 1.414 and y grows by 1.414.
  const double q = std::exp2(finite_or(g.aspect, 0) / 200);
  const double scale = std::clamp(finite_or(g.scale, 100) / 100, 0.1, 10.0);
  // Offset 100 gives 0.5; y is negated.
  const double ox = 0.5 * finite_or(g.offset_x, 0) / 100, oy = -0.5 * finite_or(g.offset_y, 0) / 100;
  // Scaling rows 0 and 1 and adding ox and oy times row 2 is left-multiplying by diag(scale/q,
  // scale·q, 1) followed by the translation (ox, oy).
  for (int c = 0; c < 3; ++c) {
    double& x = m[size_t(c)];
    double& y = m[size_t(3 + c)];
    x = x / q * scale + ox * m[size_t(6 + c)];
    y = y * q * scale + oy * m[size_t(6 + c)];
  }
  return m;
}

Homography upright_homography(const develop::DevelopSettings& s, double w, double h, const GuidedUpright& guided) {
  const develop::Geometry& g = s.geometry;
  switch (g.upright) {
    case develop::Upright::off: return kIdentityHomography;
    case develop::Upright::guided: {
      // Guided Upright's correction is made from the guides on every render.
      if (!guided) return kIdentityHomography;
      const auto u = guided(g.guides, w, h);
      // A guided result with any entry that is not finite is rejected in favour of the identity.
      if (u && std::all_of(u->begin(), u->end(), [](double v) { return std::isfinite(v); })) return *u;
      return kIdentityHomography;
    }
    default:
      if (g.upright_transform &&
          std::all_of(g.upright_transform->begin(), g.upright_transform->end(), [](double v) { return std::isfinite(v); }))
        return *g.upright_transform;
      return kIdentityHomography;
  }
}

Homography render_homography(const develop::DevelopSettings& s, double w, double h, const GuidedUpright& guided) {
  if (section_off(s, develop::Section::geometry)) return kIdentityHomography;
  return multiply(transform_homography(s.geometry), upright_homography(s, w, h, guided));
}

std::array<Point2, 3> lens_positions(const OpticsParams& o, double w, double h, Point2 p) {
  const double cx = w / 2, cy = h / 2;
  if (o.distortion != 0) {
    // R² is the squared half diagonal, so a corner point gets f = 1 + k. Example: k = −0.2 moves a
    // corner to 0.8 of its offset. The 1e-18 floor keeps an empty picture from dividing by zero.
    const double R2 = std::max(0.25 * (w * w + h * h), 1e-18);
    const double dx = p[0] - cx, dy = p[1] - cy, f = 1 + o.distortion * (dx * dx + dy * dy) / R2;
    p = {cx + dx * f, cy + dy * f};
  }
  std::array<Point2, 3> out{p, p, p};
  const bool warp = o.profile_warp();
  for (int c = 0; c < 3; ++c) {
    Point2& q = out[size_t(c)];
    if (warp) {
      Point2 warped = q;
      if (o.lens->warp) warped = rectilinear_warp(*o.lens->warp, c, w, h, warped);
      // Later stages were applied to the picture later, so a position meets them first.
      for (auto s = o.lens->stages.rbegin(); s != o.lens->stages.rend(); ++s) warped = polynomial_warp(*s, c, w, h, warped);
      // Blends by the profile amount: 0 keeps q, 1 takes the warped point, and 2 doubles the
      // displacement.
      q = {q[0] + o.profile_distortion * (warped[0] - q[0]), q[1] + o.profile_distortion * (warped[1] - q[1])};
    }
    // Scales about the picture centre. Example: sc = 0.003 lengthens offsets by 0.3%. Green's
    // scale of 0 leaves it in place.
    if (const double sc = o.ca_scale[size_t(c)]; sc != 0) q = {cx + (q[0] - cx) * (1 + sc), cy + (q[1] - cy) * (1 + sc)};
  }
  return out;
}

double vignetting_gain(const OpticsParams& o, double w, double h, Point2 p) {
  double gain = 1;
  if (o.vignetting != 0) {
    const double half_diagonal = std::max(0.5 * std::hypot(w, h), 1e-9);
    // r is 1 at the corner and is capped at 1.5. The manual gain is 2^(v·r^e), so v = −1.5 gives
    // about 0.354 at the corner.
    const double r = std::min(std::hypot(p[0] - w / 2, p[1] - h / 2) / half_diagonal, 1.5);
    gain = std::exp2(o.vignetting * std::pow(r, o.vignetting_exponent));
  }
  if (o.profile_vignette()) {
    const EmbeddedVignette& v = *o.lens->vignette;
    const double f = radius_px(v.radius, w, h);
    const double dx = (p[0] - v.center[0] * w) / f, dy = (p[1] - v.center[1] * h) / f, r2 = dx * dx + dy * dy;
    // An even polynomial in r² with five coefficients, equal to 1 at the record's centre, blended
    // toward 1 by the profile amount.
    const double g = 1 + r2 * (v.k[0] + r2 * (v.k[1] + r2 * (v.k[2] + r2 * (v.k[3] + r2 * v.k[4]))));
    gain *= 1 + o.profile_vignetting * (g - 1);
  }
  // A gain that is not finite becomes 1, and a negative gain becomes 0.
  return std::isfinite(gain) ? std::max(gain, 0.0) : 1;
}

}  // namespace pm::pipeline
