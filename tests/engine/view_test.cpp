// The view and its commands on the demonstration library.
#include <algorithm>
#include <set>

#include "engine/session/view.h"
#include "engine/library/view_file.h"
#include "engine_test_util.h"

namespace pm {
using namespace test;
namespace {

// Collects the ids into an ordered set, so comparisons ignore the order in which the view lists
// its photos.
std::set<PhotoId> as_set(const std::vector<PhotoId>& ids) { return {ids.begin(), ids.end()}; }

// Looks the album up by name rather than by id. If no album has that name, the test is marked
// failed and an empty set is returned, so the comparison that follows fails as well instead of the
// test stopping.
std::set<PhotoId> album_photos(const Engine& e, const char* name) {
  for (const auto& [id, a] : e.catalog.albums)
    if (a.name == name) return {a.photos.begin(), a.photos.end()};
  ADD_FAILURE() << "no album " << name;
  return {};
}

// Unlike album_photos, an unknown name records no failure: it just returns 0. Any check that uses
// the result then fails on its own.
AlbumId album_id(const Engine& e, const char* name) {
  for (const auto& [id, a] : e.catalog.albums)
    if (a.name == name) return id;
  return 0;
}

// Puts the decimal id in place of the first "#" of fmt; any later "#" is left as it is. fmt must
// contain a "#": otherwise find returns npos and std::string::replace throws std::out_of_range.
std::string params(const char* fmt, uint64_t id) {
  std::string s(fmt);
  s.replace(s.find("#"), 1, std::to_string(id));
  return s;
}

// Three ways of asking for the same photos must give the same set: a keyword filter, the album of
// that name, and a smart album with a matching rule. A smart album created with no rules must save
// the current source and filter together.
TEST(ViewTest, KeywordFilterAlbumAndSmartAlbumAgree) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.filter", R"({"keyword": "mountains"})");
  const std::set<PhotoId> filtered = as_set(e.view_photos());
  // The demo library has five photos with the keyword "mountains".
  EXPECT_EQ(filtered.size(), 5u);
  EXPECT_EQ(filtered, album_photos(e, "Mountains"));

  ok(e, "library.clearFilter");
  const AlbumId mountains = album_id(e, "Mountains");
  ok(e, "library.source", params(R"({"kind": "album", "id": #})", mountains).c_str());
  // Clearing the filter before switching to the album source matters. Otherwise the keyword filter
  // would still narrow the album, and the check would prove nothing.
  EXPECT_EQ(as_set(e.view_photos()), filtered);

  Json smart = ok(e, "album.createSmart", R"({"name": "Peaks", "rules": {"ruleSet": {"match": "all", "rules": [
      {"field": "keywords", "op": "is", "value": "mountains"}]}}})");
  // The new album's id comes back in the "id" member of the reply and is turned into the integer
  // that params takes.
  ok(e, "library.source", params(R"({"kind": "album", "id": #})", smart["id"]).c_str());
  EXPECT_EQ(as_set(e.view_photos()), filtered);
  // The state labels the source with the album's name, here the smart album's.
  EXPECT_EQ(ok(e, "library.state")["sourceLabel"], "Peaks");

  // Saving the current view: the album source and the filter bar together.
  ok(e, "library.source", params(R"({"kind": "album", "id": #})", mountains).c_str());
  ok(e, "library.filter", R"({"text": "zermatt"})");
  const std::set<PhotoId> zermatt = as_set(e.view_photos());
  EXPECT_EQ(zermatt.size(), 2u);
  // No "rules" are given, so the saved rules are the current view: the Mountains source plus the
  // "zermatt" text filter. The next two steps clear the filter and switch source, so the final
  // check can only pass if both parts were kept.
  Json saved = ok(e, "album.createSmart", R"({"name": "Zermatt peaks"})");
  ok(e, "library.clearFilter");
  ok(e, "library.source", params(R"({"kind": "album", "id": #})", saved["id"]).c_str());
  EXPECT_EQ(as_set(e.view_photos()), zermatt);
}

