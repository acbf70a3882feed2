/*
 * Tests apply_change on a Catalog. Each change is applied to a small sample catalog and must alter
 * its JSON. The inverse that apply_change returns, applied in turn, must restore that JSON
 * exactly. Each change must also read back unchanged from its own JSON through change_from_json.
 * Further tests cover what removing a photo does to albums, covers and stacks; the identifier
 * counters; refusals that leave the catalog and its possibly_inconsistent flag as they were; the
 * bits from take_changes; and parse statuses that tell an unknown op from an invalid one.
 */
#include <gtest/gtest.h>

#include "catalog/change.h"

#include <type_traits>
#include <utility>

namespace pm {
namespace {

Photo photo(PhotoId id) {
  Photo p;
  p.id = id;
  p.file_name = "IMG_" + std::to_string(id) + ".JPG";
  p.source.path = "/p/" + p.file_name;
  return p;
}

Album album(AlbumId id, std::string name, bool folder = false, std::optional<AlbumId> parent = {}) {
  Album a;
  a.id = id;
  a.name = std::move(name);
  a.folder = folder;
  a.parent = parent;
  return a;
}

// Three photos, a folder with an album holding photos 1 and 2 (cover 2), a stack of all three.
Catalog sample() {
  Catalog c;
  for (PhotoId id : {1, 2, 3}) EXPECT_TRUE(apply_change(c, op::AddPhoto{photo(id)}));
  EXPECT_TRUE(apply_change(c, op::AddAlbum{album(1, "Trips", true)}));
  Album a = album(2, "Rome", false, 1);
  a.photos = {1, 2};
  a.cover = 2;
  EXPECT_TRUE(apply_change(c, op::AddAlbum{a}));
  // Stack 1 lists photo 2 first, so the removal test can check that removing 2 leaves 1 and 3 in
  // order.
  EXPECT_TRUE(apply_change(c, op::AddStack{Stack{1, {2, 1, 3}, true}}));
  return c;
}

// The compact JSON dump is the form used to compare whole catalogs, identifier counters included.
std::string text(const Catalog& c) { return dump_compact(to_json(c)); }

}  // namespace

// Each change must visibly alter sample(), and a single application of its inverse must undo it.
TEST(Change, EveryChangeFollowedByItsInverseRestoresTheCatalog) {
  Meta meta;
  meta.title = "t";
  meta.keywords = {"k"};
  KeywordInfo person;
  person.person = true;
  // The batch holds three changes. Its inverse is a single Change that must undo all three,
  // including the photo removal.
  const std::vector<Change> changes = {
      op::RemovePhoto{2},
      op::SetRating{1, 4},
      op::SetFlag{1, Flag::reject},
      op::SetLabel{1, ColorLabel::green},
      op::SetDevelop{1, Json{{"version", 1}, {"light", {{"exposure", 1.5}}}}, "Exposure", "2026-01-01T10:00:00"},
      op::SetMeta{1, meta},
      op::SetDeleted{1, true},
      op::SetLocal{1, true},
      op::SetVersions{1, {Version{"v1", "2026-01-01T00:00:00", Json::object(), false}}},
      op::SetHistory{1, {HistoryStep{"a", Json::object()}}},
      op::PushHistory{1, HistoryStep{"b", Json::object()}},
      op::SetHistoryCursor{1, 0},
      op::RemoveAlbum{2},
      op::RenameAlbum{2, "Roma"},
      op::MoveAlbum{2, std::nullopt},
      op::SetAlbumOrder{2, 3},
      op::SetAlbumPhotos{2, {3}},
      op::SetAlbumCover{2, std::nullopt},
      op::RemoveStack{1},
      op::SetStack{1, {3, 1}, false},
      op::SetCaptured{1, "2026-03-01T12:00:00"},
      op::SetAnalysis{1, Analysis{50, 0.1, 2, true}},
      op::SetFile{1, "b.jpg", Source{Source::Type::file, "/q/b.jpg", 0}},
      op::Relink{1, "b.dng", Source{Source::Type::file, "/q/b.dng", 0}, "DNG"},
      op::SetContent{1, 10, 20, 30, "abc", "why", "1.0"},
      op::SetEmbeddedLens{1, Json{{"warp", Json::array()}}},
      op::SetAsShotWb{1, std::array<double, 2>{5000, 3}},
      op::SetLabelName{ColorLabel::blue, "Retouch"},
      op::SetBrowsed{"/photos", "2026-01-01T00:00:00"},
      op::SetKeyword{"People|Ann", person},
      op::SetFolderRecord{"/photos/2026", FolderRecord{ColorLabel::red}},
      make_batch({op::SetRating{1, 2}, op::SetRating{2, 3}, op::RemovePhoto{3}}),
  };
  for (const auto& change : changes) {
    // SCOPED_TRACE attaches the change's JSON to any failure within this iteration.
    SCOPED_TRACE(dump_compact(to_json(change)));
    // Each change gets a fresh sample, so no case depends on the one before it.
    Catalog c = sample();
    const std::string before = text(c);
    auto inverse = apply_change(c, change);
    ASSERT_TRUE(inverse) << inverse.error().text;
    // EXPECT_NE rejects a change that does nothing, since the inverse of such a change would pass
    // the restore check trivially.
    EXPECT_NE(text(c), before);
    // The inverse is itself a Change and goes through apply_change like any other change.
    ASSERT_TRUE(apply_change(c, inverse.value()));
    EXPECT_EQ(text(c), before);
    // Every record survives its JSON form.
    auto parsed = change_from_json(Json::parse(dump_compact(to_json(change))));
    ASSERT_EQ(parsed.status, ChangeParse::Status::ok) << parsed.error;
    // Comparing the dumps instead of the structs checks that parsing keeps every member the writer
    // emits.
    EXPECT_EQ(dump_compact(to_json(*parsed.change)), dump_compact(to_json(change)));
  }
}

namespace {

// One example of every kind of change, chosen by its type: an alternative of
// Change without an example here does not compile. Each applies to
// rich_sample() and changes it.
template <class T>
using Of = std::type_identity<T>;

// Adds two history steps to photo 1 and smart album 3, so the history changes on photo 1 and
// SetAlbumRules on album 3 have something to change.
Catalog rich_sample() {
  Catalog c = sample();
  EXPECT_TRUE(apply_change(c, op::PushHistory{1, HistoryStep{"a", Json::object()}}));
  EXPECT_TRUE(apply_change(c, op::PushHistory{1, HistoryStep{"b", Json{{"version", 1}}}}));
  Album smart = album(3, "Best");
  smart.smart = Json{{"match", "all"}, {"rules", Json::array()}};
  EXPECT_TRUE(apply_change(c, op::AddAlbum{smart}));
  return c;
}

// Id 4 is free, since rich_sample holds photos 1 to 3.
Change example(Of<op::AddPhoto>) { return op::AddPhoto{photo(4)}; }
Change example(Of<op::RemovePhoto>) { return op::RemovePhoto{2}; }
Change example(Of<op::SetRating>) { return op::SetRating{1, 4}; }
Change example(Of<op::SetFlag>) { return op::SetFlag{1, Flag::reject}; }
Change example(Of<op::SetLabel>) { return op::SetLabel{1, ColorLabel::green}; }
Change example(Of<op::SetDevelop>) {
  return op::SetDevelop{1, Json{{"version", 1}, {"light", {{"exposure", 1.5}}}}, "Exposure", "2026-01-01T10:00:00"};
}
Change example(Of<op::SetMeta>) {
  Meta meta;
  meta.title = "t";
  meta.keywords = {"k"};
  return op::SetMeta{1, meta};
}
Change example(Of<op::SetDeleted>) { return op::SetDeleted{1, true}; }
Change example(Of<op::SetLocal>) { return op::SetLocal{1, true}; }
Change example(Of<op::SetVersions>) {
  return op::SetVersions{1, {Version{"v1", "2026-01-01T00:00:00", Json::object(), false}}};
}
Change example(Of<op::SetHistory>) { return op::SetHistory{1, {HistoryStep{"c", Json::object()}}}; }
Change example(Of<op::PushHistory>) { return op::PushHistory{1, HistoryStep{"c", Json::object()}}; }
Change example(Of<op::SetHistoryCursor>) { return op::SetHistoryCursor{1, 0}; }
// Album 4 goes into folder 1, because ids 1 to 3 are taken.
Change example(Of<op::AddAlbum>) { return op::AddAlbum{album(4, "Paris", false, 1)}; }
Change example(Of<op::RemoveAlbum>) { return op::RemoveAlbum{2}; }
Change example(Of<op::RenameAlbum>) { return op::RenameAlbum{2, "Roma"}; }
Change example(Of<op::MoveAlbum>) { return op::MoveAlbum{2, std::nullopt}; }
Change example(Of<op::SetAlbumOrder>) { return op::SetAlbumOrder{2, 3}; }
Change example(Of<op::SetAlbumPhotos>) { return op::SetAlbumPhotos{2, {3}}; }
Change example(Of<op::SetAlbumCover>) { return op::SetAlbumCover{2, std::nullopt}; }
Change example(Of<op::SetAlbumRules>) { return op::SetAlbumRules{3, Json{{"match", "any"}, {"rules", Json::array()}}}; }
// An empty stack 2 avoids conflicts, since stack 1 already holds every photo and a photo can be in
// only one stack.
Change example(Of<op::AddStack>) { return op::AddStack{Stack{2, {}, false}}; }
Change example(Of<op::RemoveStack>) { return op::RemoveStack{1}; }
Change example(Of<op::SetStack>) { return op::SetStack{1, {3, 1}, false}; }
Change example(Of<op::SetCaptured>) { return op::SetCaptured{1, "2026-03-01T12:00:00"}; }
Change example(Of<op::SetAnalysis>) { return op::SetAnalysis{1, Analysis{50, 0.1, 2, true}}; }
Change example(Of<op::SetFile>) { return op::SetFile{1, "b.jpg", Source{Source::Type::file, "/q/b.jpg", 0}}; }
Change example(Of<op::Relink>) { return op::Relink{1, "b.dng", Source{Source::Type::file, "/q/b.dng", 0}, "DNG"}; }
Change example(Of<op::SetContent>) { return op::SetContent{1, 10, 20, 30, "abc", "why", "1.0"}; }
Change example(Of<op::SetEmbeddedLens>) { return op::SetEmbeddedLens{1, Json{{"warp", Json::array()}}}; }
Change example(Of<op::SetAsShotWb>) { return op::SetAsShotWb{1, std::array<double, 2>{5000, 3}}; }
Change example(Of<op::SetLabelName>) { return op::SetLabelName{ColorLabel::blue, "Retouch"}; }
Change example(Of<op::SetBrowsed>) { return op::SetBrowsed{"/photos", "2026-01-01T00:00:00"}; }
Change example(Of<op::SetKeyword>) {
  KeywordInfo person;
  person.person = true;
  return op::SetKeyword{"People|Ann", person};
}
Change example(Of<op::SetFolderRecord>) { return op::SetFolderRecord{"/photos/2026", FolderRecord{ColorLabel::red}}; }
Change example(Of<op::TruncateHistory>) { return op::TruncateHistory{1, 0}; }
// The batch alternative of Change is a shared pointer to a const Batch, and make_batch builds it.
Change example(Of<std::shared_ptr<const op::Batch>>) {
  return make_batch({op::SetRating{1, 2}, op::SetRating{2, 3}, op::RemovePhoto{3}});
}

// The catalog without its identifier counters, which never go back (an
// undone addition leaves its identifier used).
std::string content(const Catalog& c) {
  Json j = to_json(c);
  for (const char* counter : {"next_photo", "next_album", "next_stack"}) j.erase(counter);
  return dump_compact(j);
}

// Expands one example call per index 0 to N-1 of the Change variant. The vector's order therefore
// follows the order of the variant's alternatives.
template <size_t... I>
std::vector<Change> examples(std::index_sequence<I...>) {
  return {example(Of<std::variant_alternative_t<I, Change>>{})...};
}

}  // namespace

TEST(Change, EveryKindOfChangeIsUndoneByItsInverseAndSurvivesItsJson) {
  // The length of the sequence comes from Change itself, so the loop covers every alternative.
  const auto changes = examples(std::make_index_sequence<std::variant_size_v<Change>>{});
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& change = changes[i];
    SCOPED_TRACE(op_name(change));
    // Position i must hold alternative i, which confirms that the overload chosen for each type
    // built that type.
    EXPECT_EQ(change.index(), i);
    Catalog c = rich_sample();
    // content() is used instead of text(), because an added photo, album or stack leaves its
    // counter advanced after undo.
    const std::string before = content(c);
    auto inverse = apply_change(c, change);
    ASSERT_TRUE(inverse) << inverse.error().text;
    EXPECT_NE(content(c), before);
    ASSERT_TRUE(apply_change(c, inverse.value()));
    EXPECT_EQ(content(c), before);
    auto parsed = change_from_json(Json::parse(dump_compact(to_json(change))));
    ASSERT_EQ(parsed.status, ChangeParse::Status::ok) << parsed.error;
    EXPECT_EQ(dump_compact(to_json(*parsed.change)), dump_compact(to_json(change)));
  }
}

