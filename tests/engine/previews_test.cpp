// Thumbnails and previews through the thumbnail cache, and the preview
// commands: the build job (sizes, photos, failures, refusal, cancelling),
// Discard Preview Cache, the cache size preference and the smart-preview status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "../codecs/test_files.h"
#include "engine/library/library.h"
#include "engine/session/engine.h"
#include "engine/session/thumbnails.h"
#include "engine_test_util.h"
#ifndef __EMSCRIPTEN__
#include "store/folder_store.h"
#endif
#include "store/memory_store.h"

namespace pm {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; an unreadable path gives an empty string.
std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Photos from files: a JPEG, a raw, a damaged raw and a file that is gone.
class Previews : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_test_data()) GTEST_SKIP() << kTestData << " not found; skipping";
    files["/photos/lens.jpg"] = read_text(kTestData + "debian-goexif/has-lens-info.jpg");
    files["/photos/chart.dng"] = read_text(kTestData + "github-tinydng/colorchart.dng");
    // The damaged raw is the chart's first 3000 bytes: it begins like the real file but cannot be
    // decoded.
    files["/photos/damaged.dng"] = files["/photos/chart.dng"].substr(0, 3000);
    hook(e);
  }

  // Installs the file reader on any engine, so a second engine opened on the same folder sees the
  // same files and adds to the same reads counter. A path is counted before on_read runs and
  // before the lookup, so reads of missing files count too.
  void hook(Engine& engine) {
    engine.read_outside_file = [this](const std::string& path) -> Result<std::string> {
      ++reads[path];
      // on_read lets a test run commands in the middle of a read, which is how the cancelling test
      // reaches a build while it is still running.
      if (on_read) on_read(path);
      const auto it = files.find(path);
      if (it == files.end()) return fail(path + ": No such file or directory");
      return it->second;
    };
  }

  void add_photos(Engine& engine, std::vector<std::string> paths) {
    std::vector<Change> added;
    // Ids restart at 1 on every call, so this expects an engine with no photos yet.
    PhotoId id = 0;
    for (const std::string& path : paths) {
      Photo p;
      p.id = ++id;
      p.source = {Source::Type::file, path, 0};
      p.file_name = path.substr(8);
      p.kind = p.file_name.ends_with(".dng") ? PhotoKind::raw : PhotoKind::image;
      const auto file = files.find(path);
      // Size and content hash come from the bytes held in memory; a missing file gets size 0 and
      // an empty hash.
      p.file_size = file == files.end() ? 0 : file->second.size();
      p.content_hash = file == files.end() ? "" : std::to_string(std::hash<std::string>{}(file->second));
      added.push_back(op::AddPhoto{p});
    }
    ASSERT_TRUE(engine.commit("Add Photos", std::move(added)).ok());
  }
  void add_all(Engine& engine) {
    add_photos(engine, {"/photos/lens.jpg", "/photos/chart.dng", "/photos/damaged.dng", "/photos/gone.jpg"});
  }

  Engine e;
  std::map<std::string, std::string> files;
  std::map<std::string, int> reads;
  std::function<void(const std::string&)> on_read;
};

// Folder libraries exist where the program has files of its own (not in the page).
#ifndef __EMSCRIPTEN__
// The .pmthumb files of a library folder with their last write times.
std::map<std::string, fs::file_time_type> thumb_files(const fs::path& folder) {
  std::map<std::string, fs::file_time_type> out;
  // With no thumbs folder yet the map is empty rather than the iterator failing.
  if (!fs::exists(folder / "thumbs")) return out;
  for (const auto& f : fs::recursive_directory_iterator(folder / "thumbs"))
    if (f.path().extension() == ".pmthumb" && f.file_size() > 0) out[f.path().string()] = f.last_write_time();
  return out;
}

