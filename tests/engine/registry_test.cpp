/*
 * Tests the command registry and the path every command takes through it. Specs give ids, labels,
 * shortcuts, menus and availability rules; command_list and find_command read them, and execute
 * runs a spec after its availability check. Successful journaled top-level commands go into a
 * trimmed journal, edits go onto bounded undo and redo stacks, and run_guarded turns an exception
 * from a handler into an error that it also logs. Tasks started on the engine appear in
 * activity.list and can be cancelled by id or all together.
 */
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "base/log.h"

#include "engine_test_util.h"

namespace pm {
using namespace test;

TEST(Registry, IdentifiersAreUniqueAndTheListCarriesTheCatalogueTexts) {
  std::set<std::string> ids;
  // insert returns false for a repeated id, so each duplicate fails with its own name.
  for (const auto& spec : command_registry()) EXPECT_TRUE(ids.insert(spec.id).second) << spec.id;
  EXPECT_EQ(std::string(command_registry()[0].id), "edit.undo");
  EXPECT_EQ(std::string(command_registry()[1].id), "edit.redo");
  Engine e;
  // command_list gives one entry per spec in registry order, so entry 0 is undo, which a fresh
  // engine lists as disabled with its reason.
  Json list = command_list(e);
  ASSERT_EQ(list.size(), command_registry().size());
  const Json& undo = list[0];
  EXPECT_EQ(undo["label"], "Undo");
  EXPECT_EQ(undo["shortcut"], "Cmd+Z");
  EXPECT_EQ(undo["menu"], Json::array({"Edit"}));
  EXPECT_EQ(undo["params"], "{}");
  EXPECT_EQ(undo["enabled"], false);
  EXPECT_EQ(undo["disabled_reason"], "nothing to undo");
  const CommandSpec* rate = find_command("photo.rate");
  ASSERT_TRUE(rate);
  // menu_path splits the menu text into levels; beforeAfter.swap shows that a slash inside a name
  // does not start a new level.
  EXPECT_EQ(rate->menu_path(), (std::vector<std::string>{"Photo", "Set Rating"}));
  EXPECT_EQ(std::string(find_command("photo.cycleFlag")->shortcut), "`");
  // A menu name may hold a slash.
  const CommandSpec* swap = find_command("beforeAfter.swap");
  ASSERT_TRUE(swap);
  EXPECT_EQ(swap->menu_path(), (std::vector<std::string>{"View", "Before/After Settings"}));
  // Only whole ids match: a prefix finds nothing.
  EXPECT_FALSE(find_command("photo.rat"));
}

TEST(Registry, FamiliesFollowTheCatalogueOrder) {
  // Each family as the catalogue lists it; the commands this build has must
  // appear in the registry (and so in the palette) in this order.
  const std::vector<std::vector<const char*>> families = {
      {"library.findSimilar", "library.preferences", "library.state", "library.xmpPreferences",
       "library.retrySidecars", "library.toggleAutoWriteXmp", "library.browse", "library.forgetLocal",
       "library.memory", "library.source", "library.recheckPreviewOnly", "library.missing", "library.filter",
       "library.buildPreviews", "library.folders", "library.findMissing", "library.previewProgress",
       "library.removeFolder", "library.cancelPreviews", "library.clearFilter", "library.toggleFilters",
       "library.sort", "library.refresh", "library.holdView", "library.shuffle", "library.groups", "library.select",
       "library.selectAll", "library.devices", "library.selectBy", "library.selectNone", "library.next",
       "library.previous", "library.down", "library.up", "library.emptyRecentlyDeleted", "library.autoImport",
       "library.autoImportScan", "library.inspectLightroom", "library.importLightroom", "library.importPreview",
       "library.import", "library.info", "library.compact", "library.clearPreviews"},
      {"album.create", "album.createSmart", "album.ruleFields", "album.setRules", "album.rename", "album.delete",
       "album.move", "album.reorder", "album.sort", "album.addPhotos", "album.toggleTarget", "album.setTarget",
       "album.clearQuick", "album.removePhotos", "album.setCover", "albums.list"},
      {"develop.set", "develop.adjust", "develop.targeted", "develop.merge", "develop.reset",
       "develop.updateProcess", "develop.resetSection", "develop.resetControl", "develop.get",
       "develop.sectionEnabled", "develop.controls", "develop.autoBwMix", "develop.auto", "develop.wb",
       "develop.wbPick", "develop.treatment", "develop.profile", "develop.curve", "develop.hdr", "develop.copy",
       "develop.pastePrevious", "develop.paste", "develop.sync", "develop.quickAdjust", "develop.matchExposure",
       "develop.autoSync", "develop.beginInteraction", "develop.endInteraction", "develop.cancelInteraction",
       "history.list", "history.clear", "history.restore", "history.previous", "history.next", "version.create",
       "version.restore", "version.delete", "version.rename", "version.update", "beforeAfter.setBefore",
       "beforeAfter.copyAfterToBefore", "beforeAfter.copyBeforeToAfter", "beforeAfter.swap",
       "beforeAfter.resetBefore", "crop.autoStraighten", "geometry.upright", "geometry.guides", "curve.reset",
       "curve.presets", "curve.applyPreset", "curve.savePreset", "curve.deletePreset", "curve.importPresets",
       "curve.exportPresets", "pointColor.pick", "pointColor.delete"},
  };
  // Maps each id to its registry index; commands this build lacks are not in the map and drop out
  // of their family.
  std::map<std::string, size_t> position;
  for (size_t i = 0; i < command_registry().size(); ++i) position[command_registry()[i].id] = i;
  for (const auto& family : families) {
    std::vector<std::string> present, in_registry_order;
    for (const char* id : family)
      if (position.count(id)) present.push_back(id);
    // A family needs at least two present commands, or the order and run checks would pass on
    // nothing.
    EXPECT_GT(present.size(), 1u);
    in_registry_order = present;
    std::sort(in_registry_order.begin(), in_registry_order.end(),
              [&](const std::string& a, const std::string& b) { return position[a] < position[b]; });
    // Sorting the present commands by registry position and comparing with catalogue order checks
    // that the registry keeps that order.
    EXPECT_EQ(in_registry_order, present);
    // A family is one run of the registry.
    EXPECT_EQ(position[present.back()] - position[present.front()], present.size() - 1) << present.front();
  }
}

TEST(Registry, RefusalsCarryTheirTexts) {
  Engine e;
  EXPECT_EQ(error_of(e, "edit.undo"), "command `edit.undo` is not available right now: nothing to undo");
  EXPECT_EQ(error_of(e, "edit.redo"), "command `edit.redo` is not available right now: nothing to redo");
  EXPECT_EQ(error_of(e, "no.such"), "unknown command `no.such`");
  EXPECT_EQ(error_of(e, "photo.rate", R"({"rating": 2})"),
            "command `photo.rate` is not available right now: no photos selected");
  // not_persisted wraps its cause in fixed text; detailed adds the detail in parentheses, or
  // nothing when the detail is nullopt.
  EXPECT_EQ(CommandError::not_persisted("disk full").text(),
            "saved in memory but not written to disk: disk full; Velkor Pellatra will retry");
  EXPECT_EQ(CommandError::detailed("a", "b").text(), "a (b)");
  EXPECT_EQ(CommandError::detailed("a", std::nullopt).text(), "a");
}

TEST(Registry, NullParametersAreAnEmptyObject) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  // Null parameters must give the same result as an empty object; journal.list also accepts the
  // text "null".
  auto with_null = execute(e, "albums.list", Json(nullptr));
  auto with_empty = execute(e, "albums.list", Json::object());
  ASSERT_TRUE(with_null && with_empty);
  EXPECT_EQ(with_null.value(), with_empty.value());
  ok(e, "journal.list", "null");
}