// Removing photo 2 takes it out of album 2 and stack 1, and album 2's cover moves from 2 to the
// remaining photo 1. Undo must restore membership, order and the cover.
TEST(Change, RemovingAPhotoAndUndoingGivesBackAlbumsCoversAndStack) {
  Catalog c = sample();
  const std::string before = text(c);
  auto inverse = apply_change(c, op::RemovePhoto{2});
  ASSERT_TRUE(inverse);
  EXPECT_EQ(c.album(2)->photos, std::vector<PhotoId>{1});
  EXPECT_EQ(c.album(2)->cover, 1u);
  EXPECT_EQ(c.stack(1)->photos, (std::vector<PhotoId>{1, 3}));
  ASSERT_TRUE(apply_change(c, inverse.value()));
  EXPECT_EQ(text(c), before);
}

TEST(Change, IdentifiersAreNeverReused) {
  Catalog c = sample();
  ASSERT_TRUE(apply_change(c, op::RemovePhoto{3}));
  // Removing the highest id, 3, still leaves next_photo at 4, so id 3 is not handed out again.
  EXPECT_EQ(c.next_photo, 4u);
  // A replayed journal adds photos with their identifiers: the counter follows.
  Catalog replay;
  ASSERT_TRUE(apply_change(replay, op::AddPhoto{photo(7)}));
  ASSERT_TRUE(apply_change(replay, op::AddAlbum{album(5, "x")}));
  ASSERT_TRUE(apply_change(replay, op::AddStack{Stack{9, {7}, false}}));
  // Each counter ends one past the largest id added: 7 gives 8, 5 gives 6, 9 gives 10.
  EXPECT_EQ(replay.next_photo, 8u);
  EXPECT_EQ(replay.next_album, 6u);
  EXPECT_EQ(replay.next_stack, 10u);
}

