/*
 * Tests how `DevelopSettings` is written to and read from JSON, and how groups of it are copied
 * and merged. A fresh record writes its members in a fixed order and leaves out members that are
 * unset. Older or partial records read with defaults filled in. Every member round-trips through
 * both the stored and the full form. Bad members are refused by dotted path, and values out of
 * range are clamped. `extract_groups`, `merge_settings` and `changed_settings` together copy,
 * paste and sync parts of a record.
 */
#include <gtest/gtest.h>

#include "develop/groups.h"
#include "develop/settings_json.h"

namespace pm::develop {
namespace {

// Collects keys in the object's iteration order, which the tests compare with the order the record
// is written in.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(DevelopSettings, NewRecordIsWrittenInOrderWithItsOmissions) {
  const Json j = to_json(DevelopSettings{});
  // `hdr` is absent from a fresh record; it appears only once one of its members is set, as shown
  // below.
  EXPECT_EQ(keys(j), (std::vector<std::string>{
                         "version", "process", "profile", "treatment", "wb", "light", "curve", "color", "mixer",
                         "point_colors", "bw_mix", "grading", "effects", "vignette", "grain", "detail", "optics",
                         "geometry", "crop", "orientation", "masks", "spots", "red_eye", "lens_blur", "enhance",
                         "calibration", "disabled_sections"}));
  EXPECT_EQ(j["process"], 2);
  EXPECT_EQ(j["profile"], Json::parse(R"({"id":"pm.color","amount":100})"));
  EXPECT_EQ(j["wb"], Json::parse(R"({"mode":"asShot","temp":6500,"tint":0,"scale":"legacy"})"));
  EXPECT_EQ(keys(j["enhance"]), (std::vector<std::string>{"denoise", "raw_details", "super_resolution"}));
  EXPECT_EQ(j["crop"], Json::parse(R"({"geometry":{"rect":{"x0":0,"y0":0,"x1":1,"y1":1},"angle":0},
                                       "aspect":null,"flip_h":false,"flip_v":false})"));
  EXPECT_EQ(j["detail"]["sharpen_radius"], 1);
  EXPECT_TRUE(is_untouched(DevelopSettings{}));

