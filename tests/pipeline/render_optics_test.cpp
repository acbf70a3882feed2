// The optics and geometry stage: lens corrections, the Upright and Transform
// homography, Constrain Crop, orientations with lens records, the inverse map
// of masks, and draft against full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "pipeline/geometry.h"
#include "pipeline/mask_planes.h"
#include "pipeline/optics.h"
#include "raw/embedded_lens.h"
#include "render_test_util.h"

namespace pm::pipeline {
namespace {

using test::flat;
using test::float_request;
using test::floats;

// Source map of a 300 × 200 picture under settings `s`, with the given lens record or none.
SourceMap map_of(const develop::DevelopSettings& s, std::shared_ptr<const EmbeddedLens> lens = nullptr,
                 uint32_t w = 300, uint32_t h = 200) {
  return source_map(w, h, 1, s, lens, {});
}

// Ramps in red and green, a checker of odd periods in blue: every place differs.
RgbImage patterned(size_t w, size_t h) {
  // Values stay between 0.1 and 0.9, so neither black nor clipping hides a displaced sample.
  RgbImage img = flat(w, h, 0, 0, 0);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      float* p = img.at(x, y);
      p[0] = 0.1f + 0.8f * float(x) / float(w);
      p[1] = 0.1f + 0.8f * float(y) / float(h);
      // Cells of 7 columns by 5 rows. Combined with the two ramps, no two pixels share all three
      // channels.
      p[2] = ((x / 7 + y / 5) % 2) ? 0.7f : 0.2f;
    }
  return img;
}

// A camera record with an off-centre rectilinear warp whose planes differ
// (tangential terms included) and an off-centre vignette.
std::shared_ptr<const EmbeddedLens> lens_record() {
  EmbeddedLens lens;
  EmbeddedWarp warp;
  // Centre and radius are fractions of the picture. The formula test reads them as 0.45 of the
  // width, 0.57 of the height and 0.7 of the width.
  warp.center = {0.45, 0.57};
  warp.radius = 0.7;
  // One plane per channel, so red, green and blue warp differently. Each holds four radial terms
  // in r² and two tangential terms.
  warp.planes[0] = {{1.002, 0.03, -0.01, 0.002}, {0.002, -0.003}};
  warp.planes[1] = {{1, 0.035, -0.012, 0.002}, {0.001, 0.002}};
  warp.planes[2] = {{0.997, 0.04, -0.015, 0.003}, {-0.002, 0.001}};
  lens.warp = warp;
  EmbeddedVignette v;
  v.center = {0.4, 0.6};
  v.radius = 0.8;
  // Five vignette terms. Only the first three are non-zero.
  v.k = {0.6, -0.2, 0.05, 0, 0};
  lens.vignette = v;
  return std::make_shared<const EmbeddedLens>(lens);
}

// The picture as it is displayed under EXIF orientation `o`.
RgbImage turned_by_hand(const RgbImage& in, int o) {
  // Orientations 5 to 8 transpose the picture, so width and height swap.
  const bool swap = o >= 5;
  RgbImage out = flat(swap ? in.height : in.width, swap ? in.width : in.height, 0, 0, 0);
  const size_t W = out.width, H = out.height;
  for (size_t y = 0; y < H; ++y)
    for (size_t x = 0; x < W; ++x) {
      size_t sx = x, sy = y;
      // Picks the stored pixel shown at each displayed position. For example, case 6 on a 3 × 2
      // stored picture gives a 2 × 3 view whose first pixel is stored (0, 1), the bottom-left.
      switch (o) {
        case 2: sx = W - 1 - x; break;
        case 3: sx = W - 1 - x, sy = H - 1 - y; break;
        case 4: sy = H - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = W - 1 - x; break;
        case 7: sx = H - 1 - y, sy = W - 1 - x; break;
        case 8: sx = H - 1 - y, sy = x; break;
        default: break;
      }
      std::copy(in.at(sx, sy), in.at(sx, sy) + 3, out.at(x, y));
    }
  return out;
}

// The stored raster that orientation `o` displays as `upright`.
RgbImage stored_for(const RgbImage& upright, int o) {
  // 6 and 8 are opposite quarter turns, so each is the other's inverse. Every other orientation is
  // a flip, a half turn or a transpose, and is its own inverse.
  const int inverse[9] = {0, 1, 2, 3, 4, 5, 8, 7, 6};
  return turned_by_hand(upright, inverse[o]);
}

// Copies the float pixels as they are, so it expects a three-float-per-pixel render.
RgbImage as_image(const RenderedImage& r) {
  RgbImage img;
  img.width = r.width;
  img.height = r.height;
  img.pixels = floats(r);
  return img;
}

// The geometry stage's own output: linear working-space pixels before the chain.
RgbImage geometry_stage(const RgbImage& src, const SourceDescriptor& d, const develop::DevelopSettings& s) {
  // Plans the frame for a float request at the picture's own size and resamples without the
  // optional last argument. A failed plan is recorded by EXPECT and yields an empty image.
  auto f = plan_frame(uint32_t(src.width), uint32_t(src.height), d.file_orientation, s, float_request(), d.lens);
  EXPECT_TRUE(f.ok());
  return f ? resample_frame(src, f.value(), std::nullopt) : RgbImage{};
}

double max_abs_diff(const std::vector<float>& a, const std::vector<float>& b) {
  // A size mismatch starts the maximum at 1e9, so any EXPECT_LT against it fails.
  double m = a.size() == b.size() ? 0 : 1e9;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, double(std::abs(a[i] - b[i])));
  return m;
}