TEST(Change, RefusalsLeaveTheCatalogUntouched) {
  // Album 9 has both smart rules and a photo list, which AddAlbum refuses. Album 8 has rules only;
  // it is added after the loop to test SetAlbumPhotos on a smart album.
  Album smart = album(9, "Smart");
  smart.smart = Json::object();
  smart.photos = {1};
  Album smart_ok = album(8, "Smart");
  smart_ok.smart = Json::object();
  struct Case {
    Change change;
    std::string error;
  };
  // Each case pairs a change with its exact error text. MoveAlbum to 2 fails because album 2 is
  // not a folder, and MoveAlbum to 7 fails because no album 7 exists. The empty folder path leaves
  // nothing after the colon. The batch fails at its third change, the rating 9, after two valid
  // changes.
  const std::vector<Case> cases = {
      {op::SetRating{1, 6}, "rating must be 0..=5"},
      {op::MoveAlbum{2, 2}, "parent must be an existing folder"},
      {op::MoveAlbum{1, 1}, "parent must be another folder"},
      {op::MoveAlbum{2, 7}, "parent must be an existing folder"},
      {op::RemoveAlbum{1}, "folder is not empty"},
      {op::SetAlbumPhotos{1, {1}}, "folders can't hold photos"},
      {op::AddAlbum{smart}, "a smart album holds rules, not photos"},
      {op::SetAlbumRules{2, Json::object()}, "not a smart album"},
      {op::SetFile{1, "", Source{}}, "empty file name"},
      {op::Relink{1, "", Source{}, "JPEG"}, "empty file name"},
      {op::SetAsShotWb{1, std::array<double, 2>{NAN, 0}}, "as-shot white balance is not a number"},
      {op::SetKeyword{"", KeywordInfo{}}, "keyword names can't be empty"},
      {op::SetRating{99, 1}, "no photo 99"},
      {op::RenameAlbum{99, "x"}, "no album 99"},
      {op::RemoveStack{99}, "no stack 99"},
      {op::SetFolderRecord{"", FolderRecord{}}, "not a folder: "},
      {op::AddStack{Stack{5, {1, 4}, false}}, "photo 1 is already in stack 1"},
      {make_batch({op::SetRating{1, 5}, op::SetFlag{2, Flag::pick}, op::SetRating{3, 9}, op::SetRating{2, 1}}),
       "rating must be 0..=5"},
  };
  // For every case the JSON must still equal the state before the change, so the two valid changes
  // at the start of the failing batch must not remain applied.
  for (const auto& k : cases) {
    SCOPED_TRACE(dump_compact(to_json(k.change)));
    Catalog c = sample();
    const std::string before = text(c);
    auto r = apply_change(c, k.change);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, k.error);
    EXPECT_EQ(text(c), before);
    // A refusal, even one partway through a batch, must not raise possibly_inconsistent.
    EXPECT_FALSE(c.possibly_inconsistent);
  }
  Catalog c = sample();
  ASSERT_TRUE(apply_change(c, op::AddAlbum{smart_ok}));
  // This check can run only after album 8 exists, because only then does SetAlbumPhotos on it
  // reach the smart-album check.
  EXPECT_EQ(apply_change(c, op::SetAlbumPhotos{8, {1}}).error().text, "smart albums update automatically");
}