// Editing a smart album's rules and name is one undoable step. Bad rule values and plain albums
// are refused.
TEST(ViewTest, SmartAlbumRulesEditAndUndo) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  Json created = ok(e, "album.createSmart", R"({"name": "Night", "rules": {"keyword": "night"}})");
  const AlbumId id = created["id"];
  ok(e, "library.source", params(R"({"kind": "album", "id": #})", id).c_str());
  EXPECT_EQ(as_set(e.view_photos()), album_photos(e, "Night Sky"));
  // A null value removes that rule. The reply shows only "text" left, so "keyword" was dropped,
  // not kept as null.
  Json edited = ok(e, "album.setRules", params(R"({"id": #, "rules": {"keyword": null, "text": "zermatt"},
                                                  "name": "Zermatt"})", id).c_str());
  EXPECT_EQ(edited["rules"], Json::parse(R"({"text": "zermatt"})"));
  EXPECT_EQ(e.catalog.album(id)->name, "Zermatt");
  EXPECT_EQ(e.view_photos().size(), 2u);
  // One undo restores both the old name and the old rules, so album.setRules records them as a
  // single change.
  ok(e, "edit.undo");
  EXPECT_EQ(e.catalog.album(id)->name, "Night");
  EXPECT_EQ(*e.catalog.album(id)->smart, Json::parse(R"({"keyword": "night"})"));
  // Garden is a plain album, so setRules refuses it before any rules are looked at.
  EXPECT_EQ(error_of(e, "album.setRules", params(R"({"id": #})", album_id(e, "Garden")).c_str()), "not a smart album");
  // Ratings are checked against 0..5, so 9 is refused with the parameter name in the text.
  EXPECT_EQ(error_of(e, "album.setRules", params(R"({"id": #, "rules": {"rating": 9}})", id).c_str()),
            "invalid parameters for `album.setRules`: `rating` must be a whole number 0..5");
  Json fields = ok(e, "album.ruleFields");
  // The number of rule fields offered; it changes whenever a rule field is added or removed.
  EXPECT_EQ(fields.size(), 47u);
}

// Checks each kind of source: its photo count and label after some edits, and the errors for
// missing or unknown parameters.
TEST(ViewTest, SourcesAndTheirRefusals) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [24]})");  // photo commands need a selection, even with ids
  // Photos 2 and 3 become the only picks and photo 4 is deleted. That gives 23 for "all" and
  // "recentlyAdded", 2 picks and 1 recently deleted.
  ok(e, "photo.flag", R"({"flag": "pick", "ids": [2, 3]})");
  ok(e, "photo.delete", R"({"ids": [4]})");
  struct Case {
    const char* source;
    size_t count;
    const char* label;
  } cases[] = {
      {R"({"kind": "all"})", 23, "All Photos"},
      {R"({"kind": "picks"})", 2, "Picks"},
      {R"({"kind": "recentlyDeleted"})", 1, "Recently Deleted"},
      {R"({"kind": "recentlyAdded"})", 23, "Recently Added"},
      {R"({"kind": "album", "id": 1})", 0, "Travel 2026"},
      {R"({"kind": "libraryFolder", "path": "/nowhere"})", 0, "nowhere"},
  };
  for (const auto& c : cases) {
    Json r = ok(e, "library.source", c.source);
    EXPECT_EQ(r["photos"], c.count) << c.source;
    EXPECT_EQ(r["sourceLabel"], c.label) << c.source;
  }
  // libraryFolder without a path is refused with a hint. "folder" is not a kind at all, and the
  // reply lists the accepted kinds.
  EXPECT_EQ(error_of(e, "library.source", R"({"kind": "libraryFolder"})"),
            "invalid parameters for `library.source`: libraryFolder needs the `path` of a folder from library.folders");
  EXPECT_EQ(error_of(e, "library.source", R"({"kind": "folder"})"),
            "invalid parameters for `library.source`: kind must be "
            "all|recentlyAdded|album|recentlyDeleted|picks|missing|libraryFolder");
  // An album id that parses but names no album gets its own error, not a parameter error.
  EXPECT_EQ(error_of(e, "library.source", R"({"kind": "album", "id": 99})"), "no such album");
  // library.sort and library.groups accept the same set of grouping names, and "week" is in
  // neither.
  EXPECT_EQ(error_of(e, "library.sort", R"({"group": "week"})"),
            "invalid parameters for `library.sort`: group must be auto|none|day|month|year");
  EXPECT_EQ(error_of(e, "library.groups", R"({"by": "week"})"),
            "invalid parameters for `library.groups`: by must be auto|none|day|month|year");
}

