/*
 * Builds one mask holding a component of each shape kind and checks that it survives JSON text
 * unchanged. It then damages copies of that record one member at a time and expects
 * `mask_from_json` to refuse each with an exact text. Limits on whole lists are checked through
 * `masks_from_json` and a brush with too many strokes. `every_kind` is the shared base for both
 * tests.
 */
#include <gtest/gtest.h>

#include "develop/masks.h"

namespace pm::develop {
namespace {

Mask every_kind() {
  Mask m;
  m.id = 7;
  m.name = "Sky and face";
  m.invert = true;
  m.refine = 30;
  m.adjust.exposure = 1.5;
  m.adjust.amount = 150;
  BrushStroke st;
  st.points = {{0.1, 0.2}, {0.3, 0.4}};
  st.pressure = {0.5, 1};
  st.erase = true;
  // Four coverage bytes encoded with side 2 make a 2×2 segmentation, so the object and prompt
  // shapes carry valid data.
  const std::vector<uint8_t> cov = {0, 128, 255, 7};
  const MaskShape shapes[] = {
      BrushShape{{st}},
      LinearShape{{0.1, 0.2}, {0.8, 0.9}},
      RadialShape{{0.4, 0.6}, 0.2, 0.1, 30, 0, true},
      ColorRangeShape{{{0.5, 0.1, -0.05}}, 40},
      LuminanceRangeShape{0.2, 0.8, 0.05, 0.1},
      DepthRangeShape{0.1, 0.5, 0.2},
      SubjectShape{},
      SkyShape{},
      BackgroundShape{},
      ObjectShape{{{0.5, 0.5}}, {{0.6, 0.6}}, encode_seg(2, cov, 0.1, 0.1, 0.5, 0.5), std::nullopt, 20},
      PromptShape{"the red car", encode_seg(2, cov, 0, 0, 1, 1), std::nullopt, 0},
      PeopleShape{"p1", {"face", "hair"}},
      LandscapeShape{"mountains"},
  };
  // Every component starts as subtract with no name; the first three then get add, a name and
  // invert, so the non-default component fields are written and read too.
  for (const MaskShape& s : shapes) m.components.push_back({std::nullopt, MaskOp::subtract, false, s});
  m.components[0].op = MaskOp::add;
  m.components[1].name = "gradient";
  m.components[2].invert = true;
  return m;
}

TEST(Masks, EveryKindRoundTripsThroughJson) {
  const Mask m = every_kind();
  const Json j = to_json(m);
  EXPECT_EQ(j["components"][3]["shape"]["kind"], "colorRange");
  EXPECT_EQ(j["components"][0]["shape"]["strokes"][0]["auto_mask"], false);
  EXPECT_FALSE(j["components"][0].contains("name"));  // written only when set
  // Going through dumped text, not just the in-memory Json, checks that every value survives
  // serialisation.
  auto back = mask_from_json(Json::parse(j.dump()));
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back.value(), m);
  // The segmentation decodes back to the exact bytes it was built from.
  EXPECT_EQ(decode_seg(*std::get<ObjectShape>(m.components[9].shape).seg).value(), (std::vector<uint8_t>{0, 128, 255, 7}));
}

TEST(Masks, RefusesBadRecordsWithTheirTexts) {
  const Json base = to_json(every_kind());
  // Copies the valid base and replaces the value at a JSON pointer, so each case is wrong in one
  // place only.
  const auto with = [&](const char* pointer, Json v) {
    Json j = base;
    j[Json::json_pointer(pointer)] = std::move(v);
    return j;
  };
  // Edges: 4294967296 is one past the u32 range, pressure 2 leaves 0..1, three pressures overrun
  // two points, six samples exceed five, and side 5000 exceeds 4096. Errors inside a list name the
  // path, such as components[1].op.
  const std::pair<Json, std::string> cases[] = {
      {with("/id", -1), "`id` must be a non-negative integer that fits in u32"},
      {with("/id", 4294967296.0), "`id` must be a non-negative integer that fits in u32"},
      {with("/id", 1.5), "`id` must be a non-negative integer that fits in u32"},
      {with("/components/0/shape/strokes/0/pressure", Json::array({0.5, 2})), "pressure must be a list of numbers 0..1"},
      {with("/components/0/shape/strokes/0/pressure", "x"), "pressure must be a list of numbers 0..1"},
      {with("/components/0/shape/strokes/0/pressure", Json::array({1, 1, 1})), "pressure has more values than points"},
      {with("/components/0/shape/strokes/0/points", Json::array()), "a brush stroke needs at least one point"},
      {with("/components/0/shape/strokes/0/size", 3), "`components[0].shape.strokes[0].size` must be a number 0..1"},
      {with("/components", Json::array()), "a mask needs at least one component"},
      {with("/components/1/op", "xor"), "`components[1].op` has an unknown value \"xor\""},
      {with("/components/1/shape/kind", "blob"), "unknown mask kind \"blob\""},
      {with("/components/1/shape/start", Json::array({0, 0})), "`components[1].shape.start` must be a point {x, y} of numbers"},
      {with("/components/3/shape/samples", Json(std::vector<std::vector<double>>(6, {0.5, 0, 0}))),
       "a colour range holds at most 5 samples"},
      {with("/components/9/shape/seg/data", "AAA"),
       "`components[9].shape.seg.data`: the segmentation's data does not hold side × side samples"},
      {with("/components/9/shape/seg/side", 5000), "`components[9].shape.seg.side` must be a whole number 1..4096"},
      {with("/adjust/exposur", 1), "`adjust`: unknown local adjustment `exposur`"},
      {Json::array(), "the record must be an object"},
  };
  for (const auto& [j, text] : cases) {
    auto r = mask_from_json(j);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text, text);
  }
  // Two copies of the base share id 7; kMaxMasks + 1 copies trip the count limit before any other
  // check.
  EXPECT_EQ(masks_from_json({base, base}).error().text, "two masks share the id 7");
  EXPECT_EQ(masks_from_json(std::vector<Json>(kMaxMasks + 1, base)).error().text, "a photo holds at most 512 masks");
  Json many = base;
  many["components"][0]["shape"]["strokes"] = Json::array();
  // The loop runs to kMaxStrokes inclusive, giving one stroke more than the limit.
  for (size_t i = 0; i <= kMaxStrokes; ++i) many["components"][0]["shape"]["strokes"].push_back(Json{{"points", {{0, 0}}}});
  EXPECT_EQ(mask_from_json(many).error().text, "a brush holds at most 100000 strokes");
}

}  // namespace
}  // namespace pm::develop
