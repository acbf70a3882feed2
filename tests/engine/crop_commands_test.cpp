// The crop commands on a 6000 × 4000 demonstration photo: fitting inside the
// straightened image, dragging handles, aspect locks, their refusals and undo.
#include <array>
#include <string>

#include "engine_test_util.h"

namespace pm {
using namespace test;

namespace {

using Rect = std::array<double, 4>;

// Every test starts with the demo seeded and photo 1 selected and active. All rects are
// normalised, so x scales by 6000 pixels and y by 4000.
struct CropSession : ::testing::Test {
  Engine e;
  void SetUp() override {
    ASSERT_TRUE(seed_demo(e));
    ok(e, "library.select", R"({"ids": [1]})");
    ASSERT_EQ(e.active, PhotoId(1));
    ASSERT_EQ(e.catalog.photo(1)->width, 6000u);
    ASSERT_EQ(e.catalog.photo(1)->height, 4000u);
  }
  // develop.get returns the crop as stored in the photo's settings, not the command reply.
  Json stored_crop() { return ok(e, "develop.get", R"({"id": 1})")["crop"]; }
  // Returns an empty string when no undo step exists.
  std::string last_label() { return e.undo_stack.empty() ? std::string() : e.undo_stack.back().label; }
  // Back to the whole frame with no lock.
  void fresh() {
    // Clearing the lock first means each table case starts from the same frame whatever lock the
    // previous case left.
    ok(e, "crop.aspect", R"({"aspect": "free"})");
    ok(e, "crop.reset");
  }
};

// The reply rect is [x0, y0, x1, y1].
Rect rect_of(const Json& reply) {
  const Json& r = reply["rect"];
  return {r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
}

// The default tolerance suits exact arithmetic. Cases involving trigonometry pass a looser one.
void expect_rect(const Rect& got, const Rect& want, const std::string& what, double tol = 1e-9) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " edge " << i;
}

TEST_F(CropSession, StraightenKeepsTheLargestCropLargestAndAFittingCropAsItIs) {
  Json r = ok(e, "crop.straighten", R"({"angle": 10})");
  // The inset is the same on every side (width and height both 0.80304), so the crop keeps the
  // photo's 3:2 aspect.
  expect_rect(rect_of(r), {0.09848, 0.09848, 0.90152, 0.90152}, "full frame at 10°", 1e-5);
  EXPECT_EQ(r["angle"], 10);
  EXPECT_EQ(last_label(), "Straighten");
  EXPECT_EQ(e.catalog.photo(1)->history.back().label, "Straighten");
  // The largest crop of its aspect grows back with the angle.
  expect_rect(rect_of(ok(e, "crop.straighten", R"({"angle": 0})")), {0, 0, 1, 1}, "back to 0°");

  ok(e, "crop.set", R"({"rect": [0.4, 0.4, 0.6, 0.6]})");
  // A crop that still fits inside the straightened image is left as it is.
  expect_rect(rect_of(ok(e, "crop.straighten", R"({"angle": -10})")), {0.4, 0.4, 0.6, 0.6}, "a fitting crop");
  // The angle is clamped to 45.
  EXPECT_EQ(ok(e, "crop.straighten", R"({"angle": 60})")["angle"], 45);
  EXPECT_EQ(stored_crop()["geometry"]["angle"], 45);
  EXPECT_EQ(error_of(e, "crop.straighten"), "invalid parameters for `crop.straighten`: missing `angle`");
}

TEST_F(CropSession, SetSortsAndFitsTheRectAndRefusesBadOnes) {
  const struct {
    const char* params;
    Rect want;
  } cases[] = {
      {R"({"rect": [0.6, 0.6, 0.4, 0.4]})", {0.4, 0.4, 0.6, 0.6}},
      // Beyond the frame: shrunk about its centre (0.4, 0.5), keeping its aspect.
      {R"({"rect": [-0.2, 0, 1, 1]})", {0, 1.0 / 6, 0.8, 5.0 / 6}},
      // Exactly the smallest crop: 80 pixels wide (2 % of 4000).
      {R"({"rect": [0.5, 0.5, 0.51333333333333333, 0.9]})", {0.5, 0.5, 0.51333333333333333, 0.9}},
      // An angle alone re-fits the crop as Straighten does.
      {R"({"rect": [0, 0, 1, 1], "angle": 10})", {0.09848, 0.09848, 0.90152, 0.90152}},
  };
  for (const auto& c : cases) {
    ok(e, "crop.reset");
    // The second case is 7200 × 4000 pixels about x = 0.4. Fitting at x ≥ 0 scales it by 0.4 / 0.6
    // = 2/3, so the height becomes 1/6..5/6. In the third case 0.01333… × 6000 is 80 pixels, the
    // limit.
    expect_rect(rect_of(ok(e, "crop.set", c.params)), c.want, c.params, 1e-5);
    EXPECT_EQ(last_label(), "Set Crop");
  }
  ok(e, "crop.reset");
  expect_rect(rect_of(ok(e, "crop.set", R"({"angle": 10})")), {0.09848, 0.09848, 0.90152, 0.90152}, "angle", 1e-5);

  // The snapshot checks that every refusal leaves the catalog untouched.
  const std::string before = catalog_text(e);
  const struct {
    const char* params;
    const char* error;
  } refusals[] = {
      {R"({"rect": [0, 0, 1]})", "rect needs 4 numbers"},
      {R"({"rect": [0, 0, "1", 1]})", "rect needs 4 numbers"},
      {R"({"rect": {"x0": 0}})", "rect needs 4 numbers"},
      {R"({"rect": [0.5, 0.5, 0.513, 0.9]})", "rect is smaller than the smallest crop (2 % of the shorter side)"},
      {R"({"rect": [0, 0.5, 1, 0.5199]})", "rect is smaller than the smallest crop (2 % of the shorter side)"},
      {R"({"angle": "level"})", "`angle` must be a number"},
      {R"({})", "give `rect` or `angle`"},
  };
  // 0.013 × 6000 is 78 pixels and 0.0199 × 4000 is 79.6, both under 80.
  for (const auto& r : refusals)
    EXPECT_EQ(error_of(e, "crop.set", r.params), std::string("invalid parameters for `crop.set`: ") + r.error);
  EXPECT_EQ(catalog_text(e), before);
}

TEST_F(CropSession, DragStopsAtTheEdgeKeepsTheOppositeEdgesAndHonoursTheLock) {
  const struct {
    const char* params;
    const char* aspect;  // crop.aspect before the drag, or nullptr
    Rect want;
  } cases[] = {
      // Moving slides along the right edge.
      {R"({"handle": "move", "from": [0.4, 0.4], "to": [0.9, 0.5]})", nullptr, {0.6, 0.3, 1, 0.7}},
      {R"({"handle": 8, "from": [0.4, 0.4], "to": [0.4, -3]})", nullptr, {0.2, 0, 0.6, 0.4}},
      {R"({"handle": "topLeft", "from": [0.2, 0.2], "to": [-0.3, 0.1]})", nullptr, {0, 0.1, 0.6, 0.6}},
      {R"({"handle": 2, "from": [0.6, 0.6], "to": [0.7, 2]})", nullptr, {0.2, 0.2, 0.7, 1}},
      {R"({"handle": "top", "from": [0.4, 0.2], "to": [0.9, 0.05]})", nullptr, {0.2, 0.05, 0.6, 0.6}},
      // Dragged past the opposite edge: it stops at the smallest crop (80 pixels).
      {R"({"handle": "right", "from": [0.6, 0.4], "to": [0.1, 0.4]})", nullptr, {0.2, 0.2, 0.2 + 80.0 / 6000, 0.6}},
      // Proportions held: a side handle keeps the centre of its edge.
      {R"({"handle": "right", "from": [0.6, 0.4], "to": [0.8, 0.4], "keepRatio": true})", nullptr, {0.2, 0.1, 0.8, 0.7}},
      // A locked square: the corner follows the diagonal and stops at the bottom edge.
      {R"({"handle": "bottomRight", "from": [0.4, 0.5], "to": [0.9, 0.6], "start": [0.2, 0.2, 0.4, 0.5]})", "1x1",
       {0.2, 0.2, 4100.0 / 6000, 0.925}},
      {R"({"handle": "bottomRight", "from": [0.4, 0.5], "to": [1.5, 1.5], "start": [0.4, 0.5, 0.2, 0.2]})", "1x1",
       {0.2, 0.2, 4400.0 / 6000, 1}},
  };
  for (const auto& c : cases) {
    fresh();
    ok(e, "crop.set", R"({"rect": [0.2, 0.2, 0.6, 0.6]})");
    if (c.aspect) ok(e, "crop.aspect", (std::string(R"({"aspect": ")") + c.aspect + "\"}").c_str());
    // From [0.2, 0.2, 0.6, 0.6]. The move by (0.5, 0.1) would reach x1 = 1.1, so it slides to
    // 0.6..1. With keepRatio, 3600 px wide at 3:2 needs 2400 px high, about y = 0.4. The locked
    // square drag of (3000, 400) px projects to 1700 along the diagonal: x1 = 4100, y1 = 3700.
    expect_rect(rect_of(ok(e, "crop.drag", c.params)), c.want, c.params);
    // The last case would reach 7300 px down, so it stops at 4000, giving a 3200-pixel square
    // ending at x = 4400. Its start rect is given unsorted and is sorted first.
    EXPECT_EQ(last_label(), "Drag Crop Handle");
  }

  const struct {
    const char* params;
    const char* error;
  } refusals[] = {
      {R"({"handle": "middle", "from": [0, 0], "to": [1, 1]})", "unknown handle"},
      {R"({"handle": 9, "from": [0, 0], "to": [1, 1]})", "unknown handle"},
      {R"({"handle": 2.5, "from": [0, 0], "to": [1, 1]})", "unknown handle"},
      {R"({"handle": true, "from": [0, 0], "to": [1, 1]})", "unknown handle"},
      {R"({"handle": "move", "from": [0, 0], "to": [1, 1], "start": [0, 0, 1]})", "`start` needs 4 numbers"},
      {R"({"handle": "move", "from": [0], "to": [1, 1]})", "`from` needs 2 numbers"},
      {R"({"handle": "move", "from": [0, 0]})", "missing `to`"},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(error_of(e, "crop.drag", r.params), std::string("invalid parameters for `crop.drag`: ") + r.error);
}

TEST_F(CropSession, DragsOfOneInteractionAreOneStep) {
  const size_t steps = e.catalog.photo(1)->history.size();
  ok(e, "develop.beginInteraction", R"({"label": "Crop"})");
  ok(e, "crop.drag", R"({"handle": "left", "from": [0, 0.5], "to": [0.1, 0.5], "start": [0, 0, 1, 1]})");
  // Both drags start from the whole frame, so the result is x0 = 0.2, not cumulative.
  ok(e, "crop.drag", R"({"handle": "left", "from": [0, 0.5], "to": [0.2, 0.5], "start": [0, 0, 1, 1]})");
  ok(e, "develop.endInteraction");
  // Drags inside an interaction add a single history step, labelled with the interaction's label.
  EXPECT_EQ(e.catalog.photo(1)->history.size(), steps + 1);
  EXPECT_EQ(last_label(), "Crop");
  EXPECT_NEAR(stored_crop()["geometry"]["rect"]["x0"].get<double>(), 0.2, 1e-12);
}

TEST_F(CropSession, AspectLocksNamedAndGivenRatios) {
  const struct {
    const char* params;
    Json aspect;
    Rect want;  // from the whole frame
    const char* label;
  } cases[] = {
      {R"({"aspect": "1x1"})", {1, 1}, {1.0 / 6, 0, 5.0 / 6, 1}, "Crop Aspect"},
      {R"({"aspect": "4x5"})", {5, 4}, {1.0 / 12, 0, 11.0 / 12, 1}, "Crop Aspect"},
      {R"({"aspect": "4x5", "orientation": "given"})", {4, 5}, {1400.0 / 6000, 0, 4600.0 / 6000, 1}, "Crop Aspect"},
      {R"({"aspect": "8.5x11"})", {22, 17}, {0.5 - 4000.0 * 22 / 17 / 12000, 0, 0.5 + 4000.0 * 22 / 17 / 12000, 1}, "Crop Aspect"},
      {R"({"aspect": [4, 5]})", {4, 5}, {1400.0 / 6000, 0, 4600.0 / 6000, 1}, "Crop Aspect"},
      {R"({"aspect": [4, 5], "orientation": "crop"})", {5, 4}, {1.0 / 12, 0, 11.0 / 12, 1}, "Crop Aspect"},
      {R"({"aspect": [32, 18]})", {16, 9}, {0, 0.5 - 6000.0 * 9 / 16 / 8000, 1, 0.5 + 6000.0 * 9 / 16 / 8000}, "Crop Aspect"},
      {R"({"aspect": "original"})", {3, 2}, {0, 0, 1, 1}, "Crop Aspect"},
      {R"({"aspect": "current"})", {3, 2}, {0, 0, 1, 1}, "Lock Crop Aspect"},
      {R"({"aspect": "toggle"})", {3, 2}, {0, 0, 1, 1}, "Lock Crop Aspect"},
  };
  for (const auto& c : cases) {
    fresh();
    const Json r = ok(e, "crop.aspect", c.params);
    EXPECT_EQ(r["aspect"], c.aspect) << c.params;
    EXPECT_EQ(stored_crop()["aspect"], c.aspect) << c.params;
    expect_rect(rect_of(r), c.want, c.params);
    EXPECT_EQ(last_label(), c.label) << c.params;
  }
  // Toggling a lock off frees the crop; so does "free", leaving its shape.
  EXPECT_EQ(ok(e, "crop.aspect", R"({"aspect": "toggle"})")["aspect"], nullptr);
  EXPECT_EQ(last_label(), "Crop Aspect");
  ok(e, "crop.aspect", R"({"aspect": "1x1"})");
  const Json freed = ok(e, "crop.aspect", R"({"aspect": "free"})");
  EXPECT_EQ(freed["aspect"], nullptr);
  // Freeing keeps the square shape the lock left.
  expect_rect(rect_of(freed), {1.0 / 6, 0, 5.0 / 6, 1}, "freed");

  // A crop that is not the largest keeps its area; one that no longer fits shrinks.
  fresh();
  ok(e, "crop.set", R"({"rect": [0.4, 0.4, 0.6, 0.7]})");  // 1200 × 1200
  // The area of 1,440,000 px² is kept at 4:1 as 2400 × 600 about (3000, 2200).
  expect_rect(rect_of(ok(e, "crop.aspect", R"({"aspect": [4, 1]})")), {0.3, 0.55 - 300.0 / 4000, 0.7, 0.55 + 300.0 / 4000},
              "area kept");
  ok(e, "crop.set", R"({"rect": [0.4, 0.4, 0.6, 0.7]})");
  // At 1:16 the kept area would be 300 × 4800, taller than the photo. About y = 2200 the limit is
  // 3600 px high, so 225 px wide.
  expect_rect(rect_of(ok(e, "crop.aspect", R"({"aspect": [1, 16]})")), {2887.5 / 6000, 0.1, 3112.5 / 6000, 1},
              "shrunk to fit");

  const struct {
    const char* params;
    const char* error;
  } refusals[] = {
      {R"({})", "missing aspect"},
      {R"({"aspect": "3:2"})", "use WxH"},
      {R"({"aspect": 1.5})", "use WxH"},
      {R"({"aspect": "0x3"})", "bad number"},
      {R"({"aspect": "ax3"})", "bad number"},
      {R"({"aspect": "3x"})", "bad number"},
      {R"({"aspect": "-3x2"})", "bad number"},
      {R"({"aspect": [1]})", "use [w, h] with two numbers"},
      {R"({"aspect": [1, "2"]})", "use [w, h] with two numbers"},
      {R"({"aspect": [0, 1]})", "bad number"},
      {R"({"aspect": [-4, 5]})", "bad number"},
      {R"({"aspect": "1x1", "orientation": "sideways"})", R"(orientation must be "crop" or "given")"},
      {R"({"aspect": "1x1", "orientation": 1})", R"(orientation must be "crop" or "given")"},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(error_of(e, "crop.aspect", r.params), std::string("invalid parameters for `crop.aspect`: ") + r.error);
}

TEST_F(CropSession, RotateAspectSwapsAboutTheCentreAndNamedRatiosFollowIt) {
  // A free crop: 2400 × 1600 pixels about (2400, 1600) becomes 1600 × 2400.
  ok(e, "crop.set", R"({"rect": [0.2, 0.2, 0.6, 0.6]})");
  // The 2400 × 1600 rect about (2400, 1600) becomes 1600 × 2400: x 1600..3200, y 400..2800.
  expect_rect(rect_of(ok(e, "crop.rotateAspect")), {1600.0 / 6000, 0.1, 3200.0 / 6000, 0.7}, "rotated");
  EXPECT_EQ(last_label(), "Rotate Crop");
  expect_rect(rect_of(ok(e, "crop.rotateAspect")), {0.2, 0.2, 0.6, 0.6}, "rotated back");

  // The largest crop stays the largest, turned; the lock turns with it.
  ok(e, "crop.reset");
  ok(e, "crop.aspect", R"({"aspect": "2x3"})");
  // The named 2x3 is stored in the crop's landscape orientation as [3, 2].
  EXPECT_EQ(stored_crop()["aspect"], Json::array({3, 2}));
  Json r = ok(e, "crop.rotateAspect");
  EXPECT_EQ(r["aspect"], Json::array({2, 3}));
  // The largest portrait 2:3 rect is 4000 high and 2666.67 wide, so its half width is 1333.33 /
  // 6000 = 1/6 + 1/18.
  expect_rect(rect_of(r), {1.0 / 2 - 1.0 / 6 - 1.0 / 18, 0, 1.0 / 2 + 1.0 / 6 + 1.0 / 18, 1}, "portrait");
  // After X a named ratio is portrait.
  EXPECT_EQ(ok(e, "crop.aspect", R"({"aspect": "5x4"})")["aspect"], Json::array({4, 5}));
  ok(e, "crop.aspect", R"({"aspect": "2x3"})");
  // Rotating the 2:3 lock back to landscape restores the whole frame.
  expect_rect(rect_of(ok(e, "crop.rotateAspect")), {0, 0, 1, 1}, "landscape again");
}

TEST_F(CropSession, ResetAndUndo) {
  ok(e, "develop.merge", R"({"settings": {"crop": {"flip_h": true, "flip_v": true}}})");
  ok(e, "crop.set", R"({"rect": [0.1, 0.2, 0.7, 0.8], "angle": 3})");
  const Json before_reset = stored_crop();
  Json r = ok(e, "crop.reset");
  expect_rect(rect_of(r), {0, 0, 1, 1}, "reset");
  EXPECT_EQ(r["angle"], 0);
  // Reset also clears both flips set by develop.merge.
  EXPECT_EQ(stored_crop()["flip_h"], false);
  EXPECT_EQ(stored_crop()["flip_v"], false);
  EXPECT_EQ(last_label(), "Reset Crop");
  ok(e, "edit.undo");
  EXPECT_EQ(stored_crop(), before_reset);
  // The second undo reverts crop.set, leaving the flips from the merge.
  ok(e, "edit.undo");
  EXPECT_EQ(stored_crop()["geometry"]["rect"]["x0"], 0);
  EXPECT_EQ(stored_crop()["flip_h"], true);

  // Nothing changes: no step.
  ok(e, "crop.reset");
  const size_t undo = e.undo_stack.size();
  EXPECT_EQ(ok(e, "crop.reset")["changed"], 0);
  // A reset that changes nothing reports 0 and records no undo step.
  EXPECT_EQ(e.undo_stack.size(), undo);

  Engine none;
  ASSERT_TRUE(seed_demo(none));
  none.active.reset();
  // With no active photo the crop commands are unavailable.
  EXPECT_EQ(error_of(none, "crop.reset"), "command `crop.reset` is not available right now: no photo selected");
}

}  // namespace
}  // namespace pm