// Covers sorting by file name, shuffling that can be repeated from a seed, and the group lists for
// each grouping.
TEST(ViewTest, SortShuffleAndGroups) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.sort", R"({"key": "fileName", "ascending": false})");
  std::vector<PhotoId> view = e.view_photos();
  // Sorted by file name descending, the demo photos run from id 24 down to id 1. In the demo,
  // file-name order follows id order.
  EXPECT_EQ(view.front(), 24u);
  EXPECT_EQ(view.back(), 1u);
  Json shuffled = ok(e, "library.shuffle", R"({"seed": 42})");
  // Shuffling switches the sort key to "random" but keeps the direction and grouping, and records
  // the seed it used.
  EXPECT_EQ(shuffled, Json::parse(R"({"key": "random", "ascending": false, "group": "auto", "seed": 42})"));
  const std::vector<PhotoId> first = e.view_photos();
  // Without a seed a new one is chosen. Here it differs from 42, so the order just seen can only
  // come back by giving 42 again.
  ok(e, "library.shuffle");
  EXPECT_NE(e.view.sort.seed, 42u);
  ok(e, "library.shuffle", R"({"seed": 42})");
  EXPECT_EQ(e.view_photos(), first);
  // The reply gives the seed's range as 0..2^53-1, so -1 is refused.
  EXPECT_EQ(error_of(e, "library.shuffle", R"({"seed": -1})"),
            "invalid parameters for `library.shuffle`: `seed` must be a whole number 0..2^53-1");

  ok(e, "library.sort", R"({"key": "captureDate", "ascending": true, "group": "month"})");
  Json months = ok(e, "library.groups");
  // Sorted by capture date and grouped by month, the demo photos fall into twelve months. Each
  // group gives its first position in the view ("start") and how many photos it holds.
  ASSERT_EQ(months.size(), 12u);
  EXPECT_EQ(months[0], Json::parse(R"({"key": "2026-01", "label": "January 2026", "start": 0, "count": 2})"));
  EXPECT_EQ(ok(e, "library.groups", R"({"by": "year"})").size(), 1u);
  // Under "auto" the demo gives 24 groups, one for each of its 24 photos. "none" gives no groups
  // at all, not one group holding everything.
  EXPECT_EQ(ok(e, "library.groups", R"({"by": "auto"})").size(), 24u);
  EXPECT_TRUE(ok(e, "library.groups", R"({"by": "none"})").empty());
}

// A collapsed stack shows only its top photo, and only if the top itself passes the filter. The
// other members stay hidden even when they would match.
TEST(ViewTest, CollapsedStackShowsItsTopWhenItMatches) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [1, 2, 3], "active": 2})");
  // The group of 1, 2 and 3 takes the active photo, 2, as its top, so two photos are hidden: 24 -
  // 2 = 22 in view.
  ok(e, "stack.group", R"({"collapsed": true})");
  std::vector<PhotoId> view = e.view_photos();
  EXPECT_EQ(view.size(), 22u);
  EXPECT_NE(std::find(view.begin(), view.end(), 2), view.end());
  ok(e, "library.filter", R"({"only": [1, 3]})");
  // Only 1 and 3 match, but they are hidden inside the collapsed stack and the top, 2, does not
  // match, so nothing shows.
  EXPECT_TRUE(e.view_photos().empty());
  ok(e, "stack.expandAll");
  EXPECT_EQ(e.view_photos(), (std::vector<PhotoId>{1, 3}));
}

