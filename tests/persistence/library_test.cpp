// An open library in the engine: commands persisted through the run wrapper,
// side files, the lock, closing, "library.info" and "library.compact".
#include <gtest/gtest.h>

#include "base/clock.h"
#include "engine/commands/command.h"
#include "engine/library/library.h"
#include "failing_store.h"
#include "log_capture.h"

namespace pm {
namespace {

using test::FailingStore;

// Runs a command and records a failure with its id and error. It returns null Json on failure so
// the test goes on to its later checks.
Json run_ok(Engine& e, std::string_view id, const char* params = "{}") {
  auto r = execute(e, id, Json::parse(params));
  EXPECT_TRUE(r.ok()) << id << ": " << (r.ok() ? "" : r.error().text());
  return r.ok() ? r.value() : Json();
}

// Album names in the order the catalog's album container yields them.
std::vector<std::string> album_names(const Engine& e) {
  std::vector<std::string> out;
  for (const auto& [id, a] : e.catalog.albums) out.push_back(a.name);
  return out;
}

// A FailingStore-backed library for one Engine. open always overwrites options.demo with its demo
// argument.
struct Opened {
  std::shared_ptr<FailingStore> store = std::make_shared<FailingStore>();
  Engine engine;
  Result<LoadReport> open(bool demo = false, LibraryOptions options = {}) {
    options.demo = demo;
    return open_library(engine, store, std::move(options));
  }
};

TEST(Library, NewLibraryWithDemonstrationContent) {
  Opened lib;
  auto load = lib.open(true);
  ASSERT_TRUE(load) << load.error().text;
  Json info = run_ok(lib.engine, "library.info");
  EXPECT_EQ(info["persistence"]["load"]["created"], true);
  EXPECT_EQ(info["persistence"]["persistent"], true);
  // The demonstration content is 24 photos and is persisted, with no unsaved ops.
  EXPECT_EQ(info["persistence"]["photos"], 24);
  EXPECT_EQ(info["persistence"]["unsavedOps"], 0);
  EXPECT_EQ(lib.store->text("catalog.snap").rfind("{\"format\":\"photonmill-catalog\",\"version\":9,\"seq\":0,\"catalog\":", 0),
            0u);
  EXPECT_NE(lib.store->text("catalog.log"), "<absent>");
  ASSERT_TRUE(close_library(lib.engine));

  Engine again;
  // Reopening with these options still yields exactly 24 photos and the same content, since the
  // library already exists.
  auto reopened = open_library(again, lib.store, {true, {}, 2000, 16u << 20});
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->created);
  EXPECT_EQ(again.catalog.photos.size(), 24u);  // no second demonstration set
  EXPECT_TRUE(again.catalog.same_content(lib.engine.catalog));
}

TEST(Library, CommandsSurviveReopeningAndCloseWritesTheClosingSnapshot) {
  Opened lib;
  ASSERT_TRUE(lib.open());
  run_ok(lib.engine, "album.create", R"({"name": "One"})");
  run_ok(lib.engine, "album.create", R"({"name": "Two"})");
  // The change is in catalog.log as soon as the command returns, before any close.
  EXPECT_NE(lib.store->text("catalog.log").find("\"One\""), std::string::npos);  // durable before close
  {
    Engine crashed;  // a second reader sees the journal as it is now
    // A second engine opens the same store while the first is open, and the FailingStore gives no
    // lock. It replays the two journaled albums.
    ASSERT_TRUE(open_library(crashed, lib.store, {}));
    EXPECT_EQ(album_names(crashed), (std::vector<std::string>{"One", "Two"}));
    crashed.library.reset();  // dropped without closing
  }
  ASSERT_TRUE(close_library(lib.engine));
  // Closing writes a snapshot at seq 2 and empties the journal.
  EXPECT_EQ(lib.store->text("catalog.log"), "");
  EXPECT_EQ(lib.store->text("catalog.snap").rfind("{\"format\":\"photonmill-catalog\",\"version\":9,\"seq\":2,", 0), 0u);
  Engine again;
  ASSERT_TRUE(open_library(again, lib.store, {}));
  EXPECT_EQ(album_names(again), (std::vector<std::string>{"One", "Two"}));
}

TEST(Library, FailedAppendIsNotPersistedThenRetriedOrFoldedIntoTheClosingSnapshot) {
  LogCapture logs;
  Opened lib;
  ASSERT_TRUE(lib.open());
  lib.store->fail_append = true;
  auto r = execute(lib.engine, "album.create", Json::parse(R"({"name": "Kept"})"));
  ASSERT_FALSE(r.ok());
  // The change stays in memory and is queued. The command fails with this prefix, and library.info
  // reports one unsaved op and a last error.
  EXPECT_EQ(r.error().text().rfind("saved in memory but not written to disk: ", 0), 0u) << r.error().text();
  EXPECT_TRUE(logs.has("error: library: 1 change(s) not written to disk: "));
  Json info = run_ok(lib.engine, "library.info");
  EXPECT_EQ(info["persistence"]["unsavedOps"], 1);
  EXPECT_FALSE(info["persistence"]["lastError"].is_null());

  // Still failing at close: the closing snapshot holds the queued change.
  ASSERT_TRUE(close_library(lib.engine));
  EXPECT_TRUE(logs.has("info: library: 1 queued change(s) saved in the closing snapshot"));
  lib.store->fail_append = false;
  Engine again;
  ASSERT_TRUE(open_library(again, lib.store, {}));
  EXPECT_EQ(album_names(again), std::vector<std::string>{"Kept"});
  // After the reopen, appends work again and a new album joins the one saved by the snapshot.
  run_ok(again, "album.create", R"({"name": "After"})");
  ASSERT_TRUE(close_library(again));
  Engine third;
  ASSERT_TRUE(open_library(third, lib.store, {}));
  EXPECT_EQ(album_names(third), (std::vector<std::string>{"Kept", "After"}));
}

TEST(Library, PendingChangesAreRetriedByTheFrameWithoutAnotherCommand) {
  LogCapture logs;
  Opened lib;
  ASSERT_TRUE(lib.open());
  lib.store->fail_append = true;
  ASSERT_FALSE(execute(lib.engine, "album.create", Json::parse(R"({"name": "Last"})")).ok());
  // The frame retries the queued change, fails again and backs off. A frame at 10500 is still in
  // the back-off, and one at 11000 is past it.
  library_frame(lib.engine, 10000);  // still failing: retried, then backed off
  EXPECT_EQ(lib.engine.pending.size(), 1u);
  lib.store->fail_append = false;
  library_frame(lib.engine, 10500);  // within the back-off: not yet
  EXPECT_EQ(lib.engine.pending.size(), 1u);
  library_frame(lib.engine, 11000);
  // The retry succeeds, so the queue empties and the save error clears.
  EXPECT_TRUE(lib.engine.pending.empty());
  EXPECT_TRUE(lib.engine.save_error.empty());
  Engine crashed;  // nothing closed: the journal alone holds the change
  ASSERT_TRUE(open_library(crashed, lib.store, {}));
  // The crashed engine sees the change through replay of the journal alone.
  EXPECT_EQ(album_names(crashed), std::vector<std::string>{"Last"});
  crashed.library.reset();
}

TEST(Library, FailedAppendIsRetriedAfterTheNextCommand) {
  Opened lib;
  ASSERT_TRUE(lib.open());
  lib.store->fail_append = true;
  EXPECT_FALSE(execute(lib.engine, "album.create", Json::parse(R"({"name": "A"})")).ok());
  lib.store->fail_append = false;
  // The next command's append first writes the queued change A and then B, so the journal holds
  // both in order.
  run_ok(lib.engine, "album.create", R"({"name": "B"})");
  EXPECT_TRUE(run_ok(lib.engine, "library.info")["persistence"]["lastError"].is_null());
  lib.engine.library.reset();  // as after a crash: only the journal counts
  Engine again;
  ASSERT_TRUE(open_library(again, lib.store, {}));
  EXPECT_EQ(album_names(again), (std::vector<std::string>{"A", "B"}));
}

TEST(Library, ClosingWhenEverythingFailsReportsBothErrors) {
  Opened lib;
  ASSERT_TRUE(lib.open());
  lib.store->fail_append = true;
  lib.store->fail_write = true;
  EXPECT_FALSE(execute(lib.engine, "album.create", Json::parse(R"({"name": "A"})")).ok());
  Status closed = close_library(lib.engine);
  ASSERT_FALSE(closed);
  // The append error and the snapshot error are joined with "; snapshot: ", so a close that fails
  // reports both.
  EXPECT_EQ(closed.error().text,
            "can't write catalog.log: no space left on device; snapshot: can't write catalog.snap: no space left on "
            "device");
}

TEST(Library, CompactWithAnEmptyJournalStillWritesBoth) {
  Opened lib;
  ASSERT_TRUE(lib.open());
  // Even with the snapshot deleted and an empty journal, compact writes a seq 0 snapshot and an
  // empty journal.
  lib.store->files->remove("catalog.snap");
  Json result = run_ok(lib.engine, "library.compact");
  EXPECT_EQ(result["logRecords"], 0);
  EXPECT_EQ(lib.store->text("catalog.log"), "");
  EXPECT_EQ(lib.store->text("catalog.snap").rfind("{\"format\":\"photonmill-catalog\",\"version\":9,\"seq\":0,", 0), 0u);
}

TEST(Library, CompactNeedsAnOpenLibrary) {
  Engine e;
  auto r = execute(e, "library.compact", Json::object());
  ASSERT_FALSE(r.ok());
  // The engine has no library, so compaction is refused.
  EXPECT_NE(r.error().text().find("no library is open (in-memory session)"), std::string::npos);
}

TEST(Library, CompactionFollowsTheThreshold) {
  Opened lib;
  LibraryOptions options;
  options.max_ops = 3;
  ASSERT_TRUE(lib.open(false, options));
  // Two ops stay under max_ops 3, so they stay in the journal.
  for (const char* name : {R"({"name": "a"})", R"({"name": "b"})"}) run_ok(lib.engine, "album.create", name);
  EXPECT_NE(lib.store->text("catalog.log"), "");
  run_ok(lib.engine, "album.create", R"({"name": "c"})");
  // The third command's append reaches the threshold and compacts at once, so snapshotSeq and seq
  // are both 3.
  EXPECT_EQ(lib.store->text("catalog.log"), "");
  Json info = run_ok(lib.engine, "library.info");
  EXPECT_EQ(info["persistence"]["snapshotSeq"], 3);
  EXPECT_EQ(info["persistence"]["seq"], 3);
}

TEST(Library, DamagedSideFileIsSetAsideAndDefaultsUsed) {
  LogCapture logs;
  // A fixed clock of 1700000000123 gives the set-aside file the suffix 1700000000, the clock value
  // divided by 1000. set_clock({}) then restores the normal clock.
  set_clock([] { return int64_t(1700000000123); });
  Opened lib;
  lib.store->files->put("prefs.json", "{\"labelSets\": [");
  ASSERT_TRUE(lib.open());
  set_clock({});
  EXPECT_EQ(lib.store->text("prefs.json.corrupt-1700000000"), "{\"labelSets\": [");
  Json warnings = run_ok(lib.engine, "library.info")["persistence"]["settingsWarnings"];
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].get<std::string>().rfind("prefs.json is damaged (", 0), 0u);
  EXPECT_NE(warnings[0].get<std::string>().find("). It was kept as prefs.json.corrupt-1700000000, and the defaults are used."),
            std::string::npos);
  EXPECT_TRUE(logs.has("library: prefs.json is damaged: "));
  run_ok(lib.engine, "label.saveSet", R"({"name": "Mine"})");  // the set-aside file may be replaced now
  // With the damaged text kept aside, saving a label set may write prefs.json again.
  EXPECT_NE(lib.store->text("prefs.json").find("\"Mine\""), std::string::npos);
}

