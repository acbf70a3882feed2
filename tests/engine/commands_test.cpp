/*
 * Drives the engine's command layer end to end. Each test builds a fresh Engine, usually seeds it
 * with the 24 demo photos, and runs commands by name with JSON parameters through the test helpers
 * ok, error_of and run. It then checks both the replies and the catalog fields directly. The
 * selection and active photo set by library.select carry over to later commands in the same test,
 * so the order of calls matters. Undo and redo are checked against earlier state, sometimes a
 * whole catalog_text snapshot. Error texts are compared word for word, so changing a message means
 * changing these expectations.
 */
#include "engine_test_util.h"

namespace pm {
using namespace test;


TEST(Demo, TwentyFourPhotosAndTheirAlbums) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ASSERT_EQ(e.catalog.photos.size(), 24u);
  const Photo& first = *e.catalog.photo(1);
  EXPECT_EQ(first.file_name, "PM01207.JPG");
  EXPECT_EQ(first.source.type, Source::Type::demo);
  // The demo file size follows from the pixel count: photo 1 is 6000 × 4000 (see the crop tests),
  // so 24,000,000 / 3 = 8,000,000.
  EXPECT_EQ(first.file_size, first.width * first.height / 3);
  EXPECT_EQ(first.meta.creator, "Velkor Pellatra Demo");
  Json albums = ok(e, "albums.list");
  std::vector<std::string> names;
  for (const auto& a : albums) names.push_back(a["name"]);
  // The expected vector fixes both the album names and the order in which albums.list returns
  // them.
  EXPECT_EQ(names, (std::vector<std::string>{"Travel 2026", "Coastlines", "Deserts", "Mountains", "Garden",
                                             "Night Sky", "Portfolio"}));
  for (const auto& a : albums) {
    if (a["name"] != "Mountains") continue;
    for (const auto& id : a["photos"]) {
      // Album photo ids arrive as JSON numbers and are read back as PhotoId to look up each
      // photo's keywords.
      const auto& kw = e.catalog.photo(id.get<PhotoId>())->meta.keywords;
      EXPECT_NE(std::find(kw.begin(), kw.end(), "mountains"), kw.end());
    }
  }
}

TEST(PhotoCommands, RatingFlagsAndLabels) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [1, 2]})");
  // Bad parameters are refused before anything changes, with the command name in the message.
  EXPECT_EQ(error_of(e, "photo.rate", R"({"rating": 6})"), "invalid parameters for `photo.rate`: rating must be 0..=5");
  EXPECT_EQ(error_of(e, "photo.rate", R"({"rating": 2, "ids": "x"})"),
            "invalid parameters for `photo.rate`: `ids` must be photo ids (whole numbers)");
  // With ids, the named photos change, not the selection.
  ok(e, "photo.rate", R"({"rating": 5, "ids": [3]})");
  EXPECT_EQ(e.catalog.photo(3)->rating, 5);
  EXPECT_EQ(e.catalog.photo(1)->rating, 0);
  // Without ids the command acts on the selection {1, 2}, so photo 1 goes 0 → 1. With ids [3],
  // photo 3 is already at 5 and stays there, so 5 is a ceiling.
  ok(e, "photo.increaseRating");
  ok(e, "photo.increaseRating", R"({"ids": [3]})");
  EXPECT_EQ(e.catalog.photo(1)->rating, 1);
  EXPECT_EQ(e.catalog.photo(3)->rating, 5);

  struct Step {
    const char* command;
    Flag expect;
  };
  // Traced on photo 2: cycleFlag goes none → pick → reject → none. decreaseFlag goes none → reject
  // and then stays at reject. increaseFlag goes reject → none → pick and then stays at pick.
  for (Step s : {Step{"photo.cycleFlag", Flag::pick}, Step{"photo.cycleFlag", Flag::reject},
                 Step{"photo.cycleFlag", Flag::none}, Step{"photo.decreaseFlag", Flag::reject},
                 Step{"photo.decreaseFlag", Flag::reject}, Step{"photo.increaseFlag", Flag::none},
                 Step{"photo.increaseFlag", Flag::pick}, Step{"photo.increaseFlag", Flag::pick},
                 Step{"photo.reject", Flag::reject}, Step{"photo.unflag", Flag::none}}) {
    ok(e, s.command);
    // The command name is streamed into the failure message so a broken step in the table can be
    // identified.
    EXPECT_EQ(e.catalog.photo(2)->flag, s.expect) << s.command;
  }
  ok(e, "photo.label", R"({"label": "purple"})");
  EXPECT_EQ(e.catalog.photo(1)->label, ColorLabel::purple);
  ok(e, "photo.label", R"({"label": "none"})");
  // The label "none" clears the label, leaving a value that tests false.
  EXPECT_FALSE(e.catalog.photo(1)->label);
  EXPECT_EQ(error_of(e, "photo.rate", R"({"rating": 1, "ids": [999]})"), "no photo 999");
}