TEST(RenderOptics, DefaultSettingsKeepEveryPixelInPlace) {
  const SourceMap m = map_of({});
  // With nothing set the map is unwarped. Every channel's point is (u, v) scaled exactly to
  // pixels: 300u and 200v.
  EXPECT_FALSE(m.warped());
  for (double u : {0.0, 0.13, 0.5, 1.0})
    for (double v : {0.0, 0.71, 1.0})
      for (const Point2& p : m.planes({u, v})) {
        EXPECT_DOUBLE_EQ(p[0], 300 * u);
        EXPECT_DOUBLE_EQ(p[1], 200 * v);
      }
  const RgbImage src = patterned(40, 30);
  // Exact equality: the unwarped stage copies pixels without resampling them.
  EXPECT_EQ(geometry_stage(src, {}, {}).pixels, src.pixels);
}

TEST(RenderOptics, DistortionScaleOffsetAndPerspective) {
  // From the output's top-left corner (r = R) and its centre to the source.
  struct Case {
    const char* name;
    void (*edit)(develop::DevelopSettings&);
    Point2 corner, centre;
  };
  // Distortion +100 on a 300 × 200 picture samples the corner at 80 % of its distance from the
  // centre: (150 − 120, 100 − 80) = (30, 20).
  const Case cases[] = {
      {"distortion +100 samples at 80 %", [](develop::DevelopSettings& s) { s.optics.distortion = 100; },
       {150 - 0.8 * 150, 100 - 0.8 * 100}, {150, 100}},
      {"scale 50 samples at half the distance", [](develop::DevelopSettings& s) { s.geometry.scale = 50; },
       {75, 50}, {150, 100}},
      // s = 150: offset 100 moves the sampled point by half of s.
      {"offset x +100", [](develop::DevelopSettings& s) { s.geometry.offset_x = 100; }, {75, 0}, {225, 100}},
      {"offset y +100", [](develop::DevelopSettings& s) { s.geometry.offset_y = 100; }, {0, -75}, {150, 25}},
  };
  for (const Case& c : cases) {
    develop::DevelopSettings s;
    c.edit(s);
    const SourceMap m = map_of(s);
    EXPECT_TRUE(m.warped()) << c.name;
    // Index 1 is the green plane. These geometric edits are checked on that channel only.
    const Point2 a = m.planes({0, 0})[1], b = m.planes({0.5, 0.5})[1];
    EXPECT_NEAR(a[0], c.corner[0], 1e-9) << c.name;
    EXPECT_NEAR(a[1], c.corner[1], 1e-9) << c.name;
    EXPECT_NEAR(b[0], c.centre[0], 1e-9) << c.name;
    EXPECT_NEAR(b[1], c.centre[1], 1e-9) << c.name;
  }
  // Vertical keeps the centre and narrows one of top and bottom against the other.
  develop::DevelopSettings s;
  s.geometry.vertical = -60;
  const SourceMap m = map_of(s);
  const Point2 c = m.planes({0.5, 0.5})[1];
  EXPECT_NEAR(c[0], 150, 1e-9);
  EXPECT_NEAR(c[1], 100, 1e-9);
  // Widths of the top and bottom edges as mapped into the source. Vertical perspective must make
  // them differ by more than 10 pixels.
  const double top = m.planes({1, 0})[1][0] - m.planes({0, 0})[1][0];
  const double bottom = m.planes({1, 1})[1][0] - m.planes({0, 1})[1][0];
  EXPECT_GT(std::abs(top - bottom), 10);
}

