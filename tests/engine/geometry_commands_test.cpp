// Auto straighten, Upright and the guides on photos from drawn PNG files: the
// analyses read the photo uncropped and unturned, change the settings in one
// step, and leave a photo without lines as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>

#include "codecs/encode.h"
#include "develop/crop_fit.h"
#include "develop/settings_json.h"
#include "engine_test_util.h"
#include "pipeline/homography.h"

namespace pm {
namespace {

using namespace test;

// Every drawn photo, and each Photo record added in SetUp, uses this size.
constexpr double kDeg = std::numbers::pi / 180;
constexpr uint32_t kWidth = 480, kHeight = 320;

// A PNG of `dark` (dark where it holds, light elsewhere), 4 × 4 samples a pixel.
std::string png_of(const std::function<bool(double, double)>& dark) {
  codecs::EncodePicture pic;
  pic.width = kWidth;
  pic.height = kHeight;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      int hits = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) hits += dark(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
      // Each of the 16 subsamples that falls in the dark shape lowers the grey from 210 to as low
      // as 60. For example, 8 hits gives lround(210 - 75) = 135, so edges get in-between greys.
      const auto v = uint8_t(std::lround(210 - 150 * hits / 16.0));
      // Each pixel is written as three equal bytes, for red, green and blue.
      pic.u8.insert(pic.u8.end(), {v, v, v});
    }
  auto bytes = codecs::encode_png(pic, {});
  EXPECT_TRUE(bytes) << bytes.error().text;
  // If encoding fails, the test is marked failed and the file is empty.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Photo 1: dark bands turned by +3° (clockwise as shown); photo 2: a flat grey;
// photo 3: a grid of windows seen from below (its verticals lean together).
struct GeometryCommands : ::testing::Test {
  Engine e;
  std::map<std::string, std::string> files;

  void SetUp() override {
    const double c = std::cos(3 * kDeg), s = std::sin(3 * kDeg);
    files["/photos/tilted.png"] = png_of([&](double x, double y) {
      // The signed distance across bands turned by 3° about the centre. Taking its absolute value
      // mirrors the bands around the centre line, and each 50 pixels hold 20 dark ones.
      const double across = -s * (x - kWidth / 2.0) + c * (y - kHeight / 2.0);
      return std::fmod(std::abs(across) + 1000, 50) < 20;
    });
    // No subsample is dark, so the whole picture is a flat grey of 210 with nothing to detect.
    files["/photos/blank.png"] = png_of([](double, double) { return false; });
    files["/photos/facade.png"] = png_of([](double x, double y) {
      // Narrower at the top: the scene's x is scaled by the height in the picture.
      const double v = y / kHeight, u = (x - kWidth / 2.0) / (kWidth / 2.0) / (0.75 + 0.25 * v);
      if (std::abs(u) > 0.9 || v < 0.05 || v > 0.95) return false;
      // Window columns repeat every 0.3 in u, dark beyond 0.08, and rows every 0.15 in v, dark
      // beyond 0.05.
      return std::fmod(u + 0.9, 0.3) > 0.08 && std::fmod(v - 0.05, 0.15) > 0.05;
    });
    // Photos are read from the map, and a missing path gives an error like the system's.
    e.read_outside_file = [this](const std::string& path) -> Result<std::string> {
      const auto it = files.find(path);
      if (it == files.end()) return fail(path + ": No such file or directory");
      return it->second;
    };
    std::vector<Change> added;
    PhotoId id = 0;
    // The ids follow this list, 1 to 3, which the tests' select(1), select(2) and select(3) rely
    // on.
    for (const char* path : {"/photos/tilted.png", "/photos/blank.png", "/photos/facade.png"}) {
      Photo p;
      p.id = ++id;
      p.source = {Source::Type::file, path, 0};
      // Dropping the 8 characters of "/photos/" leaves names like "tilted.png".
      p.file_name = std::string(path).substr(8);
      p.kind = PhotoKind::image;
      p.width = kWidth;
      p.height = kHeight;
      added.push_back(op::AddPhoto{p});
    }
    ASSERT_TRUE(e.commit("Add Photos", std::move(added)).ok());
  }