TEST(Library, SideFilesTheReaderRefusesAreSetAsideLikeOtherDamage) {
  // A number out of range and nesting far too deep are reader errors like a
  // syntax error: the library opens with the defaults, every time.
  const std::pair<const char*, std::string> cases[] = {
      {"view.json", R"({"sort": {"key": "captureDate", "seed": 1e400}})"},
      {"prefs.json", R"({"cacheMb": 1e400})"},
      {"presets.json", "[" + std::string(100000, '[') + std::string(100000, ']') + "]"},
      {"view.json", R"({"browse": )" + std::string(100000, '[') + std::string(100000, ']') + "}"},
  };
  // Each file is opened twice with fresh engines on the same store. The first open sets it aside
  // with one warning, and the second still opens on the defaults.
  for (const auto& [file, text] : cases) {
    Opened lib;
    lib.store->files->put(file, text);
    for (int open = 0; open < 2; ++open) {
      Engine e;
      ASSERT_TRUE(open_library(e, lib.store, {})) << file;
      Json warnings = run_ok(e, "library.info")["persistence"]["settingsWarnings"];
      if (open == 0) {
        ASSERT_EQ(warnings.size(), 1u) << file;
        EXPECT_EQ(warnings[0].get<std::string>().rfind(std::string(file) + " is damaged (", 0), 0u) << warnings[0];
      }
      ASSERT_TRUE(close_library(e));
    }
  }
}