TEST(RenderOptics, ManualVignettingDarkensByItsStops) {
  develop::DevelopSettings s;
  s.optics.vignetting = -100;  // midpoint 50: exponent 4
  const OpticsParams o = optics_params(s, nullptr);
  // The corner loses 1.5 stops. Halfway out, (75, 50) is at r = 0.5 and loses 1.5 × 0.5⁴ ≈ 0.094
  // stops. The centre loses nothing.
  EXPECT_NEAR(std::log2(vignetting_gain(o, 300, 200, {0, 0})), -1.5, 1e-12);
  EXPECT_NEAR(std::log2(vignetting_gain(o, 300, 200, {75, 50})), -1.5 * std::pow(0.5, 4), 1e-12);
  EXPECT_NEAR(std::log2(vignetting_gain(o, 300, 200, {150, 100})), 0, 1e-12);
  // The render multiplies all three channels by it.
  const std::vector<float> px = geometry_stage(flat(301, 201, 0.4f, 0.2f, 0.1f), {}, s).pixels;
  ASSERT_EQ(px.size(), size_t(301) * 201 * 3);
  // The corner pixel's centre (0.5, 0.5) is hypot(150, 100) from the centre (150.5, 100.5). The
  // half-diagonal is hypot(150.5, 100.5), so r ≈ 0.9967.
  const double r = std::hypot(150.0, 100.0) / std::hypot(150.5, 100.5);  // the corner pixel's centre
  const double gain = std::exp2(-1.5 * std::pow(r, 4));
  EXPECT_NEAR(px[0], 0.4 * gain, 1e-5);
  EXPECT_NEAR(px[2], 0.1 * gain, 1e-5);
  // Green of the centre pixel keeps its 0.2 because the gain is 1 at r = 0.
  EXPECT_NEAR(px[(100 * 301 + 150) * 3 + 1], 0.2, 1e-6);
}

TEST(RenderOptics, ConstrainCropLeavesNoNeutralFill) {
  const RgbImage src = flat(300, 200, 0.2f, 0.2f, 0.2f);
  develop::DevelopSettings s;
  // Full vertical correction pulls parts of the output outside the source. Those parts take the
  // neutral fill value.
  s.geometry.vertical = -100;
  const auto fills = [](const RgbImage& r) {
    size_t n = 0;
    // Counts single float values equal to the fill, not whole pixels.
    for (float v : r.pixels) n += v == kNeutralFill;
    return n;
  };
  EXPECT_GT(fills(geometry_stage(src, {}, s)), 100u);
  s.geometry.constrain_crop = true;
  EXPECT_EQ(fills(geometry_stage(src, {}, s)), 0u);
  auto tight = render(src, {}, s, float_request());
  ASSERT_TRUE(tight.ok());
  // Constrain Crop narrows the rendered frame instead of filling it.
  EXPECT_LT(tight->width, 300u);
  EXPECT_EQ(s.crop.rect, develop::CropRect{});  // the stored crop stays

  // A correction that leaves nothing of the picture in view: 2 % of the crop.
  s = {};
  s.geometry.constrain_crop = true;
  s.geometry.upright = develop::Upright::auto_;
  // A stored transform with 40 in its third entry. The test expects it to leave none of the
  // picture in view.
  s.geometry.upright_transform = std::array<double, 9>{1, 0, 40, 0, 1, 0, 0, 0, 1};
  const develop::CropRect r = map_of(s).rect;
  // The fallback rectangle is 2 % of each side and centred horizontally (x0 + x1 = 1).
  EXPECT_NEAR(r.x1 - r.x0, 0.02, 1e-12);
  EXPECT_NEAR(r.y1 - r.y0, 0.02, 1e-12);
  EXPECT_NEAR(r.x0 + r.x1, 1, 1e-12);
  auto tiny = render(src, {}, s, float_request());
  ASSERT_TRUE(tiny.ok());
  // 2 % of 300 × 200 is 6 × 4 pixels.
  EXPECT_EQ(tiny->width, 6u);
  EXPECT_EQ(tiny->height, 4u);
}

