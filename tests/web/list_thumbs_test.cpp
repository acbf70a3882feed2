// The photo list's thumbnails of photos from files: rendered through the
// page's render path (inline without workers, one a frame), again when the
// photo's settings change, and a photo whose original can't be read keeps its
// error instead of being tried every frame.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "../../apps/web/src/page_renders.h"
#include "../../apps/web/src/web_app.h"
#include "../codecs/test_files.h"

namespace pm::web {
namespace {

// A transport whose workers never start and which reports that it can't read originals, so every
// thumbnail has to be rendered inline on the page.
class NoWorkers : public Transport {
 public:
  Status start(size_t) override { return fail("no workers here"); }
  void post(size_t, uint64_t, const std::string&) override {}
  void terminate(size_t) override {}
  std::vector<WorkerMessage> receive() override { return {}; }
  bool reads_originals() const override { return false; }
};

// Reads the whole file in binary mode. A file that can't be opened yields an empty string rather
// than an error.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(ListThumbs, PhotosFromFilesGetThumbnailsOneAFrameWithoutWorkers) {
  if (!have_test_data()) GTEST_SKIP() << kTestData << " not found; skipping";
  WebApp app;
  ASSERT_TRUE(open_session(app, "memory", "library", nullptr, {}));
  // Starting zero workers on NoWorkers leaves inline rendering as the only path.
  start_renders(app, std::make_unique<NoWorkers>(), 0);
  app.originals["originals/a/lens.jpg"] = read_file(kTestData + "debian-goexif/has-lens-info.jpg");
  app.originals["originals/b/chart.dng"] = read_file(kTestData + "github-tinydng/colorchart.dng");
  std::vector<Change> added;
  std::vector<PhotoId> ids;
  for (const char* path : {"originals/a/lens.jpg", "originals/b/chart.dng", "originals/c/gone.jpg"}) {
    Photo p;
    // Ids continue from the catalog's next_photo so the three added photos don't collide with
    // those already there. The third path is never put into originals.
    p.id = app.engine.catalog.next_photo + ids.size();
    p.source = {Source::Type::file, path, 0};
    p.file_name = std::string(path).substr(std::string(path).rfind('/') + 1);
    // The kind follows the extension only: ".dng" makes a raw photo, anything else an image.
    p.kind = p.file_name.ends_with(".dng") ? PhotoKind::raw : PhotoKind::image;
    ids.push_back(p.id);
    added.push_back(op::AddPhoto{p});
  }
  // All three photos enter through one commit.
  ASSERT_TRUE(app.engine.commit("Add Photos", std::move(added)).ok());

  run_frame(app, 0);
  // Frame 0 renders exactly one thumbnail. The frames at 16, 32 and 48 then render the other two,
  // and the last of them finds nothing left, so the count is 3.
  EXPECT_EQ(web_stats(app).inline_jobs, 1u) << "one thumbnail a frame";
  for (int frame = 1; frame < 4; ++frame) run_frame(app, frame * 16.0);
  EXPECT_EQ(web_stats(app).inline_jobs, 3u);
  // Three entries in all, one per added photo, so the session's demonstration photos are given no
  // thumbnail.
  EXPECT_EQ(app.renders.thumbs.size(), 3u) << "the demonstration photos have none";
  for (PhotoId id : {ids[0], ids[1]}) {
    const ListThumb& thumb = app.renders.thumbs[id];
    ASSERT_TRUE(thumb.image) << thumb.error.value_or("");
    // The thumbnail's longer edge is scaled to kListThumbEdge, and a first render carries
    // generation 1.
    EXPECT_EQ(std::max(thumb.image->w, thumb.image->h), kListThumbEdge);
    EXPECT_EQ(thumb.generation, 1u);
  }
  // The photo whose original was never held keeps this error. The error counts as one of the three
  // jobs, and it is not tried again afterwards.
  EXPECT_EQ(app.renders.thumbs[ids[2]].error, "original gone.jpg is not in memory");

  // Changing exposure on ids[0] alone should make only that thumbnail stale.
  auto set = app.dispatcher.dispatch("develop.set", {{"ids", {ids[0]}}, {"control", "light.exposure"}, {"value", 1}});
  ASSERT_TRUE(set) << set.error().text();
  run_frame(app, 100);
  run_frame(app, 116);
  // One more job after two frames: ids[0] is rendered again, and the errored photo is not retried;
  // retrying it would push the count past 4.
  EXPECT_EQ(web_stats(app).inline_jobs, 4u) << "only the changed photo is rendered again";
  // The new render bumps that thumbnail's generation from 1 to 2.
  EXPECT_EQ(app.renders.thumbs[ids[0]].generation, 2u);
}

}  // namespace
}  // namespace pm::web