TEST_F(Previews, ReopeningWritesNoThumbnailForUnchangedPhotosAndAnEditWritesOne) {
  // The random seed and this object's address keep the folder name apart from other runs;
  // remove_all then clears anything left over.
  const fs::path folder = fs::temp_directory_path() / ("pm-thumbs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
  fs::remove_all(folder);
  {
    auto store = FolderStore::open(folder.string());
    ASSERT_TRUE(store);
    ASSERT_TRUE(open_library(e, store.value(), {}));
    add_photos(e, {"/photos/lens.jpg", "/photos/chart.dng"});
    // Rendering both grid thumbnails before closing leaves two thumbnail files in the folder.
    for (PhotoId id : {PhotoId{1}, PhotoId{2}}) ASSERT_TRUE(photo_thumbnail(e, id, kGridThumbnailEdge));
    ASSERT_TRUE(close_library(e));
  }
  const auto first = thumb_files(folder);
  ASSERT_EQ(first.size(), 2u);

  Engine reopened;
  hook(reopened);
  auto store = FolderStore::open(folder.string());
  ASSERT_TRUE(open_library(reopened, store.value(), {}));
  // Reads are cleared after opening so only reads caused by the thumbnail calls below are counted.
  reads.clear();
  for (PhotoId id : {PhotoId{1}, PhotoId{2}}) ASSERT_TRUE(photo_thumbnail(reopened, id, kGridThumbnailEdge));
  EXPECT_TRUE(reads.empty());  // both came from their files
  // Equal maps mean the same names and the same write times: no thumbnail was rewritten.
  EXPECT_EQ(thumb_files(folder), first);

  // Photo 1's new exposure needs a new thumbnail file while photo 2's is reused, so the folder
  // goes from two files to three and the first two keep their times.
  test::ok(reopened, "develop.set", R"({"ids": [1], "control": "light.exposure", "value": 1})");
  ASSERT_TRUE(photo_thumbnail(reopened, 1, kGridThumbnailEdge));
  ASSERT_TRUE(photo_thumbnail(reopened, 2, kGridThumbnailEdge));
  const auto edited = thumb_files(folder);
  EXPECT_EQ(edited.size(), 3u);
  for (const auto& [name, time] : first) EXPECT_EQ(edited.at(name), time) << name;
  ASSERT_TRUE(close_library(reopened));
  fs::remove_all(folder);
}

#endif

TEST_F(Previews, BuildCountsEveryPhotoAndGoesOnPastOnesThatCantBeRendered) {
  add_all(e);
  EXPECT_TRUE(test::ok(e, "library.previewProgress").is_null());
  // Without ids the build covers the photos in view, here all four; the damaged raw and the
  // missing file count as done and as failed, and the build still ends normally.
  const Json done = test::ok(e, "library.buildPreviews", R"({"wait": true})");  // the photos in view
  EXPECT_EQ(done.dump(), R"({"total":4,"done":4,"failed":2,"running":false,"cancelled":false,"what":"previews","repaired":0,"error":null})");
  // Afterwards progress returns the finished build's last state unchanged, and the activity list
  // no longer holds its task.
  EXPECT_EQ(test::ok(e, "library.previewProgress"), done);
  EXPECT_TRUE(test::ok(e, "activity.list")["tasks"].empty());
  const Photo& jpeg = *e.catalog.photo(1);
  // A standard build keeps both the grid thumbnail and the 2048-edge preview of each photo that
  // renders.
  EXPECT_TRUE(e.media.rendered(photo_thumb_key(jpeg, kGridThumbnailEdge)));
  EXPECT_TRUE(e.media.rendered(photo_thumb_key(jpeg, 2048)));
  // A damaged original is not kept, and the build reads it again.
  EXPECT_EQ(reads["/photos/damaged.dng"], 1);
  EXPECT_EQ(test::ok(e, "library.buildPreviews", R"({"ids": [3]})")["failed"], 1);
  EXPECT_EQ(reads["/photos/damaged.dng"], 2);
}

TEST_F(Previews, SizesAndEdges) {
  add_all(e);
  // An unknown size is refused before any build starts, so progress stays null.
  EXPECT_EQ(test::error_of(e, "library.buildPreviews", R"({"size": "medium"})"),
            "invalid parameters for `library.buildPreviews`: unknown size `medium` (standard|full)");
  EXPECT_TRUE(test::ok(e, "library.previewProgress").is_null());  // a refused build is no build
  // Each case pairs parameters with the edge whose rendered key must exist: edge 100 under
  // standard becomes 256, 10000 becomes 8192, 1000.4 becomes 1000, a non-number falls back to
  // 2048, and full or "1:1" use edge 0.
  const struct {
    const char* params;
    uint32_t edge;
  } cases[] = {
      {R"({"ids": [1]})", 2048},
      {R"({"ids": [1], "size": "standard", "edge": 100})", 256},
      {R"({"ids": [1], "edge": 10000})", 8192},
      {R"({"ids": [1], "edge": 1000.4})", 1000},
      {R"({"ids": [1], "edge": "big"})", 2048},
      {R"({"ids": [1], "size": "full"})", 0},
      {R"({"ids": [1], "size": "1:1"})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    // Clearing the media cache before each case stops one case's render from satisfying the next
    // case's check.
    e.media.clear();
    EXPECT_EQ(test::ok(e, "library.buildPreviews", c.params)["done"], 1);
    EXPECT_TRUE(e.media.rendered(photo_thumb_key(*e.catalog.photo(1), c.edge)));
  }
}

TEST_F(Previews, ASecondBuildIsRefusedAndCancellingStopsBeforeTheNextPhotoOrBetweenAPhotosRenders) {
  add_all(e);
  const struct {
    const char* read;    // the original whose reading asks to stop
    const char* cancel;  // how
    uint64_t done;
  } cases[] = {
      {"/photos/lens.jpg", "library.cancelPreviews", 0},  // during photo 1's thumbnail: not counted
      {"/photos/chart.dng", "library.cancelPreviews", 1},
      {"/photos/chart.dng", "activity.cancel", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.read) + " " + c.cancel);
    e.media.clear();
    std::string refusal;
    Json progress, tasks;
    // Runs once, on the first read of the chosen original: while the build is running it asks for
    // a second build, records progress and the task list, then cancels. A set refusal stops it
    // acting on later reads.
    on_read = [&](const std::string& path) {
      if (path != c.read || !refusal.empty()) return;
      refusal = test::error_of(e, "library.buildPreviews", R"({"ids": [1]})");
      progress = test::ok(e, "library.previewProgress");
      tasks = test::ok(e, "activity.list")["tasks"];
      // activity.cancel needs an id or all, so it is given all; cancelPreviews takes an empty
      // object.
      test::ok(e, c.cancel, std::string(c.cancel) == "activity.cancel" ? R"({"all": true})" : "{}");
    };
    const Json result = test::ok(e, "library.buildPreviews", R"({"ids": [1, 2, 4]})");
    on_read = nullptr;
    EXPECT_EQ(refusal, "a preview build is already running");
    EXPECT_EQ(progress["running"], true);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]["kind"], "previews");
    EXPECT_EQ(tasks[0]["label"], "Building previews…");
    EXPECT_EQ(tasks[0]["cancellable"], true);
    // Cancelling while lens.jpg is read stops photo 1 before it counts, giving done 0; cancelling
    // while chart.dng is read leaves photo 1 counted, giving 1. The total stays at the three
    // photos asked for.
    EXPECT_EQ(result["done"], c.done);
    EXPECT_EQ(result["total"], 3);
    EXPECT_EQ(result["cancelled"], true);
    EXPECT_EQ(result["running"], false);
    // Cancelling once the build has ended returns its final state without changing it.
    EXPECT_EQ(test::ok(e, "library.cancelPreviews"), result);  // a finished build stays as it ended
  }
}