TEST(RenderOptics, EveryFileOrientationRendersTheUprightPicture) {
  const RgbImage upright = patterned(36, 24);
  develop::DevelopSettings s;
  s.crop.rect = {0.1, 0.15, 0.85, 0.9};
  s.crop.angle = 7;
  s.optics.distortion = 30;
  s.optics.lens_profile = true;
  SourceDescriptor plain;
  // The lens record describes the upright picture. Each stored raster below must render as this
  // reference within 1e-4.
  plain.lens = lens_record();  // in the frame of the upright picture
  auto want = render(upright, plain, s, float_request());
  ASSERT_TRUE(want.ok());
  for (int o = 1; o <= 8; ++o) {
    SourceDescriptor d = plain;
    d.file_orientation = uint16_t(o);
    // stored_for builds the raster that orientation o shows as `upright`, so the lens record must
    // be turned along with it.
    auto got = render(stored_for(upright, o), d, s, float_request());
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->width, want->width) << o;
    EXPECT_EQ(got->height, want->height) << o;
    EXPECT_LT(max_abs_diff(floats(*got), floats(*want)), 1e-4) << o;
  }
}

TEST(RenderOptics, SettingsOrientationTurnsTheLensRecordWithThePicture) {
  const RgbImage src = patterned(36, 24);
  SourceDescriptor d;
  d.lens = lens_record();
  develop::DevelopSettings s;
  s.optics.lens_profile = true;
  s.optics.ca_red = 60;
  s.optics.vignetting = -50;
  auto upright = render(src, d, s, float_request());
  ASSERT_TRUE(upright.ok());
  for (int o = 1; o <= 8; ++o) {
    // Settings orientation o − 1 is compared with EXIF turn o by hand, so the enum lists the eight
    // EXIF orientations in order.
    s.orientation = develop::Orientation(o - 1);
    auto got = render(src, d, s, float_request());
    ASSERT_TRUE(got.ok());
    // The turned reference is the upright render turned afterwards. Lens warp, red fringe and
    // vignetting must all turn with the picture.
    const RgbImage want = turned_by_hand(as_image(*upright), o);
    EXPECT_EQ(got->width, want.width) << o;
    EXPECT_LT(max_abs_diff(floats(*got), want.pixels), 1e-4) << o;
  }
}