// While the view is held, photos that stop matching stay in view and photos that start matching
// join it. Deleted photos still leave. A refresh, a new sort or turning the hold off recomputes
// the view.
TEST(ViewTest, HoldViewKeepsPhotosThatStopMatchingUntilRefresh) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [24]})");  // photo commands need a selection, even with ids
  ok(e, "photo.rate", R"({"rating": 3, "ids": [1, 2, 3, 4]})");
  ok(e, "library.filter", R"({"rating": 3})");
  EXPECT_EQ(e.view_photos().size(), 4u);
  // The filter is on, so photo 24 (not rated 3) is out of the view, and the selection had dropped
  // it. Selecting photo 1 gives the next rating commands a selection again.
  ok(e, "library.select", R"({"ids": [1]})");  // leaving the view took 24 out of the selection
  // Given without `on`, holdView turned the hold on here; with `on` true it stays on.
  EXPECT_EQ(ok(e, "library.holdView"), Json::parse(R"({"hold": true})"));
  EXPECT_EQ(ok(e, "library.holdView", R"({"on": true})"), Json::parse(R"({"hold": true})"));
  // Photo 2 no longer matches the rating filter but stays in view because of the hold.
  ok(e, "photo.rate", R"({"rating": 1, "ids": [2]})");
  EXPECT_EQ(e.view_photos().size(), 4u);
  // Photo 9, rated 5, now passes the rating filter and joins the view even while it is held, which
  // makes 5.
  ok(e, "photo.rate", R"({"rating": 5, "ids": [9]})");
  EXPECT_EQ(e.view_photos().size(), 5u);
  // Deleting photo 3 takes it out of the held view at once, leaving 1, 2, 4 and 9.
  ok(e, "photo.delete", R"({"ids": [3]})");
  EXPECT_EQ(e.view_photos(), (std::vector<PhotoId>{1, 2, 4, 9}));
  // The refresh drops photo 2, which stopped matching, and its reply counts the 3 photos left.
  EXPECT_EQ(ok(e, "library.refresh")["photos"], 3);
  EXPECT_EQ(e.view_photos(), (std::vector<PhotoId>{1, 4, 9}));
  ok(e, "photo.rate", R"({"rating": 0, "ids": [4]})");
  // Changing the sort recomputes the held view like a refresh does, so photo 4, just rated 0,
  // leaves.
  ok(e, "library.sort", R"({"key": "fileName"})");
  EXPECT_EQ(e.view_photos(), (std::vector<PhotoId>{1, 9}));
  ok(e, "photo.rate", R"({"rating": 0, "ids": [9]})");
  ok(e, "library.holdView", R"({"on": false})");
  EXPECT_EQ(e.view_photos(), (std::vector<PhotoId>{1}));
}

// Turning filters off sets the whole filter aside and turning them on restores it. Setting a
// filter while filters are off throws away the one set aside.
TEST(ViewTest, ToggleFiltersPutsTheFilterAsideWhole) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.filter", R"({"keyword": "desert", "text": "dune"})");
  EXPECT_EQ(e.view_photos().size(), 1u);
  // The reply gives the count of photos in view: all 24 with filters off, then the single desert
  // dune photo with them back on.
  EXPECT_EQ(ok(e, "library.toggleFilters"), Json::parse(R"({"enabled": false, "count": 24})"));
  EXPECT_EQ(ok(e, "library.toggleFilters"), Json::parse(R"({"enabled": true, "count": 1})"));
  ok(e, "library.toggleFilters");
  // Setting a filter while it is off forgets the one put aside.
  ok(e, "library.filter", R"({"keyword": "ocean"})");
  // Only the new keyword remains; the "dune" text set aside earlier is gone.
  EXPECT_EQ(e.view.filter, Json::parse(R"({"keyword": "ocean"})"));
  ok(e, "library.toggleFilters");
  // The second toggle reports 4 photos with the filter on. So setting the ocean filter also turned
  // filters back on, and the first toggle had turned them off again.
  EXPECT_EQ(ok(e, "library.toggleFilters")["count"], 4);
  // The filter's flag accepts pick, reject or none, so "maybe" is refused.
  EXPECT_EQ(error_of(e, "library.filter", R"({"flag": "maybe"})"),
            "invalid parameters for `library.filter`: flag must be pick|reject|none");
}