TEST(PhotoCommands, DeleteMovesOnAndRestoreBringsBack) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [5]})");
  EXPECT_EQ(ok(e, "photo.delete")["deleted"], 1);
  EXPECT_TRUE(e.catalog.photo(5)->deleted);
  // The active photo moves off the deleted one to the next in the view rather than staying on a
  // photo in the trash.
  EXPECT_EQ(e.active, 6u);  // the next photo of the view
  EXPECT_EQ(ok(e, "photo.restore", R"({"ids": [5]})")["restored"], 1);
  ok(e, "photo.delete", R"({"ids": [5, 6]})");
  // Photo 5 was restored above, so this permanently removes both 5 and 6, and photo(5) then
  // returns nothing.
  EXPECT_EQ(ok(e, "library.emptyRecentlyDeleted")["deleted"], 2);
  EXPECT_FALSE(e.catalog.photo(5));
  ok(e, "edit.undo");
  // Undoing the permanent removal brings photo 5 back in its trashed state, not as a library
  // photo.
  EXPECT_TRUE(e.catalog.photo(5) && e.catalog.photo(5)->deleted);
  // Deleting the selection permanently moves on the same way.
  ok(e, "library.select", R"({"ids": [8]})");
  ok(e, "photo.deletePermanently");
  EXPECT_FALSE(e.catalog.photo(8));
  EXPECT_EQ(e.active, 9u);
  EXPECT_EQ(e.selection, std::vector<PhotoId>{9});
}

TEST(PhotoCommands, DeletePermanentlyAndUndoGiveTheSameCatalog) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [4, 7]})");
  // The stack and the album cover both point at photo 4. Deleting it has to undo both, and the
  // undo has to put both back.
  ok(e, "stack.group");
  const Album* portfolio = nullptr;
  for (const auto& [id, a] : e.catalog.albums)
    if (a.name == "Portfolio") portfolio = &a;
  ASSERT_TRUE(portfolio);
  ASSERT_EQ(portfolio->cover, 1u);
  ok(e, "album.setCover", ("{\"id\": " + std::to_string(portfolio->id) + ", \"photo\": 4}").c_str());
  const std::string before = catalog_text(e);
  ok(e, "photo.deletePermanently", R"({"ids": [4]})");
  EXPECT_FALSE(e.catalog.photo(4));
  // Photos 4 and 7 formed the only stack. With 4 gone one photo is left, and the stack no longer
  // exists.
  EXPECT_TRUE(e.catalog.stacks.empty());
  ok(e, "edit.undo");
  // The whole catalog text matches, including the stack and the Portfolio cover set to 4.
  EXPECT_EQ(catalog_text(e), before);
}

TEST(PhotoCommands, VirtualCopiesShareTheFileAndStackWithTheirOriginal) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [2]})");
  Json r = ok(e, "photo.virtualCopy");
  ASSERT_EQ(r["ids"].size(), 1u);
  PhotoId copy = r["ids"][0];
  // The 24 demo photos use ids 1..24, so the first new photo gets 25.
  EXPECT_EQ(copy, 25u);
  const Photo& c = *e.catalog.photo(copy);
  EXPECT_EQ(c.copy_of, 2u);
  EXPECT_EQ(c.copy_name, "Copy 1");
  EXPECT_EQ(c.source, e.catalog.photo(2)->source);
  ASSERT_TRUE(e.catalog.stack_of(2));
  // The copy joins the original in a new stack, with the original on top.
  EXPECT_EQ(e.catalog.stack_of(2)->photos, (std::vector<PhotoId>{2, copy}));
  ok(e, "photo.virtualCopy", R"({"ids": [2], "name": "BW"})");
  // The second copy (id 26) goes directly after the original, ahead of the earlier copy.
  EXPECT_EQ(e.catalog.stack_of(2)->photos, (std::vector<PhotoId>{2, 26, copy}));
}

