/*
 * Tests the defringe pass, which removes chroma from colours beside strong lightness edges when
 * their Oklab hue falls in a purple or green range. A synthetic scene with a two-pixel fringe
 * checks how much chroma each setting removes, that lightness stays, and that other pixels stay
 * bit-identical. A random block picture is compared pixel by pixel with defringed_directly, a
 * brute-force reference that recomputes the window extremes, the edge and chroma gates and the hue
 * weights. Degenerate pictures must pass through unchanged, and square_max_min is checked against
 * a brute-force window over many sizes and radii.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "base/smoothstep.h"

#include "pipeline/defringe.h"
#include "pipeline/oklab.h"
#include "pipeline/window_extrema.h"

namespace pm::pipeline {
namespace {

// Turns polar Oklab chroma and hue into a and b, then converts to the working space. For example,
// hue 280 with chroma 0.1 gives a = 0.1·cos 280° ≈ 0.0174 and b = 0.1·sin 280° ≈ −0.0985. Chroma 0
// gives a grey of lightness l whatever the hue.
Rgb from_lch(float l, float c, double hue_degrees) {
  const double h = hue_degrees * std::numbers::pi / 180;
  return working_from_oklab({l, static_cast<float>(c * std::cos(h)), static_cast<float>(c * std::sin(h))});
}

// Paints columns x0 up to but not including x1 on every row, copying the three channels into the
// pixel that image.at points to.
void fill(RgbImage& image, size_t x0, size_t x1, const Rgb& colour) {
  for (size_t y = 0; y < image.height; ++y)
    for (size_t x = x0; x < x1; ++x) std::copy(colour.begin(), colour.end(), image.at(x, y));
}

// Chroma is the distance from the neutral axis in the a–b plane. The tests use it to measure how
// much colour the pass left.
double chroma_at(const RgbImage& image, size_t x, size_t y) {
  const float* p = image.at(x, y);
  const Lab lab = oklab_from_working({p[0], p[1], p[2]});
  return std::hypot(lab[1], lab[2]);
}

// A dark and a bright grey meet at a two-pixel fringe of the given hue
// (x 23..24); further right, past a mid grey of the fringe's lightness, the
// same colour fills a flat block (x ≥ 60).
RgbImage fringe_scene(double fringe_hue) {
  // 96 × 16 pixels with three floats each, all starting at zero before the fills.
  RgbImage image{96, 16, std::vector<float>(96 * 16 * 3)};
  const Rgb fringe = from_lch(0.5f, 0.1f, fringe_hue);
  for (float v : fringe) EXPECT_GT(v, 0.0f) << "the fringe colour should lie inside the working gamut";
  fill(image, 0, 23, from_lch(0.2f, 0, 0));
  fill(image, 23, 25, fringe);
  fill(image, 25, 48, from_lch(0.9f, 0, 0));
  // This grey has the fringe's lightness of 0.5, so the block from x 60 meets no lightness step.
  // With no edge there, the block keeps its chroma even though it has the fringe's hue.
  fill(image, 48, 60, from_lch(0.5f, 0, 0));
  fill(image, 60, 96, fringe);
  return image;
}

TEST(Defringe, FringesByStrongEdgesLoseTheirChromaByStrengthAndHue) {
  struct Case {
    const char* name;
    double hue, purple, green, purple_lo = 30, purple_hi = 70;
    double kept;  // chroma left on the fringe, as a part of 0.1
  };
  // By the weighting in defringed_directly, the amount counts as min(amount / 8, 1), so purple 4
  // keeps half of the 0.1 chroma, and 8 and 20 both remove all of it. Hue 280 falls in the purple
  // range: 240 + 1.2 × 30 = 276 to 240 + 1.2 × 70 = 324, with centre 300 and half width 24, so the
  // distance is 20 and the weight is full. Hue 200 lies 100 degrees from that centre.
  const Case cases[] = {
      {"purple fringe, purple 8", 280, 8, 0, 30, 70, 0},
      {"purple fringe, purple 4", 280, 4, 0, 30, 70, 0.5},
      {"purple fringe, purple 20 saturates", 280, 20, 0, 30, 70, 0},
      {"purple fringe, range given high to low", 280, 8, 0, 70, 30, 0},
      {"green fringe, green 8", 150, 0, 8, 30, 70, 0},
      {"purple fringe, green only", 280, 0, 8, 30, 70, 1},
      {"blue edge outside both ranges", 200, 8, 8, 30, 70, 1},
      {"amounts 0", 280, 0, 0, 30, 70, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbImage before = fringe_scene(c.hue);
    RgbImage image = before;
    DefringeParams params;
    params.purple_amount = c.purple;
    params.green_amount = c.green;
    params.purple_hue_lo = c.purple_lo;
    params.purple_hue_hi = c.purple_hi;
    defringe(image, params, 4000);
    // Checks both fringe columns on the middle row. Chroma must be 0.1 × kept, and Oklab lightness
    // must stay at 0.5 because only a and b are scaled.
    for (size_t x : {23, 24}) {
      EXPECT_NEAR(chroma_at(image, x, 8), 0.1 * c.kept, 2e-4) << "x " << x;
      const float* p = image.at(x, 8);
      EXPECT_NEAR(oklab_from_working({p[0], p[1], p[2]})[0], 0.5, 1e-4) << "lightness stays";
    }
    // Greys by the edge and the flat block of the fringe's colour stay bit for bit.
    for (size_t x : {20, 27, 58, 60, 61, 80, 95})
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(image.at(x, 8)[ch], before.at(x, 8)[ch]) << "x " << x;
    // When nothing is removed, the whole buffer must match exactly. Pixels with zero weight must
    // be copied through, not rewritten by an Oklab round trip.
    if (c.kept == 1) {
      EXPECT_EQ(image.pixels, before.pixels);
    }
  }
}

// The pass evaluated directly for one pixel: brute-force window, hue from
// atan2, distances by remainder.
Rgb defringed_directly(const RgbImage& image, const std::vector<float>& l, size_t x, size_t y, size_t radius,
                       const DefringeParams& params) {
  // The extremes start far outside any lightness, so the first sample in the window replaces both.
  float high = -1e30f, low = 1e30f;
  // The window is clamped to the picture. The y > radius test keeps the unsigned subtraction from
  // wrapping. For y 3 and radius 7, the rows run from 0 to 10.
  for (size_t v = y > radius ? y - radius : 0; v <= std::min(image.height - 1, y + radius); ++v)
    for (size_t u = x > radius ? x - radius : 0; u <= std::min(image.width - 1, x + radius); ++u) {
      high = std::max(high, l[v * image.width + u]);
      low = std::min(low, l[v * image.width + u]);
    }
  const float* p = image.at(x, y);
  Lab lab = oklab_from_working({p[0], p[1], p[2]});
  // The edge gate ramps from 0 at a lightness span of 0.08 within the window to 1 at a span of
  // 0.25.
  const double e = smoothstep((high - low - 0.08) / 0.17);
  // The chroma gate ramps from chroma 0.015 to 0.05, so near-greys get little or no weight.
  const double g = smoothstep((std::hypot(lab[1], lab[2]) - 0.015) / 0.035);
  // atan2(b, a) gives the hue in degrees, from −180 to 180.
  const double hue = std::atan2(lab[2], lab[1]) * 180 / std::numbers::pi;
  // Each range is offset by its base hue and stretched by 1.2. Bounds given high to low are
  // reordered by min and max. For purple 10..80 this gives 252..336, with centre 294 and half
  // width 42.
  auto weight = [&](double base, double lo, double hi, double amount) {
    const double from = base + 1.2 * std::min(lo, hi), to = base + 1.2 * std::max(lo, hi);
    // remainder wraps the distance to the centre into −180..180, so hues on either side of ±180
    // measure the short way round. Inside the half width the weight is full, and it fades to zero
    // over 8 more degrees.
    const double d = std::fabs(std::remainder(hue - (from + to) / 2, 360));
    return std::min(amount / 8, 1.0) * (1 - smoothstep((d - (to - from) / 2) / 8));
  };
  // The two gates multiply the stronger of the purple and green weights, so one colour range never
  // adds to the other.
  const double w = e * g *
                   std::max(weight(240, params.purple_hue_lo, params.purple_hue_hi, params.purple_amount),
                            weight(90, params.green_hue_lo, params.green_hue_hi, params.green_amount));
  // The negated comparison also catches NaN, and the original channels are returned untouched.
  if (!(w > 0)) return {p[0], p[1], p[2]};
  // Capping w at 1 keeps the a and b scale factor between 0 and 1, so chroma shrinks without
  // flipping the hue. Lightness is unchanged.
  lab[1] *= static_cast<float>(1 - std::min(w, 1.0));
  lab[2] *= static_cast<float>(1 - std::min(w, 1.0));
  Rgb rgb = working_from_oklab(lab);
  // Channels below zero after the conversion back are clamped to zero.
  for (float& v : rgb) v = std::max(v, 0.0f);
  return rgb;
}

TEST(Defringe, AgreesWithTheDirectEvaluationAcrossBandsOfRows) {
  // Blocks of random lightness, chroma and hue, tall enough for several bands
  // of rows and both threads' chunks.
  RgbImage image{90, 400, std::vector<float>(90 * 400 * 3)};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<Rgb> blocks(18 * 80);
  // Lightness runs from 0.2 to 0.9, chroma from 0 to 0.15, and hue over the whole circle.
  for (Rgb& b : blocks) b = from_lch(static_cast<float>(0.2 + 0.7 * unit(rng)), 0.15 * unit(rng), 360 * unit(rng));
  for (size_t y = 0; y < image.height; ++y)
    for (size_t x = 0; x < image.width; ++x) std::copy_n(blocks[(y / 5) * 18 + x / 5].begin(), 3, image.at(x, y));
  // The reference's window scans this precomputed Oklab lightness plane instead of converting
  // pixels again.
  std::vector<float> l(image.width * image.height);
  for (size_t i = 0; i < l.size(); ++i) {
    const float* p = image.pixels.data() + 3 * i;
    l[i] = oklab_from_working({p[0], p[1], p[2]})[0];
  }
  DefringeParams params;
  params.purple_amount = 6;
  params.purple_hue_lo = 10;
  params.purple_hue_hi = 80;
  params.green_amount = 12;
  params.green_hue_lo = 60;
  // The green range is given high to low, so the pass must reorder its bounds just as the
  // reference does.
  params.green_hue_hi = 20;
  RgbImage result = image;
  defringe(result, params, 6000);  // radius round(1.5 × (1 + 0.3 × 12)) = 7
  size_t changed = 0, wrong = 0;
  for (size_t y = 0; y < image.height; ++y)
    for (size_t x = 0; x < image.width; ++x) {
      const Rgb want = defringed_directly(image, l, x, y, 7, params);
      const float* got = result.at(x, y);
      const float* was = image.at(x, y);
      // Counts pixels the pass actually altered, so the comparison cannot succeed merely because
      // nothing was defringed.
      changed += got[0] != was[0] || got[1] != was[1] || got[2] != was[2];
      // The tolerance is relative, 2e-5 of the expected value, but never below 2e-5 absolute for
      // values under 1.
      for (size_t c = 0; c < 3; ++c) wrong += std::fabs(got[c] - want[c]) > 2e-5f * std::max(1.0f, std::fabs(want[c]));
    }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(changed, 1000u);
}

TEST(Defringe, PicturesWithoutPixelsOrWithAWrongSizeAreLeftAlone) {
  DefringeParams params;
  params.purple_amount = 8;
  RgbImage empty;
  // A default image with no pixels must simply return.
  defringe(empty, params, 4000);
  RgbImage short_of_pixels{10, 10, std::vector<float>(7, 0.5f)};
  // The buffer holds 7 floats where 10 × 10 × 3 are needed, and the third argument is NaN. The
  // buffer must keep its size.
  defringe(short_of_pixels, params, std::nan(""));
  EXPECT_EQ(short_of_pixels.pixels.size(), 7u);
  // A width and height whose product wraps round to the pixels' count.
  RgbImage wrapping{std::numeric_limits<size_t>::max() / 4 + 1, 4, {}};
  // max / 4 + 1 is 2^62 on a 64-bit size_t, and 2^62 × 4 wraps to 0. That matches the empty
  // buffer, so a size check done by multiplication alone would pass.
  defringe(wrapping, params, 4000);
  RgbImage one{1, 1, {0.3f, 0.1f, 0.6f}};
  // A lone pixel's window holds only itself, so its lightness span is zero and the edge gate
  // leaves it unchanged, however large the third argument.
  defringe(one, params, 1e30);
  EXPECT_EQ(one.pixels, (std::vector<float>{0.3f, 0.1f, 0.6f}));
}

// square_max_min replaces the values in high with the maximum over the (2r + 1)-square window,
// clamped at the borders, and fills low with the matching minimum.
TEST(SquareMaxMin, AgreesWithABruteForceWindowAtEveryRadius) {
  struct Size {
    size_t w, h;
  };
  // Widths below, at and past the column strips, lines of one pixel, and radii
  // from 0 to beyond the picture.
  const Size sizes[] = {{1, 1}, {1, 9}, {9, 1}, {7, 5}, {32, 3}, {70, 37}, {33, 64}};
  // Radius 0 must give back the input in both planes. Radius 500 covers every picture whole, so
  // each pixel gets the global extremes.
  const size_t radii[] = {0, 1, 2, 3, 5, 13, 40, 500};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-1, 1);
  for (const Size& s : sizes) {
    std::vector<float> input(s.w * s.h);
    for (float& v : input) v = value(rng);
    for (size_t r : radii) {
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " radius " << r);
      std::vector<float> high = input, low;
      square_max_min(high, low, s.w, s.h, r);
      ASSERT_EQ(high.size(), input.size());
      ASSERT_EQ(low.size(), input.size());
      size_t wrong = 0;
      for (size_t y = 0; y < s.h; ++y)
        for (size_t x = 0; x < s.w; ++x) {
          // The inputs lie in −1..1, so ±2 always lose to the first sample.
          float mx = -2, mn = 2;
          for (size_t v = y > r ? y - r : 0; v <= std::min(s.h - 1, y + r); ++v)
            for (size_t u = x > r ? x - r : 0; u <= std::min(s.w - 1, x + r); ++u) {
              mx = std::max(mx, input[v * s.w + u]);
              mn = std::min(mn, input[v * s.w + u]);
            }
          // The comparison is exact, because a maximum or minimum picks an input value unchanged.
          wrong += high[y * s.w + x] != mx || low[y * s.w + x] != mn;
        }
      EXPECT_EQ(wrong, 0u);
    }
  }
}

}  // namespace
}  // namespace pm::pipeline
