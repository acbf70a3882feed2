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

}  // namespace
}  // namespace pm