TEST(Library, TheCommandJournalOutlivesTheLibrary) {
  Opened first;
  ASSERT_TRUE(first.open(true));
  run_ok(first.engine, "photo.rate", R"({"ids": [1], "rating": 2})");
  auto other = std::make_shared<FailingStore>();
  // The same engine opens a different library, yet journal.list still shows the rating command
  // from the first one.
  ASSERT_TRUE(open_library(first.engine, other, {}));
  Json journal = run_ok(first.engine, "journal.list");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["command"], "photo.rate");
}

TEST(Library, UnreadableSideFileIsNeverOverwritten) {
  Opened lib;
  lib.store->files->put("prefs.json", "{}");
  // The file exists but can't be read, which is a different case from damage.
  lib.store->fail_read.insert("prefs.json");
  ASSERT_TRUE(lib.open());
  Json warnings = run_ok(lib.engine, "library.info")["persistence"]["settingsWarnings"];
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "prefs.json couldn't be read (can't read prefs.json: permission denied). Velkor Pellatra uses the defaults "
            "for now and won't overwrite the file; reopen the library to try again.");
  run_ok(lib.engine, "label.saveSet", R"({"name": "Mine"})");
  ASSERT_TRUE(close_library(lib.engine));
  // After saving a label set and closing, the unreadable file still holds its original content.
  EXPECT_EQ(lib.store->text("prefs.json"), "{}");
}