TEST(RenderOptics, ProfileWarpsFollowTheirFormulas) {
  const auto lens = lens_record();
  const double w = 300, h = 200;
  develop::DevelopSettings s;
  s.optics.lens_profile = true;
  // The amount blends between no warp and the full profile. At 50 every point moves half as far.
  for (double amount : {100.0, 50.0}) {
    s.optics.profile_distortion = amount;
    const SourceMap m = map_of(s, lens);
    for (const Point2 u : {Point2{0.1, 0.2}, Point2{0.9, 0.95}, Point2{0.5, 0.5}}) {
      const auto got = m.planes(u);
      for (int c = 0; c < 3; ++c) {
        const EmbeddedWarpPlane& k = lens->warp->planes[size_t(c)];
        // In pixels: centre (135, 114) and radius 210, since the radius is scaled by the width.
        const double cx = 0.45 * w, cy = 0.57 * h, rho = 0.7 * w;
        const double x = (u[0] * w - cx) / rho, y = (u[1] * h - cy) / rho, r2 = x * x + y * y;
        // Radial factor: kr[0] + kr[1]·r² + kr[2]·r⁴ + kr[3]·r⁶.
        const double f = k.kr[0] + k.kr[1] * r2 + k.kr[2] * r2 * r2 + k.kr[3] * r2 * r2 * r2;
        // Tangential terms: kt[0] pairs with 2xy in x, and kt[1] pairs with 2xy in y.
        const double xw = x * f + 2 * k.kt[0] * x * y + k.kt[1] * (r2 + 2 * x * x);
        const double yw = y * f + 2 * k.kt[1] * x * y + k.kt[0] * (r2 + 2 * y * y);
        const double a = amount / 100;
        EXPECT_NEAR(got[size_t(c)][0], u[0] * w + a * (cx + rho * xw - u[0] * w), 1e-9) << c;
        EXPECT_NEAR(got[size_t(c)][1], u[1] * h + a * (cy + rho * yw - u[1] * h), 1e-9) << c;
      }
    }
  }
  // Polynomial stages: the later one first, r clamped to its range, the
  // reciprocal flag dividing.
  EmbeddedLens staged;
  EmbeddedWarpStage first, second;
  for (auto& p : first.planes) {
    // Polynomials in stages run in powers of r, not r². This gives 1 + 0.05 r², valid for r up to
    // 0.5.
    p.kr = {1, 0, 0.05};
    p.range = {0, 0.5};
  }
  // The reciprocal flag divides by the polynomial: f = 1 / (1 + 0.02 r).
  second.reciprocal = true;
  for (auto& p : second.planes) {
    p.kr = {1, 0.02};
    p.kt = {0.001, 0};
  }
  staged.stages = {first, second};
  s.optics.profile_distortion = 100;
  const SourceMap m = map_of(s, std::make_shared<const EmbeddedLens>(staged));
  const Point2 got = m.planes({0.95, 0.1})[1];
  // With no centre or radius, the stage map centres on (150, 100) and uses the 300-pixel long side
  // as radius 1.
  const double rho = w;  // radius 1 of the long side, centre in the middle
  double x = (0.95 * w - 150) / rho, y = (0.1 * h - 100) / rho;
  // The second stage is applied first, to the unwarped point.
  double r2 = x * x + y * y, f = 1 / (1 + 0.02 * std::sqrt(r2));
  const double x2 = x * f + 2 * 0.001 * x * y, y2 = y * f + 0.001 * (r2 + 2 * y * y);
  r2 = x2 * x2 + y2 * y2;
  // Clamping r² to 0.25 keeps r inside the first stage's range of 0 to 0.5.
  f = 1 + 0.05 * std::min(r2, 0.25);
  EXPECT_NEAR(got[0], 150 + rho * x2 * f, 1e-9);
  EXPECT_NEAR(got[1], 100 + rho * y2 * f, 1e-9);
}

TEST(RenderOptics, MasksStayOnThePictureThroughTheWholeMapping) {
  develop::DevelopSettings s;
  s.crop.rect = {0.05, 0.1, 0.9, 0.95};
  s.crop.angle = -5;
  s.crop.flip_h = true;
  s.geometry.scale = 80;
  s.geometry.vertical = 20;
  s.geometry.rotate = 2;
  s.optics.distortion = 40;
  s.optics.lens_profile = true;
  RenderRequest r = float_request();
  r.width = 150;
  // EXIF orientation 6 with the lens record, plus crop, straighten, flip, transform and
  // distortion. The mask round trip is checked through all of them together.
  auto f = plan_frame(300, 200, 6, s, r, lens_record());
  ASSERT_TRUE(f.ok());
  for (double x : {0.0, 17.0, 80.0, 149.0})
    for (double y : {0.0, 33.0, double(f->height - 1)}) {
      // source_position maps the centre of output pixel (x, y) to the source. output_position
      // inverts it, so the round trip lands on x + 0.5.
      const auto p = source_position(*f, x, y);
      const auto back = output_position(*f, p[0], p[1]);
      ASSERT_TRUE(back.has_value());
      EXPECT_NEAR((*back)[0], x + 0.5, 1e-6);
      EXPECT_NEAR((*back)[1], y + 0.5, 1e-6);
    }
  // Scale 50: the output at three quarters across shows the picture at five eighths.
  develop::DevelopSettings half;
  half.geometry.scale = 50;
  auto g = plan_frame(400, 200, 1, half, float_request());
  ASSERT_TRUE(g.ok());
  // Pixel 299.5 has centre 300, which is 0.75 across 400. Scale 50 halves the distance from the
  // middle: 0.5 + 0.25 × 0.5 = 0.625.
  const auto p = source_position(*g, 299.5, 99.5);
  EXPECT_NEAR(p[0], 0.625, 1e-9);
  EXPECT_NEAR(p[1], 0.5, 1e-9);
}

