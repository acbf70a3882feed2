// The Filter record, its matching, sorting, date groups and statistics.
#include <algorithm>

#include <gtest/gtest.h>

#include "catalog/change.h"
#include "catalog/match.h"
#include "catalog/query.h"

namespace pm {
namespace {

// Every photo sits directly in /photos/2026/trip at 6000 by 4000, imported the same morning, with
// a fresh develop record. A null captured leaves the capture date unset.
Photo photo(PhotoId id, const char* captured) {
  Photo p;
  p.id = id;
  p.file_name = "IMG_" + std::to_string(id) + ".JPG";
  p.source.path = "/photos/2026/trip/" + p.file_name;
  p.width = 6000;
  p.height = 4000;
  if (captured) p.captured = captured;
  p.imported = "2026-05-01T08:00:00";
  p.develop = new_develop_record();
  return p;
}

// Adds each photo through apply_change, so ids come from the photos themselves.
Catalog catalog_of(std::vector<Photo> photos) {
  Catalog c;
  for (auto& p : photos) EXPECT_TRUE(apply_change(c, op::AddPhoto{p}));
  return c;
}

// Parses the filter and evaluates it on every photo with a context whose clock is 0. It returns
// the matching ids in the order c.photos iterates, which the expected lists show as ascending id.
// A parse failure is reported and yields no ids.
std::vector<PhotoId> matching(const Catalog& c, const char* filter_json) {
  auto f = filter_from_json(Json::parse(filter_json));
  EXPECT_TRUE(f.ok()) << filter_json << (f.ok() ? "" : ": " + f.error().text);
  std::vector<PhotoId> out;
  if (!f) return out;
  MatchContext ctx(c, 0);
  for (const auto& [id, p] : c.photos)
    if (filter_matches(ctx, f.value(), p)) out.push_back(id);
  return out;
}

using Ids = std::vector<PhotoId>;

TEST(QueryFilter, ReadingRefusesWrongMembersAndMergingKeepsCanonicalOrder) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"rating": 6})", "`rating` must be a whole number 0..5"},
      {R"({"ratingOp": "more"})", "ratingOp must be atLeast|exactly|atMost"},
      {R"({"flag": "picked"})", "flag must be pick|reject|none"},
      {R"({"label": "pink"})", "unknown label `pink`"},
      {R"({"labels": ["red", 3]})", "unknown label `3`"},
      {R"({"kind": "photo"})", "kind must be image|raw|video"},
      {R"({"merged": "yes"})", "merged must be hdr|panorama|hdrPanorama|any"},
      {R"({"text": 5})", "`text` must be a text"},
      {R"({"edited": "yes"})", "`edited` must be true or false"},
      {R"({"only": [1, -2]})", "`only` must be a list of photo ids"},
      {R"({"colour": "red"})", "unknown filter member `colour`"},
      {R"({"ruleSet": []})", "`ruleSet` must be an object {match, rules}"},
  };
  // Each case must be refused with exactly this text. An unknown member such as `colour` is
  // refused, not ignored.
  for (const auto& c : cases) {
    auto f = filter_from_json(Json::parse(c.json));
    ASSERT_FALSE(f) << c.json;
    EXPECT_EQ(f.error().text, c.error);
  }
  // The second filter is laid over the first: null removes text, and new members are added. The
  // result keeps rating before flag before keyword, not the order in which the members arrived.
  auto merged = merge_filter(Json::parse(R"({"rating": 3, "text": "car"})"),
                             Json::parse(R"({"text": null, "flag": "pick", "keyword": "sea"})"));
  ASSERT_TRUE(merged);
  EXPECT_EQ(dump_compact(merged.value()), R"({"rating":3,"flag":"pick","keyword":"sea"})");
  // A badly typed member in the overlay makes the merge fail.
  EXPECT_FALSE(merge_filter(Json::object(), Json::parse(R"({"rating": "x"})")));
  EXPECT_TRUE(filter_is_empty(Json::object()));
}

