/*
 * Exercises the develop commands end to end through the engine's command interface. Each test gets
 * a fresh seeded Engine from the fixture, runs commands through ok, execute, run or error_of, and
 * checks three things: settings as develop.get reports them, the history stored on each catalog
 * photo, and the engine's undo stack. Drags opened with develop.beginInteraction hold their
 * changes outside history until something commits or cancels them, and several tests check which
 * commands do that.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "develop/controls.h"
#include "develop/settings_json.h"
#include "engine_test_util.h"

namespace pm {
using namespace test;

namespace {

// A demonstration session with photo 1 active and photos 1 to 3 selected.
struct DevelopSession : ::testing::Test {
  // gtest builds a new fixture for every test, so each test starts from its own freshly seeded
  // catalogue and an empty undo stack.
  Engine e;
  void SetUp() override {
    // ASSERT in SetUp stops the test before its body runs if seeding fails.
    ASSERT_TRUE(seed_demo(e));
    ok(e, "library.select", R"({"ids": [2, 3, 1]})");
  }
  // Reads settings through the develop.get command rather than the catalog, so checks see the same
  // JSON a client would.
  Json settings(PhotoId id = 1) { return ok(e, "develop.get", ("{\"id\": " + std::to_string(id) + "}").c_str()); }
  double exposure(PhotoId id = 1) { return settings(id)["light"]["exposure"].get<double>(); }
  // Counts the history entries stored on the photo itself, so values shown during an open drag are
  // not counted.
  size_t steps(PhotoId id = 1) { return e.catalog.photo(id)->history.size(); }
};

TEST_F(DevelopSession, SetClampsAndDefaultsValues) {
  struct Case {
    const char* control;
    double value;
    double stored;
  };
  // Out-of-range values clamp: 1e9 becomes the exposure maximum 5, and a temperature of 100 rises
  // to the 2000 floor. NaN and negative infinity store the default 0 rather than a bound.
  const Case cases[] = {{"light.exposure", 1e9, 5}, {"light.exposure", std::nan(""), 0},
                        {"wb.temp", 100, 2000},     {"light.exposure", 0.5, 0.5},
                        {"light.exposure", -std::numeric_limits<double>::infinity(), 0}};
  for (const auto& c : cases) {
    // Each case starts from exposure 2, so a result of 0 proves the default was stored rather than
    // the earlier value being kept.
    ok(e, "develop.set", R"({"control": "light.exposure", "value": 2})");
    // execute rather than ok, so a failed case reports its error text instead of stopping blindly;
    // the Json carries the raw NaN or infinity.
    auto r = execute(e, "develop.set", Json{{"control", c.control}, {"value", c.value}});
    ASSERT_TRUE(r) << r.error().text();
    // The reply's `values` object is keyed by control id and reports what was actually stored
    // after clamping.
    EXPECT_EQ(r.value()["values"][c.control], c.stored) << c.control << " " << c.value;
    // The same value is read back from the photo's stored develop JSON, so the reply and the
    // catalog must agree.
    EXPECT_EQ(develop::control_value(*develop::settings_from_json(e.catalog.photo(1)->develop), c.control),
              c.stored);
  }
  // History steps are named after the control, or "Edit" for several at once.
  ok(e, "develop.set", R"({"values": {"light.contrast": 10, "light.shadows": 5}})");
  // A multi-control set carries the same "Edit" label on the photo's history step and on the undo
  // entry.
  EXPECT_EQ(e.catalog.photo(1)->history.back().label, "Edit");
  EXPECT_EQ(e.undo_stack.back().label, "Edit");
  ok(e, "develop.set", R"({"control": "effects.dehaze", "value": 3})");
  EXPECT_EQ(e.catalog.photo(1)->history.back().label, "Dehaze");
}

TEST_F(DevelopSession, RefusalsLeaveTheCatalogAsItWas) {
  // Two empty point colours are merged in first, so indexes 0 and 1 exist: pointColor.1 is a valid
  // control while pointColor.3 is not.
  ok(e, "develop.merge", R"({"settings": {"point_colors": [{}, {}]}})");
  // The whole catalogue text is kept so each refusal can be checked to leave it byte for byte
  // unchanged.
  const std::string before = catalog_text(e);
  const size_t undo = e.undo_stack.size();
  struct Case {
    const char* command;
    const char* params;
    const char* error;
  };
  // Some cases pair a valid part with an invalid one, such as exposure with a string contrast or
  // photo 1 with photo 99. Each must refuse as a whole, so the valid part is not applied either.
  // updateProcess on photo 1 refuses because the demo photo is already on process 2.
  const Case cases[] = {
      {"develop.set", R"({})", "invalid parameters for `develop.set`: give `control`+`value` or `values`"},
      {"develop.set", R"({"control": "light.exposure"})",
       "invalid parameters for `develop.set`: give `control`+`value` or `values`"},
      {"develop.set", R"({"values": {"light.exposure": 1, "light.contrast": "high"}})",
       "invalid parameters for `develop.set`: `light.contrast` must be a number"},
      {"develop.set", R"({"values": {"light.exposure": 1, "light.exposur": 2}})", "unknown control `light.exposur`"},
      {"develop.set", R"({"control": "pointColor.3.hueShift", "value": 20})", "unknown control `pointColor.3.hueShift`"},
      {"develop.set", R"({"control": "light.exposure", "value": 1, "ids": [1, 99]})", "no photo 99"},
      {"develop.resetControl", R"({})", "invalid parameters for `develop.resetControl`: missing control"},
      {"develop.resetControl", R"({"control": "nope"})", "unknown control"},
      {"develop.resetSection", R"({})", "invalid parameters for `develop.resetSection`: missing `section`"},
      {"develop.merge", R"({})", "invalid parameters for `develop.merge`: missing settings"},
      {"develop.merge", R"({"settings": {"wb": {"mode": "moonlight"}}})", "`wb.mode` has an unknown value \"moonlight\""},
      {"develop.hdr", R"({"maxEv": "high"})", "invalid parameters for `develop.hdr`: `maxEv` must be a number"},
      {"develop.get", R"({"id": 99})", "no photo"},
      {"develop.pastePrevious", R"({})", "no previous photo"},
      {"develop.updateProcess", R"({"ids": []})", "invalid parameters for `develop.updateProcess`: `ids` names no photos"},
      {"develop.updateProcess", R"({"ids": "1"})",
       "invalid parameters for `develop.updateProcess`: `ids` must be a list of photo ids"},
      {"develop.updateProcess", R"({"ids": [1]})", "already on the current process (version 2)"},
      {"develop.curve", R"({"channel": "master", "points": [[0, 0], [1.5, 1]]})",
       "invalid parameters for `develop.curve`: `points` must be a list of [x, y] pairs in 0..1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(e, c.command, c.params), c.error) << c.command << " " << c.params;
    // Checked after every case, not just at the end, so one refusal cannot hide a change made by
    // another.
    EXPECT_EQ(catalog_text(e), before) << c.command << " " << c.params;
    EXPECT_EQ(e.undo_stack.size(), undo);
  }
  // The second point colour exists: its id is a control.
  ok(e, "develop.set", R"({"control": "pointColor.1.hueShift", "value": 20})");
  // The stored form uses snake_case keys (`hue_shift`) while the control id uses camelCase
  // (`hueShift`).
  EXPECT_EQ(settings()["point_colors"][1]["hue_shift"], 20);
}

TEST_F(DevelopSession, SettingTintLeavesThePresetsTemperature) {
  // A named preset fills in a temperature. Moving tint afterwards switches the mode to custom but
  // keeps that preset's 5500 and its legacy scale.
  ok(e, "develop.wb", R"({"mode": "daylight"})");
  ok(e, "develop.set", R"({"control": "wb.tint", "value": -4})");
  EXPECT_EQ(settings()["wb"], Json::parse(R"({"mode":"custom","temp":5500,"tint":-4,"scale":"legacy"})"));
}

TEST_F(DevelopSession, AutoAndPickedWhiteBalanceMeasureThePhoto) {
  // Auto measures the photo and stores a kelvin-scale temperature.
  ok(e, "develop.wb", R"({"mode": "auto"})");
  const Json automatic = settings()["wb"];
  EXPECT_EQ(automatic["mode"], "auto");
  EXPECT_EQ(automatic["scale"], "kelvin");
  // The measured temperature must be a whole number.
  EXPECT_EQ(automatic["temp"].get<double>(), std::round(automatic["temp"].get<double>()));

  // A picked point is neutral afterwards: picking it again changes nothing.
  ok(e, "develop.wbPick", R"({"x": 0.5, "y": 0.8})");
  const Json picked = settings()["wb"];
  EXPECT_EQ(picked["mode"], "custom");
  // Picking an already neutral point must leave temperature within 1% and tint within 1 of the
  // first pick.
  ok(e, "develop.wbPick", R"({"x": 0.5, "y": 0.8})");
  EXPECT_NEAR(settings()["wb"]["temp"].get<double>(), picked["temp"].get<double>(),
              0.01 * picked["temp"].get<double>());
  EXPECT_NEAR(settings()["wb"]["tint"].get<double>(), picked["tint"].get<double>(), 1);
  // Only substrings of these errors are checked: an x outside 0..1 and a missing x are both
  // refused.
  EXPECT_NE(error_of(e, "develop.wbPick", R"({"x": 1.5, "y": 0.2})").find("between 0 and 1"), std::string::npos);
  EXPECT_NE(error_of(e, "develop.wbPick", R"({"y": 0.2})").find("`x`"), std::string::npos);
}

TEST_F(DevelopSession, ADragIsOneStepAndOneUndoEntry) {
  const size_t undo = e.undo_stack.size();
  ok(e, "develop.beginInteraction", R"({"label": "Exposure"})");
  // 200 sets step exposure from 0.01 up to 2.00 while the drag is open.
  for (int i = 1; i <= 200; ++i)
    ok(e, "develop.set", ("{\"control\": \"light.exposure\", \"value\": " + std::to_string(i / 100.0) + "}").c_str());
  // No history step exists during the drag, yet develop.get already shows the latest value.
  EXPECT_EQ(steps(), 0u);
  EXPECT_EQ(exposure(), 2);  // shown while dragging
  // The pending-change count is kept to prove that committing the drag queues nothing when no
  // library is attached.
  const size_t pending = e.pending.size();
  ok(e, "develop.endInteraction");
  EXPECT_EQ(steps(), 1u);
  EXPECT_EQ(e.catalog.photo(1)->history[0].label, "Exposure");
  EXPECT_EQ(e.undo_stack.size(), undo + 1);
  EXPECT_EQ(e.pending.size(), pending);  // an in-memory session queues nothing
  // The undo entry takes the label passed to beginInteraction.
  EXPECT_EQ(ok(e, "edit.undo")["undone"], "Exposure");
  EXPECT_EQ(exposure(), 0);
  EXPECT_EQ(steps(), 0u);
  EXPECT_EQ(ok(e, "edit.redo")["redone"], "Exposure");
  EXPECT_EQ(exposure(), 2);
  EXPECT_EQ(steps(), 1u);

  // A drag that ends where it began records nothing; a cancelled one goes back.
  ok(e, "develop.beginInteraction", R"({})");
  ok(e, "develop.set", R"({"control": "light.exposure", "value": 4})");
  ok(e, "develop.set", R"({"control": "light.exposure", "value": 2})");
  // Exposure went from 2 to 4 and back to 2, so the end state equals the start and `recorded` is
  // false.
  EXPECT_EQ(ok(e, "develop.endInteraction")["recorded"], false);
  ok(e, "develop.beginInteraction", R"({})");
  ok(e, "develop.set", R"({"control": "light.exposure", "value": -1})");
  // Cancelling puts exposure back to 2, its value when the drag began, and adds neither a step nor
  // an undo entry.
  ok(e, "develop.cancelInteraction");
  EXPECT_EQ(exposure(), 2);
  EXPECT_EQ(steps(), 1u);
  EXPECT_EQ(e.undo_stack.size(), undo + 1);
  EXPECT_FALSE(e.interaction);
}

TEST_F(DevelopSession, UndoAndSwitchingPhotosCommitAnOpenDrag) {
  ok(e, "develop.beginInteraction", R"({"label": "Contrast"})");
  ok(e, "develop.set", R"({"control": "light.contrast", "value": 30})");
  // Undo with an open drag first commits it as "Contrast" and then undoes that step, so contrast
  // returns to 0.
  EXPECT_EQ(ok(e, "edit.undo")["undone"], "Contrast");  // committed first, then undone
  EXPECT_EQ(settings()["light"]["contrast"], 0);
  EXPECT_EQ(ok(e, "edit.redo")["redone"], "Contrast");

  ok(e, "develop.beginInteraction", R"({"label": "Shadows"})");
  ok(e, "develop.set", R"({"control": "light.shadows", "value": 12})");
  // Selecting a different photo also ends the drag, committing it to photo 1 rather than dropping
  // it.
  ok(e, "library.select", R"({"ids": [4]})");
  EXPECT_FALSE(e.interaction);
  EXPECT_EQ(e.catalog.photo(1)->history.back().label, "Shadows");
  EXPECT_EQ(e.undo_stack.back().label, "Shadows");
}

TEST_F(DevelopSession, TheThousandAndFirstEditDropsTheOldestUndoEntry) {
  // Values run i % 200 - 100, giving -99 for i = 1 and for i = 1001. Consecutive values always
  // differ, so every set records a step.
  for (int i = 1; i <= 1001; ++i)
    ok(e, "develop.set", ("{\"control\": \"light.contrast\", \"value\": " + std::to_string(i % 200 - 100) + "}").c_str());
  // The undo stack is capped at 1000 entries, while photo history keeps all 1001 steps.
  EXPECT_EQ(e.undo_stack.size(), 1000u);
  EXPECT_EQ(steps(), 1001u);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(run(e, "edit.undo"));
  EXPECT_EQ(error_of(e, "edit.undo"), "command `edit.undo` is not available right now: nothing to undo");
  // After 1000 undos only the first edit (-99) remains, because its undo entry was the one
  // dropped.
  EXPECT_EQ(settings()["light"]["contrast"], -99);  // the first edit can't be undone any more
  EXPECT_EQ(steps(), 1u);
}

TEST_F(DevelopSession, ResetSectionControlAndWholePhoto) {
  // Contrast and clarity are set alongside exposure so each reset's reach can be told apart:
  // control, then section, then whole photo.
  ok(e, "develop.set", R"({"values": {"light.exposure": 1, "light.contrast": 20, "effects.clarity": 5}})");
  ok(e, "develop.resetControl", R"({"control": "light.exposure"})");
  EXPECT_EQ(exposure(), 0);
  EXPECT_EQ(settings()["light"]["contrast"], 20);
  ok(e, "develop.resetSection", R"({"section": "light"})");
  EXPECT_EQ(settings()["light"]["contrast"], 0);
  EXPECT_EQ(settings()["effects"]["clarity"], 5);
  ok(e, "develop.reset", R"({"ids": [1]})");
  // A full reset must leave settings that develop::is_untouched accepts, not merely zero sliders.
  EXPECT_TRUE(develop::is_untouched(*develop::settings_from_json(e.catalog.photo(1)->develop)));
  EXPECT_EQ(e.catalog.photo(1)->history.back().label, "Reset");
}

TEST_F(DevelopSession, ResettingWhiteBalanceKeepsAsShot) {
  const Json as_shot = settings()["wb"];
  ASSERT_EQ(as_shot["mode"], "asShot");
  // On an untouched photo the reset changes nothing at all.
  ok(e, "develop.resetSection", R"({"section": "color"})");
  ok(e, "develop.resetControl", R"({"control": "wb.temp"})");
  EXPECT_EQ(settings()["wb"], as_shot);
  EXPECT_EQ(steps(), 0u);
  EXPECT_FALSE(e.catalog.photo(1)->edited);

  struct Case {
    const char* set;
    const char* reset;
    const char* params;
  };
  for (const Case& c : {Case{"wb.temp", "develop.resetControl", R"({"control": "wb.temp"})"},
                        Case{"wb.tint", "develop.resetControl", R"({"control": "wb.tint"})"},
                        Case{"wb.temp", "develop.resetSection", R"({"section": "color"})"}}) {
    // Any temperature or tint value switches the mode to custom; the value 12 itself is not
    // checked.
    ok(e, "develop.set", (std::string(R"({"control": ")") + c.set + R"(", "value": 12})").c_str());
    ASSERT_EQ(settings()["wb"]["mode"], "custom") << c.set;
    ok(e, c.reset, c.params);
    // Each reset must restore the whole wb object, mode included, not just the control that moved.
    EXPECT_EQ(settings()["wb"], as_shot) << c.reset << " " << c.params;
    EXPECT_FALSE(e.catalog.photo(1)->edited) << "back to as shot is back to untouched";
  }
}

TEST_F(DevelopSession, AResetPhotoIsUneditedEverywhere) {
  auto edited_ids = [&] {
    std::vector<PhotoId> ids;
    // The limit of 100 is high enough for the demo catalogue, so photo 1's absence from the
    // results means it is not edited.
    const Json found = ok(e, "catalog.query", R"({"filter": {"edited": true}, "limit": 100})");
    for (const Json& p : found["photos"]) ids.push_back(p["id"].get<PhotoId>());
    return ids;
  };
  // The baseline count of edited demo photos; the lambda expects photo 1 to add exactly one to it.
  const Json before = ok(e, "catalog.stats")["edited"];
  auto counts_as_edited = [&](bool yes) {
    // `edited` is optional and means edited only when it holds a value.
    EXPECT_EQ(e.catalog.photo(1)->edited.has_value(), yes);
    EXPECT_EQ(ok(e, "catalog.stats")["edited"], before.get<int>() + (yes ? 1 : 0));
    const auto ids = edited_ids();
    EXPECT_EQ(std::find(ids.begin(), ids.end(), PhotoId{1}) != ids.end(), yes);
  };
  ok(e, "develop.set", R"({"control": "light.exposure", "value": 1})");
  counts_as_edited(true);
  ok(e, "develop.reset", R"({"ids": [1]})");
  counts_as_edited(false);
  ok(e, "edit.undo");
  counts_as_edited(true);
  // A slider moved back to where it started is the same as a reset.
  ok(e, "develop.set", R"({"control": "light.exposure", "value": 0})");
  counts_as_edited(false);
  // History steps carry their own state: back to the first step is edited again.
  ok(e, "history.restore", R"({"index": 0})");
  counts_as_edited(true);
}

TEST_F(DevelopSession, DiscreteEditsDuringADragAreStepsOfTheirOwn) {
  struct Case {
    const char* id;
    const char* params;
    const char* label;
  };
  // The version "Start" snapshots the untouched photo, and the copy takes only the light group,
  // giving the restore and paste cases something to apply.
  ok(e, "version.create", R"({"name": "Start"})");
  ok(e, "develop.copy", R"({"groups": ["light"]})");
  for (const Case& c : {Case{"develop.reset", R"({"ids": [1]})", "Reset"},
                        Case{"develop.resetControl", R"({"control": "light.exposure"})", "Reset Control"},
                        Case{"version.restore", R"({"index": 0})", "Version: Start"},
                        Case{"develop.paste", R"({"ids": [1]})", "Paste Settings"},
                        Case{"beforeAfter.swap", "{}", "Swap Before and After Settings"}}) {
    SCOPED_TRACE(c.id);
    // Contrast 5 gives resets, restores and swaps a change to undo.
    ok(e, "develop.set", R"({"control": "light.contrast", "value": 5})");  // something to go back to
    const size_t before = steps();
    ok(e, "develop.beginInteraction", R"({"label": "Exposure"})");
    ok(e, "develop.set", R"({"control": "light.exposure", "value": 1.5})");
    ok(e, c.id, c.params);
    EXPECT_FALSE(e.interaction);
    // The drag is committed as its own step first. The discrete command may add a further step or
    // none when nothing changes, hence the conditional label check.
    ASSERT_GE(steps(), before + 1);
    EXPECT_EQ(e.catalog.photo(1)->history[before].label, "Exposure");
    EXPECT_EQ(e.catalog.photo(1)->history[before].settings["light"]["exposure"], 1.5);
    if (steps() > before + 1) {
      EXPECT_EQ(e.catalog.photo(1)->history.back().label, c.label);
    }
  }
}

TEST_F(DevelopSession, HistoryMovesAndRedoEndTheDragFirst) {
  ok(e, "develop.set", R"({"control": "light.exposure", "value": 1})");
  ok(e, "develop.set", R"({"control": "light.exposure", "value": 2})");
  // The drag becomes step 3; previous goes to step 2, not to step 1.
  ok(e, "develop.beginInteraction", R"({"label": "Contrast"})");
  ok(e, "develop.set", R"({"control": "light.contrast", "value": 40})");
  // The cursor is zero-based: 1 is the second step (exposure 2), because the open drag was first
  // committed as the third.
  EXPECT_EQ(ok(e, "history.previous")["cursor"], 1);
  EXPECT_EQ(exposure(), 2);
  EXPECT_EQ(settings()["light"]["contrast"], 0);
  ok(e, "history.next");
  EXPECT_EQ(settings()["light"]["contrast"], 40);

  // Redo with a drag open: the drag is a new edit, so nothing is left to redo.
  ok(e, "edit.undo");
  ok(e, "develop.beginInteraction", R"({"label": "Shadows"})");
  ok(e, "develop.set", R"({"control": "light.shadows", "value": 9})");
  // The open drag is committed as a new edit, which clears the redo entry left by the undo above.
  EXPECT_EQ(error_of(e, "edit.redo"), "nothing to redo");
  EXPECT_FALSE(e.interaction);
  EXPECT_EQ(e.catalog.photo(1)->history.back().label, "Shadows");
  EXPECT_EQ(e.undo_stack.back().label, "Shadows");
}

TEST_F(DevelopSession, ControlsNoRenderReadsAreMarked) {
  Json controls = ok(e, "develop.controls");
  std::map<std::string, bool> rendered;
  // A control without a `rendered` key counts as rendered; only the controls marked false carry
  // it.
  for (const Json& c : controls) rendered[c["id"]] = c.value("rendered", true);
  EXPECT_TRUE(rendered.at("light.exposure"));
  EXPECT_TRUE(rendered.at("crop.angle"));
  EXPECT_TRUE(rendered.at("hdr.sdrBrightness"));
  EXPECT_FALSE(rendered.at("optics.distortion"));
  EXPECT_FALSE(rendered.at("geometry.vertical"));
}

TEST_F(DevelopSession, ProcessUpdateMovesOlderRecordsOnly) {
  // A record written before processes were numbered.
  ASSERT_TRUE(e.commit("old", {op::SetDevelop{2, Json{{"version", 1}}, "old", std::nullopt}}));
  EXPECT_EQ(settings(2)["process"], 1);
  ok(e, "library.select", R"({"ids": [1]})");
  // With no ids the command uses the selection, here photo 1 alone, which is already current and
  // so refused.
  EXPECT_EQ(error_of(e, "develop.updateProcess"),
            "command `develop.updateProcess` is not available right now: already on the current process (version 2)");
  ok(e, "library.selectNone");
  // Photos 1 and 2 are named, but only photo 2 was on process 1, so one photo changes.
  EXPECT_EQ(ok(e, "develop.updateProcess", R"({"ids": [1, 2]})"), Json::parse(R"({"changed":1,"process":2})"));
  EXPECT_EQ(settings(2)["process"], 2);
  EXPECT_EQ(e.undo_stack.back().label, "Update to Current Process");
}

TEST_F(DevelopSession, CopyPasteAndSyncCarryTheChosenGroups) {
  // Values in three groups (light, crop, color) let the paste and sync checks tell which groups
  // travelled.
  ok(e, "develop.set", R"({"values": {"light.exposure": 1.5, "crop.angle": 5, "color.vibrance": 30}})");
  // Paste refuses until something has been copied.
  EXPECT_EQ(error_of(e, "develop.paste", R"({"ids": [2]})"),
            "command `develop.paste` is not available right now: no settings copied");
  ok(e, "develop.copy");
  // `groups` restricts this paste to light, so photo 2 gets exposure but not vibrance.
  ok(e, "develop.paste", R"({"ids": [2], "groups": ["light"]})");
  EXPECT_EQ(exposure(2), 1.5);
  EXPECT_EQ(settings(2)["color"]["vibrance"], 0);
  EXPECT_EQ(e.undo_stack.back().label, "Paste Settings");
  ok(e, "develop.paste", R"({"ids": [3]})");
  EXPECT_EQ(settings(3)["color"]["vibrance"], 30);
  // Without `groups` the paste carries vibrance but not the crop angle.
  EXPECT_EQ(settings(3)["crop"]["geometry"]["angle"], 0);  // crop is not copied by default

  // Sync carries photo 1's crop to the other selected photos, 2 and 3.
  ok(e, "develop.sync", R"({"groups": ["crop"]})");
  EXPECT_EQ(settings(2)["crop"]["geometry"]["angle"], 5);
  EXPECT_EQ(settings(3)["crop"]["geometry"]["angle"], 5);
  EXPECT_EQ(e.catalog.photo(3)->history.back().label, "Sync Settings");

  // Paste from the photo that was active before.
  ok(e, "library.select", R"({"ids": [5]})");
  ok(e, "develop.pastePrevious");
  EXPECT_EQ(exposure(5), 1.5);
  EXPECT_EQ(e.undo_stack.back().label, "Paste from Previous");
}

TEST_F(DevelopSession, AutoSyncCarriesOnlyWhatChanged) {
  // Photo 2 gets its own contrast before auto sync is turned on.
  ok(e, "develop.set", R"({"control": "light.contrast", "value": -40, "ids": [2]})");
  EXPECT_EQ(ok(e, "develop.autoSync"), Json::parse(R"({"on":true})"));
  const size_t undo = e.undo_stack.size();
  // The synced change to three photos makes one undo entry.
  ok(e, "develop.set", R"({"control": "light.exposure", "value": 0.75})");
  EXPECT_EQ(e.undo_stack.size(), undo + 1);
  for (PhotoId id : {2, 3}) {
    EXPECT_EQ(exposure(id), 0.75) << id;
    EXPECT_EQ(e.catalog.photo(id)->history.back().label, "Exposure");
  }
  EXPECT_EQ(settings(2)["light"]["contrast"], -40);  // its own slider in the same member stays
  EXPECT_EQ(exposure(4), 0);                         // not selected

  ok(e, "edit.undo");
  // One undo reverts exposure on all three photos.
  for (PhotoId id : {1, 2, 3}) EXPECT_EQ(exposure(id), 0) << id;
  EXPECT_EQ(ok(e, "develop.autoSync", R"({"on": false})"), Json::parse(R"({"on":false})"));
}

TEST_F(DevelopSession, QuickAdjustAndNudgeStartFromEachPhotosValue) {
  ok(e, "develop.set", R"({"control": "light.exposure", "value": 1, "ids": [2]})");
  // The delta is added to each selected photo's own value: 0 + 0.5 for photo 1 and 1 + 0.5 for
  // photo 2.
  EXPECT_EQ(ok(e, "develop.quickAdjust", R"({"control": "light.exposure", "delta": 0.5})"), Json::parse(R"({"changed":3})"));
  EXPECT_EQ(exposure(1), 0.5);
  EXPECT_EQ(exposure(2), 1.5);
  EXPECT_EQ(e.undo_stack.back().label, "Quick Develop");
  ok(e, "develop.wb", R"({"mode": "tungsten"})");
  // adjust adds 150 to the current temperature and reports 3000, so the tungsten preset's
  // temperature here is 2850.
  EXPECT_EQ(ok(e, "develop.adjust", R"({"control": "wb.temp", "delta": 150})")["value"], 3000);
}

TEST_F(DevelopSession, MatchExposureUsesShutterIsoAndAperture) {
  // The ASSERT inside the lambda returns only from the lambda, not from the test.
  auto meta = [&](PhotoId id, const char* shutter, int64_t iso, double f) {
    Meta m = e.catalog.photo(id)->meta;
    m.shutter = shutter;
    m.iso = iso;
    m.aperture = f;
    ASSERT_TRUE(e.apply_untracked({op::SetMeta{id, m}}));
  };
  meta(1, "1/100", 100, 4);
  meta(2, "1/50", 100, 4);  // one stop more light
  Meta none = e.catalog.photo(3)->meta;
  none.shutter.clear();
  // Photo 3 loses its shutter speed, so it cannot be matched and is skipped.
  ASSERT_TRUE(e.apply_untracked({op::SetMeta{3, none}}));
  // Photo 1, the active photo, is the reference at exposure 0.5.
  ok(e, "develop.set", R"({"control": "light.exposure", "value": 0.5})");
  // Photo 2 had one stop more light, so its exposure becomes 0.5 - 1 = -0.5.
  EXPECT_EQ(ok(e, "develop.matchExposure"), Json::parse(R"({"changed":1,"skipped":1})"));
  EXPECT_NEAR(exposure(2), -0.5, 1e-12);
}

TEST_F(DevelopSession, ControlsListTheCurrentValues) {
  ok(e, "develop.set", R"({"control": "grain.size", "value": 40})");
  // The section filter returns grain's three controls, each carrying its current value.
  Json grain = ok(e, "develop.controls", R"({"section": "grain"})");
  ASSERT_EQ(grain.size(), 3u);
  EXPECT_EQ(grain[1], Json::parse(R"({"id":"grain.size","label":"Size","section":"grain","min":0.0,"max":100.0,
      "default":25.0,"step":1.0,"decimals":0,"track":"plain","value":40.0})"));
  // Without a filter all 122 controls are listed.
  EXPECT_EQ(ok(e, "develop.controls").size(), 122u);
}

TEST_F(DevelopSession, GetNamesTheProcessAndTheStoredFormOmitsDefaultHdr) {
  const Json s = settings();
  EXPECT_EQ(s["process"], 2);
  // Default HDR settings are left out of the stored form entirely.
  EXPECT_FALSE(s.contains("hdr"));
  // maxEv 9 is clamped to 5 and HDR is enabled.
  ok(e, "develop.hdr", R"({"maxEv": 9})");
  EXPECT_EQ(settings()["hdr"], Json::parse(R"({"enabled":true,"max_ev":5,"sdr_brightness":0,"sdr_contrast":0,
      "sdr_highlights":0,"sdr_shadows":0,"sdr_whites":0,"sdr_clarity":0})"));
  // Without parameters the command switches HDR off again here.
  ok(e, "develop.hdr");
  EXPECT_EQ(settings()["hdr"]["enabled"], false);
}

}  // namespace
}  // namespace pm
