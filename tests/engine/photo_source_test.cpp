// Photos added from real files: their sources come from the originals through
// the face's file access, are kept in the media cache, and serve the pixel
// commands; a damaged original gives its decoder's text and is not kept.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "../codecs/test_files.h"
#include "engine/library/library.h"
#include "engine/session/engine.h"
#include "engine/session/photo_preview.h"
#include "engine/session/photo_source.h"
#include "engine_test_util.h"
#include "media/memory_budget.h"
#include "pipeline/render.h"
#include "source/render_input.h"
#include "source/source_picture.h"
#include "store/memory_store.h"

namespace pm {
namespace {

class FilePhotos : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_test_data()) GTEST_SKIP() << kTestData << " not found; skipping";
    files["/photos/lens.jpg"] = read_text(kTestData + "debian-goexif/has-lens-info.jpg");
    files["/photos/chart.dng"] = read_text(kTestData + "github-tinydng/colorchart.dng");
    files["/photos/damaged.dng"] = files["/photos/chart.dng"].substr(0, 3000);
    e.read_outside_file = [this](const std::string& path) -> Result<std::string> {
      ++reads[path];
      const auto it = files.find(path);
      if (it == files.end()) return fail(path + ": No such file or directory");
      return it->second;
    };
    std::vector<Change> added;
    PhotoId id = 0;
    for (const char* path : {"/photos/lens.jpg", "/photos/chart.dng", "/photos/damaged.dng", "/photos/gone.jpg"}) {
      Photo p;
      p.id = ++id;
      p.source = {Source::Type::file, path, 0};
      p.file_name = std::string(path).substr(8);
      p.kind = p.file_name.ends_with(".dng") ? PhotoKind::raw : PhotoKind::image;
      added.push_back(op::AddPhoto{p});
    }
    ASSERT_TRUE(e.commit("Add Photos", std::move(added)).ok());
  }

  static std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }

  Engine e;
  std::map<std::string, std::string> files;
  std::map<std::string, int> reads;
};

TEST_F(FilePhotos, PixelCommandsWorkOnPhotosFromFilesAndReadEachOriginalOnce) {
  for (PhotoId id : {PhotoId{1}, PhotoId{2}}) {
    SCOPED_TRACE(id);
    const std::string ids = "{\"ids\": [" + std::to_string(id) + "]}";
    test::ok(e, "library.select", ids.c_str());
    EXPECT_TRUE(test::ok(e, "develop.auto", ids.c_str())["exposure"].is_number());
    test::ok(e, "develop.wb", R"({"mode": "auto"})");
    test::ok(e, "develop.wbPick", R"({"x": 0.5, "y": 0.5})");
    auto preview = render_photo_preview(e, id);
    ASSERT_TRUE(preview) << preview.error().text;
    float lo = 1, hi = 0;
    for (float v : preview->pixels) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_GT(hi - lo, 0.1f);  // a real picture, not a flat fill
  }
  EXPECT_EQ(reads["/photos/lens.jpg"], 1);
  EXPECT_EQ(reads["/photos/chart.dng"], 1);
  EXPECT_EQ(e.media.report().preview_sources.count, 2u);
  // A raw's source is its sensor data at the pointing edge; the JPEG is smaller than that.
  auto chart = load_photo_source(e, 2, SourceLevel::preview);
  ASSERT_TRUE(chart);
  EXPECT_TRUE((*chart)->input.descriptor.white_balance.raw_sensor);
  EXPECT_EQ(std::max((*chart)->input.image.width, (*chart)->input.image.height), kPointingPreviewEdge);
  EXPECT_EQ((*chart)->native_long_edge, 1734u);
}

TEST_F(FilePhotos, UnreadableOriginalsGiveTheirTextAreNotKeptAndTheOthersStillRender) {
  const std::vector<uint8_t> damaged(files["/photos/damaged.dng"].begin(), files["/photos/damaged.dng"].end());
  auto expected = decode_source(damaged, "damaged.dng", {SourceLevel::preview, kPointingPreviewEdge, 0, false, false});
  ASSERT_FALSE(expected);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = render_photo_preview(e, 3);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, expected.error().text);
  }
  EXPECT_EQ(reads["/photos/damaged.dng"], 2);  // not cached: read again
  test::ok(e, "library.select", R"({"ids": [3]})");
  EXPECT_NE(test::error_of(e, "develop.auto", R"({"ids": [3]})").find(expected.error().text), std::string::npos);
  EXPECT_EQ(render_photo_preview(e, 4).error().text, "/photos/gone.jpg: No such file or directory");
  EXPECT_EQ(e.media.report().preview_sources.count, 0u);
  EXPECT_TRUE(render_photo_preview(e, 1));
  EXPECT_EQ(e.media.report().preview_sources.count, 1u);

  e.read_outside_file = nullptr;
  EXPECT_EQ(render_photo_preview(e, 2).error().text, "the original of \"chart.dng\" can't be read in this session");
  EXPECT_TRUE(render_photo_preview(e, 1));  // from the cache
}

