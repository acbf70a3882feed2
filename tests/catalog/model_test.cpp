/*
 * Tests the JSON form of the catalog model. to_json leaves out members at their default values,
 * and the readers fill them back in. Members come out in a fixed order. Photos are written the
 * same way whatever order they were added in. catalog_from_json reads its own output with no
 * warnings. It also tolerates badly typed members and repairs album parents that lead nowhere or
 * form a cycle, recording warnings as it goes.
 */
#include <gtest/gtest.h>

#include "catalog/change.h"

namespace pm {

TEST(CatalogJson, OmitsDefaultsAndReadsThemBack) {
  Photo p;
  p.id = 4;
  p.file_name = "a.jpg";
  Json j = to_json(p);
  EXPECT_FALSE(j.contains("local"));
  EXPECT_FALSE(j["meta"].contains("copyright_status"));
  EXPECT_FALSE(j.contains("history_cursor"));
  EXPECT_FALSE(j.contains("copy_of"));

  p.local = true;
  p.meta.copyright_status = CopyrightStatus::publicDomain;
  j = to_json(p);
  EXPECT_EQ(j["local"], true);
  EXPECT_EQ(j["meta"]["copyright_status"], "publicDomain");

  Warnings w;
  // Reading a minimal photo adds no warning, because missing members take their defaults instead
  // of counting as errors.
  Photo back = photo_from_json(Json::parse(R"({"id":4,"file_name":"a.jpg"})"), w);
  EXPECT_TRUE(w.empty());
  EXPECT_EQ(back.meta.copyright_status, CopyrightStatus::unknown);
  EXPECT_FALSE(back.local);
  EXPECT_EQ(back.flag, Flag::none);
}

TEST(CatalogJson, MemberOrderFollowsTheFormat) {
  Catalog c;
  Json j = to_json(c);
  std::vector<std::string> keys;
  // The expected key list is not alphabetical, so this checks that the Json type keeps the order
  // in which to_json writes members.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"photos", "albums", "next_photo", "next_album", "stacks", "next_stack"}));
  Photo p;
  p.id = 1;
  p.file_name = "x";
  Json pj = to_json(p);
  EXPECT_EQ(pj.begin().key(), "id");
  EXPECT_EQ(std::next(pj.begin()).key(), "source");
}

TEST(CatalogJson, SameCatalogSameBytesWhateverTheInsertionOrder) {
  auto photo = [](PhotoId id) {
    Photo p;
    p.id = id;
    p.file_name = "IMG_" + std::to_string(id);
    return p;
  };
  Catalog a, b;
  // Adding ids as 3, 10, 1, 22 and as 22, 1, 10, 3 must give identical bytes, so insertion order
  // leaves no trace in the output.
  for (PhotoId id : {3, 10, 1, 22}) ASSERT_TRUE(apply_change(a, op::AddPhoto{photo(id)}));
  for (PhotoId id : {22, 1, 10, 3}) ASSERT_TRUE(apply_change(b, op::AddPhoto{photo(id)}));
  EXPECT_EQ(dump_compact(to_json(a)), dump_compact(to_json(b)));
}

TEST(CatalogJson, RoundTripsAndToleratesWrongTypes) {
  Catalog c;
  Photo p;
  p.id = 2;
  p.file_name = "b.nef";
  p.kind = PhotoKind::raw;
  p.meta.keywords = {"Places|Europe|Rome"};
  p.meta.gps = std::array<double, 2>{41.9, 12.5};
  p.history = {HistoryStep{"Import", Json{{"version", 1}}}};
  p.history_cursor = 0;
  ASSERT_TRUE(apply_change(c, op::AddPhoto{p}));
  c.label_names[ColorLabel::red] = "Reject";
  c.keyword_list["Places"] = KeywordInfo{};
  Warnings w;
  Catalog back = catalog_from_json(Json::parse(dump_compact(to_json(c))), w);
  EXPECT_TRUE(w.empty());
  // same_content compares the catalogs directly after the JSON round trip.
  EXPECT_TRUE(back.same_content(c));

  // The wrongly typed rating drops to 0 with one warning, while the correctly typed flag on the
  // same photo is kept.
  Catalog tolerant = catalog_from_json(Json::parse(R"({"photos":{"5":{"rating":"five","flag":"pick"}}})"), w);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(tolerant.photo(5)->flag, Flag::pick);
  EXPECT_EQ(tolerant.photo(5)->rating, 0);
  EXPECT_EQ(tolerant.next_photo, 6u);  // never below an identifier in use
}

}  // namespace pm

namespace pm {

TEST(CatalogJson, AlbumParentsThatLeadNowhereOrInACircleAreRepaired) {
  // 1 and 2 are each other's folder, 3 its own, 4's folder is missing, 5's is
  // a regular album; 6 sits in the cycle's folder 1, 7 in a good folder 8.
  const char* text = R"({"albums": {
    "1": {"name": "a", "folder": true, "parent": 2}, "2": {"name": "b", "folder": true, "parent": 1},
    "3": {"name": "c", "folder": true, "parent": 3}, "4": {"name": "d", "parent": 99},
    "5": {"name": "e", "parent": 6}, "6": {"name": "f", "parent": 1},
    "7": {"name": "g", "parent": 8}, "8": {"name": "h", "folder": true}}})";
  Warnings w;
  Catalog c = catalog_from_json(Json::parse(text), w);
  // No album is dropped; only parents change.
  ASSERT_EQ(c.albums.size(), 8u);
  EXPECT_EQ(w.size(), 4u);
  EXPECT_NE(std::find(w.begin(), w.end(), "album 4 (d): its folder 99 is not a folder of albums; moved to the top level"),
            w.end());
  EXPECT_FALSE(c.album(3)->parent);
  EXPECT_FALSE(c.album(4)->parent);
  EXPECT_FALSE(c.album(5)->parent);
  EXPECT_EQ(c.album(7)->parent, 8u);
  // Album 6 keeps its parent 1, since 1 is still a folder once the cycle is cut.
  EXPECT_EQ(c.album(6)->parent, 1u);
  // The cycle is cut once: one of 1 and 2 is at the top, the other inside it.
  EXPECT_NE(c.album(1)->parent.has_value(), c.album(2)->parent.has_value());
  // Walking up from any album now ends at the top level.
  for (const auto& [id, a] : c.albums) {
    std::optional<AlbumId> at = id;
    size_t steps = 0;
    while (at && steps++ <= c.albums.size()) at = c.album(*at)->parent;
    EXPECT_FALSE(at) << id;
  }
}

}  // namespace pm