TEST(Registry, ExplicitTargetsSkipTheCheckOnlyWhereMarked) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [1, 2]})");
  // Groups photos 1 and 2 into a collapsed stack, then clears the selection so the calls below
  // depend only on named photos.
  ok(e, "stack.group", R"({"collapsed": true})");
  ok(e, "library.selectNone");
  // Nothing selected: the check refuses, unless the photos are named.
  EXPECT_EQ(error_of(e, "stack.toggle", R"({"id": null})"),
            "command `stack.toggle` is not available right now: no photos selected");
  EXPECT_EQ(ok(e, "stack.toggle", R"({"id": 1})")["changed"], 1);
  EXPECT_FALSE(e.catalog.stack(1)->collapsed);
  // Elsewhere named photos are checked in place of the selection; without
  // them the selection rule stands.
  EXPECT_EQ(error_of(e, "stack.ungroup"), "command `stack.ungroup` is not available right now: no photos selected");
  // Photo 3 is not in a stack, so naming it fails the stacked-photo check; naming photo 1 ungroups
  // the only stack.
  EXPECT_EQ(error_of(e, "stack.ungroup", R"({"ids": [3]})"),
            "command `stack.ungroup` is not available right now: no stacked photo selected");
  ok(e, "stack.ungroup", R"({"ids": [1]})");
  EXPECT_TRUE(e.catalog.stacks.empty());
}

