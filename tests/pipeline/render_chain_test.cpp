// The per-pixel chain's observable rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "color/cie.h"
#include "pipeline/grain.h"
#include "pipeline/output_space.h"
#include "pipeline/transfer.h"
#include "pipeline/vignette.h"
#include "render_test_util.h"

namespace pm::pipeline {
namespace {

using test::flat;
using test::floats;
using test::float_request;

// Working-space greys and colours inside sRGB, along a ramp.
RgbImage ramp() {
  // Builds a 64 × 3 ramp in the working space. Row 0 is grey, row 1 is warm and row 2 is cool.
  // Each colour is first written as linear sRGB and then converted, so the whole ramp lies inside
  // the sRGB gamut.
  RgbImage img = flat(64, 3, 0, 0, 0);
  // The product applies srgb_to_xyz first and xyz_to_rec2020 second, taking linear sRGB into the
  // Rec.2020 working space.
  const Mat3 srgb_to_working = mul(xyz_to_rec2020(), srgb_to_xyz());
  for (size_t x = 0; x < 64; ++x) {
    // v runs from 0 to 63/64, so no channel of any row reaches 1. For example, x = 32 gives v =
    // 0.5 and the warm row (0.5, 0.25, 0.1).
    const double v = double(x) / 64.0;
    const Vec3 rows[3] = {{v, v, v}, {v, 0.5 * v, 0.2 * v}, {0.1 * v, 0.3 * v, v}};
    for (size_t y = 0; y < 3; ++y) {
      const Vec3 w = mul(srgb_to_working, rows[y]);
      for (size_t c = 0; c < 3; ++c) img.at(x, y)[c] = float(w[c]);
    }
  }
  return img;
}

// Inverts the conversion in ramp(), giving the linear sRGB value a default render is expected to
// produce for one working-space pixel.
Vec3 to_srgb_linear(const float* working) {
  const Mat3 m = mul(xyz_to_srgb(), rec2020_to_xyz());
  return mul(m, Vec3{working[0], working[1], working[2]});
}

// With default settings the ramp must come back unchanged in two forms. As linear sRGB floats it
// must match within 2e-4. As sRGB-encoded bytes it must match within one step, with opaque alpha.
TEST(RenderChain, DefaultSettingsRenderARampUnchanged) {
  const RgbImage src = ramp();
  const develop::DevelopSettings defaults;
  auto lin = render(src, {}, defaults, float_request());
  ASSERT_TRUE(lin.ok()) << lin.error().text;
  // An empty request yields four bytes per pixel, which is why the byte check below indexes by i ×
  // 4.
  auto rgba = render(src, {}, defaults, {});
  ASSERT_TRUE(rgba.ok());
  ASSERT_EQ(lin->width, 64u);
  ASSERT_EQ(lin->height, 3u);
  for (size_t i = 0; i < 64 * 3; ++i) {
    const Vec3 want = to_srgb_linear(src.pixels.data() + i * 3);
    for (size_t c = 0; c < 3; ++c) {
      EXPECT_NEAR(floats(*lin)[i * 3 + c], want[c], 2e-4) << i << " " << c;
      // Encodes, clamps to [0, 1], scales to 255 and rounds half up. For example, an encoded 0.5
      // gives int(128.0) = 128.
      const int byte = int(std::clamp(srgb_encode(want[c]), 0.0, 1.0) * 255 + 0.5);
      EXPECT_NEAR(test::bytes(*rgba)[i * 4 + c], byte, 1) << i << " " << c;
    }
    EXPECT_EQ(test::bytes(*rgba)[i * 4 + 3], 255);
  }
}

TEST(RenderChain, ExposurePlusOneDoublesLinearValues) {
  const RgbImage src = ramp();
  develop::DevelopSettings s;
  s.light.exposure = 1;
  auto base = render(src, {}, {}, float_request());
  auto brighter = render(src, {}, s, float_request());
  ASSERT_TRUE(base.ok() && brighter.ok());
  for (size_t i = 0; i < 32 * 3; ++i) {  // the darker half stays below 1 when doubled
    const float v = floats(*base)[i];
    // Near-black values are skipped because their ratio would be dominated by rounding rather than
    // by the gain.
    if (v > 1e-3f) {
      EXPECT_NEAR(floats(*brighter)[i] / v, 2.0, 2e-3) << i;
    }
  }
}

TEST(RenderChain, NonFiniteInputsRenderBlack) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  RgbImage src = flat(4, 1, 0.2f, 0.2f, 0.2f);
  src.at(1, 0)[0] = nan;
  // Pixel 1 has one NaN channel, pixel 2 is NaN in all three and pixel 3 has an infinite green.
  // Only the all-NaN pixel is required to be exactly black. The others only need to come out
  // finite.
  src.at(2, 0)[0] = src.at(2, 0)[1] = src.at(2, 0)[2] = nan;
  src.at(3, 0)[1] = inf;
  develop::DevelopSettings s;
  // Highlights and clarity are moved off their defaults. They are among the local tone controls
  // that the next test shows changing the render.
  s.light.highlights = -40;
  s.effects.clarity = 30;
  auto out = render(src, {}, s, float_request());
  ASSERT_TRUE(out.ok());
  for (float v : floats(*out)) EXPECT_TRUE(std::isfinite(v));
  // Offset 2 × 3 is the first float of pixel 2, the all-NaN pixel.
  for (size_t c = 0; c < 3; ++c) EXPECT_EQ(floats(*out)[2 * 3 + c], 0.0f);
  // Finite but huge values that overflow on the way stay out of the output too.
  src.at(0, 0)[0] = src.at(0, 0)[1] = 3e38f;
  // Exposure +1 doubles linear values, so +5 multiplies by 32. 3e38 × 32 is far beyond the largest
  // float of about 3.4e38.
  s.light.exposure = 5;
  for (PixelFormat format : {PixelFormat::rgba8, PixelFormat::floatSdr, PixelFormat::floatHdr}) {
    auto huge = render(src, {}, s, float_request(format));
    ASSERT_TRUE(huge.ok());
    // An 8-bit result has no non-finite values to check, so for rgba8 only success is required.
    if (format == PixelFormat::rgba8) continue;
    for (float v : floats(*huge)) EXPECT_TRUE(std::isfinite(v));
  }
}

TEST(RenderChain, DisabledSectionRendersAsItsDefaultsAndKeepsItsValues) {
  const RgbImage src = test::textured(48, 32);
  develop::DevelopSettings s;
  s.light.exposure = 1.5;
  s.light.contrast = 40;
  s.vignette.amount = -60;
  s.disabled_sections = {develop::Section::light, develop::Section::vignette};
  auto off = render(src, {}, s, float_request());
  auto defaults = render(src, {}, {}, float_request());
  ASSERT_TRUE(off.ok() && defaults.ok());
  // Exact equality: a disabled section must contribute nothing, not merely something small.
  EXPECT_EQ(floats(*off), floats(*defaults));
  // Disabling a section leaves the stored values in the settings, so re-enabling restores the
  // edit.
  EXPECT_EQ(s.light.exposure, 1.5);
  s.disabled_sections.clear();
  auto on = render(src, {}, s, float_request());
  EXPECT_NE(floats(*on), floats(*defaults));
}

TEST(RenderChain, EveryLocalToneControlChangesTheRender) {
  const RgbImage src = test::textured(96, 64);
  auto base = render(src, {}, {}, float_request());
  ASSERT_TRUE(base.ok());
  struct Case {
    const char* name;
    // Captureless lambdas convert to this plain function pointer, so each case needs no
    // std::function.
    void (*set)(develop::DevelopSettings&);
  };
  const Case cases[] = {
      {"highlights", [](develop::DevelopSettings& s) { s.light.highlights = -80; }},
      {"shadows", [](develop::DevelopSettings& s) { s.light.shadows = 80; }},
      {"clarity", [](develop::DevelopSettings& s) { s.effects.clarity = 60; }},
      {"texture", [](develop::DevelopSettings& s) { s.effects.texture = 60; }},
      {"sharpening", [](develop::DevelopSettings& s) { s.detail.sharpen_amount = 100; }},
      {"dehaze", [](develop::DevelopSettings& s) { s.effects.dehaze = 60; }},
      {"noise reduction", [](develop::DevelopSettings& s) { s.detail.nr_luminance = 60; }},
      {"colour noise reduction", [](develop::DevelopSettings& s) { s.detail.nr_color = 60; }},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh defaults, so exactly one control differs from the base render.
    develop::DevelopSettings s;
    c.set(s);
    auto out = render(src, {}, s, float_request());
    ASSERT_TRUE(out.ok()) << c.name;
    // The mean absolute difference over all floats must exceed 1e-3, so a control that leaves the
    // render untouched fails here.
    EXPECT_GT(test::mean_abs_diff(floats(*out), floats(*base)), 1e-3) << c.name;
  }
}

TEST(RenderChain, HighlightsMinus100LowersABrightSkyByOnePointSevenStops) {
  // 2.8 stops above grey; without the gain it would clip at 1.
  const float y = float(0.18 * std::exp2(2.8));
  const RgbImage src = flat(40, 30, y, y, y);
  develop::DevelopSettings s;
  s.light.highlights = -100;
  auto out = render(src, {}, s, float_request());
  ASSERT_TRUE(out.ok());
  // Lowered by 1.7 stops, the field lands at 0.18 × 2^1.1 ≈ 0.386.
  EXPECT_NEAR(floats(*out)[0], 0.18 * std::exp2(2.8 - 1.7), 2e-3);
}

TEST(RenderChain, GamutMappingKeepsOutOfGamutGreenInsideSrgbAtItsLuminance) {
  // Pure Rec.2020 green has negative red and blue once converted to linear sRGB.
  const RgbImage src = flat(2, 2, 0.0f, 0.5f, 0.0f);  // Rec.2020 green, far outside sRGB
  auto out = render(src, {}, {}, float_request());
  ASSERT_TRUE(out.ok());
  const float* o = floats(*out).data();
  for (int c = 0; c < 3; ++c) {
    EXPECT_GE(o[c], 0.0f);
    EXPECT_LE(o[c], 1.0f);
  }
  // After mapping, the smallest channel is about 0: the colour is pushed onto the gamut boundary
  // and not pulled further inside.
  EXPECT_NEAR(*std::min_element(o, o + 3), 0.0f, 1e-3);  // on the gamut's edge
  const Vec3 unmapped = to_srgb_linear(src.pixels.data());
  // Rec.709 luminance of the unmapped value, negative components included. Mapping must keep this
  // luminance within 2e-3.
  const double y_in = 0.2126 * unmapped[0] + 0.7152 * unmapped[1] + 0.0722 * unmapped[2];
  EXPECT_NEAR(0.2126 * o[0] + 0.7152 * o[1] + 0.0722 * o[2], y_in, 2e-3);
  // Green stays the largest channel, so the hue is still green.
  EXPECT_GT(o[1], o[0]);
  EXPECT_GT(o[1], o[2]);
}

TEST(RenderChain, SixteenBitRenderIsReencodedToTheOutputTransfer) {
  const RgbImage src = flat(1, 1, 0.18f, 0.18f, 0.18f);
  RenderRequest r;
  r.format = PixelFormat::rgb16;
  struct Case {
    OutputSpace space;
    double encoded;
  };
  // Expected encodings of linear 0.18 for each space. sRGB uses its piecewise curve, Adobe RGB a
  // pure power of 1/2.19921875, ProPhoto 1/1.8, and Rec.2020 the Rec.709 curve.
  for (const Case c : {Case{OutputSpace::srgb, srgb_encode(0.18)}, Case{OutputSpace::adobeRgb, std::pow(0.18, 1 / 2.19921875)},
                       Case{OutputSpace::proPhoto, std::pow(0.18, 1 / 1.8)}, Case{OutputSpace::rec2020, rec709_encode(0.18)}}) {
    r.space = c.space;
    auto out = render(src, {}, {}, r);
    ASSERT_TRUE(out.ok());
    // std::get throws if the pixels are not 16-bit. The tolerance of 40 codes is about 0.06 % of
    // full scale.
    for (uint16_t v : std::get<std::vector<uint16_t>>(out->pixels)) EXPECT_NEAR(v, c.encoded * 65535, 40) << int(c.space);
  }
}

TEST(RenderChain, VignetteLeavesTheInnerRadiusAndBlackensAColourPriorityCorner) {
  // 101 × 101 gives an exact centre pixel at (50, 50).
  const RgbImage src = flat(101, 101, 0.5f, 0.5f, 0.5f);
  develop::DevelopSettings s;
  s.vignette.amount = -100;
  s.vignette.style = develop::VignetteStyle::colorPriority;
  s.vignette.feather = 0;
  auto out = render(src, {}, s, float_request());
  auto plain = render(src, {}, {}, float_request());
  ASSERT_TRUE(out.ok() && plain.ok());
  // Inner radius 0.15 + 0.95 × 0.5 = 0.625 of the half-diagonal... of the half-side on a square.
  const size_t centre = (50 * 101 + 50) * 3;
  EXPECT_EQ(floats(*out)[centre], floats(*plain)[centre]);
  // Feather 0 with amount −100 in colour-priority style drives the corner exactly to black.
  EXPECT_EQ(floats(*out)[0], 0.0f);
  const VignetteParams p = vignette_params(s.vignette, 1.0);
  // In normalised coordinates the half-side is 0.5, so 0.625 of it is 0.3125 from the centre. At x
  // = 0.8125 on the horizontal axis the weight is still 0.
  EXPECT_EQ(vignette_weight(p, 0.5 + 0.625 / 2, 0.5), 0.0f);
}

TEST(RenderChain, GrainFollowsThePictureAcrossSizes) {
  const RgbImage src = flat(600, 600, 0.2f, 0.2f, 0.2f);
  develop::DevelopSettings s;
  s.grain.amount = 80;
  s.grain.size = 100;
  s.grain.seed = 7;
  RenderRequest small = float_request(), large = float_request();
  // The sizes differ by a factor of 3. Small pixel i has centre (i + 0.5) / 400, and large pixel
  // 3i + 1 has centre (3i + 1.5) / 1200, which is the same value.
  small.width = small.height = 400;
  large.width = large.height = 1200;
  auto a = render(src, {}, s, small);
  auto b = render(src, {}, s, large);
  ASSERT_TRUE(a.ok() && b.ok());
  // Pixel (i, j) of the small render and (3i + 1, 3j + 1) of the large one share a centre.
  size_t differing = 0;
  // Steps of 7 and 5 sample 58 × 80 = 4640 positions.
  for (size_t j = 0; j < 400; j += 7)
    for (size_t i = 0; i < 400; i += 5) {
      const float va = floats(*a)[(j * 400 + i) * 3];
      const float vb = floats(*b)[((3 * j + 1) * 1200 + 3 * i + 1) * 3];
      EXPECT_NEAR(va, vb, 1e-4) << i << "," << j;
      // Counts samples that the grain moved more than 1e-3 from the flat 0.2 input.
      differing += std::abs(va - 0.2f) > 1e-3f;
    }
  EXPECT_GT(differing, 1000u);  // there is grain
  // Only the seed changes, so a different pattern must come from the seed alone.
  s.grain.seed = 8;
  auto c = render(src, {}, s, small);
  EXPECT_NE(floats(*c), floats(*a));
}

TEST(RenderChain, GrainHashIsTheDocumentedOne) {
  // h = (0 × …) ^ (0 × …) ^ (0 × …) = 0 → 0 / 32768 − 1.
  EXPECT_EQ(grain_hash(0, 0, 0), -1.0f);
  // Each coordinate is multiplied by its own constant and the products are XORed. The first
  // argument pairs with the first constant, the third with the second, and the second with the
  // third.
  uint32_t h = (3u * 0x8da6b343u) ^ (5u * 0xcb1ab31fu) ^ (4u * 0xd8163841u);
  h = (h ^ (h >> 13)) * 0x5bd1e995u;
  // The mix is a shift-XOR by 13, a multiply, then a shift-XOR by 15. The low 16 bits are scaled
  // into [−1, 65535/32768 − 1].
  EXPECT_EQ(grain_hash(3, 4, 5), float((h ^ (h >> 15)) & 0xffff) / 32768.0f - 1.0f);
}

// An HDR edit with SDR brightness 100, SDR contrast 30 and SDR clarity 20 on top of contrast 10
// must render to SDR exactly as a plain edit would. That plain edit has exposure +1, contrast 10 +
// 30 = 40 and clarity 20.
TEST(RenderChain, SdrSlidersShapeOnlyTheSdrRenditionOfAnHdrEdit) {
  const RgbImage src = ramp();
  develop::DevelopSettings hdr_edit;
  hdr_edit.hdr.enabled = true;
  hdr_edit.hdr.sdr_brightness = 100;
  hdr_edit.hdr.sdr_contrast = 30;
  hdr_edit.hdr.sdr_clarity = 20;
  hdr_edit.light.contrast = 10;
  develop::DevelopSettings same_in_sdr;
  same_in_sdr.light.exposure = 1;
  same_in_sdr.light.contrast = 40;
  same_in_sdr.effects.clarity = 20;
  auto sdr = render(src, {}, hdr_edit, float_request());
  auto expected = render(src, {}, same_in_sdr, float_request());
  ASSERT_TRUE(sdr.ok() && expected.ok());
  EXPECT_EQ(floats(*sdr), floats(*expected));

  // The HDR rendition ignores them.
  RenderRequest hdr_request = float_request(PixelFormat::floatHdr);
  // A headroom of 4 asks for an HDR rendition, in which the SDR sliders must have no effect at
  // all.
  hdr_request.headroom = 4;
  develop::DevelopSettings plain_hdr = hdr_edit;
  // Zeroing all three SDR sliders must leave the HDR floats bit-identical.
  plain_hdr.hdr.sdr_brightness = plain_hdr.hdr.sdr_contrast = plain_hdr.hdr.sdr_clarity = 0;
  auto hdr = render(src, {}, hdr_edit, hdr_request);
  auto hdr_plain = render(src, {}, plain_hdr, hdr_request);
  ASSERT_TRUE(hdr.ok() && hdr_plain.ok());
  EXPECT_EQ(floats(*hdr), floats(*hdr_plain));
}

}  // namespace
}  // namespace pm::pipeline