// selectBy replaces the selection with the photos in view that meet every criterion given, or adds
// them to it when `add` is set. The active photo becomes the first match in view order, and is
// cleared when nothing matches.
TEST(ViewTest, SelectByWalksTheView) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [24]})");  // photo commands need a selection, even with ids
  ok(e, "photo.rate", R"({"rating": 5, "ids": [3, 5]})");
  ok(e, "photo.rate", R"({"rating": 2, "ids": [7]})");
  ok(e, "photo.label", R"({"label": "red", "ids": [5, 7]})");
  // At least one of flag, rating or label must be given; ratingOp alone does not count.
  EXPECT_EQ(error_of(e, "library.selectBy"), "invalid parameters for `library.selectBy`: give flag, rating and/or label");
  EXPECT_EQ(error_of(e, "library.selectBy", R"({"flag": "maybe"})"),
            "invalid parameters for `library.selectBy`: flag is pick, reject or none");
  EXPECT_EQ(error_of(e, "library.selectBy", R"({"label": "pink"})"),
            "invalid parameters for `library.selectBy`: unknown label `pink`");
  // A rating of 9 is accepted here and selects the two five-star photos, 3 and 5.
  EXPECT_EQ(ok(e, "library.selectBy", R"({"rating": 9})")["selected"], 2);
  EXPECT_EQ(e.selection, (std::vector<PhotoId>{3, 5}));
  EXPECT_EQ(e.active, 3u);
  // Red label and a rating equal to 2 together match only photo 7. With `add` it joins 3 and 5,
  // and the active photo stays 3.
  EXPECT_EQ(ok(e, "library.selectBy", R"({"label": "red", "rating": 2, "ratingOp": "eq", "add": true})")["selected"], 3);
  EXPECT_EQ(e.selection, (std::vector<PhotoId>{3, 5, 7}));
  EXPECT_EQ(e.active, 3u);
  // The criteria are combined: no label and a rating of at most 0. That leaves out 3, 5 and 7, so
  // 24 - 3 = 21, and the first of them in view is photo 1.
  EXPECT_EQ(ok(e, "library.selectBy", R"({"label": "none", "rating": 0, "ratingOp": "lte"})")["selected"], 21);
  EXPECT_EQ(e.active, 1u);
  EXPECT_EQ(ok(e, "library.selectBy", R"({"flag": "reject"})")["selected"], 0);
  // When nothing matches, no photo is active any more.
  EXPECT_FALSE(e.active);
}

// Moving through the view follows the filtered view's order. Row moves stop at the ends, and each
// move selects just the new active photo.
TEST(ViewTest, MovingThroughTheView) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.filter", R"({"keyword": "mountains"})");
  const std::vector<PhotoId> view = e.view_photos();
  ASSERT_EQ(view.size(), 5u);
  // With no active photo yet, next goes to the first photo in view.
  EXPECT_EQ(ok(e, "library.next")["active"], view[0]);
  EXPECT_EQ(ok(e, "library.down", R"({"rows": 3})")["active"], view[3]);
  // Moving down three rows from position 3 would pass the end, so it stops at the last photo,
  // position 4.
  EXPECT_EQ(ok(e, "library.down", R"({"rows": 3})")["active"], view[4]);
  EXPECT_EQ(ok(e, "library.up", R"({"rows": 2})")["active"], view[2]);
  EXPECT_EQ(ok(e, "library.previous")["active"], view[1]);
  EXPECT_EQ(e.selection, (std::vector<PhotoId>{view[1]}));
  EXPECT_EQ(error_of(e, "library.up", R"({"rows": -1})"), "invalid parameters for `library.up`: `rows` must be a whole number");
  Json state = ok(e, "library.state");
  EXPECT_EQ(state["visibleCount"], 5);
  EXPECT_EQ(state["filter"], Json::parse(R"({"keyword": "mountains"})"));
  EXPECT_EQ(state["selection"]["active"], view[1]);
  // The filter is stored apart from the source, so the source is still "all" while the keyword
  // narrows the view.
  EXPECT_EQ(state["source"], Json::parse(R"({"kind": "all"})"));
}

