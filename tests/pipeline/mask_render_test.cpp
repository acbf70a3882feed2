// Masks in the render: the weight planes' identities, the local sliders in
// the per-pixel chain, the brush at scale and masks staying on the picture
// under crop and straighten.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "pipeline/aux_planes.h"
#include "pipeline/mask_planes.h"
#include "render_test_util.h"

namespace pm::pipeline {
namespace {

using develop::Mask;
using develop::MaskComponent;
using develop::MaskOp;
using test::flat;
using test::floats;
using test::float_request;

// Wraps a shape as one mask component with the given operation and inversion. The first field is
// left empty.
MaskComponent part(develop::MaskShape shape, MaskOp op = MaskOp::add, bool invert = false) {
  return {std::nullopt, op, invert, std::move(shape)};
}

// Masks rendered together get distinct ids in these tests, so the default of 1 is overridden where
// two masks meet.
Mask mask_of(std::vector<MaskComponent> parts, uint32_t id = 1) {
  Mask m;
  m.id = id;
  m.components = std::move(parts);
  return m;
}

// Everything: a gradient whose projection is negative over the whole picture.
const develop::LinearShape kWhole{{0.5, 2}, {0.5, 3}};
const develop::RadialShape kDisc{{0.4, 0.5}, 0.2, 0.15, 20, 30, false};

// Bundles a picture with its frame plan and log-luminance plane, so mask weights can be evaluated
// without a full render.
struct Weights {
  RgbImage image;
  FrameMap frame;
  Plane l0;
  // On failure the error is recorded and an empty plane is returned, which fails any later size or
  // value check.
  std::vector<float> of(const Mask& m) const {
    auto w = mask_weights(m, MaskInputs{frame, image, l0, 0});
    EXPECT_TRUE(w) << w.error().text;
    return w ? w->values : std::vector<float>{};
  }
};

// The frame covers the whole picture, and l0 is filled after construction because it is derived
// from the image.
Weights weights_on(const RgbImage& img) {
  Weights w{img, plan_frame(uint32_t(img.width), uint32_t(img.height), 1, {}, float_request()).value(), {}};
  w.l0 = log_luminance(img);
  return w;
}

TEST(MaskPlanes, CombiningIdentitiesInvertsAndAmount) {
  const Weights w = weights_on(test::textured(120, 80));
  const std::vector<float> disc = w.of(mask_of({part(kDisc)}));
  // The disc must reach both about 1 and about 0, so the identities below cannot hold trivially on
  // a uniform plane.
  ASSERT_GT(*std::max_element(disc.begin(), disc.end()), 0.99f);
  ASSERT_LT(*std::min_element(disc.begin(), disc.end()), 0.01f);

  const auto all = [](const std::vector<float>& v, float x) {
    return std::all_of(v.begin(), v.end(), [&](float y) { return std::abs(y - x) < 1e-6f; });
  };
  // Subtracting the whole-picture gradient clears the disc everywhere, and intersecting with it
  // returns the disc exactly.
  EXPECT_TRUE(all(w.of(mask_of({part(kDisc), part(kWhole, MaskOp::subtract)})), 0));
  EXPECT_EQ(w.of(mask_of({part(kDisc), part(kWhole, MaskOp::intersect)})), disc);
  EXPECT_TRUE(all(w.of(mask_of({part(kDisc, MaskOp::intersect)})), 0));  // a first intersect meets nothing
  // An inverted component gives 1 − weight at each pixel, and inverting the mask as well brings
  // the disc back.
  const std::vector<float> inverted = w.of(mask_of({part(kDisc, MaskOp::add, true)}));
  for (size_t i = 0; i < disc.size(); ++i) ASSERT_NEAR(inverted[i], 1 - disc[i], 1e-6f);

  Mask twice = mask_of({part(kDisc, MaskOp::add, true)});
  twice.invert = true;
  const std::vector<float> back = w.of(twice);
  for (size_t i = 0; i < disc.size(); ++i) ASSERT_NEAR(back[i], disc[i], 1e-6f);

  // Amount is a percentage scaling each weight: 50 halves it and 200 doubles it, so weights up to
  // about 2 are not clipped at 1.
  for (double amount : {50.0, 200.0}) {
    Mask m = mask_of({part(kDisc)});
    m.adjust.amount = amount;
    const std::vector<float> scaled = w.of(m);
    for (size_t i = 0; i < disc.size(); ++i) ASSERT_NEAR(scaled[i], disc[i] * amount / 100, 1e-6f) << amount;
  }
}

TEST(MaskPlanes, RadialWithoutFeatherKeepsAOnePercentSoftEdge) {
  const Weights w = weights_on(flat(1000, 500, 0.2f, 0.2f, 0.2f));
  const std::vector<float> v = w.of(mask_of({part(develop::RadialShape{{0.5, 0.5}, 0.25, 0.25, 0, 0, false})}));
  // Row 250 is the disc's centre row, and d is the distance from the centre over the 250-pixel
  // radius.
  const auto at = [&](size_t x) { return v[250 * 1000 + x]; };  // radius 250 px from x = 500
  EXPECT_FLOAT_EQ(at(744), 1);   // d = 0.978
  EXPECT_GT(at(748), 0.05f);     // d = 0.994: inside the 1 % edge
  EXPECT_LT(at(748), 0.95f);
  EXPECT_FLOAT_EQ(at(751), 0);   // d = 1.002
}

TEST(MaskPlanes, LuminanceRangeAndSegmentation) {
  const Weights w = weights_on(test::textured(64, 48));
  // A range spanning all luminance, from 0 to 1, should select practically every pixel.
  const std::vector<float> lum = w.of(mask_of({part(develop::LuminanceRangeShape{0, 1, 0.05, 0.05})}));
  EXPECT_TRUE(std::all_of(lum.begin(), lum.end(), [](float x) { return x > 0.99f; }));

  // A stored segmentation covering the left half of its square, placed on the right half of the photo.
  std::vector<uint8_t> cov(16 * 16, 0);
  // The first 8 of 16 columns are fully covered, and the rest are left at zero.
  for (size_t y = 0; y < 16; ++y)
    for (size_t x = 0; x < 8; ++x) cov[y * 16 + x] = 255;
  develop::ObjectShape obj;
  obj.seg = develop::encode_seg(16, cov, 0.5, 0, 0.5, 1);
  // The segmentation spans photo x 0.5 to 1. Pixel 40 of 64 is at 0.625, which is a quarter of the
  // way into the square and so in its covered half. Pixel 60 is at 0.9375, or 0.875 into the
  // square, which is empty. Pixel 10 is at 0.156, left of the square.
  const std::vector<float> seg = w.of(mask_of({part(obj)}));
  EXPECT_FLOAT_EQ(seg[10 * 64 + 10], 0);   // left of the rectangle
  EXPECT_FLOAT_EQ(seg[10 * 64 + 40], 1);   // its covered half
  EXPECT_FLOAT_EQ(seg[10 * 64 + 60], 0);   // its empty half
}

TEST(MaskBrush, TenThousandStrokesRenderAndDabLimitsAreRefused) {
  // A fixed seed makes the strokes the same on every run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  develop::BrushShape b;
  for (int i = 0; i < 10000; ++i) {
    develop::BrushStroke st;
    // Strokes start at x below 0.5 and end 0.01 further right, so the right part of the picture
    // gets no paint.
    const double x = u(rng) * 0.5, y = u(rng);
    st.points = {{x, y}, {x + 0.01, y + 0.005}};
    st.size = 0.01;
    // Every tenth stroke erases, so the left half is mostly but not entirely covered.
    st.erase = i % 10 == 9;
    b.strokes.push_back(st);
  }
  const Weights w = weights_on(test::textured(600, 400));
  const std::vector<float> v = w.of(mask_of({part(b)}));
  double left = 0, right = 0;
  for (size_t y = 0; y < 400; ++y)
    for (size_t x = 0; x < 600; ++x)
      if (x < 290) left += v[y * 600 + x];
      else if (x >= 320) right += v[y * 600 + x];
  // The left 290 columns must average more than half weight despite the erasing strokes.
  EXPECT_GT(left / (290 * 400), 0.5);
  EXPECT_EQ(right, 0);

  develop::BrushStroke one;  // a stroke of one point is one dab
  one.points = {{0.5, 0.5}};
  // With no feather a dab is hard-edged, so the pixels at exactly 1 approximate its disc: π × 18²
  // ≈ 1018, within 60.
  one.feather = 0;
  const std::vector<float> dab = w.of(mask_of({part(develop::BrushShape{{one}})}));
  EXPECT_NEAR(double(std::count(dab.begin(), dab.end(), 1.0f)), 3.14159 * 18 * 18, 60);  // r = 0.03 × 600

  develop::BrushStroke far;
  // One segment across the picture and far past it with size 0 exceeds the limit for a single
  // segment.
  far.points = {{0, 0}, {4, 4}};
  far.size = 0;
  EXPECT_EQ(check_stroke_dabs(far, 200000).error().text,
            "a brush stroke segment makes more than 1000000 dabs; draw it in shorter pieces");
  develop::BrushStroke zigzag;
  zigzag.size = 0;
  // 200 points alternating between (0, 0) and (1, 1) give 199 segments, each of length √2. Only
  // their total exceeds the stroke limit.
  for (int i = 0; i < 200; ++i) zigzag.points.push_back({double(i % 2), double(i % 2)});
  EXPECT_EQ(check_stroke_dabs(zigzag, 6000).error().text,
            "a brush stroke makes more than 2000000 dabs; draw it in shorter pieces");
  // The same stroke passes when the second argument is 600 instead of 6000, so the dab count grows
  // with that argument.
  EXPECT_TRUE(check_stroke_dabs(zigzag, 600));
}

// A textured picture with green and magenta fringes for the colour tools and
// a bright band for Whites.
RgbImage fringed() {
  RgbImage img = test::textured(96, 64);
  for (size_t y = 0; y < 64; ++y)
    for (size_t x = 0; x < 96; ++x) {
      float* p = img.at(x, y);
      // Every fourth column's green is raised by 1.6 or cut to 0.6, the choice swapping every 4
      // rows.
      if (x % 4 == 0) p[1] *= (y / 4) % 2 ? 1.6f : 0.6f;
      // The top 12 rows are multiplied by 10 to make the bright band.
      if (y < 12)
        for (int c = 0; c < 3; ++c) p[c] *= 10;
    }
  return img;
}

// The masks go into the settings as JSON, just as a saved edit would. An optional global exposure
// gives reference renders, and an empty vector is returned if the render fails.
std::vector<float> render_with(const RgbImage& img, const std::vector<Mask>& masks, double exposure = 0) {
  develop::DevelopSettings s;
  s.light.exposure = exposure;
  s.masks = develop::masks_to_json(masks);
  auto out = render(img, {}, s, float_request());
  EXPECT_TRUE(out) << out.error().text;
  return out ? floats(*out) : std::vector<float>{};
}

TEST(MaskRender, OverlappingExposuresAddAndAmountScales) {
  const RgbImage img = flat(80, 40, 0.05f, 0.05f, 0.05f);
  // Left half and top half, each a hard-edged gradient.
  Mask left = mask_of({part(develop::LinearShape{{0.45, 0.5}, {0.5, 0.5}})}, 1);
  Mask top = mask_of({part(develop::LinearShape{{0.5, 0.45}, {0.5, 0.5}})}, 2);
  left.adjust.exposure = top.adjust.exposure = 1;
  const std::vector<float> both = render_with(img, {left, top});
  // Unmasked renders at global exposures of +2, +1 and 0 serve as the expected results.
  const std::vector<float> plus2 = render_with(img, {}, 2), plus1 = render_with(img, {}, 1), base = render_with(img, {});
  // Reads the green channel of pixel (x, y) in the 80-wide output.
  const auto px = [](const std::vector<float>& v, size_t x, size_t y) { return v[(y * 80 + x) * 3 + 1]; };
  // Pixel (5, 5) lies in both masks, so +1 and +1 must equal a global +2. Pixel (70, 5) lies only
  // in the top mask, and (70, 35) in neither.
  EXPECT_NEAR(px(both, 5, 5), px(plus2, 5, 5), 1e-5);
  EXPECT_NEAR(px(both, 70, 5), px(plus1, 70, 5), 1e-5);
  EXPECT_NEAR(px(both, 70, 35), px(base, 70, 35), 1e-6);
  // Amount 50 halves the mask's +1 stop, which must match a global +0.5.
  left.adjust.amount = 50;
  EXPECT_NEAR(px(render_with(img, {left}), 5, 5), px(render_with(img, {}, 0.5), 5, 5), 1e-5);
}

TEST(MaskRender, OnlyTheLaterColourOverlayTintsTheOverlap) {
  const RgbImage img = flat(40, 20, 0.2f, 0.2f, 0.2f);
  Mask whole = mask_of({part(kWhole)}, 1), left = mask_of({part(develop::LinearShape{{0.4, 0.5}, {0.45, 0.5}})}, 2);
  // Both masks share saturation 80 but differ in hue, 30 and 220, so their tints are told apart.
  whole.adjust.color_sat = left.adjust.color_sat = 80;
  whole.adjust.color_hue = 30;
  left.adjust.color_hue = 220;
  const std::vector<float> both = render_with(img, {whole, left});
  const std::vector<float> only_left = render_with(img, {left}), only_whole = render_with(img, {whole});
  for (size_t c = 0; c < 3; ++c) {
    // Pixel x 2 lies in both masks and must look like the later left mask alone. Pixel x 35 lies
    // only in the whole-picture mask.
    EXPECT_NEAR(both[(10 * 40 + 2) * 3 + c], only_left[(10 * 40 + 2) * 3 + c], 1e-6);
    EXPECT_NEAR(both[(10 * 40 + 35) * 3 + c], only_whole[(10 * 40 + 35) * 3 + c], 1e-6);
  }
  // The two sides must really differ, or the equalities above would say nothing.
  EXPECT_GT(std::abs(both[(10 * 40 + 2) * 3] - both[(10 * 40 + 35) * 3]), 0.01);
}

TEST(MaskRender, EachLocalControlChangesOnlyInsideTheMask) {
  const RgbImage img = fringed();
  const std::vector<float> base = render_with(img, {});
  const std::pair<const char*, double> controls[] = {
      {"exposure", 1},   {"temp", 60},       {"tint", 60},     {"contrast", 80}, {"highlights", -80},
      {"shadows", 80},   {"whites", 80},     {"blacks", -80},  {"texture", 100}, {"clarity", 100},
      {"dehaze", 80},    {"hue", 80},        {"saturation", 80}, {"sharpness", 100}, {"noise", 100},
      {"moire", 100},    {"defringe", 100},  {"color_sat", 80},
  };
  for (const auto& [name, value] : controls) {
    Mask m = mask_of({part(develop::LinearShape{{0.3, 0.5}, {0.35, 0.5}})});
    // Each slider's member pointer is found by name, so the names in the table must match the
    // slider list. color_hue is set so that color_sat has a hue to tint with.
    m.adjust.*develop::find_local_slider(name)->field = value;
    m.adjust.color_hue = 200;
    const std::vector<float> out = render_with(img, {m});
    double inside = 0, outside = 0;
    for (size_t y = 0; y < 64; ++y)
      for (size_t x = 0; x < 96; ++x)
        for (size_t c = 0; c < 3; ++c) {
          const size_t i = (y * 96 + x) * 3 + c;
          // The gradient runs across x 0.3..0.35 of 96 pixels, about 28.8 to 33.6. Columns below
          // 26 count as fully inside, and columns from 34 as outside, skipping the ramp between.
          if (x < 26) inside += std::abs(out[i] - base[i]);
          if (x >= 34) outside = std::max<double>(outside, std::abs(out[i] - base[i]));
        }
    // The mean change per channel inside must exceed 2e-4, and the largest change outside must be
    // exactly zero.
    EXPECT_GT(inside / (26 * 64 * 3), 2e-4) << name;
    EXPECT_EQ(outside, 0) << name;
  }
}

TEST(MaskRender, MaskStaysOnThePictureUnderCropAndStraighten) {
  // A bright disc at (0.3, 0.4) on a dark picture, and a radial mask over it.
  const size_t W = 300, H = 200;
  RgbImage img = flat(W, H, 0.03f, 0.03f, 0.03f);
  for (size_t y = 0; y < H; ++y)
    for (size_t x = 0; x < W; ++x)
      if (std::hypot(x + 0.5 - 0.3 * W, y + 0.5 - 0.4 * H) < 12) img.at(x, y)[0] = img.at(x, y)[1] = img.at(x, y)[2] = 0.5f;
  // The mask's centre is the disc's centre, (0.3, 0.4) of the picture: pixel (90, 80).
  Mask m = mask_of({part(develop::RadialShape{{0.3, 0.4}, 0.06, 0.06, 0, 0, false})});
  m.adjust.exposure = -2;
  // With no rotation and with 5 degrees, mask and disc must stay together through the crop.
  for (double angle : {0.0, 5.0}) {
    develop::DevelopSettings s;
    s.crop.rect = {0.15, 0.2, 0.85, 0.9};
    s.crop.angle = angle;
    // a is rendered without the mask and b with it, under the same crop and angle.
    auto a = render(img, {}, s, float_request());
    s.masks = develop::masks_to_json({m});
    auto b = render(img, {}, s, float_request());
    ASSERT_TRUE(a && b);
    size_t disc = 0, darkened = 0, changed = 0;
    for (size_t i = 0; i < floats(*a).size(); i += 3) {
      const float va = floats(*a)[i + 1], vb = floats(*b)[i + 1];
      // In the unmasked render only disc pixels are bright, so they locate the disc wherever the
      // crop put it.
      const bool bright = va > 0.4f;
      disc += bright;
      // A disc pixel counts as darkened when its masked value falls below 0.6 of the unmasked one.
      darkened += bright && vb < va * 0.6f;
      changed += vb != va;
    }
    EXPECT_GT(disc, 300u) << angle;
    // Every disc pixel must be darkened, so the mask follows the disc after cropping and
    // straightening.
    EXPECT_EQ(darkened, disc) << angle;
    // The mask's disc (radius 18 px) and nothing far from it.
    EXPECT_LT(double(changed), 3.1416 * 19 * 19) << angle;
  }
}

}  // namespace
}  // namespace pm::pipeline