TEST(AlbumCommands, ReorderExampleAndRefusals) {
  Engine e;
  AlbumId folder = ok(e, "album.create", R"({"name": "F", "folder": true})")["id"];
  auto in_folder = [&](const char* name) {
    return ok(e, "album.create", ("{\"name\": \"" + std::string(name) + "\", \"parent\": " + std::to_string(folder) + "}").c_str())["id"].get<AlbumId>();
  };
  // Created in the order b, A, c.
  AlbumId b = in_folder("b"), a = in_folder("A"), c = in_folder("c");
  std::string req = "{\"id\": " + std::to_string(c) + ", \"before\": " + std::to_string(a) + "}";
  // Moving c before A gives orders c 0, A 1, b 2, and the reply counts 3 albums changed.
  EXPECT_EQ(ok(e, "album.reorder", req.c_str())["changed"], 3);
  EXPECT_EQ(e.catalog.album(c)->order, 0);
  EXPECT_EQ(e.catalog.album(a)->order, 1);
  EXPECT_EQ(e.catalog.album(b)->order, 2);
  // The same request again moves nothing, so changed is 0.
  EXPECT_EQ(ok(e, "album.reorder", req.c_str())["changed"], 0);
  // Sorting gives A, b, c, which differs from c, A, b in all three places.
  EXPECT_EQ(ok(e, "album.sort", ("{\"parent\": " + std::to_string(folder) + "}").c_str())["changed"], 3);

  AlbumId inner = ok(e, "album.create", ("{\"name\": \"G\", \"folder\": true, \"parent\": " + std::to_string(folder) + "}").c_str())["id"];
  // G sits inside F, so moving F into G would make a folder its own ancestor.
  EXPECT_EQ(error_of(e, "album.move", ("{\"id\": " + std::to_string(folder) + ", \"parent\": " + std::to_string(inner) + "}").c_str()),
            "cycle in album folders");
  // A name of only spaces counts as empty.
  EXPECT_EQ(error_of(e, "album.create", R"({"name": "  "})"), "invalid parameters for `album.create`: empty name");
  EXPECT_EQ(error_of(e, "album.delete", R"({"id": 99})"), "no such album");
  // Deleting folder F removes its whole subtree: F, b, A, c and G, which makes 5.
  EXPECT_EQ(ok(e, "album.delete", ("{\"id\": " + std::to_string(folder) + "}").c_str())["deleted"], 5);
  EXPECT_TRUE(e.catalog.albums.empty());
  ok(e, "edit.undo");
  EXPECT_EQ(e.catalog.albums.size(), 5u);
}

TEST(AlbumCommands, TargetAlbumTogglesAndSkipsLocalPhotos) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [1, 2]})");
  ok(e, "album.toggleTarget", R"({"ids": [1]})");  // creates the Quick Collection
  Json r = ok(e, "album.toggleTarget");
  // The reply reports added with a count of 2 even though photo 1 was already in the collection.
  EXPECT_EQ(r["added"], true);
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(r["name"], "Quick Collection");
  r = ok(e, "album.toggleTarget");
  EXPECT_EQ(r["added"], false);
  EXPECT_EQ(r["count"], 0);
  // Undo replies with the label of the step it undid.
  EXPECT_EQ(ok(e, "edit.undo")["undone"], "Remove from Target Album");

  // apply_untracked marks photo 3 Local without recording an undo step.
  ASSERT_TRUE(e.apply_untracked({op::SetLocal{3, true}}));
  ok(e, "library.select", R"({"ids": [3]})");
  // When every selected photo is Local, the command is unavailable rather than a no-op.
  EXPECT_EQ(error_of(e, "album.addPhotos", R"({"id": 2})"),
            "command `album.addPhotos` is not available right now: only Local photos: albums hold library photos "
            "(Add to My Photos first)");
  // In a mixed selection the Local photo is skipped and the library photo is added.
  ok(e, "library.select", R"({"ids": [3, 4], "mode": "replace"})");
  r = ok(e, "album.addPhotos", R"({"id": 6})");
  EXPECT_EQ(r["added"], 1);
  EXPECT_EQ(r["skipped"], 1);
}