  // Optional members are written once set, even to false, and any of them makes the record no
  // longer untouched.
  DevelopSettings hdr;
  hdr.hdr.sdr_clarity = 4;
  hdr.profile.camera_local_tone = true;
  hdr.enhance.denoise_on = false;
  const Json h = to_json(hdr);
  EXPECT_EQ(h["hdr"]["sdr_clarity"], 4);
  EXPECT_EQ(h["profile"]["camera_local_tone"], true);
  EXPECT_EQ(h["enhance"]["denoise_on"], false);
  EXPECT_FALSE(is_untouched(hdr));
}

TEST(DevelopSettings, OlderAndPartialRecordsRead) {
  // A record with no `process` reads as process 1, and members it omits take their defaults, such
  // as blending 50.
  auto old = settings_from_json(Json::parse(R"({"version":1,"light":{"exposure":0.5}})"));
  ASSERT_TRUE(old) << old.error().text;
  EXPECT_EQ(old->process, 1);
  EXPECT_EQ(old->light.exposure, 0.5);
  EXPECT_EQ(old->grading.blending, 50);
  EXPECT_FALSE(to_json(old.value()).contains("process"));  // process 1 is omitted

  // Process 2 given explicitly with nothing else is untouched, so `hdr` stays unwritten.
  auto fresh = settings_from_json(Json::parse(R"({"version":1,"process":2})"));
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(is_untouched(fresh.value()));
  EXPECT_FALSE(to_json(fresh.value()).contains("hdr"));
}

// Sets a non-default value in each member, nested lists and optionals included, so a dropped or
// misread field fails the comparison in either form.
TEST(DevelopSettings, EveryMemberSurvivesTheRoundTrip) {
  DevelopSettings s;
  s.process = 1;
  s.profile = {"lut:film", 150, true};
  s.treatment = Treatment::bw;
  s.wb = {WbMode::custom, 5123.5, -7, WbScale::kelvin};
  s.light.exposure = -1.25;
  s.hdr.enabled = true;
  s.curve.master = {{0, 0}, {0.5, 0.6}, {1, 1}};
  s.curve.blue = {{0.25, 0.2}};
  s.mixer.bands[7].lum = -12;
  s.point_colors.push_back(PointColor{0.5, 0.1, 200, 5, 6, 7, 8, 40, 41, 42, 43});
  s.bw_mix.bands[3] = 30;
  s.grading.global = {120, 30, -5};
  s.vignette.style = VignetteStyle::paintOverlay;
  s.grain.seed = 987654321;
  s.optics.lens_profile = true;
  s.geometry.upright = Upright::guided;
  s.geometry.guides.push_back({Point{0.1, 0.2}, Point{0.1, 0.9}});
  s.geometry.upright_transform = std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0.001, 1};
  s.crop.rect = {0.1, 0.2, 0.8, 0.9};
  s.crop.angle = 3.5;
  s.crop.aspect = std::array<uint64_t, 2>{3, 2};
  s.crop.flip_v = true;
  s.orientation = Orientation::Rotate270;
  s.masks.push_back(Json{{"name", "Sky"}, {"kind", "linear"}});
  s.spots.push_back(Json{{"mode", "heal"}});
  s.red_eye.push_back(RedEye{Point{0.4, 0.4}, 0.02, 0.03, 60, 70, true, Point{0.1, 0.1}});
  s.lens_blur = {true, 30, 0.4, 0.2};
  s.enhance = {40, true, true, false};
  s.calibration.blue_sat = 11;
  s.disabled_sections = {Section::grain, Section::redEye};
  for (JsonForm form : {JsonForm::stored, JsonForm::full}) {
    auto back = settings_from_json(Json::parse(dump_compact(to_json(s, form))));
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back.value(), s);
  }
}

// Errors name the member by dotted path, with list entries by index, as in red_eye.0.center.
TEST(DevelopSettings, BadMembersAreReportedByName) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"([])", "develop settings must be a JSON object"},
      {R"({"light":{"exposure":"bright"}})", "`light.exposure` must be a number"},
      {R"({"light":3})", "`light` must be an object"},
      {R"({"wb":{"mode":"moonlight"}})", "`wb.mode` has an unknown value \"moonlight\""},
      {R"({"process":0})", "`process` must be a whole number from 1"},
      {R"({"curve":{"master":[[0,0,1]]}})", "`curve.master` must be a list of [x, y] pairs"},
      {R"({"geometry":{"guides":[[{"x":0,"y":0},{"x":1,"y":1}],[{},{}],[{},{}],[{},{}],[{},{}]]}})",
       "`geometry.guides` holds at most 4 guides"},
      {R"({"crop":{"aspect":[3]}})", "`crop.aspect` must be null or two whole numbers [w, h]"},
      {R"({"disabled_sections":["light","sky"]})", "`disabled_sections` has an unknown section \"sky\""},
      {R"({"red_eye":[{"center":5}]})", "`red_eye.0.center` must be a point {x, y}"},
  };
  for (const auto& c : cases) {
    auto r = settings_from_json(Json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().text, c.error) << c.json;
  }
}

TEST(DevelopSettings, ValuesFromOutsideAreBroughtIntoRange) {
  // Traced: exposure 1e9 becomes 5, contrast -400 becomes -100, temp 10 becomes 2000, range 900
  // becomes 100 and darken -3 becomes 0. The curve point (2, -1) clamps to (1, 0).
  auto r = settings_from_json(Json::parse(R"({"light":{"exposure":1e9,"contrast":-400},"wb":{"temp":10},
      "point_colors":[{"range":900}],"red_eye":[{"darken":-3}],"curve":{"red":[[2,-1]]}})"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->light.exposure, 5);
  EXPECT_EQ(r->light.contrast, -100);
  EXPECT_EQ(r->wb.temp, 2000);
  EXPECT_EQ(r->point_colors[0].range, 100);
  EXPECT_EQ(r->red_eye[0].darken, 0);
  EXPECT_EQ(r->curve.red, (CurvePoints{{1, 0}}));
}