TEST(Library, PreferencesAndViewSurviveReopening) {
  Opened lib;
  // A member this version doesn't own (or know) is kept, after the known ones.
  lib.store->files->put("prefs.json", R"({"futureThing": 7, "slideTitles": ["Hi", "Bye"]})");
  ASSERT_TRUE(lib.open(true));
  run_ok(lib.engine, "label.saveSet", R"({"name": "Mine"})");
  run_ok(lib.engine, "library.filter", R"({"rating": 3, "ratingOp": "atLeast"})");
  run_ok(lib.engine, "filter.savePreset", R"({"name": "Good"})");
  run_ok(lib.engine, "library.clearFilter");
  run_ok(lib.engine, "library.holdView", R"({"on": true})");
  run_ok(lib.engine, "library.select", R"({"ids": [3, 5]})");
  ASSERT_TRUE(close_library(lib.engine));
  const std::string view = lib.store->text("view.json");
  // view.json is written pretty-printed with a two-space indent.
  EXPECT_NE(view.find("\n  \"selection\": {\n"), std::string::npos) << view;  // pretty-printed
  const Json prefs = Json::parse(lib.store->text("prefs.json"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : prefs.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"filterPresets", "labelSets", "keywordSets", "keywordSet", "recentKeywords",
                                            "slideTitles", "holdView", "futureThing"}));
  Engine again;
  ASSERT_TRUE(open_library(again, lib.store, {}));
  EXPECT_EQ(again.selection, (std::vector<PhotoId>{3, 5}));
  // The active photo after reopening is 5, the last id of the saved selection.
  EXPECT_EQ(again.active, std::optional<PhotoId>(5));
  ASSERT_EQ(again.label_sets.size(), 1u);
  EXPECT_EQ(again.label_sets[0].name, "Mine");
  EXPECT_TRUE(again.view.hold);
  EXPECT_EQ(again.view.filter, Json::object());  // a reopened library starts unfiltered
  Json presets = run_ok(again, "filter.presets");
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets[0]["name"], "Good");
  const Json expected = run_ok(again, "catalog.query", R"({"filter": {"rating": 3, "ratingOp": "atLeast"}})");
  run_ok(again, "filter.applyPreset", R"({"name": "Good"})");
  // Applying the saved preset gives the same query result as the filter it was saved from.
  EXPECT_EQ(run_ok(again, "catalog.query"), expected);
}

TEST(Library, LockHeldElsewhereRefusesAndUnlockableOpensWithAProblem) {
  Opened held;
  LibraryOptions busy;
  // A lock function that reports a failure makes the open fail with its text before any file is
  // written.
  busy.lock = [] { return LockResult(LockFailure{true, "library x is open in another program"}); };
  auto refused = held.open(false, busy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "library x is open in another program");
  EXPECT_TRUE(held.store->files->files().empty());

  LogCapture logs;
  Opened unlocked;
  // With no lock function the library still opens, logs a warning and reports a lockProblem in
  // library.info.
  ASSERT_TRUE(unlocked.open());  // no lock function: the platform can't lock
  EXPECT_TRUE(logs.has("warning: library test store: can't lock catalog.lock (operation not supported on this "
                       "platform); opening it without protection against a second program"));
  EXPECT_FALSE(run_ok(unlocked.engine, "library.info")["persistence"]["lockProblem"].is_null());
}

}  // namespace
}  // namespace pm