TEST(StackCommands, GroupMergesAndOrderMoves) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [1, 2], "active": 2})");
  ok(e, "stack.group");
  // The active photo (2) becomes the top of the new stack.
  EXPECT_EQ(e.catalog.stack_of(1)->photos, (std::vector<PhotoId>{2, 1}));
  ok(e, "library.select", R"({"ids": [3, 1], "active": 3})");
  ok(e, "stack.group", R"({"collapsed": false})");
  ASSERT_EQ(e.catalog.stacks.size(), 1u);
  // Grouping 3 with the already stacked 1 merges into the one stack: the active 3 on top, then the
  // old members in their order.
  EXPECT_EQ(e.catalog.stack_of(1)->photos, (std::vector<PhotoId>{3, 1, 2}));
  ok(e, "stack.moveDown", R"({"id": 3})");
  // moveDown swaps 3 with the photo after it.
  EXPECT_EQ(e.catalog.stack_of(1)->photos, (std::vector<PhotoId>{1, 3, 2}));
  ok(e, "stack.setTop", R"({"id": 2})");
  // setTop moves 2 to the front and leaves the rest in order.
  EXPECT_EQ(e.catalog.stack_of(1)->photos, (std::vector<PhotoId>{2, 1, 3}));
  ok(e, "stack.split", R"({"id": 1})");
  // Splitting at 1 keeps 1 and what follows. The lone 2 left ahead of it is no stack.
  EXPECT_EQ(e.catalog.stack_of(1)->photos, (std::vector<PhotoId>{1, 3}));
  EXPECT_FALSE(e.catalog.stack_of(2));
  ok(e, "stack.collapseAll");
  EXPECT_TRUE(e.catalog.stack_of(1)->collapsed);
  ok(e, "stack.remove", R"({"ids": [3]})");
  // Removing 3 leaves one photo, so the stack dissolves.
  EXPECT_TRUE(e.catalog.stacks.empty());
  EXPECT_EQ(error_of(e, "stack.expandAll"), "command `stack.expandAll` is not available right now: no stacks");
}

TEST(KeywordCommands, CreateRenameMergeDelete) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [1]})");
  EXPECT_EQ(ok(e, "keyword.create", R"({"name": "Places"})")["keyword"], "Places");
  EXPECT_EQ(ok(e, "keyword.create", R"({"name": "Alps", "parent": "Places", "addToSelected": true})")["keyword"],
            "Places|Alps");
  ok(e, "keyword.setDefaultParent", R"({"keyword": "Places"})");
  // With a default parent set, a bare name is created under it.
  EXPECT_EQ(ok(e, "keyword.create", R"({"name": "Rome"})")["keyword"], "Places|Rome");
  ok(e, "keyword.rename", R"({"from": "Places", "to": "Where"})");
  const auto& kws = e.catalog.photo(1)->meta.keywords;
  // Renaming a parent rewrites its children and the keywords stored on photos.
  EXPECT_NE(std::find(kws.begin(), kws.end(), "Where|Alps"), kws.end());
  EXPECT_TRUE(e.catalog.keyword_list.count("Where|Rome"));
  EXPECT_FALSE(e.catalog.keyword_list.count("Places"));
  Json info = ok(e, "keyword.info", R"({"keyword": "Where|Alps"})");
  EXPECT_EQ(info["count"], 1);
  EXPECT_EQ(info["listed"], true);
  ok(e, "keyword.merge", R"({"from": ["mountains", "snow"], "into": "peaks"})");
  // Merging leaves peaks on the 5 photos that carried either source keyword.
  EXPECT_EQ(ok(e, "keyword.info", R"({"keyword": "peaks"})")["count"], 5);
  EXPECT_EQ(error_of(e, "keyword.info", R"({"keyword": "mountains"})"), "no keyword mountains");
  ok(e, "keyword.delete", R"({"keyword": "Where"})");
  // rfind with position 0 is a prefix test, so this counts keywords starting with Where.
  EXPECT_EQ(std::count_if(kws.begin(), kws.end(), [](const auto& k) { return k.rfind("Where", 0) == 0; }), 0);
  ok(e, "edit.undo");
  EXPECT_EQ(ok(e, "keyword.info", R"({"keyword": "Where|Alps"})")["count"], 1);
  Json tree = ok(e, "keyword.list");
  bool found = false;
  for (const auto& node : tree)
    if (node["path"] == "Where") {
      found = true;
      // After the undo, Where lists both children, Alps and Rome.
      EXPECT_EQ(node["children"].size(), 2u);
    }
  EXPECT_TRUE(found);
}

