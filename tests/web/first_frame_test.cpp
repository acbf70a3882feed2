// The first frame's content: the library and its storage, the view's photos and
// the albums as lists, clicks that go through the real commands, and the status
// line with the saving state and the notices.
#include "../../apps/web/src/first_frame.h"

#include <gtest/gtest.h>

namespace pm::web {
namespace {

// Persistent storage that fails every write until told otherwise.
class ScriptedBackend : public BrowserBackend {
 public:
  // When set, every write completes with this error.
  std::optional<std::string> failure;
  bool hold = false;  // leave writes unfinished (a flush in progress)
  // Completes each write at once unless held; a held write never calls done, so the store stays in
  // a flush.
  void write(const std::string&, const WriteBack&, std::string, std::function<void(Status)> done) override {
    if (hold) return;
    done(failure ? fail(*failure) : Status{});
  }
};

struct Session {
  WebApp app;
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
  explicit Session(const std::string& kind) {
    // The memory kind gets no backend; every other kind writes through the scripted one.
    auto opened = open_session(app, kind, "library", kind == "memory" ? nullptr : backend, {});
    EXPECT_TRUE(opened) << opened.error().text;
  }
  Json run(std::string_view id, const Json& params) {
    // Runs a command through the app's dispatcher, as a click would. On failure the test is marked
    // failed and an empty Json is returned.
    auto r = app.dispatcher.dispatch(id, params);
    EXPECT_TRUE(r) << id << ": " << r.error().text();
    return r ? r.value() : Json();
  }
};

const SourceRow* find_source(const FirstFrame& f, const std::string& label) {
  for (const auto& row : f.sources)
    if (row.label == label) return &row;
  return nullptr;
}

TEST(FirstFrame, ShowsTheDemonstrationLibraryAndAClickSelectsThroughTheCommand) {
  Session s("memory");
  FirstFrame f = first_frame(s.app);
  EXPECT_EQ(f.library, "library");
  EXPECT_EQ(f.storage, "memory");
  EXPECT_EQ(f.source, "All Photos");
  EXPECT_EQ(f.language, "English");
  // The memory session opens with the demonstration library's 24 photos, and its first source row
  // is All Photos, shown.
  ASSERT_EQ(f.photos.size(), 24u);
  ASSERT_FALSE(f.sources.empty());
  EXPECT_EQ(f.sources[0].label, "All Photos");
  EXPECT_TRUE(f.sources[0].shown);
  EXPECT_GT(f.sources.size(), 1u) << "the demonstration set has albums";

  PhotoId third = f.photos[2].id;
  s.run("library.select", select_photo_params(third));
  // The frame is rebuilt after the command, so its rows reflect the selection: only the third
  // photo is selected and active, and library.state agrees.
  f = first_frame(s.app);
  for (const auto& row : f.photos) {
    EXPECT_EQ(row.selected, row.id == third) << row.name;
    EXPECT_EQ(row.active, row.id == third) << row.name;
  }
  EXPECT_EQ(s.run("library.state", Json::object())["selection"]["active"], third);
}

TEST(FirstFrame, ShowingAnAlbumListsItsPhotosAndNewAlbumsAppear) {
  Session s("memory");
  s.run("album.create", Json{{"name", "Zz Trip"}});
  FirstFrame f = first_frame(s.app);
  const SourceRow* trip = find_source(f, "Zz Trip");
  ASSERT_NE(trip, nullptr);
  // A new album is listed but is not shown until it is chosen.
  EXPECT_FALSE(trip->shown);

  // An album with photos: showing it narrows the list to them.
  const SourceRow* with_photos = nullptr;
  for (const auto& row : f.sources)
    if (row.album && !row.folder && !s.app.engine.catalog.album(*row.album)->photos.empty()) with_photos = &row;
  ASSERT_NE(with_photos, nullptr);
  size_t count = s.app.engine.catalog.album(*with_photos->album)->photos.size();
  std::string label = with_photos->label;
  s.run("library.source", show_source_params(*with_photos));
  f = first_frame(s.app);
  EXPECT_EQ(f.source, label);
  EXPECT_EQ(f.photos.size(), count);
  EXPECT_TRUE(find_source(f, label)->shown);
  // Showing the album unmarks All Photos; showing the first row again brings back all 24.
  EXPECT_FALSE(f.sources[0].shown);

  s.run("library.source", show_source_params(f.sources[0]));
  EXPECT_EQ(first_frame(s.app).photos.size(), 24u);
}

TEST(FirstFrame, StatusLineTellsTheSavingStateThenTheNotices) {
  struct Case {
    const char* kind;
    bool change;
    bool hold;
    std::optional<std::string> failure;
    const char* expected;
  };
  // Each case gives the kind, whether a change is made, whether writes are held, the failure text
  // and the single status line expected. Memory is never saved, no change after a flush reads as
  // saved, a held write is still saving, and a failed write shows its error after "browser
  // storage:".
  const Case cases[] = {
      {"memory", true, false, std::nullopt, "Kept in memory only: this session won't be saved"},
      {"opfs", false, false, std::nullopt, "Saved"},
      {"idb", true, true, std::nullopt, "Saving…"},
      {"opfs", true, false, "the disk is full", "Not saved: browser storage: the disk is full"},
  };
  for (const auto& c : cases) {
    Session s(c.kind);
    // Flushing at 0 sends what opening wrote before hold or failure are set, so only the album
    // change meets them.
    s.app.store->pump(0);  // what opening wrote goes out first
    s.backend->hold = c.hold;
    s.backend->failure = c.failure;
    if (c.change) s.run("album.create", Json{{"name", "Status"}});
    // This pump sends the change under the case's hold and failure settings.
    s.app.store->pump(10'000);
    FirstFrame f = first_frame(s.app);
    ASSERT_EQ(f.status.size(), 1u) << c.kind;
    EXPECT_EQ(f.status[0], c.expected) << c.kind;
  }

  Session s("memory");
  raise_notice(s.app, "first", 1000);
  raise_notice(s.app, "second", 5000);
  // Notices follow the saving line in the order they were raised.
  EXPECT_EQ(first_frame(s.app).status, (std::vector<std::string>{
      "Kept in memory only: this session won't be saved", "first", "second"}));
  // At 1000 + kNoticeMs the notice raised at 1000 has run its time and is gone, while the one
  // raised at 5000 remains.
  run_frame(s.app, 1000 + kNoticeMs);
  EXPECT_EQ(first_frame(s.app).status.back(), "second");
  EXPECT_EQ(first_frame(s.app).status.size(), 2u);
}

}  // namespace
}  // namespace pm::web
