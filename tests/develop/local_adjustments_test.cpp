/*
 * Tests reading local adjustment sliders from JSON: values are clamped or wrapped, bad members are
 * refused with exact texts, and all twenty sliders round-trip in order. It also checks the
 * `crs_local` lookup of external slider names.
 */
#include <gtest/gtest.h>

#include "develop/local_adjustments.h"

namespace pm::develop {
namespace {

TEST(LocalAdjustments, ReadsClampsWrapsAndRefuses) {
  // Traced: exposure 9 clamps to 4 and hue -30 wraps to 330, while amount 250 is capped at 200.
  auto a = local_adjustments_from_json(Json{{"exposure", 9}, {"color_hue", -30}, {"amount", 250}, {"clarity", 40}});
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(a->exposure, 4);
  EXPECT_EQ(a->color_hue, 330);
  EXPECT_EQ(a->amount, 200);  // above 100 stays: masks may apply more than their sliders
  EXPECT_EQ(a->clarity, 40);
  EXPECT_FALSE(changes_nothing(*a));

  const std::pair<Json, const char*> refusals[] = {
      {Json{{"exposur", 1}}, "unknown local adjustment `exposur`"},
      {Json{{"tint", "5"}}, "`tint` must be a number"},
      {Json::array(), "local adjustments must be an object of slider values"},
  };
  for (const auto& [j, text] : refusals) {
    auto r = local_adjustments_from_json(j);
    ASSERT_FALSE(r) << j;
    EXPECT_EQ(r.error().text, text);
  }
}

TEST(LocalAdjustments, RoundTripsAllTwentyInOrder) {
  LocalAdjustments a;
  a.temp = -12;
  a.color_sat = 30;
  const Json j = to_json(a);
  ASSERT_EQ(j.size(), 20u);
  EXPECT_EQ(j.begin().key(), "temp");
  EXPECT_EQ(local_adjustments_from_json(j).value(), a);
  // A hue and an amount alone still count as changing nothing.
  EXPECT_TRUE(changes_nothing(LocalAdjustments{.color_hue = 120, .amount = 50}));
  // Known names give a scale and a slider name; an unlisted name gives nothing.
  EXPECT_EQ(crs_local("LocalExposure2012")->scale, 4);
  EXPECT_EQ(crs_local("LocalToningHue")->slider, "color_hue");
  EXPECT_FALSE(crs_local("LocalGrain"));
}

}  // namespace
}  // namespace pm::develop