TEST(KeywordCommands, SetsCycleAndToggle) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [1, 2]})");
  // The empty entry keeps its slot, so set indices stay 1-based: 1 is alps, 2 is empty, 3 is lake.
  ok(e, "keyword.saveSet", R"({"name": "Trip", "keywords": ["alps", "", "lake"]})");
  EXPECT_EQ(ok(e, "keyword.sets")["current"], "Trip");
  // The first toggle adds alps to both selected photos and the second removes it.
  EXPECT_EQ(ok(e, "keyword.toggleFromSet", R"({"index": 1})")["added"], true);
  EXPECT_EQ(ok(e, "keyword.toggleFromSet", R"({"index": 1})")["added"], false);
  EXPECT_EQ(error_of(e, "keyword.toggleFromSet", R"({"index": 2})"), "keyword 2 of the set is empty");
  // Recent Keywords now starts with alps, which was just used. One more nextSet cycles back to
  // Trip.
  EXPECT_EQ(ok(e, "keyword.nextSet")["current"], "Recent Keywords");
  EXPECT_EQ(ok(e, "keyword.sets")["keywords"][0], "alps");
  EXPECT_EQ(ok(e, "keyword.nextSet")["current"], "Trip");
}

TEST(LabelCommands, NamesAndSets) {
  Engine e;
  EXPECT_EQ(ok(e, "label.sets")["current"], "Colors");
  ok(e, "label.applySet", R"({"name": "Review"})");
  EXPECT_EQ(e.catalog.label_name(ColorLabel::yellow), "Needs Work");
  EXPECT_EQ(ok(e, "label.sets")["current"], "Review");
  ok(e, "label.setNames", R"({"names": {"red": "Out", "green": null}})");
  // After a partial rename the names match no saved set, so current is null.
  EXPECT_TRUE(ok(e, "label.sets")["current"].is_null());
  ok(e, "label.saveSet", R"({"name": "Mine"})");
  EXPECT_EQ(ok(e, "label.sets")["current"], "Mine");
  // Review is built in, so it can't be deleted.
  EXPECT_EQ(error_of(e, "label.deleteSet", R"({"name": "Review"})"), "built-in sets can't be deleted");
  ok(e, "edit.undo");
  ok(e, "edit.undo");
  EXPECT_EQ(ok(e, "label.sets")["current"], "Colors");
  Json names = ok(e, "label.names");
  // Each entry reports the label, its name, and whether that name differs from the built-in one.
  EXPECT_EQ(names[0], Json::parse(R"({"label": "red", "name": "Red", "custom": false})"));
}

TEST(AlbumCommands, FolderChainsFarDeeperThanAnyLibraryAreListedAndDeleted) {
  Engine e;
  const int depth = 20000;
  Album a;
  a.folder = true;
  // The chain is written straight into the catalog, each folder the parent of the next, so no
  // command limits its depth.
  for (int i = 1; i <= depth; ++i) {
    a.id = static_cast<AlbumId>(i);
    a.name = "F" + std::to_string(i);
    a.parent = i == 1 ? std::nullopt : std::optional<AlbumId>(i - 1);
    e.catalog.albums.emplace(a.id, a);
  }
  // next_album must follow the inserted ids so later album ids don't collide.
  e.catalog.next_album = depth + 1;
  Json list = ok(e, "albums.list");
  ASSERT_EQ(list.size(), static_cast<size_t>(depth));
  // Depth counts from 0 at the root, so the 20,000th folder is at depth 19,999.
  EXPECT_EQ(list.back()["depth"], depth - 1);
  EXPECT_EQ(ok(e, "album.delete", R"({"id": 1})")["deleted"], depth);
  EXPECT_TRUE(e.catalog.albums.empty());
}

TEST(AlbumCommands, ALoadedCycleOfFoldersIsListedAndDeletable) {
  Engine e;
  Warnings w;
  e.catalog = catalog_from_json(Json::parse(R"({"albums": {
      "1": {"name": "a", "folder": true, "parent": 2}, "2": {"name": "b", "folder": true, "parent": 1},
      "3": {"name": "c", "parent": 2}}})"), w);
  // Loading reports the cycle as one warning.
  EXPECT_EQ(w.size(), 1u);
  EXPECT_EQ(ok(e, "albums.list").size(), 3u);
  // The test does not fix which album the loader detaches. It only requires every album to be
  // either deleted or still present.
  EXPECT_EQ(ok(e, "album.delete", R"({"id": 1})")["deleted"] .get<size_t>() + e.catalog.albums.size(), 3u);
}

