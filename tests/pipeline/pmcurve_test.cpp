/*
 * Tests the curve preset file reader and writer, covering the three accepted shapes: a wrapper
 * object with format, version and presets, a bare list, and a single preset. It checks that
 * writing then reading gives the same presets. Each malformed input must be refused with its own
 * message. It also checks the three built-in presets, their order, case-sensitive name lookup,
 * matching a tone curve to a preset, and their JSON form.
 */
#include <gtest/gtest.h>

#include <string>

#include "pipeline/pmcurve.h"

namespace pm::pipeline {
namespace {

TEST(Pmcurve, ReadsTheThreeShapesAndWritesWhatItReads) {
  const char* file =
      R"({"format": "photonmill.curvePresets", "version": 1, "presets": [
           {"name": "Soft", "master": [[1, 0.9], [0, 0.1]], "blue": [[0.5, 0.4]]}, {"name": "Flat"}]})";
  auto read = read_pmcurve(file);
  ASSERT_TRUE(read) << read.error().text;
  ASSERT_EQ(read.value().size(), 2u);
  const CurvePreset& soft = read.value()[0];
  EXPECT_EQ(soft.name, "Soft");
  EXPECT_EQ(soft.master, (develop::CurvePoints{{0, 0.1}, {1, 0.9}}));  // sorted by x
  EXPECT_EQ(soft.blue, (develop::CurvePoints{{0.5, 0.4}}));
  EXPECT_TRUE(soft.red.empty());
  // Writing the presets and reading them back must give equal presets.
  auto again = read_pmcurve(write_pmcurve(read.value()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), read.value());

  // A bare list of presets is accepted without the format wrapper, and missing channels stay
  // empty.
  auto array = read_pmcurve(R"([{"name": "A"}, {"name": "B", "red": [[0, 0], [1, 1]]}])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array.value().size(), 2u);
  // A single object with a name is read as one preset.
  auto single = read_pmcurve(R"({"name": "One", "builtin": true, "green": [[0.2, 0.3]]})");
  ASSERT_TRUE(single);
  ASSERT_EQ(single.value().size(), 1u);
  EXPECT_FALSE(single.value()[0].builtin);  // a file cannot make a built-in preset
}

TEST(Pmcurve, RefusesMalformedFilesWithTheirReason) {
  std::string many = "[";
  // Builds kMaxCurvePresets + 1 presets named p0, p1 and so on: exactly one over the limit.
  for (size_t i = 0; i <= kMaxCurvePresets; ++i) many += std::string(i ? "," : "") + R"({"name":"p)" + std::to_string(i) + "\"}";
  many += "]";
  std::string points = R"({"name": "x", "master": [)";
  // One point more than a curve may hold, all placed at (0.5, 0.5).
  for (size_t i = 0; i <= kMaxPresetCurvePoints; ++i) points += std::string(i ? "," : "") + "[0.5, 0.5]";
  points += "]}";
  // Each case must fail with exactly its message. The oversized input is only spaces, which would
  // otherwise fail as "not JSON", so its expected message shows the size is checked before
  // parsing.
  const struct {
    std::string text, error;
  } cases[] = {
      {"", "not a curve preset file (not JSON)"},
      {"{\"name\": ", "not a curve preset file (not JSON)"},
      {"42", "not a curve preset file"},
      {R"({"format": "other", "version": 1, "presets": []})",
       "not a curve preset file (format is not \"photonmill.curvePresets\")"},
      {R"({"format": "photonmill.curvePresets", "version": 2, "presets": []})",
       "unsupported curve preset file version"},
      {R"({"format": "photonmill.curvePresets", "version": 1, "presets": {}})", "`presets` must be a list"},
      {R"([{"master": []}])", "a curve preset needs a `name`"},
      {R"([{"name": ""}])", "a curve preset name must be 1 to 256 bytes"},
      {R"([{"name": "x", "red": [[0.5, 1.5]]}])", "preset `x`: `red` must be a list of [x, y] pairs in 0..1"},
      {R"([{"name": "x", "red": [[0.5]]}])", "preset `x`: `red` must be a list of [x, y] pairs in 0..1"},
      {R"([{"name": "x", "red": [["0", 1]]}])", "preset `x`: `red` must be a list of [x, y] pairs in 0..1"},
      {R"([{"name": "x", "red": {"a": 1}}])", "preset `x`: `red` must be a list of [x, y] pairs in 0..1"},
      {many, "a curve preset file holds more than 1000 presets"},
      {points, "preset `x`: `master` has more than 256 points"},
      {std::string(kMaxPmcurveBytes + 1, ' '), "a curve preset file is larger than 4 MiB"},
  };
  for (const auto& c : cases) {
    auto read = read_pmcurve(c.text);
    // Inputs are cut to 80 characters in failure messages because some cases are very large.
    ASSERT_FALSE(read) << c.text.substr(0, 80);
    EXPECT_EQ(read.error().text, c.error) << c.text.substr(0, 80);
  }
}

TEST(CurvePresets, BuiltinsComeFirstAndMatchingFindsThePhotosPreset) {
  // The built-ins come in a fixed order, and only they carry builtin true.
  const auto& b = builtin_curve_presets();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].name, "Linear");
  EXPECT_EQ(b[1].name, "Medium Contrast");
  EXPECT_EQ(b[2].name, "Strong Contrast");
  EXPECT_TRUE(is_builtin_curve_preset("Strong Contrast"));
  // Built-in names match case-sensitively.
  EXPECT_FALSE(is_builtin_curve_preset("strong contrast"));
  develop::ToneCurve t;
  // A default tone curve matches Linear. Copying a built-in's master matches that preset, and any
  // extra channel change matches none.
  EXPECT_EQ(matching_preset(t, b), "Linear");
  t.master = b[1].master;
  EXPECT_EQ(matching_preset(t, b), "Medium Contrast");
  t.red = {{0, 0.1}, {1, 1}};
  EXPECT_EQ(matching_preset(t, b), std::nullopt);
  // The JSON lists all four channels, even empty ones, with points as number pairs, and ends with
  // the builtin flag.
  EXPECT_EQ(to_json(b[2]).dump(),
            R"({"name":"Strong Contrast","master":[[0.0,0.0],[0.25,0.14],[0.5,0.5],[0.75,0.86],[1.0,1.0]],"red":[],"green":[],"blue":[],"builtin":true})");
}

}  // namespace
}  // namespace pm::pipeline
