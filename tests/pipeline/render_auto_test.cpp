// Automatic light settings, and "develop.auto" over the rendered photo.
#include <gtest/gtest.h>

#include "../engine/engine_test_util.h"
#include "develop/settings_json.h"
#include "pipeline/auto_light.h"
#include "pipeline/transfer.h"

namespace pm {
namespace {

// Shown pixels (sRGB-encoded) of linear greys: `share` of them at `bright`, the rest at `base`.
RgbImage shown(float base, float bright = 0, double share = 0) {
  RgbImage img{100, 100, std::vector<float>(100 * 100 * 3)};
  for (size_t i = 0; i < 10000; ++i) {
    const float v = float(pipeline::srgb_encode(double(i) < share * 10000 ? bright : base));
    for (size_t c = 0; c < 3; ++c) img.pixels[i * 3 + c] = v;
  }
  return img;
}

TEST(RenderAuto, ExposureBringsTheMedianNearGreyAndTheEndsAreRecovered) {
  struct Case {
    const char* name;
    RgbImage picture;
    double exposure_min, exposure_max;
    bool lowers_highlights, lifts_shadows;
  };
  const Case cases[] = {
      {"dark", shown(0.02f), 2.9, 3.0, false, false},
      {"at target", shown(0.16f), -0.05, 0.05, false, false},
      {"bright", shown(0.6f), -2.0, -1.8, false, false},
      {"clipped sky", shown(0.16f, 1.0f, 0.3), -0.05, 0.05, true, false},
      {"deep shadows", shown(0.16f, 0.001f, 0.3), -0.05, 0.05, false, true},
  };
  for (const Case& c : cases) {
    const develop::Light l = pipeline::auto_light(c.picture, {});
    EXPECT_GE(l.exposure, c.exposure_min) << c.name;
    EXPECT_LE(l.exposure, c.exposure_max) << c.name;
    EXPECT_EQ(l.highlights < 0, c.lowers_highlights) << c.name;
    EXPECT_EQ(l.shadows > 0, c.lifts_shadows) << c.name;
  }
  // From the current settings: a photo already at +1 that shows dark goes further.
  develop::Light current;
  current.exposure = 1;
  EXPECT_GT(pipeline::auto_light(shown(0.04f), current).exposure, 2.9);
}

TEST(RenderAuto, CommandEditsTheActivePhotoFromItsPreview) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  test::ok(e, "library.select", R"({"ids": [1]})");
  EXPECT_NE(test::error_of(e, "develop.auto").find("needs the rendered photo"), std::string::npos);
  e.rendered_preview = [](Engine&, PhotoId) -> Result<RgbImage> { return shown(0.04f); };
  const Json reply = test::ok(e, "develop.auto");
  EXPECT_NEAR(reply["exposure"].get<double>(), 2.0, 0.05);
  const Photo& photo = *e.catalog.photo(1);
  EXPECT_EQ(photo.history.back().label, "Auto Settings");
  EXPECT_NEAR(develop::settings_from_json(photo.develop)->light.exposure, 2.0, 0.05);
}

}  // namespace
}  // namespace pm