TEST(KeywordCommands, PathsAreBoundedAndTheListingIsFlatWork) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  std::string deep = "k";
  // "k" plus 63 more levels makes exactly 64 levels, the bound.
  for (int i = 1; i < 64; ++i) deep += "|k" + std::to_string(i);
  ok(e, "keyword.create", R"({"name": "top"})");
  EXPECT_EQ(ok(e, "keyword.rename", ("{\"from\": \"top\", \"to\": \"" + deep + "\"}").c_str())["keyword"], deep);
  const std::string too_deep = deep + "|more";
  const std::string refused = "invalid parameters for `keyword.rename`: keywords nest 64 levels deep at most";
  EXPECT_EQ(error_of(e, "keyword.rename", ("{\"from\": \"mountains\", \"to\": \"" + too_deep + "\"}").c_str()), refused);
  // Renaming takes the keywords inside along: they may not end up too deep either.
  ok(e, "keyword.create", R"({"name": "inner", "parent": "mountains"})");
  std::string shallow = "m";
  for (int i = 1; i < 64; ++i) shallow += "|m";
  // The new name has 64 levels, but the child inner would land at 65, so the rename is refused.
  EXPECT_EQ(error_of(e, "keyword.rename", ("{\"from\": \"mountains\", \"to\": \"" + shallow + "\"}").c_str()), refused);
  EXPECT_EQ(error_of(e, "keyword.create", ("{\"name\": \"x\", \"parent\": \"" + deep + "\"}").c_str()),
            "invalid parameters for `keyword.create`: keywords nest 64 levels deep at most");

  // A library from before the bound: a keyword 20,000 levels deep on a photo is
  // listed 64 levels deep, its rest kept in the deepest name.
  std::string older = "o";
  // "o" plus 19,999 "|o" parts is 39,999 characters.
  for (int i = 1; i < 20000; ++i) older += "|o";
  Meta m = e.catalog.photo(1)->meta;
  m.keywords.push_back(older);
  // apply_change writes to the catalog directly and bypasses the command's depth check.
  ASSERT_TRUE(apply_change(e.catalog, op::SetMeta{1, m}));
  Json tree = ok(e, "keyword.list");
  const Json* node = nullptr;
  for (const auto& top : tree)
    if (top["path"] == "o") node = &top;
  ASSERT_TRUE(node);
  size_t levels = 1;
  while (!(*node)["children"].empty()) {
    ASSERT_EQ((*node)["children"].size(), 1u);
    node = &(*node)["children"][0];
    ++levels;
  }
  EXPECT_EQ(levels, 64u);
  EXPECT_EQ((*node)["path"], older);
  EXPECT_EQ((*node)["count"], 1);
  // The first 63 levels each take "o|" (126 characters), so the deepest name holds the remaining
  // 39,873 characters.
  EXPECT_EQ((*node)["name"].get<std::string>().size(), older.size() - 2 * 63);
}

TEST(PhotoCommands, UndoAndRedoThatRemovePhotosLetGoOfThem) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [3]})");
  PhotoId copy = ok(e, "photo.virtualCopy")["ids"][0];
  ok(e, "library.select", ("{\"ids\": [3, " + std::to_string(copy) + "], \"active\": " + std::to_string(copy) + "}").c_str());
  ok(e, "edit.undo");
  // Undoing the copy removes it, and the selection and active photo drop it.
  EXPECT_EQ(e.selection, std::vector<PhotoId>{3});
  EXPECT_EQ(e.active, PhotoId{3});
  // Rating the selection afterwards must still succeed with the removed photo gone.
  ok(e, "photo.rate", R"({"rating": 2})");

  // Redoing a permanent delete of the selected photos.
  ok(e, "library.select", R"({"ids": [4, 5], "active": 5})");
  ok(e, "photo.deletePermanently", R"({"ids": [4, 5]})");
  ok(e, "edit.undo");
  ok(e, "library.select", R"({"ids": [4, 5, 6], "active": 5})");
  ok(e, "edit.redo");
  // Redo removes 4 and 5 from the newer selection {4, 5, 6}. The active photo 5 moves on to 6.
  EXPECT_EQ(e.selection, std::vector<PhotoId>{6});
  EXPECT_EQ(e.active, PhotoId{6});
  ok(e, "photo.rate", R"({"rating": 1})");
}