TEST(QueryFilter, EachMemberNarrows) {
  Photo a = photo(1, "2026-03-31T10:00:00"), b = photo(2, "2026-04-01T09:00:00"), c = photo(3, nullptr);
  a.rating = 4, b.rating = 2, c.rating = 5;
  a.flag = Flag::pick;
  a.label = ColorLabel::red, b.label = ColorLabel::blue;
  a.meta.keywords = {"Places|Europe|Rome"};
  // placesetting begins with places but is a different keyword, so the keyword filter places
  // matches only photo 1.
  b.meta.keywords = {"placesetting"};
  a.meta.camera = "Demo X1";
  a.meta.lens = "Demo 24-70mm F2.8";
  a.meta.regions.push_back(Region{{}, "Face", "Ada", ""});
  b.kind = PhotoKind::raw;
  b.source.path = "/photos/2026/trip/day2/IMG_2.JPG";
  c.develop["light"] = Json{{"exposure", 1}};
  c.edited = "2026-03-02T09:00:00";
  // Photo 4 is deleted and photo 5 is local. The empty filter shows neither, as the first case
  // shows.
  Photo gone = photo(4, "2026-03-01T00:00:00");
  gone.deleted = true;
  Photo local = photo(5, "2026-03-01T00:00:00");
  local.local = true;
  Catalog cat = catalog_of({a, b, c, gone, local});
  // Rating 4 alone means at least 4, giving photos 1 and 3. Rating 0 with exactly still gives all
  // three photos, whose ratings are 4, 2 and 5. dateTo 2026-03 includes all of March, and a date
  // range leaves out the undated photo 3.
  struct Case {
    const char* filter;
    Ids ids;
  } cases[] = {
      {"{}", {1, 2, 3}},
      {R"({"deleted": true})", {4}},
      {R"({"rating": 4})", {1, 3}},
      {R"({"rating": 4, "ratingOp": "exactly"})", {1}},
      {R"({"rating": 2, "ratingOp": "atMost"})", {2}},
      {R"({"rating": 0, "ratingOp": "exactly"})", {1, 2, 3}},
      {R"({"flag": "none"})", {2, 3}},
      {R"({"label": "red"})", {1}},
      {R"({"labels": ["blue", "red"]})", {1, 2}},
      {R"({"labels": ["blue"], "onlyNone": true})", {}},
      {R"({"only": [3, 2]})", {2, 3}},
      {R"({"kind": "raw"})", {2}},
      {R"({"edited": true})", {3}},
      {R"({"dateFrom": "2026-03-31"})", {1, 2}},
      {R"({"dateTo": "2026-03"})", {1}},
      {R"({"dateFrom": "2026-04", "dateTo": "2026-04"})", {2}},
      {R"({"date": "2026-04-01"})", {2}},
      {R"({"keyword": "places"})", {1}},
      {R"({"keyword": "PLACES|europe"})", {1}},
      {R"({"person": " ada "})", {1}},
      {R"({"camera": "demo x1"})", {1}},
      {R"({"camera": "demo"})", {}},
      {R"({"lens": "24-70"})", {1}},
      {R"({"text": "img_2 jpeg"})", {}},
      {R"({"text": "img_2 .jpg"})", {2}},
      {R"({"libraryFolder": "/photos/2026/trip/day2"})", {2}},
      {R"({"folder": "/photos/2026/trip/"})", {1, 3, 5}},
      {R"({"folder": "/photos/2026/trip", "subfolders": true})", {1, 2, 3, 5}},
      {R"({"imported": "2026-05"})", {1, 2, 3}},
      {R"({"importedFrom": "2026-05-02"})", {}},
      {R"({"merged": "any"})", {}},
  };
  // camera demo finds nothing while lens 24-70 finds photo 1, so camera needs the whole name. Text
  // needs every word, and jpeg is found nowhere. folder without subfolders skips day2 but includes
  // the local photo 5.
  for (const auto& c : cases) EXPECT_EQ(matching(cat, c.filter), c.ids) << c.filter;
  // Browsing: a local photo shows only through its folder.
  EXPECT_EQ(matching(cat, R"({"folder": "/photos/2026/trip", "subfolders": true, "only": [5]})"), Ids{5});
}