TEST(Registry, JournalKeepsSucceededJournaledTopLevelCommands) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [1]})");
  ok(e, "photo.rate", R"({"rating": 3})");
  // The rejected rating of 7 and the reads by albums.list and library.info are not journaled; only
  // the selection and the successful rating stay, with their parameters as given.
  error_of(e, "photo.rate", R"({"rating": 7})");
  ok(e, "albums.list");
  ok(e, "library.info");
  Json list = ok(e, "journal.list");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["command"], "library.select");
  EXPECT_EQ(list[1]["command"], "photo.rate");
  EXPECT_EQ(list[1]["params"], Json::parse(R"({"rating": 3})"));
}

TEST(Registry, JournalTrimsToNineThousandAndOne) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  // After 10001 runs the journal holds 9001 entries; a limit of 20000 returns all of them, and no
  // limit returns the newest 100.
  for (int i = 0; i < 10001; ++i) ASSERT_TRUE(execute(e, "library.selectAll", Json::object()));
  EXPECT_EQ(ok(e, "journal.list", R"({"limit": 20000})").size(), 9001u);
  Json newest = ok(e, "journal.list");
  EXPECT_EQ(newest.size(), 100u);
  EXPECT_EQ(error_of(e, "journal.list", R"({"limit": "x"})"),
            "invalid parameters for `journal.list`: `limit` must be a whole number");
}

TEST(Registry, UndoRedoStepsAndTheUndoLimit) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [1]})");
  ok(e, "photo.rate", R"({"rating": 4})");
  EXPECT_EQ(ok(e, "edit.undo"), Json::parse(R"({"undone": "Set Rating"})"));
  EXPECT_EQ(e.catalog.photo(1)->rating, 0);
  EXPECT_EQ(ok(e, "edit.redo"), Json::parse(R"({"redone": "Set Rating"})"));
  EXPECT_EQ(e.catalog.photo(1)->rating, 4);
  // 1001 more ratings go past the undo limit, so the undo stack stays at kUndoLimit.
  for (int i = 0; i < 1001; ++i) ASSERT_TRUE(execute(e, "photo.rate", Json{{"rating", i % 2}}));
  EXPECT_EQ(e.undo_stack.size(), Engine::kUndoLimit);
  // A new edit empties the redo stack.
  ok(e, "edit.undo");
  // The undo put an entry on the redo stack; a new edit such as pick clears it.
  ok(e, "photo.pick");
  EXPECT_TRUE(e.redo_stack.empty());
}

TEST(Registry, TheFaultGuardTurnsAFaultIntoAnErrorAndLogsIt) {
  std::vector<std::string> logged;
  // set_log_sink returns the previous sink, which is put back right after the guarded run so later
  // tests log as before.
  LogSink old = set_log_sink([&](LogLevel level, std::string_view target, std::string_view message) {
    logged.push_back(std::string(log_level_name(level)) + " " + std::string(target) + " " + std::string(message));
  });
  // The handler always throws; run_guarded catches the exception, returns an error naming the
  // command and logs it once at error level under the guard target.
  CommandSpec broken{"test.broken", "Broken", nullptr, "", "{}", available::always,
                     [](Engine&, const Json&) -> CommandResult<Json> { throw std::runtime_error("invariant broken"); },
                     true, false};
  Engine e;
  auto r = run_guarded(broken, e, Json::object());
  set_log_sink(old);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "`test.broken` failed unexpectedly: invariant broken");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "error photonmill_engine::guard `test.broken` failed unexpectedly: invariant broken");
}

TEST(Registry, TasksAreListedAndCancelled) {
  Engine e;
  // The third argument says whether a task can be cancelled: the import can, the export cannot.
  uint64_t a = e.tasks.start("import", "Importing", true);
  uint64_t b = e.tasks.start("export", "Exporting", false);
  e.tasks.progress(a, 3, 10, "IMG_1.CR3");
  Json tasks = ok(e, "activity.list")["tasks"];
  ASSERT_EQ(tasks.size(), 2u);
  // Tasks are listed in start order, so entry 0 is the import with 3 of 10 done.
  EXPECT_EQ(tasks[0]["done"], 3);
  EXPECT_EQ(tasks[0]["unit"], "count");
  EXPECT_EQ(error_of(e, "activity.cancel", R"({"id": 99})"), "no task 99");
  EXPECT_EQ(error_of(e, "activity.cancel", ("{\"id\": " + std::to_string(b) + "}").c_str()),
            "Exporting can't be cancelled");
  // Neither id nor all is an invalid-parameters error; all cancels the cancellable tasks only,
  // here the one import, and sets its cancel request.
  EXPECT_EQ(error_of(e, "activity.cancel"), "invalid parameters for `activity.cancel`: id or all");
  EXPECT_EQ(ok(e, "activity.cancel", R"({"all": true})")["cancelled"], 1);
  EXPECT_TRUE(e.tasks.cancel_requested(a));
}

}  // namespace pm
