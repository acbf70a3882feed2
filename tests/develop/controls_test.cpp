/*
 * Tests the table of develop controls and `set_control`, which writes one control into a
 * `DevelopSettings` record by its id. It checks that the table is complete and that each default
 * matches a fresh record. It also checks how values are clamped or defaulted, that unknown ids are
 * refused with no change, that a white-balance preset becomes custom numbers, and that
 * straightening refits the crop. The crop tests use `inside`, which turns each crop corner into
 * the axes of the rotated image and compares it with the half-sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "develop/controls.h"
#include "develop/crop_fit.h"

namespace pm::develop {
namespace {

TEST(ControlTable, HoldsTheStaticControlsInOrder) {
  const auto& controls = static_controls();
  // The count and the positions checked below (front, index 3, back) pin the table's order, so
  // adding or moving a control means updating them.
  ASSERT_EQ(controls.size(), 122u);
  std::set<std::string> ids;
  for (const auto& c : controls) {
    // `insert(...).second` is false for an id already seen, so a duplicate fails with that id
    // printed.
    EXPECT_TRUE(ids.insert(c.id).second) << c.id;
    EXPECT_LE(c.min, c.def) << c.id;
    EXPECT_LE(c.def, c.max) << c.id;
    EXPECT_EQ(control_value(DevelopSettings{}, c.id), c.def) << c.id;  // the record's defaults agree
  }
  EXPECT_EQ(controls.front().id, "profile.amount");
  EXPECT_EQ(controls[3].id, "light.exposure");
  EXPECT_EQ(controls.back().id, "crop.angle");
  EXPECT_EQ(controls.back().label, "Straighten");
  EXPECT_EQ(controls.back().section, Section::geometry);
  // The result is tested as a bool before `spec` is dereferenced, so a missing id stops the test
  // instead of crashing.
  auto mixer = find_control("mixer.aqua.sat");
  ASSERT_TRUE(mixer);
  EXPECT_EQ(mixer->spec->label, "Aqua Saturation");
  EXPECT_EQ(mixer->spec->track.kind, Track::Kind::band);
  EXPECT_EQ(mixer->spec->track.band, 4);
  auto radius = find_control("detail.sharpenRadius");
  ASSERT_TRUE(radius);
  EXPECT_EQ(radius->spec->min, 0.5);
  EXPECT_EQ(radius->spec->decimals, 1);
  EXPECT_EQ(find_control("grading.global.lum")->spec->label, "Global Luminance");
}

TEST(SetControl, ClampsAndDefaultsValues) {
  struct Case {
    const char* id;
    double value;
    double stored;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Traced: 1e9 clamps to exposure's max 5, wb.temp 100 to its min 2000, and sharpenRadius 0 to
  // 0.5. NaN and even -inf give the default (0, or 50 for blending), not the min. 1.234567 is
  // stored unrounded whatever `decimals` says.
  const Case cases[] = {
      {"light.exposure", 1e9, 5},       {"light.exposure", nan, 0},     {"light.exposure", -inf, 0},
      {"light.exposure", 1.234567, 1.234567}, {"wb.temp", 100, 2000},   {"grading.blending", nan, 50},
      {"detail.sharpenRadius", 0, 0.5}, {"curve.splitMid", 99, 80},     {"profile.amount", -1, 0},
  };
  for (const auto& c : cases) {
    DevelopSettings s;
    // Starting from exposure 2 shows that a NaN or -inf writes the default rather than keeping the
    // old value.
    s.light.exposure = 2;
    ASSERT_TRUE(set_control(s, c.id, c.value, {})) << c.id;
    EXPECT_EQ(control_value(s, c.id), c.stored) << c.id << " " << c.value;
  }
}

TEST(SetControl, UnknownIdsChangeNothing) {
  DevelopSettings s;
  // With two point colours and one red-eye entry, index 1 and redEye.0 exist, while pointColor.2,
  // pointColor.3 and redEye.1 are out of range. Bad field names, bare section prefixes and the
  // empty id must fail the same way.
  s.point_colors.resize(2);
  s.red_eye.resize(1);
  const DevelopSettings before = s;
  for (const char* id : {"light.exposur", "pointColor.3.hueShift", "pointColor.2.range", "pointColor.x.range",
                         "pointColor.-1.range", "pointColor.0.lum", "redEye.1.darken", "redEye.0.rx", "light",
                         "mixer.red", ""}) {
    auto r = set_control(s, id, 10, {});
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().text, "unknown control `" + std::string(id) + "`");
    EXPECT_EQ(s, before) << id;
  }
  // The same ids parse once the index is in range, and 250 clamps to hue_shift's max 100.
  ASSERT_TRUE(set_control(s, "pointColor.1.hueShift", 250, {}));
  EXPECT_EQ(s.point_colors[1].hue_shift, 100);
  ASSERT_TRUE(set_control(s, "redEye.0.darken", 12, {}));
  EXPECT_EQ(s.red_eye[0].darken, 12);
}

TEST(SetControl, TempAndTintTurnAPresetIntoNumbers) {
  struct Case {
    WbMode mode;
    const char* id;
    double value;
    double temp, tint;
  };
  // Traced: whichever of temp or tint is set, the other comes from the preset (daylight gives 5500
  // / tint 10, fluorescent gives tint 21). asShot takes the facts' 4800, and only custom keeps the
  // record's tint 7. Each case ends in custom mode.
  const Case cases[] = {
      {WbMode::daylight, "wb.tint", 5, 5500, 5},
      {WbMode::daylight, "wb.temp", 6000, 6000, 10},
      {WbMode::fluorescent, "wb.temp", 4000, 4000, 21},
      {WbMode::asShot, "wb.tint", -3, 4800, -3},  // the photo's as-shot numbers
      {WbMode::custom, "wb.temp", 3000, 3000, 7},
  };
  for (const auto& c : cases) {
    DevelopSettings s;
    s.wb.mode = c.mode;
    s.wb.tint = 7;
    PhotoFacts facts;
    // The as-shot pair is (temp, tint); only its temp shows here, since the asShot case sets tint
    // itself.
    facts.as_shot_wb = std::array<double, 2>{4800, 12};
    ASSERT_TRUE(set_control(s, c.id, c.value, facts));
    EXPECT_EQ(s.wb.mode, WbMode::custom) << c.id;
    EXPECT_EQ(s.wb.temp, c.temp) << to_text(c.mode) << " " << c.id;
    EXPECT_EQ(s.wb.tint, c.tint) << to_text(c.mode) << " " << c.id;
  }
  // With no as-shot numbers in the facts, temp reads 6500, the default record's value.
  DevelopSettings no_as_shot;
  ASSERT_TRUE(set_control(no_as_shot, "wb.tint", 1, {}));
  EXPECT_EQ(no_as_shot.wb.temp, 6500);
}

// Every corner of the crop lies inside the image turned by `angle` degrees.
bool inside(const CropRect& r, double angle, FrameSize f) {
  // The corners are turned by minus the angle, in radians, around the frame centre. A corner
  // inside the turned image then lies within half the width and half the height, with 1e-6 slack.
  const double t = -angle * 3.14159265358979323846 / 180;
  for (double x : {r.x0 * f.w, r.x1 * f.w})
    for (double y : {r.y0 * f.h, r.y1 * f.h}) {
      const double dx = x - f.w / 2, dy = y - f.h / 2;
      if (std::fabs(std::cos(t) * dx - std::sin(t) * dy) > f.w / 2 + 1e-6) return false;
      if (std::fabs(std::sin(t) * dx + std::cos(t) * dy) > f.h / 2 + 1e-6) return false;
    }
  return true;
}

TEST(CropFit, StraighteningKeepsTheCropInsideTheTurnedImage) {
  const FrameSize f{6000, 4000};
  const CropRect full{0, 0, 1, 1};
  // Starting from the full frame at 0° and straightening to 10° on a 6000×4000 frame.
  const CropRect tilted = refit_crop(full, 0, 10, f);
  EXPECT_TRUE(inside(tilted, 10, f));
  // The crop keeps 6000/4000 = 1.5 in pixels and stays centred horizontally.
  EXPECT_NEAR((tilted.x1 - tilted.x0) * f.w / ((tilted.y1 - tilted.y0) * f.h), 1.5, 1e-9);  // the photo's aspect
  EXPECT_NEAR((tilted.x0 + tilted.x1) / 2, 0.5, 1e-12);
  // ... and it is the largest such crop.
  const CropRect larger{tilted.x0 - 0.001, tilted.y0 - 0.001, tilted.x1 + 0.001, tilted.y1 + 0.001};
  EXPECT_FALSE(inside(larger, 10, f));

  // The largest crop grows back when the angle returns; a smaller one that fits stays.
  const CropRect back = refit_crop(tilted, 10, 0, f);
  EXPECT_NEAR(back.x0, 0, 1e-9);
  EXPECT_NEAR(back.y1, 1, 1e-9);
  const CropRect small{0.4, 0.4, 0.6, 0.6};
  // A centred crop that already fits at 10° comes back unchanged.
  EXPECT_EQ(refit_crop(small, 0, 10, f), small);
  const CropRect corner{0, 0, 0.3, 0.3};
  // A corner crop that no longer fits shrinks about its own centre, 0.15, instead of sliding.
  const CropRect shrunk = refit_crop(corner, 0, 10, f);
  EXPECT_TRUE(inside(shrunk, 10, f));
  EXPECT_NEAR((shrunk.x0 + shrunk.x1) / 2, 0.15, 1e-12);
  EXPECT_LT(shrunk.x1 - shrunk.x0, 0.3);
}

TEST(CropFit, TheAngleControlRefitsTheCrop) {
  DevelopSettings s;
  PhotoFacts facts;
  facts.width = 4000;
  facts.height = 3000;
  // 60° clamps to the angle's limit of 45, and the refit uses the 4000×3000 size from the facts.
  ASSERT_TRUE(set_control(s, "crop.angle", 60, facts));
  EXPECT_EQ(s.crop.angle, 45);
  EXPECT_TRUE(inside(s.crop.rect, 45, {4000, 3000}));
  EXPECT_GT(s.crop.rect.x0, 0.1);
}

}  // namespace
}  // namespace pm::develop
