/*
 * Tests the History list and its cursor, named versions and the before/after side for photo 1
 * alone. A replay test also captures the records a library would journal, through a LibraryHooks
 * subclass. It applies them to a second seeded engine and checks that both engines end with the
 * same history, cursor, versions and settings.
 */
#include "develop/settings_json.h"
#include "engine_test_util.h"

namespace pm {
using namespace test;

namespace {

struct HistorySession : ::testing::Test {
  Engine e;
  void SetUp() override {
    ASSERT_TRUE(seed_demo(e));
    ok(e, "library.select", R"({"ids": [1]})");
  }
  void set_exposure(double v) {
    // Building the parameters with Json and dump keeps the double's formatting consistent.
    ok(e, "develop.set", Json{{"control", "light.exposure"}, {"value", v}}.dump().c_str());
  }
  double exposure() { return ok(e, "develop.get")["light"]["exposure"].get<double>(); }
};

TEST_F(HistorySession, RestoreKeepsLaterStepsUntilTheNextEdit) {
  for (int i = 1; i <= 5; ++i) set_exposure(i / 10.0);
  // The cursor is zero-based, so 4 is the fifth step; no versions exist yet.
  EXPECT_EQ(ok(e, "history.list"), Json::parse(R"({"history":["Exposure","Exposure","Exposure","Exposure","Exposure"],
                                                   "cursor":4,"versions":[]})"));
  EXPECT_EQ(error_of(e, "history.next"),
            "command `history.next` is not available right now: at the latest History step");
  // Restoring moves the cursor to the third step but keeps all five steps.
  ok(e, "history.restore", R"({"index": 2})");
  EXPECT_EQ(exposure(), 0.3);
  Json list = ok(e, "history.list");
  EXPECT_EQ(list["history"].size(), 5u);
  EXPECT_EQ(list["cursor"], 2);
  EXPECT_EQ(e.undo_stack.back().label, "History: Exposure");

  // Moving is undoable like an edit and adds no step.
  ok(e, "history.previous");
  EXPECT_EQ(exposure(), 0.2);
  // Undoing a move returns the cursor to 2.
  ok(e, "edit.undo");
  EXPECT_EQ(ok(e, "history.list")["cursor"], 2);
  EXPECT_EQ(exposure(), 0.3);

  // A new edit at cursor 2 drops the two later steps and appends its own.
  ok(e, "develop.set", R"({"control": "light.contrast", "value": 10})");
  list = ok(e, "history.list");
  EXPECT_EQ(list["history"], Json::parse(R"(["Exposure","Exposure","Exposure","Contrast"])"));
  EXPECT_EQ(list["cursor"], 3);
  // An empty history_cursor means the latest step is current.
  EXPECT_FALSE(e.catalog.photo(1)->history_cursor);
  EXPECT_EQ(e.catalog.photo(1)->history[2].settings["light"]["exposure"], 0.3);

  // Undoing that edit brings the dropped steps back.
  ok(e, "edit.undo");
  EXPECT_EQ(ok(e, "history.list")["history"].size(), 5u);
  EXPECT_EQ(ok(e, "history.list")["cursor"], 2);
}

TEST_F(HistorySession, NavigationRefusesAtTheEnds) {
  EXPECT_EQ(error_of(e, "history.previous"),
            "command `history.previous` is not available right now: at the first History step");
  // With no steps the cursor is null.
  EXPECT_EQ(ok(e, "history.list")["cursor"], nullptr);
  set_exposure(1);
  set_exposure(2);
  ok(e, "history.previous");
  EXPECT_EQ(exposure(), 1);
  EXPECT_EQ(error_of(e, "history.previous"),
            "command `history.previous` is not available right now: at the first History step");
  ok(e, "history.next");
  EXPECT_EQ(exposure(), 2);
  // Only two steps exist, so index 2 is out of range.
  EXPECT_EQ(error_of(e, "history.restore", R"({"index": 2})"), "no such step");
  EXPECT_EQ(error_of(e, "history.restore", R"({"index": -1})"), "no such step");

  ok(e, "history.restore", R"({"index": 0})");
  // Clearing at step 0 keeps only that step, with exposure 1.
  ok(e, "history.clear");
  EXPECT_EQ(ok(e, "history.list"), Json::parse(R"({"history":["Exposure"],"cursor":0,"versions":[]})"));
  EXPECT_EQ(exposure(), 1);
}

TEST_F(HistorySession, VersionsAreNamedSnapshots) {
  set_exposure(1);
  // Without a name the first version is called "Version 1" at index 0.
  EXPECT_EQ(ok(e, "version.create"), Json::parse(R"({"index":0,"name":"Version 1"})"));
  set_exposure(2);
  ok(e, "version.create", R"({"name": "Bright"})");
  set_exposure(-1);
  // Restoring a version adds a step named after it.
  ok(e, "version.restore", R"({"index": 0})");
  EXPECT_EQ(exposure(), 1);
  EXPECT_EQ(e.catalog.photo(1)->history.back().label, "Version: Version 1");
  ok(e, "version.rename", R"({"index": 0, "name": "Soft"})");
  // Update overwrites version 1's snapshot with the current settings, in which exposure is 1.
  ok(e, "version.update", R"({"index": 1})");
  EXPECT_EQ(e.catalog.photo(1)->versions[1].settings["light"]["exposure"], 1);
  ok(e, "version.delete", R"({"index": 1})");
  Json versions = ok(e, "history.list")["versions"];
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0]["name"], "Soft");
  EXPECT_EQ(error_of(e, "version.delete", R"({"index": 1})"), "no such version");
  // Deleting a version is undoable.
  EXPECT_EQ(ok(e, "edit.undo")["undone"], "Delete Version");
  EXPECT_EQ(e.catalog.photo(1)->versions.size(), 2u);
}