// When an edit takes photos out of the view, the selection and active photo move to the nearest
// photo still in view: first the one after the active photo, else the one before it. Photo
// commands given explicit ids leave the selection alone.
TEST(ViewTest, SelectionAfterAnEditTakesTheActivePhotoOut) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [24]})");  // photo commands need a selection, even with ids
  ok(e, "photo.flag", R"({"flag": "pick", "ids": [2, 4, 6, 8]})");
  ok(e, "library.source", R"({"kind": "picks"})");
  // Every selected photo left: the photo after the active one that is still in view (else before it).
  ok(e, "library.select", R"({"ids": [4, 6, 8], "active": 6})");
  // The empty object means no ids, so unflag acts on the selection 4, 6, 8, and all three leave
  // the picks. After 6 only 8 was in view, and it left too, so the nearest before, photo 2, takes
  // over.
  ok(e, "photo.unflag", R"({})");
  EXPECT_EQ(e.view_photos(), (std::vector<PhotoId>{2}));
  EXPECT_EQ(e.selection, (std::vector<PhotoId>{2}));
  EXPECT_EQ(e.active, 2u);

  ok(e, "photo.flag", R"({"flag": "pick", "ids": [4, 6, 8]})");
  ok(e, "library.select", R"({"ids": [6], "active": 6})");
  ok(e, "photo.unflag");
  // Unflagging 6 alone takes it out of view, and 8, the next photo still in view after it, becomes
  // active.
  EXPECT_EQ(e.active, 8u);
  EXPECT_EQ(e.selection, (std::vector<PhotoId>{8}));
  ok(e, "photo.reject");
  // The view is now 2, 4, 8, and rejecting 8 takes it out of the picks.
  EXPECT_EQ(e.active, 4u);  // nothing after 8: the nearest before it
  ok(e, "library.select", R"({"ids": [2, 4], "active": 4})");
  ok(e, "photo.unflag", R"({"ids": [4]})");
  EXPECT_EQ(e.selection, (std::vector<PhotoId>{2, 4}));  // explicit ids leave the selection alone
  ok(e, "library.select", R"({"ids": [2]})");
  // With `advance` the command would move on after rating, but 2 is the only photo left in the
  // picks.
  ok(e, "photo.rate", R"({"rating": 3, "advance": true})");
  EXPECT_EQ(e.active, 2u);  // the last photo of the view: nowhere to advance to
}

// If some selected photos stay in view, the selection keeps them in the order it had and makes the
// first of them in view order active. Only when all of them leave does the neighbour rule apply.
TEST(ViewTest, MultiSelectionKeepsTheRestWhenTheActiveLeaves) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [24]})");  // photo commands need a selection, even with ids
  ok(e, "photo.rate", R"({"rating": 3, "ids": [1, 4]})");
  ok(e, "photo.rate", R"({"rating": 2, "ids": [2, 3]})");
  ok(e, "library.filter", R"({"rating": 2})");
  ok(e, "library.select", R"({"ids": [4, 1, 3], "active": 3})");
  // Ratings go 4: 3→2, 1: 3→2, 3: 2→1. Only photo 3 drops below the filter's rating of 2 and
  // leaves.
  ok(e, "photo.decreaseRating");
  EXPECT_EQ(e.view_photos(), (std::vector<PhotoId>{1, 2, 4}));
  EXPECT_EQ(e.selection, (std::vector<PhotoId>{4, 1}));
  // Photo 1 becomes active although the selection lists 4 first, because 1 comes first in view
  // order.
  EXPECT_EQ(e.active, 1u);  // the first of the rest in view order
  ok(e, "library.select", R"({"ids": [1, 4], "active": 4})");
  // Both selected photos drop to 0 and leave, so the selection falls back to the one photo still
  // in view, photo 2.
  ok(e, "photo.rate", R"({"rating": 0})");
  EXPECT_EQ(e.selection, (std::vector<PhotoId>{2}));
  EXPECT_EQ(e.active, 2u);
}