TEST_F(FilePhotos, ARelinkedOriginalIsReadAgainAndAnotherLibraryStartsEmpty) {
  ASSERT_TRUE(render_photo_preview(e, 1));
  files["/photos/moved.jpg"] = files["/photos/lens.jpg"];
  ASSERT_TRUE(e.commit("Relink", {op::SetFile{1, "moved.jpg", {Source::Type::file, "/photos/moved.jpg", 0}}}).ok());
  ASSERT_TRUE(render_photo_preview(e, 1));
  ASSERT_TRUE(render_photo_preview(e, 1));
  EXPECT_EQ(reads["/photos/lens.jpg"], 1);
  EXPECT_EQ(reads["/photos/moved.jpg"], 1);

  // Photo ids of one library mean nothing in the next.
  ASSERT_TRUE(e.media.report().preview_sources.count > 0);
  ASSERT_TRUE(open_library(e, std::make_shared<MemoryStore>(), {}));
  const MemoryReport r = e.media.report();
  EXPECT_EQ(r.engine_bytes, 0u);
  EXPECT_EQ(r.preview_sources.count + r.thumb_sources.count + r.full_source.count, 0u);
}

// What the pointing commands measure is what `photonmill render FILE
// --long-edge 1024 --draft` draws from the same file: the engine's cached
// preview source and the command line's whole decode meet in one picture.
TEST_F(FilePhotos, ThePointingRenderMatchesTheCommandLineRenderOfTheFile) {
  for (auto [id, path] : {std::pair{PhotoId{1}, "/photos/lens.jpg"}, std::pair{PhotoId{2}, "/photos/chart.dng"}}) {
    SCOPED_TRACE(path);
    pipeline::RenderRequest request;
    request.width = request.height = kPointingPreviewEdge;
    request.format = pipeline::PixelFormat::rgb16;
    request.quality = pipeline::Quality::draft;
    auto engine_render = render_photo(e, id, request);
    ASSERT_TRUE(engine_render) << engine_render.error().text;

    const std::string& text = files[path];
    auto loaded = load_source(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                              std::string(path).substr(8), {.draft = true});
    ASSERT_TRUE(loaded) << loaded.error().text;
    RenderInput input = render_input(std::move(loaded.value()));
    auto cli_render = pipeline::render(input.image, input.descriptor, develop::DevelopSettings{}, request);
    ASSERT_TRUE(cli_render) << cli_render.error().text;

    ASSERT_EQ(engine_render->width, cli_render->width);
    ASSERT_EQ(engine_render->height, cli_render->height);
    const auto& a = std::get<std::vector<uint16_t>>(engine_render->pixels);
    const auto& b = std::get<std::vector<uint16_t>>(cli_render->pixels);
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(double(a[i]) - double(b[i]));
    const double mean = sum / double(a.size()) / 65535.0;
    // Both shrink the picture, by different filters: they differ at edges only.
    EXPECT_LT(mean, 0.01);
  }
}

// The planes kept for the photo being edited are scratch memory: reported as
// work, held under the work limit, and let go with the library.
TEST_F(FilePhotos, EditedPlanesCountAsWorkUnderTheWorkLimit) {
  test::ok(e, "library.select", R"({"ids": [2]})");
  test::ok(e, "develop.set", R"({"control": "effects.clarity", "value": 40})");
  ASSERT_TRUE(render_photo_preview(e, 2));
  const Json before = test::ok(e, "library.memory", "{}");
  EXPECT_GT(before["workBytes"].get<uint64_t>(), 0u);
  EXPECT_LE(before["workBytes"].get<uint64_t>(), before["workLimit"].get<uint64_t>());
  test::ok(e, "develop.set", R"({"control": "light.exposure", "value": 0.5})");
  const auto again = render_photo_preview(e, 2);
  ASSERT_TRUE(again);
  EXPECT_EQ(test::ok(e, "library.memory", "{}")["workBytes"], before["workBytes"]);  // the planes were reused
  ASSERT_TRUE(open_library(e, std::make_shared<MemoryStore>(), {}));
  EXPECT_EQ(test::ok(e, "library.memory", "{}")["workBytes"], 0u);
}

TEST(MemoryCommands, TheBudgetIsSetWithinItsRangeAndReportedInTheReportsOrder) {
  const uint64_t before = process_budget();
  Engine e;
  EXPECT_EQ(test::error_of(e, "app.memoryBudget", R"({"mb": 63})"),
            "invalid parameters for `app.memoryBudget`: mb must be 64..1048576");
  EXPECT_EQ(process_budget(), before);  // nothing changes when refused
  const Json r = test::ok(e, "app.memoryBudget", R"({"mb": 64})");
  EXPECT_EQ(r["budget"], 67108864u);
  EXPECT_EQ(r["cacheBudget"], 33554432u);
  EXPECT_EQ(r["workLimit"], 16777216u);
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"thumbSources", "previewSources", "fullSource", "rendered", "engineBytes",
                                            "gpu", "budget", "cacheBudget", "workBytes", "workLimit"}));
  // The budget belongs to the process: the next library's cache starts from it.
  EXPECT_EQ(Engine().media.limits().budget, 67108864u);
  EXPECT_EQ(test::ok(e, "library.memory", "{}"), r);
  set_process_budget(before);
}

}  // namespace
}  // namespace pm
