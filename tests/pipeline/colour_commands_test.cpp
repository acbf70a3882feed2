/*
 * Tests the curve preset commands, the tone curve reset and the commands that read the rendered
 * photo, all through the engine's command interface, and checks that user presets persist when a
 * library is closed and reopened. The fixture seeds the demonstration catalogue, selects photo 1
 * and points the engine's file and preview hooks at its own members. Exports land in `files`,
 * imports read from it, and pointing commands see whatever a test has painted into `preview`. Each
 * test drives commands with `ok` or `error_of` and then reads the photo's stored develop settings
 * and the label of its newest history step.
 */
#include <gtest/gtest.h>

#include <map>

#include "../engine/engine_test_util.h"
#include "develop/settings_json.h"
#include "engine/library/library.h"
#include "store/memory_store.h"
#include "pipeline/pmcurve.h"

namespace pm {
using namespace test;

namespace {

// A demonstration session with photo 1 active, outside files in memory, and a
// rendered preview of the photo that tests can paint.
struct ColourCommands : ::testing::Test {
  Engine e;
  // Keyed by path. A missing key becomes the "no such file" error, which the import test expects
  // word for word in its list of failures.
  std::map<std::string, std::string> files;
  // Four by four pixels of three channels each, 48 floats, mid grey until a test paints it.
  RgbImage preview{4, 4, std::vector<float>(48, 0.5f)};