  void select(PhotoId id) { ok(e, "library.select", ("{\"ids\": [" + std::to_string(id) + "]}").c_str()); }
  develop::DevelopSettings settings(PhotoId id) {
    // The stored develop settings are expected to parse; .value() is taken without a check.
    return develop::settings_from_json(e.catalog.photo(id)->develop).value();
  }
  size_t steps(PhotoId id) { return e.catalog.photo(id)->history.size(); }
};

TEST_F(GeometryCommands, AutoStraightenLevelsTiltedLinesAndRefitsTheCrop) {
  select(1);
  const Json r = ok(e, "crop.autoStraighten");
  EXPECT_TRUE(r["changed"].get<bool>());
  // Bands drawn at +3° call for a correction near −3°.
  EXPECT_NEAR(r["angle"].get<double>(), -3, 0.2);
  const auto s = settings(1);
  EXPECT_EQ(s.crop.angle, r["angle"].get<double>());
  // The full-frame crop becomes the largest of its aspect at the new angle.
  EXPECT_EQ(s.crop.rect, develop::refit_crop({}, 0, s.crop.angle, {kWidth, kHeight}));
  // The refitted crop has moved in from the left edge.
  EXPECT_GT(s.crop.rect.x0, 0.01);
  EXPECT_EQ(e.catalog.photo(1)->history.back().label, "Auto Straighten");

  // The photo is measured uncropped and unturned: turned by hand, it comes
  // back to the same angle; run again, nothing changes.
  ok(e, "develop.set", R"({"control": "crop.angle", "value": 10})");
  const Json again = ok(e, "crop.autoStraighten");
  EXPECT_TRUE(again["changed"].get<bool>());
  // Measuring ignores the hand-set 10°, so the result matches the first run to 1e-9.
  EXPECT_NEAR(again["angle"].get<double>(), r["angle"].get<double>(), 1e-9);
  const size_t before = steps(1);
  // The settings already hold the measured angle, so no history step is added.
  EXPECT_FALSE(ok(e, "crop.autoStraighten")["changed"].get<bool>());
  EXPECT_EQ(steps(1), before);
}

TEST_F(GeometryCommands, NoLinesNoChange) {
  select(2);
  // The catalog text and undo depth are captured so that both can be compared after every
  // analysis.
  const std::string catalog = catalog_text(e);
  const size_t undo = e.undo_stack.size();
  EXPECT_FALSE(ok(e, "crop.autoStraighten")["changed"].get<bool>());
  // Each mode that analyses the photo is tried; with no lines, none of them changes anything.
  for (const char* mode : {"auto", "level", "vertical", "full"}) {
    const std::string params = std::string("{\"mode\": \"") + mode + "\"}";
    EXPECT_FALSE(ok(e, "geometry.upright", params.c_str())["changed"].get<bool>()) << mode;
  }
  EXPECT_EQ(catalog_text(e), catalog);
  EXPECT_EQ(e.undo_stack.size(), undo);
}

TEST_F(GeometryCommands, UprightStoresTheCorrectionAndOffClearsIt) {
  select(3);
  const Json r = ok(e, "geometry.upright", R"({"mode": "vertical"})");
  EXPECT_TRUE(r["changed"].get<bool>());
  auto s = settings(3);
  EXPECT_EQ(s.geometry.upright, develop::Upright::vertical);
  ASSERT_TRUE(s.geometry.upright_transform);
  EXPECT_EQ(e.catalog.photo(3)->history.back().label, "Upright");
  // The windows' outer edges, which lean together in the picture, come out vertical.
  const pipeline::Homography u = *s.geometry.upright_transform;
  // The inverse of the stored correction is applied to picture points below, which are expected to
  // line up vertically.
  pipeline::Homography back = pipeline::kIdentityHomography;
  ASSERT_TRUE(pipeline::invert(u, back));
  const double sc = kWidth / 2.0;
  for (const double side : {-1.0, 1.0}) {
    const double x = 0.9 * side;
    auto at = [&](double v) {
      // A point on the outer window edge (u = ±0.9) at height v, placed by the same scaling the
      // drawing used.
      const double px = kWidth / 2.0 + x * (0.75 + 0.25 * v) * (kWidth / 2.0), py = v * kHeight;
      // Points are centred and divided by half the width, so x runs from −1 to 1.
      return pipeline::apply(back, (px - kWidth / 2.0) / sc, (py - kHeight / 2.0) / sc);
    };
    const auto top = at(0.05), bottom = at(0.95);
    // atan2(dx, dy) is the lean from vertical, which must stay under half a degree.
    EXPECT_LT(std::abs(std::atan2(bottom[0] - top[0], bottom[1] - top[1])) / kDeg, 0.5) << side;
  }

  ok(e, "geometry.upright", R"({"mode": "off"})");
  s = settings(3);
  EXPECT_EQ(s.geometry.upright, develop::Upright::off);
  EXPECT_FALSE(s.geometry.upright_transform);
  EXPECT_EQ(error_of(e, "geometry.upright", R"({"mode": "sideways"})"),
            "invalid parameters for `geometry.upright`: `mode` must be off, auto, guided, level, vertical or full");
}

TEST_F(GeometryCommands, GuidesSwitchToGuidedAndKeepTheNewestFour) {
  select(3);
  ok(e, "geometry.upright", R"({"mode": "full"})");
  // Guides are [x0, y0, x1, y1] in 0-to-1 coordinates. Setting them switches to guided mode and
  // drops the computed transform.
  ok(e, "geometry.guides", R"({"guides": [[0.1, 0.1, 0.12, 0.9], [0.9, 0.1, 0.88, 0.9]]})");
  auto s = settings(3);
  EXPECT_EQ(s.geometry.upright, develop::Upright::guided);
  EXPECT_FALSE(s.geometry.upright_transform);
  ASSERT_EQ(s.geometry.guides.size(), 2u);
  EXPECT_EQ(s.geometry.guides[1][1], (develop::Point{0.88, 0.9}));
  EXPECT_EQ(e.catalog.photo(3)->history.back().label, "Guided Upright");
  // Each `add` appends one guide, in flat or nested form. Two plus three would make five, so the
  // oldest is dropped and the second original guide comes first.
  for (const char* guide : {"[0.2, 0.1, 0.2, 0.8]", "[[0.3, 0.1, 0.3, 0.8]]", "[0.4, 0.1, 0.4, 0.8]"})
    ok(e, "geometry.guides", (std::string(R"({"add": true, "guides": )") + guide + "}").c_str());
  s = settings(3);
  ASSERT_EQ(s.geometry.guides.size(), 4u);
  EXPECT_EQ(s.geometry.guides.front()[0], (develop::Point{0.9, 0.1}));
  EXPECT_EQ(s.geometry.guides.back()[0], (develop::Point{0.4, 0.1}));

  const std::string catalog = catalog_text(e);
  struct Case {
    const char* params;
    const char* error;
  };
  // Each refusal is checked with the command's prefix, and the catalog must stay as it was.
  const Case refusals[] = {
      {R"({})", "`guides` must be a list of [x0, y0, x1, y1]"},
      {R"({"guides": [[0, 0, 1, 1], [0, 0, 1, 1], [0, 0, 1, 1], [0, 0, 1, 1], [0, 0, 1, 1]]})", "at most 4 guides"},
      {R"({"guides": [[0, 0, 1]]})", "each guide must be [x0, y0, x1, y1] with numbers from 0 to 1"},
      {R"({"guides": [[0, 0, 1, 1.5]]})", "each guide must be [x0, y0, x1, y1] with numbers from 0 to 1"},
      {R"({"guides": [[0.5, 0.5, 0.5, 0.5]]})", "a guide needs two different points"},
      {R"({"add": true, "guides": [[0, 0, 1, 1], [0, 0, 1, 0]]})", "`add` appends one guide"},
  };
  for (const Case& c : refusals)
    EXPECT_EQ(error_of(e, "geometry.guides", c.params), std::string("invalid parameters for `geometry.guides`: ") + c.error)
        << c.params;
  EXPECT_EQ(catalog_text(e), catalog);
}

}  // namespace
}  // namespace pm
