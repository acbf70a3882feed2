/*
 * Tests the demosaic stage on synthetic mosaics. Helpers build a LinearMosaic of a given size and
 * CFA pattern and fill it with a flat scene or seeded uniform noise. Each test checks demosaic,
 * demosaic_bilinear, demosaic_xtrans or demosaic_region against exact or computed expectations.
 * The tests cover flat scenes coming back unchanged, the choice of method by pattern and quality,
 * edge mirroring, one-pixel-wide images, and a region matching the same crop of a whole-image run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "raw/demosaic.h"

namespace pm {
namespace {

// A zero-filled row-major mosaic with one sample per site.
LinearMosaic mosaic(uint32_t w, uint32_t h, CfaPattern p) {
  LinearMosaic m;
  m.width = w;
  m.height = h;
  m.samples.assign(size_t(w) * h, 0.0f);
  m.cfa = std::move(p);
  return m;
}

// Pattern entries are colour indices that select the first, second or third output channel, as
// fill_flat uses them to index rgb; kRggb's cell is 0 1 / 1 2 and kXTrans is a 6 × 6 cell.
const CfaPattern kRggb{2, 2, {0, 1, 1, 2}};
const CfaPattern kXTrans{6, 6, {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                                1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1}};

// Each site holds the value of its colour in a flat scene.
void fill_flat(LinearMosaic& m, const float rgb[3]) {
  for (uint32_t y = 0; y < m.height; ++y)
    for (uint32_t x = 0; x < m.width; ++x) m.samples[size_t(y) * m.width + x] = rgb[m.cfa->at(x, y)];
}

// A fixed seed makes the noise repeatable, so outputs of two method calls can be compared for
// exact equality.
void fill_noise(LinearMosaic& m, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  for (float& v : m.samples) v = d(rng);
}

TEST(Demosaic, MirroringNeverRepeatsTheEdge) {
  // Indices reflect about the border without repeating it: for n = 5, -1 maps to 1 and 5 maps to
  // 3, and with period 2n - 2 = 8 the index 9 reduces to 1; with n = 1 every index maps to 0.
  EXPECT_EQ(mirror_index(-1, 5), 1);
  EXPECT_EQ(mirror_index(-2, 5), 2);
  EXPECT_EQ(mirror_index(5, 5), 3);
  EXPECT_EQ(mirror_index(6, 5), 2);
  EXPECT_EQ(mirror_index(9, 5), 1);  // reduced modulo 2n - 2
  EXPECT_EQ(mirror_index(-7, 2), 1);
  EXPECT_EQ(mirror_index(3, 1), 0);
  EXPECT_EQ(mirror_index(-3, 1), 0);
}

TEST(Demosaic, FlatScenesComeBackExactlyWithEveryMethod) {
  const float rgb[3] = {0.25f, 0.5f, 0.125f};
  struct Case {
    const char* name;
    CfaPattern pattern;
    DemosaicQuality quality;
  };
  const Case cases[] = {{"bilinear", kRggb, DemosaicQuality::fast},
                        {"AHD", kRggb, DemosaicQuality::full},
                        {"X-Trans bilinear", kXTrans, DemosaicQuality::fast},
                        {"X-Trans method", kXTrans, DemosaicQuality::full}};
  for (const Case& c : cases) {
    // Neither 150 nor 133 is a multiple of 6, and 133 is odd, so both patterns end in partial
    // cells at the right and bottom edges.
    LinearMosaic m = mosaic(150, 133, c.pattern);  // more than one AHD tile, odd sizes
    fill_flat(m, rgb);
    CameraRgb out = demosaic(m, c.quality);
    ASSERT_EQ(out.rgb.size(), size_t(150) * 133 * 3);
    // The 1e-6 tolerance allows float rounding only; i / 3 is the pixel reported on failure.
    for (size_t i = 0; i < out.rgb.size(); ++i) ASSERT_NEAR(out.rgb[i], rgb[i % 3], 1e-6) << c.name << " at " << i / 3;
  }
}

TEST(Demosaic, MethodSelection) {
  // A 3 x 3 Bayer image is demosaiced bilinearly even at full quality.
  LinearMosaic small = mosaic(3, 3, kRggb);
  fill_noise(small, 1);
  // The vectors are compared exactly, so full quality must produce the very output of the bilinear
  // path here.
  EXPECT_EQ(demosaic(small, DemosaicQuality::full).rgb, demosaic_bilinear(small).rgb);
  // Two reds in a 2 x 2 pattern is not Bayer: the X-Trans method at full quality.
  LinearMosaic odd = mosaic(9, 7, CfaPattern{2, 2, {0, 1, 0, 2}});
  fill_noise(odd, 2);
  EXPECT_EQ(demosaic(odd, DemosaicQuality::full).rgb, demosaic_xtrans(odd).rgb);
  EXPECT_EQ(demosaic(odd, DemosaicQuality::fast).rgb, demosaic_bilinear(odd).rgb);

  // Linear and monochrome data are expanded.
  LinearMosaic two;
  // With two samples per pixel the second fills both the second and third channels; with four the
  // first three are kept; a single sample with no pattern is copied into all three.
  two.width = 1, two.height = 1, two.samples_per_pixel = 2, two.samples = {0.1f, 0.7f};
  EXPECT_EQ(demosaic(two, DemosaicQuality::full).rgb, (std::vector<float>{0.1f, 0.7f, 0.7f}));
  LinearMosaic four;
  four.width = 1, four.height = 1, four.samples_per_pixel = 4, four.samples = {0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_EQ(demosaic(four, DemosaicQuality::fast).rgb, (std::vector<float>{0.1f, 0.2f, 0.3f}));
  LinearMosaic grey;
  grey.width = 1, grey.height = 1, grey.samples = {0.3f};
  EXPECT_EQ(demosaic(grey, DemosaicQuality::fast).rgb, (std::vector<float>{0.3f, 0.3f, 0.3f}));
}

TEST(Demosaic, BilinearWidensToRadiusTwoWhenRadiusOneHasNoSample) {
  // Greens never touch red within radius 1 in this pattern; red at a green site
  // is the mean of the ten red sites two columns away.
  LinearMosaic m = mosaic(12, 9, CfaPattern{4, 1, {0, 2, 1, 2}});
  fill_noise(m, 3);
  CameraRgb out = demosaic_bilinear(m);
  const int x = 6, y = 4;  // a green site
  float sum = 0;
  // Columns x - 2 and x + 2 over rows y - 2 to y + 2 hold the ten colour-0 sites.
  for (int dy = -2; dy <= 2; ++dy) sum += m.samples[size_t(y + dy) * 12 + x - 2] + m.samples[size_t(y + dy) * 12 + x + 2];
  EXPECT_NEAR(out.rgb[(size_t(y) * 12 + x) * 3 + 0], sum / 10, 1e-6);
  // A site's own colour passes through unchanged.
  EXPECT_EQ(out.rgb[(size_t(y) * 12 + x) * 3 + 1], m.samples[size_t(y) * 12 + x]);
}

TEST(Demosaic, XTransGreenFollowsTheMedian) {
  // A red site whose radius-1 greens are 0.2, 0.2 and 0.8.
  LinearMosaic m = mosaic(9, 9, CfaPattern{3, 3, {1, 2, 1, 2, 0, 2, 1, 2, 2}});
  m.samples[3 * 9 + 3] = 0.2f;
  m.samples[3 * 9 + 5] = 0.2f;
  m.samples[5 * 9 + 3] = 0.8f;
  CameraRgb out = demosaic_xtrans(m);
  // The weights are the inverse of 0.001 plus each green's distance from the median 0.2: 0 for the
  // two 0.2 samples and 0.6 for 0.8. That gives (400 + 1.33) / 2001.66 ≈ 0.2005, which the second
  // check keeps within 0.001 of the median.
  const double w_near = 1 / 0.001, w_far = 1 / 0.601;
  const double expected = (2 * w_near * 0.2 + w_far * 0.8) / (2 * w_near + w_far);
  EXPECT_NEAR(out.rgb[(4 * 9 + 4) * 3 + 1], expected, 1e-6);
  EXPECT_NEAR(out.rgb[(4 * 9 + 4) * 3 + 1], 0.2, 0.001);
}

TEST(Demosaic, OnePixelWideImagesStayInsideTheBuffer) {
  for (DemosaicQuality q : {DemosaicQuality::fast, DemosaicQuality::full})
    for (const CfaPattern& p : {kRggb, kXTrans}) {
      // A width of 1 is narrower than either pattern's cell; only the size and finiteness of the
      // output are checked.
      LinearMosaic m = mosaic(1, 7, p);
      fill_noise(m, 4);
      CameraRgb out = demosaic(m, q);
      ASSERT_EQ(out.rgb.size(), 21u);
      for (float v : out.rgb) EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(Demosaic, RegionMatchesTheSameRectangleOfTheWholeImage) {
  LinearMosaic m = mosaic(300, 270, kRggb);
  fill_noise(m, 5);
  CameraRgb whole = demosaic(m, DemosaicQuality::full);
  const uint32_t rx = 7, ry = 3, rw = 200, rh = 150;
  // rx = 7 and ry = 3 are odd, so the region starts on a different CFA phase than the image; exact
  // equality means the result must not depend on where the region begins.
  CameraRgb region = demosaic_region(m, rx, ry, rw, rh);
  ASSERT_EQ(region.width, rw);
  ASSERT_EQ(region.height, rh);
  for (uint32_t y = 0; y < rh; ++y)
    for (uint32_t x = 0; x < rw; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(region.rgb[(size_t(y) * rw + x) * 3 + c], whole.rgb[(size_t(y + ry) * 300 + x + rx) * 3 + c])
            << x << "," << y;
}

TEST(Demosaic, AhdFollowsEdgesBetterThanBilinear) {
  // Vertical stripes of two grey levels: AHD picks the vertical candidate and
  // reproduces them; bilinear blurs across.
  LinearMosaic m = mosaic(64, 64, kRggb);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) m.samples[y * 64 + x] = (x / 3) % 2 ? 0.8f : 0.2f;
  auto error = [&](const CameraRgb& out) {
    double e = 0;
    // An 8-pixel border is left out so edge handling does not count towards the error.
    for (uint32_t y = 8; y < 56; ++y)
      for (uint32_t x = 8; x < 56; ++x)
        for (int c = 0; c < 3; ++c) e += std::fabs(out.rgb[(y * 64 + x) * 3 + c] - m.samples[y * 64 + x]);
    return e;
  };
  // Full quality must have less than half the summed absolute error of fast.
  EXPECT_LT(error(demosaic(m, DemosaicQuality::full)), 0.5 * error(demosaic(m, DemosaicQuality::fast)));
}

}  // namespace
}  // namespace pm