TEST_F(Previews, DiscardEmptiesBothPartsAndTheSourcesAndTheCacheSizeIsALibraryPreference) {
  auto store = std::make_shared<MemoryStore>();
  ASSERT_TRUE(open_library(e, store, {}));
  add_all(e);
  // The default limit is 2048 MiB; cacheMb 0 returns to it, and a negative value is refused.
  EXPECT_EQ(e.media.thumbnails().disk_limit(), 2048 * kMiB);
  EXPECT_EQ(test::ok(e, "library.preferences", R"({"cacheMb": 512})")["cacheMb"], 512);
  EXPECT_EQ(e.media.thumbnails().disk_limit(), 512 * kMiB);
  // The preference is written into the library's prefs.json in the store, which is how it returns
  // after reopening.
  EXPECT_NE(store->files().at("prefs.json").find("\"cacheMb\": 512"), std::string::npos);
  test::ok(e, "library.preferences", R"({"cacheMb": 0})");
  EXPECT_EQ(e.media.thumbnails().disk_limit(), 2048 * kMiB);
  test::ok(e, "library.preferences", R"({"cacheMb": 512})");
  EXPECT_NE(test::error_of(e, "library.preferences", R"({"cacheMb": -1})").find("`cacheMb` must be a whole number"),
            std::string::npos);

  test::ok(e, "library.buildPreviews", R"({"ids": [1, 2]})");
  // Two photos, each with a grid thumbnail and a standard preview, give four disk entries.
  EXPECT_EQ(e.media.thumbnails().disk_usage().count, 4u);
  EXPECT_GT(e.media.report().engine_bytes, 0u);
  const uint64_t generation = e.media.thumbnails().generation();
  // Discard returns null, raises the generation by one and drops both the in-memory bytes and the
  // disk entries; the .pmthumb files stay in the store with empty contents.
  EXPECT_TRUE(test::ok(e, "library.clearPreviews").is_null());
  EXPECT_EQ(e.media.thumbnails().generation(), generation + 1);
  EXPECT_EQ(e.media.report().engine_bytes, 0u);
  EXPECT_EQ(e.media.thumbnails().disk_usage().count, 0u);
  for (const auto& [name, bytes] : store->files())
    if (name.ends_with(".pmthumb")) {
      EXPECT_TRUE(bytes.empty()) << name;
    }

  // The preference and the generation come back with the library.
  ASSERT_TRUE(close_library(e));
  Engine reopened;
  ASSERT_TRUE(open_library(reopened, store, {}));
  EXPECT_EQ(reopened.media.thumbnails().disk_limit(), 512 * kMiB);
  EXPECT_EQ(reopened.media.thumbnails().generation(), generation + 1);
  EXPECT_EQ(test::ok(reopened, "library.preferences")["cacheMb"], 512);
}

TEST_F(Previews, SmartPreviewStatusTellsWhetherTheOriginalCanBeReached) {
  add_all(e);
  // Photo 1 has no smart preview and its original can be read; the missing file, or any photo once
  // the session has no file reader, reports the original offline, and an unknown id is an error.
  EXPECT_EQ(test::ok(e, "photo.smartPreview", R"({"id": 1})").dump(), R"({"smartPreview":false,"originalOnline":true})");
  EXPECT_EQ(test::ok(e, "photo.smartPreview", R"({"id": 4})")["originalOnline"], false);
  e.read_outside_file = nullptr;
  EXPECT_EQ(test::ok(e, "photo.smartPreview", R"({"id": 1})")["originalOnline"], false);
  EXPECT_NE(test::error_of(e, "photo.smartPreview", R"({"id": 99})").find("no photo 99"), std::string::npos);
}

}  // namespace
}  // namespace pm
