// The mask commands on the active photo: each change one edit and one undo
// entry, the selected mask as view state, and the refusals.
#include <string>

#include "develop/masks.h"
#include "develop/settings_json.h"
#include "engine_test_util.h"

namespace pm {
using namespace test;

namespace {

// Every test starts from the demo catalog with photo 1 selected, which makes it the active photo
// that the mask commands act on.
struct MaskSession : ::testing::Test {
  Engine e;
  void SetUp() override {
    ASSERT_TRUE(seed_demo(e));
    ok(e, "library.select", R"({"ids": [1]})");
  }
  // Reads the masks back from the active photo's stored develop JSON, so the assertions see what
  // was committed and not the view state; value() assumes the stored list parses.
  std::vector<develop::Mask> masks() {
    auto s = develop::settings_from_json(e.catalog.photo(*e.active)->develop);
    return develop::masks_from_json(s->masks).value();
  }
};

TEST_F(MaskSession, EditsAreUndoableStepsAndTheSelectionFollows) {
  ASSERT_TRUE(e.active);
  // Counted before the nine commands that follow, so the check below can require exactly one undo
  // entry for each of them.
  const size_t undo = e.undo_stack.size();
  // The first mask gets id 1 and becomes the selected mask. None of the following commands gives
  // an id, so they all act on it.
  EXPECT_EQ(ok(e, "mask.add", R"({"kind": "radial", "center": {"x": 0.3, "y": 0.4}, "rx": 0.2, "ry": 0.1})")["id"], 1);
  ok(e, "mask.addComponent", R"({"op": "subtract", "kind": "linear", "start": {"x": 0, "y": 0}, "end": {"x": 0, "y": 0.2}})");
  // The selected mask has no brush component yet, so this stroke adds one as its third component.
  // The single pressure value covers only the first of the two points.
  EXPECT_EQ(ok(e, "mask.brushStroke", R"({"points": [[0.1, 0.1], [0.2, 0.2]], "pressure": [0.5], "autoMask": true})"),
            (Json{{"activeMask", 1}, {"connected", false}}));
  // With connect set, the new stroke begins at the previous stroke's last point, (0.2, 0.2), so it
  // stores two points.
  EXPECT_EQ(ok(e, "mask.brushStroke", R"({"points": [[0.3, 0.3]], "size": 0.06, "connect": true})")["connected"], true);
  ok(e, "mask.adjust", R"({"values": {"exposure": 1, "amount": 150}})");
  ok(e, "mask.rename", R"({"name": "Face"})");
  EXPECT_EQ(ok(e, "mask.duplicate", R"({"invert": true})")["id"], 2);  // selected, right after its original
  // Moves the selected mask, which is the copy, to the front, so the original ends up at index 1.
  ok(e, "mask.move", R"({"to": 0})");
  // Given an explicit id, this acts on mask 1 and leaves it hidden, while the selection stays on
  // the copy.
  ok(e, "mask.visible", R"({"id": 1})");
  EXPECT_EQ(e.undo_stack.size(), undo + 9);
  EXPECT_EQ(e.undo_stack.back().label, "Show/Hide Mask");

  auto m = masks();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].id, 2u);
  EXPECT_TRUE(m[0].invert);
  EXPECT_EQ(m[0].name, "Face copy");
  EXPECT_FALSE(m[1].visible);
  EXPECT_EQ(m[1].adjust.amount, 150);
  // The radial shape, the subtracted linear shape and the brush added by the first stroke.
  ASSERT_EQ(m[1].components.size(), 3u);
  const auto& brush = std::get<develop::BrushShape>(m[1].components[2].shape);
  ASSERT_EQ(brush.strokes.size(), 2u);
  EXPECT_TRUE(brush.strokes[0].auto_mask);
  EXPECT_EQ(brush.strokes[1].points.front(), (develop::NormPoint{0.2, 0.2}));  // connected from the last point
  EXPECT_EQ(brush.strokes[1].size, 0.06);
  EXPECT_EQ(brush.strokes[1].pressure, (std::vector<double>{0.5, 1}));  // tapering from the last stroke's 0.03

  // Deleting the only component of a mask deletes the mask, in one undo entry.
  ok(e, "mask.add", R"({"kind": "sky"})");
  // The sky mask is now the third mask and the selected one, and its only component is the target
  // below.
  const size_t before = e.undo_stack.size();
  ok(e, "mask.component", R"({"component": 0, "action": "delete"})");
  EXPECT_EQ(masks().size(), 2u);
  EXPECT_EQ(e.undo_stack.size(), before + 1);
  // Removing the mask also cleared the selection, so a command without an id is refused.
  EXPECT_EQ(error_of(e, "mask.invert"), "invalid parameters for `mask.invert`: no mask selected (give `id`)");
  // A single undo restores both the component and the mask that held it.
  ok(e, "edit.undo");
  EXPECT_EQ(masks().size(), 3u);
  ok(e, "mask.deleteAll");
  EXPECT_TRUE(masks().empty());
}