TEST(QueryFilter, AlbumsIncludingSmartOnesAndSelfReference) {
  Photo a = photo(1, "2026-01-01"), b = photo(2, "2026-02-01");
  a.rating = 5;
  Catalog c = catalog_of({a, b});
  Album regular;
  regular.id = 1;
  regular.name = "Two";
  regular.photos = {2};
  Album smart;
  smart.id = 2;
  smart.name = "Five stars";
  smart.smart = Json::parse(R"({"rating": 5})");
  Album loop;
  loop.id = 3;
  loop.name = "Loop";
  loop.smart = Json::parse(R"({"ruleSet": {"match": "any", "rules": [
      {"field": "album", "op": "is", "value": 3}, {"field": "album", "op": "is", "value": 1}]}})");
  for (const auto& al : {regular, smart, loop}) ASSERT_TRUE(apply_change(c, op::AddAlbum{al}));
  EXPECT_EQ(matching(c, R"({"album": 1})"), Ids{2});
  EXPECT_EQ(matching(c, R"({"album": 2})"), Ids{1});
  // Album 3 matches photos in album 3 or in album 1. Its reference to itself adds nothing, so only
  // photo 2, from album 1, is found.
  EXPECT_EQ(matching(c, R"({"album": 3})"), Ids{2});
  EXPECT_EQ(matching(c, R"({"album": 99})"), Ids{});
  // A ruleSet without match still reads, and isNot 2 leaves only the photo not rated 5.
  EXPECT_EQ(matching(c, R"({"ruleSet": {"rules": [{"field": "album", "op": "isNot", "value": 2}]}})"), Ids{2});
}

TEST(QueryFilter, SortingIsStableByIdAndShufflesBySeed) {
  Photo a = photo(1, "2026-01-02"), b = photo(2, "2026-01-01"), c = photo(3, "2026-01-02"), d = photo(4, nullptr);
  a.file_name = "b.jpg", b.file_name = "A.jpg", c.file_name = "a.jpg", d.file_name = "C.jpg";
  a.rating = 2, c.rating = 2, b.rating = 5;
  Catalog cat = catalog_of({a, b, c, d});
  auto sorted = [&](const char* json) {
    auto s = sort_from_json(Json::parse(json), Sort{});
    EXPECT_TRUE(s.ok()) << json;
    // The input starts in descending id order, so a sort that kept input order on ties would fail.
    Ids ids = {4, 3, 2, 1};
    if (s) sort_photos(cat, ids, s.value());
    return ids;
  };
  // By default photos sort by capture date ascending: undated 4 first, then 2, then 1 and 3, which
  // share a date and fall back to ascending id. Descending reverses the dates and moves the
  // undated photo last, but keeps 1 before 3.
  EXPECT_EQ(sorted("{}"), (Ids{4, 2, 1, 3}));
  EXPECT_EQ(sorted(R"({"ascending": false})"), (Ids{1, 3, 2, 4}));
  // File names compare without case: A.jpg and a.jpg tie and go by id, 2 before 3.
  EXPECT_EQ(sorted(R"({"key": "fileName"})"), (Ids{2, 3, 1, 4}));
  EXPECT_EQ(sorted(R"({"key": "rating", "ascending": false})"), (Ids{2, 1, 3, 4}));
  // The same seed must give the same order, and at least one seed from 8 to 19 must give a
  // different order.
  Ids one = sorted(R"({"key": "random", "seed": 7})");
  EXPECT_EQ(sorted(R"({"key": "random", "seed": 7})"), one);
  bool differs = false;
  for (int seed = 8; seed < 20 && !differs; ++seed)
    differs = sorted(("{\"key\": \"random\", \"seed\": " + std::to_string(seed) + "}").c_str()) != one;
  EXPECT_TRUE(differs);
  EXPECT_EQ(sort_from_json(Json::parse(R"({"group": "week"})"), Sort{}).error().text,
            "group must be auto|none|day|month|year");
  // A seed of 2^53 is refused.
  EXPECT_FALSE(sort_from_json(Json::parse(R"({"seed": 9007199254740992})"), Sort{}));
}