// A view file keeps the source, the sort with its shuffle seed, the selection and the active
// photo, but not the filter. Reading it into another engine shows the same album if that engine
// has it, and every photo if not.
TEST(ViewTest, ViewFileKeepsSourceSortAndSelection) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  const AlbumId garden = album_id(e, "Garden");
  ok(e, "library.source", params(R"({"kind": "album", "id": #})", garden).c_str());
  ok(e, "library.shuffle", R"({"seed": 9})");
  ok(e, "library.filter", R"({"rating": 2})");
  ok(e, "library.select", R"({"ids": [5, 9], "active": 9})");
  const std::string text = view_file_text(e);
  Json j = Json::parse(text);
  EXPECT_EQ(j["source"], Json::parse(params(R"({"kind": "album", "id": #})", garden)));
  EXPECT_EQ(j["sort"]["seed"], 9);

  Engine other;
  ASSERT_TRUE(seed_demo(other));
  ASSERT_TRUE(read_view_file(other, text));
  EXPECT_EQ(other.view.source, e.view.source);
  EXPECT_EQ(other.shown_album, garden);
  EXPECT_EQ(other.view.sort, e.view.sort);
  EXPECT_EQ(other.selection, (std::vector<PhotoId>{5, 9}));
  EXPECT_EQ(other.active, 9u);
  // The filter is not kept, so the restored view shows the whole Garden album and not just its
  // two-star photos.
  EXPECT_TRUE(filter_is_empty(other.view.filter));  // the filter is not kept
  EXPECT_EQ(as_set(other.view_photos()), album_photos(other, "Garden"));

  Engine gone;
  // This engine was never seeded, so the saved album id names nothing here. Reading still succeeds
  // and falls back to the "all" source.
  ASSERT_TRUE(read_view_file(gone, text));  // its album is not in this catalog: every photo
  EXPECT_EQ(gone.view.source.kind, SourceKind::all);
  // A field that appears twice is refused.
  EXPECT_EQ(read_view_file(gone, R"({"sort": {}, "sort": {}})").error().text, "duplicate field `sort`");
  // An unknown sort key does not fail the read; the sort falls back to its default.
  ASSERT_TRUE(read_view_file(gone, R"({"sort": {"key": "nonsense"}})"));
  EXPECT_EQ(gone.view.sort, Sort{});
}

// Saves the current filter under a name, applies it again, lists it and deletes it. The "photos"
// member of the apply reply is the count of photos in view afterwards.
TEST(ViewTest, FilterPresets) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.filter", R"({"keyword": "flower"})");
  ok(e, "filter.savePreset", R"({"name": "Flowers"})");
  ok(e, "library.clearFilter");
  EXPECT_EQ(ok(e, "filter.applyPreset", R"({"name": "Flowers"})"), Json::parse(R"({"photos": 4})"));
  EXPECT_EQ(ok(e, "filter.presets"), Json::parse(R"([{"name": "Flowers", "filter": {"keyword": "flower"}}])"));
  EXPECT_EQ(error_of(e, "filter.applyPreset", R"({"name": "Cars"})"), "no filter preset `Cars`");
  ok(e, "filter.deletePreset", R"({"name": "Flowers"})");
  EXPECT_TRUE(ok(e, "filter.presets").empty());
  // A name made only of spaces is refused as empty.
  EXPECT_EQ(error_of(e, "filter.savePreset", R"({"name": "  "})"), "invalid parameters for `filter.savePreset`: empty name");
}

// catalog.query uses the current view filter unless the query gives its own filter. "total" counts
// every match, before offset and limit cut the page. catalog.stats reports counts over the whole
// catalog.
TEST(ViewTest, QueryAndStatistics) {
  Engine e;
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.filter", R"({"keyword": "desert"})");
  // No filter is given, so the query uses the view's desert keyword: 4 matches, 2 returned.
  Json view = ok(e, "catalog.query", R"({"limit": 2})");
  EXPECT_EQ(view["total"], 4);
  ASSERT_EQ(view["photos"].size(), 2u);
  EXPECT_EQ(view["photos"][0]["id"], 3);
  EXPECT_EQ(view["photos"][0]["fileName"], "PM01221.JPG");
  Json q = ok(e, "catalog.query", R"({"filter": {"camera": "pellatra demo m5"}, "sort": {"key": "fileName",
                                       "ascending": false}, "offset": 1})");
  // 8 photos match the camera, and offset 1 skips the first in descending name order, leaving 7.
  // Id 20 comes first.
  EXPECT_EQ(q["total"], 8);
  EXPECT_EQ(q["photos"].size(), 7u);
  EXPECT_EQ(q["photos"][0]["id"], 20);
  EXPECT_EQ(error_of(e, "catalog.query", R"({"filter": {"rating": "x"}})"),
            "invalid parameters for `catalog.query`: `rating` must be a whole number 0..5");
  Json stats = ok(e, "catalog.stats");
  EXPECT_EQ(stats["photos"], 24);
  EXPECT_EQ(stats["albums"], 6);
  // The demo photos all fall in a single year, spread over twelve months.
  EXPECT_EQ(stats["byDate"][0]["count"], 24);
  EXPECT_EQ(stats["byDate"][0]["months"].size(), 12u);
}

}  // namespace
}  // namespace pm