TEST(Change, MovingAFolderIntoItsOwnDescendantIsRefused) {
  Catalog c;
  ASSERT_TRUE(apply_change(c, op::AddAlbum{album(1, "A", true)}));
  ASSERT_TRUE(apply_change(c, op::AddAlbum{album(2, "B", true, 1)}));
  // Folder 2 lives inside folder 1, so making 2 the parent of 1 would form a loop.
  EXPECT_EQ(apply_change(c, op::MoveAlbum{1, 2}).error().text, "cannot move a folder into itself");
  EXPECT_EQ(apply_change(c, op::MoveAlbum{1, 1}).error().text, "parent must be another folder");
}

TEST(Change, ChangesMarkWhatTheyTouched) {
  Catalog c = sample();
  // The first take_changes clears the bits left from building the sample.
  c.take_changes();
  const uint64_t counter = c.change_counter;
  ASSERT_TRUE(apply_change(c, op::SetRating{1, 3}));
  ASSERT_TRUE(apply_change(c, op::SetLabelName{ColorLabel::red, "x"}));
  // The result holds one bit per area touched since the last call: photos from SetRating and label
  // names from SetLabelName. change_counter rises once per applied change.
  EXPECT_EQ(c.take_changes(), kChangedPhotos | kChangedLabelNames);
  EXPECT_EQ(c.change_counter, counter + 2);
  // A refused change sets no bit and does not count.
  EXPECT_FALSE(apply_change(c, op::SetRating{1, 8}));
  EXPECT_EQ(c.take_changes(), 0u);
}

TEST(Change, ParsingTellsUnknownFromInvalid) {
  // An op name the parser doesn't know gives unknown, even when it is nested in an otherwise
  // readable batch. A known op with a badly typed member gives invalid with its message. A JSON
  // array instead of an object is invalid as well.
  EXPECT_EQ(change_from_json(Json::parse(R"({"op":"teleport","id":1})")).status, ChangeParse::Status::unknown);
  EXPECT_EQ(change_from_json(Json::parse(R"({"op":"batch","ops":[{"op":"setRating","id":1,"rating":2},{"op":"teleport"}]})")).status,
            ChangeParse::Status::unknown);
  auto bad = change_from_json(Json::parse(R"({"op":"setRating","id":"one","rating":2})"));
  EXPECT_EQ(bad.status, ChangeParse::Status::invalid);
  EXPECT_EQ(bad.error, "`id` must be a whole number");
  EXPECT_EQ(change_from_json(Json::parse("[1]")).status, ChangeParse::Status::invalid);
}

}  // namespace pm