TEST_F(HistorySession, BeforeSideAndExchanges) {
  set_exposure(1);
  set_exposure(2);
  EXPECT_EQ(error_of(e, "beforeAfter.setBefore", R"({"source": "history"})"),
            "invalid parameters for `beforeAfter.setBefore`: history needs `index`");
  EXPECT_EQ(error_of(e, "beforeAfter.setBefore", R"({"source": "version"})"),
            "invalid parameters for `beforeAfter.setBefore`: version needs `name`");
  // The before side is set from step 0, in which exposure is 1.
  Json before = ok(e, "beforeAfter.setBefore", R"({"source": "history", "index": 0})");
  EXPECT_EQ(before["settings"]["light"]["exposure"], 1);
  // Swapping puts 1 on the after side and 2 on the before side, which is stored per photo id.
  ok(e, "beforeAfter.swap");
  EXPECT_EQ(exposure(), 1);
  EXPECT_EQ(e.develop.before[1].settings["light"]["exposure"], 2);
  ok(e, "beforeAfter.copyBeforeToAfter");
  EXPECT_EQ(exposure(), 2);
  // After resetBefore the before side holds defaults, so copying it gives exposure 0.
  ok(e, "beforeAfter.resetBefore");
  ok(e, "beforeAfter.copyBeforeToAfter");
  EXPECT_EQ(exposure(), 0);
  EXPECT_EQ(e.undo_stack.back().label, "Copy Before's Settings to After");
}

// Library hooks that keep what a library would append to its journal.
struct CapturedJournal : LibraryHooks {
  // The vector is not owned, so it must outlive these hooks.
  std::vector<Json>* records;
  explicit CapturedJournal(std::vector<Json>* r) : records(r) {}
  // Moves every pending change into records as JSON and empties the queue.
  Status persist(Engine& engine) override {
    for (const auto& c : engine.pending) records->push_back(to_json(c));
    engine.pending.clear();
    return {};
  }
  Json info(const Engine&) const override { return Json::object(); }
  Status compact(Engine&) override { return {}; }
};

TEST_F(HistorySession, TheJournalRebuildsTheSameSettingsAndHistory) {
  Engine replayed;
  ASSERT_TRUE(seed_demo(replayed));
  std::vector<Json> records;
  // Clears changes queued before the test, so the records hold only the commands below.
  e.pending.clear();
  e.library = std::make_unique<CapturedJournal>(&records);
  const Json commands = Json::parse(R"([
    ["develop.beginInteraction", {"label": "Exposure"}], ["develop.set", {"control": "light.exposure", "value": 0.4}],
    ["develop.set", {"control": "light.exposure", "value": 0.8}], ["develop.endInteraction", {}],
    ["develop.set", {"values": {"wb.tint": 5, "crop.angle": 3}}], ["develop.set", {"control": "light.whites", "value": 9}],
    ["history.restore", {"index": 0}], ["develop.set", {"control": "light.contrast", "value": 12}],
    ["edit.undo", {}], ["edit.undo", {}], ["edit.redo", {}], ["version.create", {"name": "A"}],
    ["develop.beginInteraction", {}], ["develop.set", {"control": "light.exposure", "value": 3}]])");
  for (const auto& c : commands) ASSERT_TRUE(execute(e, c[0].get<std::string>(), c[1])) << c[0];
  // The open drag is not in the journal: a restart finds the photo as it was before it.
  for (const auto& r : records) {
    // Records make a round trip through compact text and parsing.
    ChangeParse parsed = change_from_json(Json::parse(dump_compact(r)));
    ASSERT_EQ(parsed.status, ChangeParse::Status::ok) << parsed.error;
    ASSERT_TRUE(apply_change(replayed.catalog, *parsed.change));
  }
  const Photo& a = *e.catalog.photo(1);
  const Photo& b = *replayed.catalog.photo(1);
  EXPECT_EQ(a.history, b.history);
  EXPECT_EQ(a.history_cursor, b.history_cursor);
  EXPECT_EQ(a.versions, b.versions);
  // Trace: the drag commits 0.8 and step 0 is restored. Contrast 12 and the restore are then
  // undone, and the restore is redone. The open drag to 3 is not journaled, so 0.8 remains.
  EXPECT_EQ(ok(replayed, "develop.get", R"({"id": 1})")["light"]["exposure"], 0.8);
  const size_t seen = records.size();
  ok(e, "develop.endInteraction");
  // Ending the drag must produce new records.
  ASSERT_GT(records.size(), seen);
  for (size_t i = seen; i < records.size(); ++i) {
    ChangeParse parsed = change_from_json(Json::parse(dump_compact(records[i])));
    ASSERT_EQ(parsed.status, ChangeParse::Status::ok) << parsed.error;
    ASSERT_TRUE(apply_change(replayed.catalog, *parsed.change));
  }
  EXPECT_EQ(ok(replayed, "develop.get", R"({"id": 1})"), ok(e, "develop.get", R"({"id": 1})"));
  ok(replayed, "library.select", R"({"ids": [1]})");
  // history.list on the replayed engine is compared only after photo 1 is selected there too.
  EXPECT_EQ(ok(replayed, "history.list", R"({"id": 1})"), ok(e, "history.list", R"({"id": 1})"));
  EXPECT_EQ(e.catalog.photo(1)->history, replayed.catalog.photo(1)->history);
}

}  // namespace
}  // namespace pm