TEST(PhotoCommands, APhotoNamedTwiceIsCountedOnce) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  // Repeated ids are reduced to one photo, so the rating rises by 1, not 3.
  EXPECT_EQ(ok(e, "photo.increaseRating", R"({"ids": [2, 2, 2]})")["changed"], 1);
  EXPECT_EQ(e.catalog.photo(2)->rating, 1);
  EXPECT_EQ(ok(e, "photo.delete", R"({"ids": [3, 3]})")["deleted"], 1);
  EXPECT_EQ(ok(e, "photo.virtualCopy", R"({"ids": [4, 4]})")["ids"].size(), 1u);
  EXPECT_EQ(ok(e, "photo.deletePermanently", R"({"ids": [3, 3]})")["deleted"], 1);
}

TEST(PhotoCommands, ExplicitTargetsNeedNoSelection) {
  // Nothing selected: every command that takes photo ids runs on named ones.
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  // The stack of 7 and 8 gives the stack commands below something to act on.
  ok(e, "stack.group", R"({"ids": [7, 8]})");
  ok(e, "library.select", R"({"ids": [1]})");
  // The copy fills the develop clipboard so develop.paste later has settings to paste.
  ok(e, "develop.copy");
  ok(e, "library.selectNone");
  // Clearing active as well leaves no implicit target at all.
  e.active.reset();
  const std::pair<const char*, const char*> cases[] = {
      {"photo.rate", R"({"ids": [5], "rating": 3})"},
      {"photo.flag", R"({"ids": [5], "flag": "pick"})"},
      {"photo.label", R"({"ids": [5], "label": "red"})"},
      {"photo.pick", R"({"ids": [5]})"},
      {"photo.cycleFlag", R"({"ids": [5]})"},
      {"photo.virtualCopy", R"({"ids": [5]})"},
      {"photo.delete", R"({"ids": [6]})"},
      {"photo.restore", R"({"ids": [6]})"},
      {"develop.set", R"({"ids": [5], "control": "light.exposure", "value": 1})"},
      {"develop.reset", R"({"ids": [5]})"},
      {"develop.paste", R"({"ids": [5]})"},
      {"stack.ungroup", R"({"ids": [7]})"},
      {"stack.group", R"({"ids": [7, 8]})"},
      {"stack.setTop", R"({"id": 8})"},
      {"album.addPhotos", R"({"id": 1, "ids": [5]})"},
      {"album.removePhotos", R"({"id": 1, "ids": [5]})"},
      {"keyword.toggleFromSet", R"({"ids": [5], "index": 1})"},
      {"history.list", R"({"id": 5})"},
      {"album.setCover", R"({"id": 7, "photo": 1})"},
  };
  for (const auto& [id, params] : cases) {
    auto r = run(e, id, params);
    // Other failures are allowed. Only a refusal for lack of a selection breaks the test.
    if (!r) {
      EXPECT_EQ(r.error().text().find("is not available right now"), std::string::npos) << id << ": " << r.error().text();
    }
  }
  // Later cases don't touch the rating, so photo 5 keeps the 3 from photo.rate.
  EXPECT_EQ(e.catalog.photo(5)->rating, 3);
  // Named photos are checked in place of the selection: none of these is stacked.
  EXPECT_EQ(error_of(e, "stack.ungroup", R"({"ids": [9]})"),
            "command `stack.ungroup` is not available right now: no stacked photo selected");
  // Without ids the selection rule stands.
  EXPECT_EQ(error_of(e, "photo.rate", R"({"rating": 3})"),
            "command `photo.rate` is not available right now: no photos selected");
}

TEST(ViewCommands, LibraryStateShowsTheCopiedSettings) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  EXPECT_TRUE(ok(e, "library.state")["clipboard"].is_null());
  ok(e, "library.select", R"({"ids": [1]})");
  ok(e, "develop.set", R"({"control": "light.exposure", "value": 1.5})");
  ok(e, "develop.copy", R"({"groups": ["light"]})");
  Json clipboard = ok(e, "library.state")["clipboard"];
  ASSERT_TRUE(clipboard.is_object());
  // library.state returns the clipboard exactly as the engine holds it.
  EXPECT_EQ(clipboard, *e.develop.clipboard);
  EXPECT_TRUE(clipboard.contains("light"));
}

}  // namespace pm