TEST(RenderOptics, SwitchedOffSectionsAreNeutral) {
  develop::DevelopSettings s;
  s.optics.distortion = 50;
  s.optics.vignetting = -30;
  s.optics.ca_blue = 40;
  s.optics.lens_profile = true;
  s.optics.defringe_purple_amount = 5;
  s.geometry.vertical = 30;
  s.geometry.scale = 120;
  // Both sections are disabled, so every optics and geometry value set above must be ignored.
  s.disabled_sections = {develop::Section::optics, develop::Section::geometry};
  const SourceMap m = map_of(s, lens_record());
  EXPECT_FALSE(m.warped());
  EXPECT_FALSE(m.optics.vignettes());
  EXPECT_FALSE(m.optics.lens);
  EXPECT_FALSE(m.optics.defringe.active());
  EXPECT_TRUE(is_identity(m.homography));
  const RgbImage src = patterned(40, 30);
  SourceDescriptor d;
  d.lens = lens_record();
  // Exact equality with a lens record present: the disabled profile is not applied.
  EXPECT_EQ(geometry_stage(src, d, s).pixels, src.pixels);
}

TEST(RenderOptics, OpticsChangesAreNotServedFromTheCache) {
  RenderContext ctx{std::make_shared<const RgbImage>(patterned(60, 40)), {}, PlaneCache()};
  develop::DevelopSettings s;
  s.optics.lens_profile = true;
  const auto fresh = [&](const develop::DevelopSettings& t) {
    // value() throws on a failed render, so a failure shows up as an exception here.
    return floats(render(*ctx.source, ctx.descriptor, t, float_request()).value());
  };
  const auto cached = [&](const develop::DevelopSettings& t) { return floats(render(ctx, t, float_request()).value()); };
  ASSERT_EQ(cached(s), fresh(s));
  // The lens record is added after the first cached render. The cached render must then match a
  // fresh render that uses the record.
  ctx.descriptor.lens = lens_record();  // the record arrives with the full decode
  EXPECT_EQ(cached(s), fresh(s));
  // Unary + turns each captureless lambda into a function pointer, so the braced list has a single
  // element type.
  for (auto edit : {+[](develop::DevelopSettings& t) { t.optics.profile_distortion = 150; },
                    +[](develop::DevelopSettings& t) { t.optics.ca_blue = -70; },
                    +[](develop::DevelopSettings& t) { t.geometry.horizontal = 25; },
                    +[](develop::DevelopSettings& t) { t.geometry.upright = develop::Upright::full; },
                    +[](develop::DevelopSettings& t) {
                      t.geometry.upright_transform = std::array<double, 9>{1, 0.1, 0, 0, 1, 0, 0, 0, 1};
                    }}) {
    // Edits accumulate. After each one the cached render must match an uncached render exactly.
    edit(s);
    EXPECT_EQ(cached(s), fresh(s));
  }
}

TEST(RenderOptics, GuidedUprightComesFromTheGuides) {
  develop::DevelopSettings s;
  s.geometry.upright = develop::Upright::guided;
  s.geometry.guides = {{develop::Point{0.1, 0.1}, develop::Point{0.1, 0.9}}};
  s.geometry.scale = 50;
  size_t calls = 0;
  // The callback checks that it receives the single guide pair and the 300 × 200 size. It returns
  // a shift of 0.2 in the third entry.
  const GuidedUpright guided = [&](const std::vector<std::array<develop::Point, 2>>& g, double w, double h) {
    ++calls;
    EXPECT_EQ(g.size(), 1u);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    return std::optional<Homography>(Homography{1, 0, 0.2, 0, 1, 0, 0, 0, 1});
  };
  EXPECT_EQ(upright_homography(s, 300, 200, guided), (Homography{1, 0, 0.2, 0, 1, 0, 0, 0, 1}));
  // H = T × U: the scale applies after the guided shift.
  const Homography h = render_homography(s, 300, 200, guided);
  // The scale matrix diag(0.5, 0.5, 1) times the guided shift gives 0.5 × 0.2 = 0.1 in the third
  // entry.
  EXPECT_EQ(h, (Homography{0.5, 0, 0.1, 0, 0.5, 0, 0, 0, 1}));
  // Two calls: one from upright_homography above and one from render_homography.
  EXPECT_EQ(calls, 2u);
  // Nothing from the guides, and a stored correction that is no number: identity.
  EXPECT_TRUE(is_identity(upright_homography(s, 300, 200, {})));
  s.geometry.upright = develop::Upright::vertical;
  // A NaN in the stored transform yields identity even though a callback is available.
  s.geometry.upright_transform = std::array<double, 9>{1, 0, NAN, 0, 1, 0, 0, 0, 1};
  EXPECT_TRUE(is_identity(upright_homography(s, 300, 200, guided)));
}