TEST_F(MaskSession, RefusalsLeaveTheCatalogAsItWas) {
  // A stored segmentation lets an Object mask be created even though no model is present. It
  // becomes mask 1.
  std::vector<uint8_t> cov(4, 255);
  const Json seg = develop::to_json(develop::encode_seg(2, cov, 0.2, 0.2, 0.3, 0.3));
  ok(e, "mask.add", (R"({"kind": "object", "points": [[0.3, 0.3]], "seg": )" + seg.dump() + "}").c_str());
  // Mask 2, radial, is left selected. The objectPoint case without an id and the component case
  // depend on that.
  ok(e, "mask.add", R"({"kind": "radial"})");
  // Snapshots of the whole catalog text and of the undo depth. Every refusal below must leave both
  // unchanged.
  const std::string before = catalog_text(e);
  const size_t undo = e.undo_stack.size();
  std::string zigzag = R"({"size": 0, "points": [)";
  // 2000 points alternating between opposite corners make 1999 full diagonal segments. Drawn at
  // size 0, they push the dab count past the limit.
  for (int i = 0; i < 2000; ++i) zigzag += i ? (i % 2 ? ",[1,1]" : ",[0,0]") : "[0,0]";
  zigzag += "]}";
  struct Case {
    const char* command;
    std::string params;
    std::string error;
  };
  const std::string no_model = "no segmentation model is available in this build";
  // Cases without an id hit the selected radial mask: it is not an Object component, and it has a
  // single component, so index 3 does not exist.
  const Case cases[] = {
      {"mask.add", R"({"kind": "object", "points": [[0.5, 0.5]]})", no_model + ": an Object or Describe mask needs a stored segmentation (`seg`)"},
      {"mask.add", R"({"kind": "prompt", "text": "the dog"})", no_model + ": an Object or Describe mask needs a stored segmentation (`seg`)"},
      {"mask.add", R"({"kind": "blob"})", "invalid parameters for `mask.add`: unknown mask kind \"blob\""},
      {"mask.brushStroke", R"({"points": [[0, 0]], "pressure": [2]})", "invalid parameters for `mask.brushStroke`: pressure must be a list of numbers 0..1"},
      {"mask.brushStroke", R"({"points": [[0, 0]], "pressure": [1, 1]})", "invalid parameters for `mask.brushStroke`: pressure has more values than points"},
      {"mask.brushStroke", zigzag, "a brush stroke makes more than 2000000 dabs; draw it in shorter pieces"},
      {"mask.invert", R"({"id": -1})", "invalid parameters for `mask.invert`: `id` must be a non-negative integer that fits in u32"},
      {"mask.invert", R"({"id": 4294967296})", "invalid parameters for `mask.invert`: `id` must be a non-negative integer that fits in u32"},
      {"mask.invert", R"({"id": 9})", "no mask with id 9"},
      {"mask.objectPoint", R"({"x": 0.5, "y": 0.5})", "not an Object component"},
      {"mask.objectPoint", R"({"x": 0.5, "y": 0.5, "id": 1})", no_model},
      {"mask.refineDetail", R"({"id": 1})", no_model},
      {"mask.component", R"({"component": 3, "action": "invert"})", "no such component"},
      {"mask.refine", R"({"value": 101})", "invalid parameters for `mask.refine`: `value` must be a number 0..100"},
      {"mask.adjust", R"({"values": {"exposur": 1}})", "invalid parameters for `mask.adjust`: unknown local adjustment `exposur`"},
      {"segment.prepare", "{}", "command `segment.prepare` is not available right now: " + no_model},
      {"segment.model.download", R"({"acknowledged": true})", "command `segment.model.download` is not available right now: " + no_model},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(e, c.command, c.params.c_str()), c.error) << c.command << " " << c.params.substr(0, 80);
  EXPECT_EQ(catalog_text(e), before);
  EXPECT_EQ(e.undo_stack.size(), undo);
  EXPECT_EQ(ok(e, "segment.model.status")["available"], false);
  // An empty select clears the selection, so mask.refine without an id is refused even for a valid
  // value.
  ok(e, "mask.select", "{}");
  EXPECT_EQ(error_of(e, "mask.refine", R"({"value": 10})"), "invalid parameters for `mask.refine`: no mask selected (give `id`)");
}

}  // namespace
}  // namespace pm