TEST(QueryFilter, DateGroupsFollowTheViewOrder) {
  Photo a = photo(1, "2026-09-30T10:00:00"), b = photo(2, "2026-09-30T12:00:00"), c = photo(3, "2026-10-01"),
        d = photo(4, nullptr);
  Catalog cat = catalog_of({a, b, c, d});
  // Automatic grouping gives days here: the two September 30 photos, then October 1, then the
  // undated photo under Unknown Date. start and count index into the id list passed in.
  auto groups = date_groups(cat, {1, 2, 3, 4}, Grouping::automatic, SortKey::captureDate);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(to_json(groups[0]), Json::parse(R"({"key": "2026-09-30", "label": "September 30, 2026", "start": 0,
                                                "count": 2})"));
  EXPECT_EQ(groups[1].label, "October 1, 2026");
  EXPECT_EQ(groups[2].label, "Unknown Date");
  auto months = date_groups(cat, {1, 2, 3}, Grouping::month, SortKey::captureDate);
  ASSERT_EQ(months.size(), 2u);
  EXPECT_EQ(months[0].label, "September 2026");
  EXPECT_EQ(date_groups(cat, {1, 2, 3}, Grouping::year, SortKey::captureDate).size(), 1u);
  // Grouping none gives no groups at all, not one group holding everything.
  EXPECT_TRUE(date_groups(cat, {1, 2, 3}, Grouping::none, SortKey::captureDate).empty());
}

TEST(QueryFilter, StatisticsCountLibraryPhotos) {
  Photo a = photo(1, "2026-09-30T10:00:00"), b = photo(2, "2026-09-01"), c = photo(3, "2025-01-01"),
        gone = photo(4, "2026-01-01");
  a.flag = Flag::pick;
  b.flag = Flag::reject;
  a.meta.keywords = {"sea", "sky"};
  b.meta.keywords = {"sea"};
  c.develop["light"] = Json::object();
  c.edited = "2026-03-02T09:00:00";
  gone.deleted = true;
  Catalog cat = catalog_of({a, b, c, gone});
  Album folder;
  folder.id = 1;
  folder.folder = true;
  ASSERT_TRUE(apply_change(cat, op::AddAlbum{folder}));
  // The deleted photo 4 counts only under deleted, and folder 1 does not count as an album.
  // keywords come as name and count pairs. byDate holds 2025 and 2026, and 2026 counts its two
  // library photos by month and by day.
  Json s = catalog_stats(cat);
  EXPECT_EQ(s["photos"], 3);
  EXPECT_EQ(s["edited"], 1);
  EXPECT_EQ(s["picks"], 1);
  EXPECT_EQ(s["rejects"], 1);
  EXPECT_EQ(s["deleted"], 1);
  EXPECT_EQ(s["albums"], 0);
  EXPECT_EQ(s["keywords"], Json::parse(R"([["sea", 2], ["sky", 1]])"));
  ASSERT_EQ(s["byDate"].size(), 2u);
  EXPECT_EQ(s["byDate"][1], Json::parse(R"({"year": 2026, "count": 2, "months": [{"month": 9, "count": 2}],
      "days": [{"day": "2026-09-01", "count": 1}, {"day": "2026-09-30", "count": 1}]})"));
}

}  // namespace
}  // namespace pm