TEST(RenderOptics, DamagedLensRecordsRenderWithoutFault) {
  EmbeddedLens bad;
  EmbeddedWarp warp;
  // Zero radius, NaN and huge radial terms, an inverted infinite range, and a reciprocal stage
  // whose polynomial is 0. Each must still render finite pixels.
  warp.radius = 0;
  warp.planes[0].kr = {NAN, 1e300, 0, 0};
  warp.planes[1].kr = {1, 1e308, -1e308, 0};
  bad.warp = warp;
  EmbeddedWarpStage stage;
  stage.reciprocal = true;
  stage.planes[1].kr = {0};
  stage.planes[1].range = {INFINITY, -INFINITY};
  bad.stages = {stage};
  EmbeddedVignette v;
  v.k = {INFINITY, NAN, 0, 0, 0};
  bad.vignette = v;
  SourceDescriptor d;
  d.lens = std::make_shared<const EmbeddedLens>(bad);
  develop::DevelopSettings s;
  s.optics.lens_profile = true;
  s.geometry.constrain_crop = true;
  auto out = render(patterned(30, 20), d, s, float_request());
  ASSERT_TRUE(out.ok());
  for (float v : floats(*out)) ASSERT_TRUE(std::isfinite(v));
}

TEST(RenderOptics, DraftAndFullAgreeWithCropStraightenAndLensCorrections) {
  const RgbImage src = test::textured(800, 600);
  SourceDescriptor d;
  d.lens = lens_record();
  develop::DevelopSettings s;
  s.crop.rect = {0.05, 0.08, 0.95, 0.9};
  s.crop.angle = 4;
  s.optics.lens_profile = true;
  s.optics.distortion = 20;
  s.optics.vignetting = -40;
  s.optics.ca_red = 30;
  s.geometry.vertical = -15;
  s.light.exposure = 0.3;
  RenderRequest full = float_request(), draft = float_request();
  auto big = render(src, d, s, full);
  ASSERT_TRUE(big.ok());
  // An even full size lets the draft be exactly half in both directions.
  ASSERT_EQ(big->width % 2, 0u);
  ASSERT_EQ(big->height % 2, 0u);
  draft.quality = Quality::draft;
  draft.width = big->width / 2;
  auto small = render(src, d, s, draft);
  ASSERT_TRUE(small.ok());
  const size_t W = small->width, H = small->height;
  // Halving the width must halve the height too, keeping the frame's shape.
  ASSERT_EQ(H, big->height / 2);
  // As in the plain frame's test: the full render averaged over 2 × 2 blocks
  // within 2 % of the draft on average, 99 % of the values within 5 %.
  std::vector<float> reduced(W * H * 3);
  for (size_t y = 0; y < H; ++y)
    for (size_t x = 0; x < W; ++x)
      for (size_t c = 0; c < 3; ++c) {
        float sum = 0;
        for (size_t dy = 0; dy < 2; ++dy)
          for (size_t dx = 0; dx < 2; ++dx) sum += floats(*big)[((2 * y + dy) * big->width + 2 * x + dx) * 3 + c];
        reduced[(y * W + x) * 3 + c] = sum / 4;
      }
  EXPECT_LT(test::mean_abs_diff(reduced, floats(*small)), 0.02);
  size_t far = 0;
  for (size_t i = 0; i < reduced.size(); ++i) far += std::abs(reduced[i] - floats(*small)[i]) > 0.05f;
  // At most 1 % of values may differ by more than 0.05.
  EXPECT_LT(double(far), 0.01 * double(reduced.size()));
}

}  // namespace
}  // namespace pm::pipeline