  void SetUp() override {
    // An assertion in SetUp ends the test here, so no command runs on an unseeded engine.
    ASSERT_TRUE(seed_demo(e));
    ok(e, "library.select", R"({"ids": [1]})");
    e.read_outside_file = [this](const std::string& path) -> Result<std::string> {
      auto it = files.find(path);
      if (it == files.end()) return fail("no such file");
      return it->second;
    };
    e.write_outside_file = [this](const std::string& path, std::string_view bytes) -> Status {
      files[path] = std::string(bytes);
      return {};
    };
    // The photo id is ignored and the current `preview` is returned on every call, so pixels
    // painted after SetUp are what later commands read.
    e.rendered_preview = [this](Engine&, PhotoId) -> Result<RgbImage> { return preview; };
  }
  // Parses the photo's stored develop JSON on every call, so the values reflect the most recent
  // command.
  develop::DevelopSettings settings() { return *develop::settings_from_json(e.catalog.photo(1)->develop); }
  // The label of the photo's newest history entry, used to check which step a command recorded.
  std::string last_step() { return e.catalog.photo(1)->history.back().label; }
};

TEST_F(ColourCommands, PresetsApplySaveDeleteAndKeepBuiltinsReserved) {
  Json list = ok(e, "curve.presets");
  // The three built-in presets come first, with Medium Contrast at index 1. At default settings
  // `current` names Linear.
  ASSERT_EQ(list["presets"].size(), 3u);
  EXPECT_EQ(list["presets"][1]["name"], "Medium Contrast");
  EXPECT_EQ(list["presets"][1]["builtin"], true);
  EXPECT_EQ(list["current"], "Linear");

  ok(e, "curve.applyPreset", R"({"name": "Strong Contrast"})");
  // Index 2 of the built-in list is Strong Contrast, matching its place in the listed order.
  EXPECT_EQ(settings().curve.master, pipeline::builtin_curve_presets()[2].master);
  EXPECT_EQ(last_step(), "Apply Point Curve Preset");
  EXPECT_EQ(ok(e, "curve.presets")["current"], "Strong Contrast");

  ok(e, "develop.curve", R"({"channel": "red", "points": [[0, 0.1], [1, 1]]})");
  // After the red channel is edited no preset matches the photo's curve, so `current` becomes
  // null.
  EXPECT_EQ(ok(e, "curve.presets")["current"], nullptr);
  ok(e, "curve.savePreset", R"({"name": "Warm"})");
  ok(e, "curve.savePreset", R"({"name": "Warm"})");  // replaces, no second entry
  list = ok(e, "curve.presets");
  // The list holds 3 built-ins plus 1 user preset, while `e.curve_presets` holds only the user
  // preset.
  ASSERT_EQ(list["presets"].size(), 4u);
  EXPECT_EQ(list["current"], "Warm");
  EXPECT_EQ(e.curve_presets.size(), 1u);

  const struct {
    const char* command;
    const char* params;
    const char* error;
  } refusals[] = {
      {"curve.savePreset", R"({"name": "Linear"})", "`Linear` is a built-in preset; choose another name"},
      {"curve.deletePreset", R"({"name": "Medium Contrast"})", "`Medium Contrast` is a built-in preset and can't be deleted"},
      {"curve.deletePreset", R"({"name": "Cold"})", "no curve preset named `Cold`"},
      {"curve.applyPreset", R"({"name": "Cold"})", "no curve preset named `Cold`"},
      {"curve.exportPresets", R"({"names": ["Warm"]})", "invalid parameters for `curve.exportPresets`: missing `path`"},
      {"curve.importPresets", R"({})", "invalid parameters for `curve.importPresets`: missing `path` / `paths`"},
  };
  // Each refusal is checked against its full error text, so any change in wording fails the test.
  for (const auto& r : refusals) EXPECT_EQ(error_of(e, r.command, r.params), r.error) << r.command;

  ok(e, "curve.deletePreset", R"({"name": "Warm"})");
  EXPECT_TRUE(e.curve_presets.empty());
  // With no user presets left and no names given, there is nothing to export.
  EXPECT_EQ(error_of(e, "curve.exportPresets", R"({"path": "a.pmcurve"})"),
            "no curve presets to export (save one first, or pass names)");
}

TEST_F(ColourCommands, PresetFilesExportAndImportWithFailuresListed) {
  ok(e, "develop.curve", R"({"channel": "master", "points": [[0, 0.2], [1, 0.8]]})");
  ok(e, "curve.savePreset", R"({"name": "Faded"})");
  // The export goes through `write_outside_file` into `files` and reports the path and the number
  // of presets written.
  Json out = ok(e, "curve.exportPresets", R"({"path": "mine.pmcurve"})");
  EXPECT_EQ(out, (Json{{"path", "mine.pmcurve"}, {"count", 1}}));
  // The written bytes are read back with the file format's own reader, so the test checks the
  // format itself and not only the command's reply.
  auto written = pipeline::read_pmcurve(files["mine.pmcurve"]);
  ASSERT_TRUE(written);
  EXPECT_EQ(written.value()[0].name, "Faded");

  ok(e, "curve.deletePreset", R"({"name": "Faded"})");
  // A file that is not JSON at all.
  files["bad.pmcurve"] = "{";
  // One file holding a built-in name and a valid preset: only the built-in name is listed as a
  // failure, and Crisp is still imported.
  files["builtin.pmcurve"] = R"([{"name": "Linear"}, {"name": "Crisp", "master": [[0.5, 0.6]]}])";
  // A bad path does not stop the import. Each failure is collected as a pair of path and reason
  // while the other paths go on.
  Json in = ok(e, "curve.importPresets", R"({"paths": ["mine.pmcurve", "bad.pmcurve", "gone.pmcurve", "builtin.pmcurve"]})");
  EXPECT_EQ(in["imported"], (Json{"Faded", "Crisp"}));
  EXPECT_EQ(in["failed"], Json::array({Json::array({"bad.pmcurve", "not a curve preset file (not JSON)"}),
                                       Json::array({"gone.pmcurve", "no such file"}),
                                       Json::array({"builtin.pmcurve", "`Linear` is a built-in preset name"})}));
  // 3 built-ins plus the imported Faded and Crisp make 5.
  EXPECT_EQ(ok(e, "curve.presets")["presets"].size(), 5u);
}

TEST_F(ColourCommands, ResetPutsTheChosenPartBackToLinear) {
  const struct {
    const char* channel;
    // Each case says which parts must be back at linear afterwards. "point" clears both point
    // curves but keeps the sliders, and "parametric" clears only the sliders.
    bool parametric, master, red;
  } cases[] = {{"all", true, true, true},       {"point", false, true, true}, {"parametric", true, false, false},
               {"master", false, true, false},  {"red", false, false, true}};
  for (const auto& c : cases) {
    // Every case reapplies all three edits, so each reset starts from the same edited curve. A
    // reset slider reads lights 0 and splitMid 50.
    ok(e, "develop.set", R"({"values": {"curve.lights": 30, "curve.splitMid": 60}})");
    ok(e, "develop.curve", R"({"channel": "master", "points": [[0, 0.1], [1, 1]]})");
    ok(e, "develop.curve", R"({"channel": "red", "points": [[0, 0.1], [1, 1]]})");
    ok(e, "curve.reset", (std::string(R"({"channel": ")") + c.channel + "\"}").c_str());
    const develop::ToneCurve t = settings().curve;
    EXPECT_EQ(t.lights == 0 && t.split_mid == 50, c.parametric) << c.channel;
    EXPECT_EQ(t.master.empty(), c.master) << c.channel;
    EXPECT_EQ(t.red.empty(), c.red) << c.channel;
    EXPECT_EQ(last_step(), "Reset Tone Curve");
  }
  // An unknown channel is refused with the list of accepted channel names.
  EXPECT_EQ(error_of(e, "curve.reset", R"({"channel": "alpha"})"),
            "invalid parameters for `curve.reset`: `channel` must be all, point, parametric, master, red, green or blue");
}

TEST_F(ColourCommands, PointingCommandsReadThePreview) {
  // A light orange preview: the colour mixer's orange band, and the lights region.
  for (size_t i = 0; i < preview.pixels.size(); i += 3) {
    preview.pixels[i] = 0.9f;
    preview.pixels[i + 1] = 0.6f;
    preview.pixels[i + 2] = 0.3f;
  }
  Json r = ok(e, "develop.targeted", R"({"target": "curve", "x": 0.5, "y": 0.5, "delta": 12})");
  // On this light pixel the curve target moves only the lights slider, by exactly `delta`.
  EXPECT_EQ(r["changed"], (Json{{"curve.lights", 12.0}}));
  EXPECT_EQ(last_step(), "Tone Curve");
  r = ok(e, "develop.targeted", R"({"target": "hue", "x": 0.5, "y": 0.5, "delta": 20})");
  EXPECT_EQ(last_step(), "Color Mixer");
  // The hue target acted on mixer band 1, the band for this orange.
  EXPECT_GT(settings().mixer.bands[1].hue, 5);
  EXPECT_EQ(error_of(e, "develop.targeted", R"({"target": "tone", "x": 0.5, "y": 0.5, "delta": 1})"),
            "target must be curve, hue, sat or lum");

  r = ok(e, "pointColor.pick", R"({"x": 0.2, "y": 0.7})");
  EXPECT_EQ(r["index"], 0);
  EXPECT_GT(r["chroma"].get<double>(), 0.05);
  // Seven more picks at the same point fill the limit of 8, so the next pick is refused.
  for (int i = 1; i < 8; ++i) ok(e, "pointColor.pick", R"({"x": 0.2, "y": 0.7})");
  EXPECT_EQ(error_of(e, "pointColor.pick", R"({"x": 0.2, "y": 0.7})"), "a photo holds at most 8 point color samples");
  ok(e, "pointColor.delete", R"({"index": 7})");
  EXPECT_EQ(settings().point_colors.size(), 7u);
  // After the deletion only indices 0 to 6 remain, so index 7 no longer exists.
  EXPECT_EQ(error_of(e, "pointColor.delete", R"({"index": 7})"), "no such sample");

  ok(e, "develop.autoBwMix");
  EXPECT_EQ(settings().treatment, develop::Treatment::bw);
  EXPECT_EQ(last_step(), "Auto B&W Mix");

  // Without a way to render the photo, the pointing commands say so and change nothing.
  e.rendered_preview = nullptr;
  // A snapshot of the catalogue, compared after the refusals to show that none of them changed
  // anything.
  const std::string before = catalog_text(e);
  for (const char* id : {"develop.targeted", "pointColor.pick", "develop.autoBwMix"}) {
    // One parameter object serves all three commands, because each is expected to stop first for
    // the missing render.
    const std::string error = error_of(e, id, R"({"target": "lum", "x": 0.5, "y": 0.5, "delta": 1})");
    EXPECT_EQ(error, "`" + std::string(id) + "` needs the rendered photo, which this session can't make yet");
  }
  EXPECT_EQ(catalog_text(e), before);
}

// A single in-memory store outlives three engines, standing in for one library reopened twice.
TEST(CurvePresetStore, UserPresetsSurviveReopeningAndStayDeleted) {
  auto store = std::make_shared<MemoryStore>();
  {
    Engine e;
    LibraryOptions demo;
    // Only the first open seeds the demonstration catalogue. The later opens use default options
    // and find what was saved.
    demo.demo = true;
    ASSERT_TRUE(open_library(e, store, demo));
    ok(e, "library.select", R"({"ids": [1]})");
    ok(e, "develop.curve", R"({"channel": "blue", "points": [[0, 0], [1, 0.7]]})");
    ok(e, "curve.savePreset", R"({"name": "Cool"})");
    ok(e, "curve.savePreset", R"({"name": "Gone"})");
    // Gone is saved and deleted in the same session, so it must not come back after reopening.
    ok(e, "curve.deletePreset", R"({"name": "Gone"})");
    ASSERT_TRUE(close_library(e));
  }
  Engine again;
  ASSERT_TRUE(open_library(again, store, {}));
  Json presets = ok(again, "curve.presets")["presets"];
  // 3 built-ins plus Cool. Index 3 is the first user preset.
  ASSERT_EQ(presets.size(), 4u);
  EXPECT_EQ(presets[3]["name"], "Cool");
  // The blue points come back as doubles, so they are compared against parsed floating-point JSON.
  EXPECT_EQ(presets[3]["blue"], Json::parse("[[0.0, 0.0], [1.0, 0.7]]"));
  ok(again, "curve.deletePreset", R"({"name": "Cool"})");
  ASSERT_TRUE(close_library(again));
  Engine third;
  ASSERT_TRUE(open_library(third, store, {}));
  // The deletion made in the second session persisted, leaving only the three built-ins.
  EXPECT_EQ(ok(third, "curve.presets")["presets"].size(), 3u);
}

}  // namespace
}  // namespace pm
