// Automatic light settings, and "develop.auto" over the rendered photo.
#include <gtest/gtest.h>

#include "../engine/engine_test_util.h"
#include "develop/settings_json.h"
#include "engine/session/photo_preview.h"
#include "pipeline/auto_light.h"
#include "pipeline/transfer.h"

namespace pm {
namespace {

// Shown pixels (sRGB-encoded) of linear greys: `share` of them at `bright`, the rest at `base`.
RgbImage shown(float base, float bright = 0, double share = 0) {
  // 100 × 100 pixels. The first share × 10000 pixels in index order take the bright level, so
  // share 0.3 fills the top 30 rows.
  RgbImage img{100, 100, std::vector<float>(100 * 100 * 3)};
  for (size_t i = 0; i < 10000; ++i) {
    // Each linear grey is sRGB-encoded, as a displayed photo would be.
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
  // The exposure bounds fit log2(0.16 / median): 0.02 gives 3, 0.16 gives 0, and 0.6 gives about
  // −1.91. Moving 30 % to an extreme leaves the median at 0.16, and only highlights or shadows
  // react.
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
  // Starting from +1 with a median of 0.04 needs log2(0.16 / 0.04) = 2 more stops, about 3 in all.
  current.exposure = 1;
  EXPECT_GT(pipeline::auto_light(shown(0.04f), current).exposure, 2.9);
}

TEST(RenderAuto, CommandEditsTheActivePhotoFromItsPreview) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  test::ok(e, "library.select", R"({"ids": [1]})");
  // With no preview provider, develop.auto must fail and ask for the rendered photo.
  e.rendered_preview = nullptr;
  EXPECT_NE(test::error_of(e, "develop.auto").find("needs the rendered photo"), std::string::npos);
  // The stub provider returns a dark picture, so auto settings from default settings should give
  // about +2 stops.
  e.rendered_preview = [](Engine&, PhotoId) -> Result<RgbImage> { return shown(0.04f); };
  const Json reply = test::ok(e, "develop.auto");
  // The reply's exposure must match what is stored on the photo, under an "Auto Settings" history
  // step.
  EXPECT_NEAR(reply["exposure"].get<double>(), 2.0, 0.05);
  const Photo& photo = *e.catalog.photo(1);
  EXPECT_EQ(photo.history.back().label, "Auto Settings");
  EXPECT_NEAR(develop::settings_from_json(photo.develop)->light.exposure, 2.0, 0.05);
}

// Without any provider set, the demonstration photos render from their scenes.
TEST(RenderAuto, DemonstrationPhotosRenderForThePointingCommands) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  // Photo 2 renders from its demo scene because no provider was set.
  const auto preview = render_photo_preview(e, 2);
  ASSERT_TRUE(preview) << preview.error().text;
  // The preview's longer edge must equal kPointingPreviewEdge, and its values must lie in 0..1.
  EXPECT_EQ(std::max(preview->width, preview->height), kPointingPreviewEdge);
  float lo = 1, hi = 0;
  for (float v : preview->pixels) lo = std::min(lo, v), hi = std::max(hi, v);
  EXPECT_GE(lo, 0.0f);
  EXPECT_LE(hi, 1.0f);
  EXPECT_GT(hi - lo, 0.2f);  // a real picture, not a flat fill
  test::ok(e, "library.select", R"({"ids": [2]})");
  EXPECT_TRUE(test::ok(e, "develop.auto")["exposure"].is_number());
  // An unknown photo id gives this error text.
  EXPECT_EQ(render_photo_preview(e, 999999).error().text, "no photo 999999");
}

}  // namespace
}  // namespace pm
