// Smart-album rules: every kind of field and operator, checked on small photos.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "catalog/match.h"
#include "catalog/rules.h"

namespace pm {
namespace {

// A JPEG of 6000 by 4000 (24 megapixels, long edge 6000), captured 2026-03-31 and imported
// 2026-04-02, with a fresh develop record and no edit date.
Photo still(PhotoId id) {
  Photo p;
  p.id = id;
  p.file_name = "IMG_" + std::to_string(id) + ".JPG";
  p.format = "JPEG";
  p.width = 6000;
  p.height = 4000;
  p.captured = "2026-03-31T10:00:00";
  p.imported = "2026-04-02T09:00:00";
  p.develop = new_develop_record();
  return p;
}

// Wraps one rule in an all-match set and evaluates it on p with the clock at 0. A set that fails
// to read returns false after the EXPECT reports it.
bool rule(const Photo& p, const char* json, const Catalog& c = Catalog()) {
  auto set = rule_set_from_json(Json{{"match", "all"}, {"rules", Json::array({Json::parse(json)})}});
  EXPECT_TRUE(set.ok()) << json;
  MatchContext ctx(c, 0);
  return set.ok() && rule_set_matches(ctx, set.value(), p);
}

TEST(QueryRules, FieldTableIsInMenuOrderWithItsOperators) {
  const auto& fields = rule_fields();
  // Each entry's field value equals its index, so the table can be indexed by field.
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(static_cast<size_t>(fields[i].field), i) << fields[i].id;
  Json j = rule_fields_json();
  // The list has 47 fields. Fields outside any group, such as rating, carry a null group. rating's
  // operators end with between.
  ASSERT_EQ(j.size(), 47u);
  EXPECT_EQ(j[0]["field"], "rating");
  EXPECT_EQ(j[0]["group"], nullptr);
  EXPECT_EQ(j[3]["field"], "text");
  EXPECT_EQ(j[4]["group"], "Source");
  EXPECT_EQ(j[1]["choices"], Json::parse(R"(["pick", "reject", "none"])"));
  // The stored choice none is shown to users as Unflagged.
  EXPECT_EQ(j[1]["choiceLabels"]["none"], "Unflagged");
  EXPECT_EQ(j[0]["ops"].back(), Json::parse(R"({"op": "between", "label": "is between"})"));
  EXPECT_EQ(j[5]["kind"], "bool");
  EXPECT_EQ(j[5]["ops"].size(), 1u);
  EXPECT_EQ(j.back()["field"], "bestOfGroup");
}

TEST(QueryRules, TextContainsEveryWordInAnyCase) {
  Photo car = still(1), bike = still(2);
  car.meta.caption = "A car painted Red";
  bike.meta.caption = "a red bike";
  EXPECT_TRUE(rule(car, R"({"field": "caption", "op": "contains", "value": "red car"})"));
  // Every word must be present, in any order and case: red car matches the car caption, but the
  // bike caption lacks car.
  EXPECT_FALSE(rule(bike, R"({"field": "caption", "op": "contains", "value": "red car"})"));
  // The text field searches the caption too, so the same words match there.
  EXPECT_TRUE(rule(car, R"({"field": "text", "op": "contains", "value": "RED car"})"));
  // is compares after trimming and ignoring case. An empty contains value matches. extension
  // compares without the dot. A number given for a text field, a numeric operator on text, or an
  // unknown field gives no match.
  struct Case {
    const char* rule;
    bool car;
  } cases[] = {
      {R"({"field": "caption", "op": "notContains", "value": "bike blue"})", true},
      {R"({"field": "caption", "op": "notContains", "value": "red"})", false},
      {R"({"field": "caption", "op": "is", "value": "  a car painted red "})", true},
      {R"({"field": "caption", "op": "isNot", "value": "a car"})", true},
      {R"({"field": "caption", "op": "startsWith", "value": "a car"})", true},
      {R"({"field": "caption", "op": "endsWith", "value": "painted"})", false},
      {R"({"field": "caption", "op": "contains", "value": ""})", true},
      {R"({"field": "title", "op": "isEmpty"})", true},
      {R"({"field": "title", "op": "isNotEmpty"})", false},
      {R"({"field": "extension", "op": "is", "value": "jpg"})", true},
      {R"({"field": "caption", "op": "contains", "value": 5})", false},
      {R"({"field": "caption", "op": "gte", "value": "red"})", false},
      {R"({"field": "nonsense", "op": "is", "value": "red"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rule(car, c.rule), c.car) << c.rule;
}

TEST(QueryRules, KeywordsAndPeopleMatchPerItem) {
  Photo p = still(1), none = still(2);
  // The blank keyword " " counts as no keyword. The photo holding only that blank is empty and
  // passes notContains, while p counts 2 keywords.
  p.meta.keywords = {"Places|Europe|Rome", "mountains", " "};
  p.meta.regions.push_back(Region{{}, "Face", "Ada Lovelace", ""});
  p.meta.regions.push_back(Region{{}, "Pet", "Rex", ""});
  none.meta.keywords = {" "};
  EXPECT_TRUE(rule(p, R"({"field": "keywords", "op": "contains", "value": "mount"})"));
  EXPECT_TRUE(rule(p, R"({"field": "keywords", "op": "is", "value": "MOUNTAINS"})"));
  EXPECT_TRUE(rule(p, R"({"field": "keywords", "op": "startsWith", "value": "places|"})"));
  // "Doesn't contain" is about every keyword, not about some other keyword.
  EXPECT_FALSE(rule(p, R"({"field": "keywords", "op": "notContains", "value": "mountains"})"));
  EXPECT_TRUE(rule(none, R"({"field": "keywords", "op": "notContains", "value": "mountains"})"));
  EXPECT_TRUE(rule(none, R"({"field": "keywords", "op": "isEmpty"})"));
  EXPECT_FALSE(rule(p, R"({"field": "keywords", "op": "isEmpty"})"));
  EXPECT_TRUE(rule(p, R"({"field": "keywordCount", "op": "is", "value": 2})"));
  // Only the Face region counts as a person. Rex, in a Pet region, neither matches person nor adds
  // to personCount, which is 1.
  EXPECT_TRUE(rule(p, R"({"field": "person", "op": "is", "value": "ada lovelace"})"));
  EXPECT_FALSE(rule(p, R"({"field": "person", "op": "is", "value": "rex"})"));
  EXPECT_TRUE(rule(p, R"({"field": "personCount", "op": "is", "value": 1})"));
}

TEST(QueryRules, NumbersWithoutAValueMatchOnlyIsNot) {
  Photo photo = still(1), video = still(2);
  video.kind = PhotoKind::video;
  video.duration = 10;
  photo.rating = 3;
  photo.meta.shutter = "1/250";
  // A still has no duration, so isNot 10 matches and lt 100 doesn't. On the 10-second video, isNot
  // 10 fails and is 10.0000001 matches, so numbers compare with a small tolerance.
  EXPECT_TRUE(rule(photo, R"({"field": "duration", "op": "isNot", "value": 10})"));
  EXPECT_FALSE(rule(photo, R"({"field": "duration", "op": "lt", "value": 100})"));
  EXPECT_FALSE(rule(video, R"({"field": "duration", "op": "isNot", "value": 10})"));
  EXPECT_TRUE(rule(video, R"({"field": "duration", "op": "is", "value": 10.0000001})"));
  struct Case {
    const char* rule;
    bool match;
  } cases[] = {
      {R"({"field": "rating", "op": "gte", "value": 3})", true},
      {R"({"field": "rating", "op": "gt", "value": 3})", false},
      {R"({"field": "rating", "op": "lte", "value": 2.9999999999})", true},
      {R"({"field": "rating", "op": "between", "value": [5, 3]})", true},
      {R"({"field": "rating", "op": "between", "value": [4, 5]})", false},
      {R"({"field": "rating", "op": "between", "value": [1, 2, 3]})", false},
      {R"({"field": "rating", "op": "is", "value": "3"})", false},
      {R"({"field": "shutterSpeed", "op": "is", "value": 0.004})", true},
      {R"({"field": "megapixels", "op": "is", "value": 24})", true},
      {R"({"field": "longEdge", "op": "is", "value": 6000})", true},
      {R"({"field": "shortEdge", "op": "lt", "value": 4001})", true},
      {R"({"field": "iso", "op": "isNot", "value": 100})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(rule(photo, c.rule), c.match) << c.rule;
}

TEST(QueryRules, DatesCompareAsPrefixes) {
  Photo march = still(1), april = still(2), undated = still(3);
  april.captured = "2026-04-01T00:00:00";
  undated.captured.reset();
  struct Case {
    const char* rule;
    bool march, april, undated;
  } cases[] = {
      {R"({"field": "captureDate", "op": "is", "value": "2026"})", true, true, false},
      {R"({"field": "captureDate", "op": "is", "value": "2026-03"})", true, false, false},
      {R"({"field": "captureDate", "op": "between", "value": ["2026-01", "2026-03"]})", true, false, false},
      {R"({"field": "captureDate", "op": "between", "value": ["2026-03", "2026-01"]})", true, false, false},
      {R"({"field": "captureDate", "op": "after", "value": "2026-03"})", false, true, false},
      {R"({"field": "captureDate", "op": "before", "value": "2026-04"})", true, false, false},
      {R"({"field": "captureDate", "op": "isEmpty"})", false, false, true},
      {R"({"field": "captureDate", "op": "notInLast", "value": 7})", false, false, true},
      {R"({"field": "editDate", "op": "isEmpty"})", true, true, true},
      {R"({"field": "captureDate", "op": "between", "value": ["2026-01"]})", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rule(march, c.rule), c.march) << c.rule;
    EXPECT_EQ(rule(april, c.rule), c.april) << c.rule;
    EXPECT_EQ(rule(undated, c.rule), c.undated) << c.rule;
  }
}

TEST(QueryRules, InTheLastDaysCountsFromToday) {
  Photo p = still(1);
  // The capture time is noon on the local date of time 0. The context's second argument serves as
  // now in milliseconds: 2 and 5 days later, 86400000 each. So the photo is within the last 3 days
  // only in the first check.
  p.captured = format_local_time(0).substr(0, 10) + "T12:00:00";
  auto set = rule_set_from_json(Json::parse(R"({"rules": [{"field": "captureDate", "op": "inLast", "value": 3}]})"));
  ASSERT_TRUE(set);
  Catalog c;
  EXPECT_TRUE(rule_set_matches(MatchContext(c, 2 * 86400000), set.value(), p));
  EXPECT_FALSE(rule_set_matches(MatchContext(c, 5 * 86400000), set.value(), p));
}

TEST(QueryRules, AspectAndChoices) {
  Photo square = still(1), wide = still(2), tall = still(3), empty = still(4);
  // 4000 by 3990 counts as square while 4000 by 3950 is landscape, so a small difference between
  // the sides is tolerated.
  square.width = 4000, square.height = 3990;
  wide.width = 4000, wide.height = 3950;
  tall.width = 3950, tall.height = 4000;
  // A zero width has no aspect, so it fails is for any aspect and passes isNot.
  empty.width = 0;
  EXPECT_TRUE(rule(square, R"({"field": "aspect", "op": "is", "value": "square"})"));
  EXPECT_TRUE(rule(wide, R"({"field": "aspect", "op": "is", "value": "landscape"})"));
  EXPECT_TRUE(rule(tall, R"({"field": "aspect", "op": "is", "value": "portrait"})"));
  EXPECT_FALSE(rule(empty, R"({"field": "aspect", "op": "is", "value": "landscape"})"));
  EXPECT_TRUE(rule(empty, R"({"field": "aspect", "op": "isNot", "value": "landscape"})"));

  Catalog c;
  // Both the custom name and the colour match the label, and a photo without a label matches none.
  c.label_names[ColorLabel::red] = "Urgent";
  Photo labelled = still(5);
  labelled.label = ColorLabel::red;
  labelled.flag = Flag::pick;
  EXPECT_TRUE(rule(labelled, R"({"field": "label", "op": "is", "value": "urgent"})", c));
  EXPECT_TRUE(rule(labelled, R"({"field": "label", "op": "is", "value": "red"})", c));
  EXPECT_TRUE(rule(square, R"({"field": "label", "op": "is", "value": "none"})", c));
  // The value picked is accepted for the pick flag.
  EXPECT_TRUE(rule(labelled, R"({"field": "flag", "op": "is", "value": "picked"})"));
  EXPECT_TRUE(rule(square, R"({"field": "flag", "op": "isNot", "value": "reject"})"));
  EXPECT_TRUE(rule(square, R"({"field": "treatment", "op": "is", "value": "color"})"));
  labelled.develop["treatment"] = "bw";
  labelled.edited = "2026-03-02T09:00:00";
  // bw in the develop record reads as the monochrome treatment; without it the treatment is color.
  EXPECT_TRUE(rule(labelled, R"({"field": "treatment", "op": "is", "value": "monochrome"})"));
  EXPECT_TRUE(rule(labelled, R"({"field": "edited", "op": "is", "value": true})"));
  EXPECT_TRUE(rule(square, R"({"field": "edited", "op": "is", "value": false})"));
  // edited needs a JSON boolean; the string false matches nothing.
  EXPECT_FALSE(rule(square, R"({"field": "edited", "op": "is", "value": "false"})"));
}

TEST(QueryRules, NeverAnalysedPhotosHaveNoCullingValues) {
  Photo fresh = still(1), best = still(2), other = still(3);
  best.analysis = Analysis{0.8, 0, 4, true};
  other.analysis = Analysis{0.2, 0, 4, false};
  const char* best_rule = R"({"field": "bestOfGroup", "op": "is", "value": true})";
  const char* sharp_rule = R"({"field": "sharpness", "op": "gte", "value": 0})";
  // Without analysis both culling rules fail, even sharpness at least 0. isNot 0.5 still matches,
  // as it does for other missing numbers.
  EXPECT_FALSE(rule(fresh, best_rule));
  EXPECT_FALSE(rule(fresh, sharp_rule));
  EXPECT_TRUE(rule(best, best_rule));
  EXPECT_TRUE(rule(best, sharp_rule));
  EXPECT_FALSE(rule(other, best_rule));
  EXPECT_TRUE(rule(fresh, R"({"field": "sharpness", "op": "isNot", "value": 0.5})"));
}

TEST(QueryRules, GroupsCombineByAllAnyNone) {
  Photo p = still(1);
  p.rating = 4;
  Catalog c;
  MatchContext ctx(c, 0);
  auto eval = [&](const char* json) {
    auto set = rule_set_from_json(Json::parse(json));
    EXPECT_TRUE(set.ok()) << json;
    return set.ok() && rule_set_matches(ctx, set.value(), p);
  };
  EXPECT_TRUE(eval(R"({"match": "any", "rules": [{"field": "rating", "op": "is", "value": 1},
                                                {"field": "rating", "op": "is", "value": 4}]})"));
  EXPECT_FALSE(eval(R"({"match": "none", "rules": [{"field": "rating", "op": "is", "value": 1},
                                                 {"field": "rating", "op": "is", "value": 4}]})"));
  EXPECT_TRUE(eval(R"({"match": "all", "rules": [{"field": "rating", "op": "gte", "value": 4},
      {"group": {"match": "none", "rules": [{"field": "flag", "op": "is", "value": "reject"}]}}]})"));
  // An empty all group is true, which makes this any set true. An empty none set is true as well.
  EXPECT_TRUE(eval(R"({"match": "any", "rules": [{"group": {"match": "all", "rules": []}}]})"));
  EXPECT_TRUE(eval(R"({"match": "none", "rules": []})"));
  // An unknown match word, or a rule that is not an object, is refused.
  EXPECT_FALSE(rule_set_from_json(Json::parse(R"({"match": "some"})")));
  EXPECT_FALSE(rule_set_from_json(Json::parse(R"({"rules": [3]})")));
  Json deep = Json::parse(R"({"rules": []})");
  // Builds 40 nested groups. Reading them is refused with a message instead of being followed to
  // the end.
  for (int i = 0; i < 40; ++i) deep = Json{{"rules", Json::array({Json{{"group", deep}}})}};
  EXPECT_EQ(rule_set_from_json(deep).error().text, "rule groups are nested too deeply");
}

// A smart album whose rules are "in album `of`" (`is`) or "not in it" (`isNot`).
Album album_rule(AlbumId id, AlbumId of, const char* op = "is") {
  Album a;
  a.id = id;
  a.name = "A" + std::to_string(id);
  // The rule set sits under ruleSet in the album's smart object and holds a single album rule.
  a.smart = Json{{"ruleSet", {{"match", "all"}, {"rules", Json::array({{{"field", "album"}, {"op", op}, {"value", of}}})}}}};
  return a;
}

TEST(QueryRules, AlbumReferenceChainsOfAnyLengthAreEvaluated) {
  Catalog c;
  for (PhotoId id : {1, 2}) c.photos.emplace(id, still(id));
  Album base;
  base.id = 1;
  base.name = "base";
  base.photos = {1};
  c.albums.emplace(1, base);
  // Each album refers to the one before it, far deeper than any real library.
  const AlbumId last = 20000;
  // Albums 2 to 20000 each hold what the album below holds, so album 20000 resolves through 19999
  // references back to base album 1.
  for (AlbumId id = 2; id <= last; ++id) c.albums.emplace(id, album_rule(id, id - 1));
  MatchContext ctx(c, 0);
  // Photo 1 is in base and carries up to every album in the chain; photo 2 is in none of them.
  EXPECT_TRUE(ctx.in_album(last, 1));
  EXPECT_FALSE(ctx.in_album(last, 2));
  EXPECT_TRUE(ctx.in_album(last / 2, 1));
}

TEST(QueryRules, AlbumsReferringToEachOtherSeeTheirCycleAsEmpty) {
  // A: in B, or rated 4 and up. B: in A, or picked. C: not in C. D: in A
  // (outside the cycle, it sees A's full answer).
  Catalog c;
  for (PhotoId id : {1, 2, 3}) c.photos.emplace(id, still(id));
  c.photos.at(1).rating = 5;
  c.photos.at(2).flag = Flag::pick;
  auto either = [](AlbumId id, AlbumId of, Json other) {
    Album a = album_rule(id, of);
    a.smart->at("ruleSet")["match"] = "any";
    a.smart->at("ruleSet")["rules"].push_back(std::move(other));
    return a;
  };
  c.albums.emplace(1, either(1, 2, Json{{"field", "rating"}, {"op", "gte"}, {"value", 4}}));
  c.albums.emplace(2, either(2, 1, Json{{"field", "flag"}, {"op", "is"}, {"value", "pick"}}));
  c.albums.emplace(3, album_rule(3, 3, "isNot"));
  c.albums.emplace(4, album_rule(4, 1));
  // The same answers whichever album is asked first.
  for (AlbumId first : {1, 2, 3, 4}) {
    // A fresh context each round, so each round starts from nothing.
    MatchContext ctx(c, 0);
    (void)ctx.in_album(first, 1);
    // Within the cycle each album sees the other as empty. Photo 1 enters A through its rating and
    // photo 2 enters B through its flag, but neither crosses to the other album.
    EXPECT_TRUE(ctx.in_album(1, 1)) << first;
    EXPECT_FALSE(ctx.in_album(1, 2)) << first;
    EXPECT_TRUE(ctx.in_album(2, 2)) << first;
    EXPECT_FALSE(ctx.in_album(2, 1)) << first;
    EXPECT_FALSE(ctx.in_album(1, 3)) << first;
    // "Not in C" inside C: C is empty there, so every photo matches.
    EXPECT_TRUE(ctx.in_album(3, 3)) << first;
    EXPECT_TRUE(ctx.in_album(4, 1)) << first;
    EXPECT_FALSE(ctx.in_album(4, 2)) << first;
  }
}

TEST(QueryRules, DescriptionsInWords) {
  // The lookup names album 7 Mountains and knows no other album, so album 9 is written as album 9.
  auto album = [](uint64_t id) -> std::optional<std::string> {
    return id == 7 ? std::optional<std::string>("Mountains") : std::nullopt;
  };
  // between bounds come out ascending whichever way they were given. A none set reads neither ...
  // nor. Nested groups are parenthesised. A badly typed value and an unknown field still produce
  // words instead of a failure.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"rules": []})", "an empty group"},
      {R"({"rules": [{"field": "rating", "op": "gte", "value": 3}, {"field": "keywords", "op": "contains", "value": "red car"}]})",
       "Rating is ≥ 3 and Keywords contains \"red car\""},
      {R"({"match": "any", "rules": [{"field": "album", "op": "is", "value": 7}, {"field": "album", "op": "isNot", "value": 9}]})",
       "Album is \"Mountains\" or Album isn't album 9"},
      {R"({"match": "none", "rules": [{"field": "flag", "op": "is", "value": "reject"}, {"field": "captureDate", "op": "between", "value": ["2026-09", "2025"]}]})",
       "neither Pick Flag is Rejected nor Capture Date is between 2025 and 2026-09"},
      {R"({"rules": [{"field": "edited", "op": "is", "value": true}, {"group": {"match": "any", "rules": [{"field": "captureDate", "op": "inLast", "value": 1}, {"group": {"rules": []}}]}}]})",
       "Has Edits is true and (Capture Date is in the last 1 day or an empty group)"},
      {R"({"rules": [{"field": "iso", "op": "between", "value": [800, 100]}, {"field": "title", "op": "isEmpty"}, {"field": "iso", "op": "is", "value": "x"}, {"field": "nope", "op": "is", "value": 1}]})",
       "ISO Speed is between 100 and 800 and Title is empty and ISO Speed is (an unusable value) and an unknown rule"},
  };
  for (const auto& [json, words] : cases) {
    auto set = rule_set_from_json(Json::parse(json));
    ASSERT_TRUE(set.ok()) << json;
    EXPECT_EQ(describe_rule_set(set.value(), album), words) << json;
  }
}

}  // namespace
}  // namespace pm
