// The render job's text (members in their fixed order, read back strictly)
// and the render it asks for.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "../codecs/test_files.h"
#include "workers/run_job.h"

namespace pm {
namespace {

// Builds a draft job for a demonstration scene, with max_edge set to the larger bound. Its other
// members keep their defaults, which the text writes as null where the test checks.
RenderJob demo_job(int64_t scene, uint64_t max_w, uint64_t max_h) {
  RenderJob job;
  job.origin.type = Source::Type::demo;
  job.origin.scene = scene;
  job.max_w = max_w;
  job.max_h = max_h;
  job.max_edge = std::max(max_w, max_h);
  job.draft = true;
  return job;
}

TEST(RenderJobText, MembersInTheirOrderAndReadBack) {
  RenderJob job;
  // Every member gets a value that differs from the defaults, so each one shows up in the text.
  job.cache_generation = 7;
  job.source_identity = "12:v2";
  job.level = SourceLevel::thumb;
  job.origin.path = "originals/ab12/IMG_1.CR2";
  job.max_edge = 320;
  job.raw = job.relative_wb = job.legacy_relative_wb = true;
  job.as_shot_temp = 5120.5;
  job.as_shot_tint = -3;
  job.lens = Json{{"warp", Json::array()}};
  job.native_long = 6000;
  job.settings.light.exposure = 1.25;
  job.max_w = 320;
  job.max_h = 240;
  job.draft = true;
  job.apply_crop = false;
  job.thumb = "0123456789abcdef0123456789abcdef";
  job.thumb_cached = true;
  job.stages = "tone";
  job.overlay = {2, 0.5};
  job.window = std::array<uint64_t, 4>{1, 2, 3, 4};

  const std::string text = render_job_text(job);
  std::vector<std::string> keys;
  const Json parsed = Json::parse(text);
  // Collecting the keys of the parsed text checks the order in which render_job_text writes the
  // members.
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"cache_generation", "source_identity", "level", "origin", "max_edge", "raw",
                                            "relative_wb", "legacy_relative_wb", "as_shot_temp", "as_shot_tint", "lens",
                                            "native_long", "settings", "max_w", "max_h", "draft", "apply_crop", "thumb",
                                            "thumb_cached", "stages", "overlay", "window"}));
  auto read = parse_render_job(text);
  ASSERT_TRUE(read) << read.error().text;
  // Writing the read-back job gives the same text, so every member survives the round trip.
  EXPECT_EQ(render_job_text(read.value()), text);
  EXPECT_EQ(read->origin, job.origin);
  EXPECT_EQ(read->settings.light.exposure, 1.25);

  // The empty choices read back as null.
  const std::string plain = render_job_text(demo_job(3, 64, 48));
  // An unset source_identity and window are written as null, and so is the overlay's second
  // element.
  EXPECT_NE(plain.find("\"source_identity\":null"), std::string::npos);
  EXPECT_NE(plain.find("\"overlay\":[0,null],\"window\":null"), std::string::npos);
  auto plain_read = parse_render_job(plain);
  ASSERT_TRUE(plain_read) << plain_read.error().text;
  EXPECT_EQ(render_job_text(plain_read.value()), plain);
}