TEST(SettingsGroups, CopyTakesTheGroupsMembersAndMergeLeavesTheRest) {
  DevelopSettings s;
  s.light.exposure = 1;
  s.hdr.max_ev = 4;
  s.crop.rect = {0.1, 0.1, 0.9, 0.9};
  s.orientation = Orientation::Rotate90;
  s.spots.push_back(Json{{"mode", "clone"}});
  s.disabled_sections = {Section::light};
  // The default copy takes the adjustment groups but never the crop, orientation, masks, spots,
  // version, process or disabled sections.
  const Json copied = extract_groups(s, default_copy_groups());
  EXPECT_TRUE(copied.contains("light") && copied.contains("hdr") && copied.contains("point_colors"));
  for (const char* absent : {"crop", "orientation", "masks", "spots", "version", "process", "disabled_sections"})
    EXPECT_FALSE(copied.contains(absent)) << absent;

  DevelopSettings target;
  target.light.contrast = 20;
  target.crop.angle = 2;
  // Only light and crop are pasted, yet hdr's max_ev and the orientation arrive too, so those
  // groups carry them. The target's contrast 20 is overwritten by the source's 0, while spots stay
  // empty.
  auto merged = merge_settings(target, extract_groups(s, {SettingsGroup::light, SettingsGroup::crop}));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->light.exposure, 1);
  EXPECT_EQ(merged->light.contrast, 0);  // a group carries its members whole
  EXPECT_EQ(merged->hdr.max_ev, 4);
  EXPECT_EQ(merged->crop.rect, s.crop.rect);
  EXPECT_EQ(merged->orientation, Orientation::Rotate90);
  EXPECT_TRUE(merged->spots.empty());

  // Hand-written partial JSON changes only the members it names: contrast 20 and angle 2 stay.
  auto partial = merge_settings(target, Json::parse(R"({"light":{"exposure":0.3},"crop":{"aspect":null}})"));
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->light.exposure, 0.3);
  EXPECT_EQ(partial->light.contrast, 20);
  EXPECT_EQ(partial->crop.angle, 2);

  // Merge refuses with the same text that `settings_from_json` gives.
  auto bad = merge_settings(target, Json::parse(R"({"light":{"exposure":"x"}})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "`light.exposure` must be a number");
}

TEST(SettingsGroups, ChangedSettingsNameOnlyWhatChanged) {
  DevelopSettings before;
  before.light.contrast = 10;
  before.enhance.denoise_on = true;
  DevelopSettings after = before;
  after.light.exposure = 0.7;
  after.curve.master = {{0, 0.1}, {1, 1}};
  after.enhance.denoise_on.reset();
  after.spots.push_back(Json{{"mode", "heal"}});
  after.process = 1;
  // Only changed members appear, and a cleared optional appears as null. The added spot and the
  // changed process are not part of the result.
  EXPECT_EQ(changed_settings(before, after),
            Json::parse(R"({"light":{"exposure":0.7},"curve":{"master":[[0,0.1],[1,1]]},
                            "enhance":{"denoise_on":null}})"));

  // Merged into another record, the other sliders of the member stay.
  DevelopSettings other;
  other.light.contrast = -50;
  other.enhance.denoise_on = true;
  // Merging that diff writes exposure and clears denoise_on, while the other record's own contrast
  // -50 stays.
  auto synced = merge_settings(other, changed_settings(before, after));
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->light.exposure, 0.7);
  EXPECT_EQ(synced->light.contrast, -50);
  EXPECT_FALSE(synced->enhance.denoise_on.has_value());
}

}  // namespace
}  // namespace pm::develop
