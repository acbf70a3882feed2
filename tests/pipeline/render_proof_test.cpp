// Soft proofing and its two gamut warnings.
#include <gtest/gtest.h>

#include <lcms2.h>

#include "pipeline/soft_proof.h"
#include "render_test_util.h"

namespace pm::pipeline {
namespace {

std::vector<uint8_t> save(cmsHPROFILE h) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(h, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(h, bytes.data(), &size);
  cmsCloseProfile(h);
  return bytes;
}

std::vector<uint8_t> srgb_icc() { return save(cmsCreate_sRGBProfile()); }

std::vector<uint8_t> rec2020_icc() {
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {g, g, g};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(g);
  return save(h);
}

// A grey that every device shows, and a green beyond sRGB (inside Rec.2020).
RgbImage two_pixels() {
  RgbImage img = test::flat(2, 1, 0.2f, 0.2f, 0.2f);
  img.at(1, 0)[0] = 0.02f;
  img.at(1, 0)[1] = 0.5f;
  img.at(1, 0)[2] = 0.02f;
  return img;
}

TEST(RenderProof, WarningsFlagTheRightPixelsWithTheRightColours) {
  struct Case {
    const char* name;
    std::vector<uint8_t> icc;
    bool force_table;
    OutputSpace space;
    std::array<uint8_t, 3> green_shows;
  };
  const Case cases[] = {
      // Outside the destination: red, never the display colour, though it is outside the display too.
      {"srgb device, matrices", srgb_icc(), false, OutputSpace::srgb, {255, 0, 0}},
      {"srgb device, table", srgb_icc(), true, OutputSpace::srgb, {255, 0, 0}},
      {"srgb device into P3", srgb_icc(), false, OutputSpace::displayP3, {255, 0, 0}},
      // Inside the destination but not the display: the display colour.
      {"wide device", rec2020_icc(), false, OutputSpace::srgb, {0, 64, 255}},
  };
  for (const Case& c : cases) {
    ProofOptions options;
    options.destination_warning = options.display_warning = true;
    options.force_table = c.force_table;
    auto proof = build_soft_proof(c.icc, c.space, options);
    ASSERT_TRUE(proof.ok()) << c.name << ": " << proof.error().text;
    EXPECT_EQ(std::holds_alternative<ProofTable>(proof->transform), c.force_table) << c.name;
    RenderRequest r;
    r.space = c.space;
    r.proof = std::make_shared<const SoftProof>(std::move(proof.value()));
    auto out = render(two_pixels(), {}, {}, r);
    ASSERT_TRUE(out.ok()) << c.name;
    const auto& px = test::bytes(*out);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(px[4 + size_t(k)], c.green_shows[size_t(k)]) << c.name << " " << k;
    // The grey is in every gamut: unflagged, and as without a proof.
    r.proof.reset();
    auto plain = render(two_pixels(), {}, {}, r);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[size_t(k)], test::bytes(*plain)[size_t(k)], 2) << c.name;
  }
}

TEST(RenderProof, WithoutWarningsTheProofedColourIsShown) {
  auto proof = build_soft_proof(srgb_icc(), OutputSpace::displayP3, {});
  ASSERT_TRUE(proof.ok());
  RenderRequest r;
  r.space = OutputSpace::displayP3;
  r.format = PixelFormat::floatSdr;
  auto plain = render(two_pixels(), {}, {}, r);
  r.proof = std::make_shared<const SoftProof>(std::move(proof.value()));
  auto proofed = render(two_pixels(), {}, {}, r);
  ASSERT_TRUE(plain.ok() && proofed.ok());
  // The green is pulled in to what sRGB can show: less saturated in P3 than without the proof.
  const float* g = test::floats(*proofed).data() + 3;
  const float* g0 = test::floats(*plain).data() + 3;
  EXPECT_GT(g[0] + g[2], g0[0] + g0[2]);
  EXPECT_EQ(build_soft_proof(std::vector<uint8_t>{1, 2, 3}, OutputSpace::srgb, {}).error().text,
            "soft proof: the profile can't be read");
}

}  // namespace
}  // namespace pm::pipeline