TEST(RenderJobText, HostileTextsFailWithTheirFault) {
  // with and without each change a single member of a valid job text, so every case carries
  // exactly one fault.
  const Json good = Json::parse(render_job_text(demo_job(3, 64, 48)));
  auto with = [&](const char* name, Json value) {
    Json j = good;
    j[name] = std::move(value);
    return dump_compact(j);
  };
  auto without = [&](const char* name) {
    Json j = good;
    j.erase(name);
    return dump_compact(j);
  };
  struct Case {
    std::string text, error;
  };
  // The cases cover text that isn't JSON, a non-object, the size and nesting limits, a missing and
  // an unknown member, and wrong types or ranges for each kind of member, including negatives and
  // fractions where whole numbers are required.
  const std::vector<Case> cases = {
      {"", "render job: "},
      {"[1,2]", "render job: not a JSON object"},
      {std::string(kMaxRenderJobText + 1, ' '), "render job: longer than 16777216 bytes"},
      {std::string(200, '[') + std::string(200, ']'), "render job: nesting deeper than 128 levels"},
      {without("max_h"), "render job: missing `max_h`"},
      {without("window"), "render job: missing `window`"},
      {with("extra", 1), "render job: unknown member `extra`"},
      {with("cache_generation", -1), "render job: `cache_generation` must be a whole number"},
      {with("level", "huge"), "render job: `level` must be \"thumb\", \"preview\" or \"full\""},
      {with("origin", "file"), "render job: `origin` must be an object"},
      {with("origin", {{"type", "web"}}), "render job: `origin.type` must be \"file\" or \"demo\""},
      {with("origin", {{"type", "file"}}), "render job: missing `path`"},
      {with("raw", nullptr), "render job: `raw` must be true or false"},
      {with("as_shot_temp", "warm"), "render job: `as_shot_temp` must be a number or null"},
      {with("lens", 3), "render job: `lens` must be an object or null"},
      {with("settings", Json::array()), "render job: `settings` must be an object"},
      {with("max_w", 1.5), "render job: `max_w` must be a whole number"},
      {with("overlay", {1}), "render job: `overlay` must be a list of a whole number and a number or null"},
      {with("overlay", {"a", nullptr}), "render job: `overlay` must be a list of a whole number and a number or null"},
      {with("window", {1, 2, 3}), "render job: `window` must be null or a list of four whole numbers"},
      {with("window", {1, 2, 3, -4}), "render job: `window` must be null or a list of four whole numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    auto read = parse_render_job(c.text);
    ASSERT_FALSE(read);
    // The empty text's message goes on with the parser's own words, so only the "render job: "
    // prefix is compared.
    if (c.error == "render job: ") {
      EXPECT_EQ(read.error().text.substr(0, c.error.size()), c.error);
    } else {
      EXPECT_EQ(read.error().text, c.error);
    }
  }
}

TEST(RenderJobRun, DemoSceneIsRenderedToTheSizeWithItsHistogram) {
  for (auto [w, h] : {std::pair<uint64_t, uint64_t>{64, 64}, {80, 30}}) {
    auto result = render_job(demo_job(3, w, h), nullptr);
    ASSERT_TRUE(result) << result.error().text;
    // The result fits within w × h and reaches at least one of the two bounds.
    EXPECT_TRUE(result->w == w || result->h == h);
    EXPECT_LE(result->w, w);
    EXPECT_LE(result->h, h);
    ASSERT_EQ(result->rgba.size(), size_t(result->w) * result->h * 4);
    // hist holds 256 bins per channel for the first three channels in turn, so each channel's bins
    // add up to the pixel count.
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(std::accumulate(result->hist.begin() + 256 * c, result->hist.begin() + 256 * (c + 1), 0u),
                result->w * result->h);
    // The histogram must equal one computed afresh from the returned pixels.
    EXPECT_EQ(result->hist, rgba_histogram(result->rgba));
  }
  auto missing = render_job(demo_job(99, 64, 64), nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "no demonstration scene 99");
  // A width of 1 << 20 = 1048576 exceeds the 16384-pixel limit, so the job fails instead of
  // rendering.
  auto huge = render_job(demo_job(3, 1u << 20, 64), nullptr);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text, "render job: a size above 16384 pixels");
}

TEST(RenderJobRun, FileOriginIsReadOnceWhileHeld) {
  if (!have_test_data()) GTEST_SKIP() << kTestData << " not found; skipping";
  const std::vector<uint8_t> bytes = read_test_file(kTestData + "debian-goexif/has-lens-info.jpg");
  int reads = 0;
  // Counts its calls and serves only the one known path; any other path fails with "no file" and
  // the path.
  ReadOriginal read = [&](const std::string& path) -> Result<std::string> {
    ++reads;
    if (path != "originals/h/has-lens-info.jpg") return fail("no file " + path);
    return std::string(bytes.begin(), bytes.end());
  };
  RenderJob job;
  job.origin.path = "originals/h/has-lens-info.jpg";
  job.level = SourceLevel::preview;
  job.max_edge = job.max_w = job.max_h = 100;
  // held carries the decoded original from one render_job call to the next.
  HeldSource held;
  auto first = render_job(job, read, &held);
  ASSERT_TRUE(first) << first.error().text;
  // Fitting 102 × 205 into 100 scales the 205 side to 100 and the 102 side to 102 × 100 / 205 ≈
  // 49.8, which rounds to 50.
  EXPECT_EQ(first->h, 100u);  // an upright 102 × 205 picture
  EXPECT_EQ(first->w, 50u);
  job.settings.light.exposure = 1;
  auto second = render_job(job, read, &held);
  ASSERT_TRUE(second) << second.error().text;
  // The second render reused the held original, so there is still one read, yet the changed
  // exposure gives different pixels.
  EXPECT_EQ(reads, 1);
  EXPECT_NE(second->rgba, first->rgba);

  job.origin.path = "originals/h/gone.jpg";
  // A different path calls read again, and its failure becomes the job's error.
  auto gone = render_job(job, read, &held);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "no file originals/h/gone.jpg");
  // With no reader and no held original the file can't be read, and the error names only the file
  // name.
  auto no_access = render_job(job, nullptr);
  ASSERT_FALSE(no_access);
  EXPECT_EQ(no_access.error().text, "the original of \"gone.jpg\" can't be read here");
}

}  // namespace
}  // namespace pm
