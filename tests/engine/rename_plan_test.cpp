// Rename plans: collisions resolved per folder without regard to letter case,
// against the folder's other files and the plan's own rows; and the preview
// command over them.
#include <map>

#include "engine/naming/rename_plan.h"
#include "engine_test_util.h"

namespace pm {
namespace {

// file_name is the part after the last slash, and every photo gets the same capture time, so the
// plans depend only on path, title and sequence.
Photo photo_at(PhotoId id, const std::string& path, const std::string& title = "") {
  Photo p;
  p.id = id;
  p.source = Source{Source::Type::file, path, 0};
  p.file_name = path.substr(path.find_last_of('/') + 1);
  p.captured = "2026-01-14T05:58:48";
  p.meta.title = title;
  return p;
}

// A disk of folders holding names.
ListFolder fake_disk(std::map<std::string, std::vector<std::string>> folders) {
  // The map is captured by value, so the listing outlives its argument. An unknown folder fails
  // with "<folder> is missing", which RowsAndRefusals checks word for word.
  return [folders](const std::string& folder) -> Result<std::vector<std::string>> {
    auto it = folders.find(folder);
    if (it == folders.end()) return fail(folder + " is missing");
    return it->second;
  };
}

// Returns just each row's new name in plan order. A failed plan records a test failure and returns
// an empty list.
std::vector<std::string> new_names(const std::vector<Photo>& photos, const char* tmpl, const ListFolder& disk,
                                   uint64_t start = 1) {
  std::vector<const Photo*> in;
  for (const Photo& p : photos) in.push_back(&p);
  auto plan = build_rename_plan(in, tmpl, start, disk);
  // The conditional keeps error() from being called on a successful result.
  EXPECT_TRUE(plan.ok()) << (plan.ok() ? "" : plan.error().text);
  std::vector<std::string> out;
  if (plan.ok())
    for (const RenamePlan& row : plan.value()) out.push_back(row.to);
  return out;
}

using Names = std::vector<std::string>;

TEST(RenamePlan, CollisionsGetNumberedWithoutRegardToCase) {
  const std::vector<Photo> two = {photo_at(1, "/p/a.jpg"), photo_at(2, "/p/b.jpg")};
  // Both photos ask for x. The first takes x.jpg; the second finds x.jpg taken by the plan's own
  // row and gets x-1.jpg. a.jpg and b.jpg are given up by the plan, so they block nothing.
  EXPECT_EQ(new_names(two, "x", fake_disk({{"/p", {"a.jpg", "b.jpg"}}})), (Names{"x.jpg", "x-1.jpg"}));
  // x.jpg already on disk pushes the two photos to x-1.jpg and x-2.jpg.
  EXPECT_EQ(new_names(two, "x", fake_disk({{"/p", {"a.jpg", "b.jpg", "x.jpg"}}})), (Names{"x-1.jpg", "x-2.jpg"}));
  // X.JPG and x-1.Jpg count as x.jpg and x-1.jpg when case is ignored, so the first free numbers
  // are 2 and 3.
  EXPECT_EQ(new_names(two, "x", fake_disk({{"/p", {"a.jpg", "b.jpg", "X.JPG", "x-1.Jpg"}}})),
            (Names{"x-2.jpg", "x-3.jpg"}));
  // Each folder resolves its own names.
  const std::vector<Photo> apart = {photo_at(1, "/p/a.jpg"), photo_at(2, "/q/b.jpg")};
  // The two photos sit in different folders, so both can be named x.jpg.
  EXPECT_EQ(new_names(apart, "x", fake_disk({{"/p", {"a.jpg"}}, {"/q", {"b.jpg"}}})), (Names{"x.jpg", "x.jpg"}));
  // A sequence starting at 7 collides with nothing.
  const std::vector<Photo> three = {photo_at(1, "/p/a.CR3"), photo_at(2, "/p/b.CR3"), photo_at(3, "/p/c.JPG")};
  // "{seq:3}" pads to three digits starting at 7, giving 007, 008 and 009. Each extension keeps
  // its own case, so c.JPG ends in ".JPG".
  EXPECT_EQ(new_names(three, "Trip-{seq:3}", fake_disk({{"/p", {"a.CR3", "b.CR3", "c.JPG"}}}), 7),
            (Names{"Trip-007.CR3", "Trip-008.CR3", "Trip-009.JPG"}));
}

TEST(RenamePlan, CaseOnlyChangesAndSwaps) {
  const std::vector<Photo> one = {photo_at(1, "/p/IMG_1.JPG")};
  // A case-insensitive volume holds one of the two spellings: the case changes.
  EXPECT_EQ(new_names(one, "img_1", fake_disk({{"/p", {"IMG_1.JPG"}}})), Names{"img_1.JPG"});
  // A case-sensitive volume holding both: the other file keeps its name.
  EXPECT_EQ(new_names(one, "img_1", fake_disk({{"/p", {"IMG_1.JPG", "img_1.JPG"}}})), Names{"img_1-1.JPG"});
  // A name that doesn't change stays, whatever spellings sit beside it.
  EXPECT_EQ(new_names(one, "{name}", fake_disk({{"/p", {"IMG_1.JPG", "img_1.JPG"}}})), Names{"IMG_1.JPG"});
  // Names the plan's own files give up are free for the others.
  const std::vector<Photo> swap = {photo_at(1, "/p/A.jpg", "B"), photo_at(2, "/p/B.jpg", "A")};
  // Each target name is held only by another row of the plan, which gives it up, so neither photo
  // is numbered.
  EXPECT_EQ(new_names(swap, "{title}", fake_disk({{"/p", {"A.jpg", "B.jpg"}}})), (Names{"B.jpg", "A.jpg"}));
}

TEST(RenamePlan, RowsAndRefusals) {
  // The copy keeps the master's path, because the whole struct is copied and only its id and
  // copy_of are changed.
  Photo master = photo_at(1, "/p/a.jpg");
  Photo copy = master;
  copy.id = 2;
  copy.copy_of = 1;
  const std::vector<const Photo*> both = {&master, &copy};
  auto plan = build_rename_plan(both, "x", 1, fake_disk({{"/p", {"a.jpg"}}}));
  ASSERT_TRUE(plan.ok());
  // A virtual copy shares its master's file, so it shares its row's names.
  ASSERT_EQ(plan.value().size(), 2u);
  // The row's JSON carries only id, from and to; the folder stays out of it.
  EXPECT_EQ(to_json(plan.value()[0]).dump(), R"({"id":1,"from":"a.jpg","to":"x.jpg"})");
  EXPECT_EQ(plan.value()[1].to, "x.jpg");
  EXPECT_EQ(plan.value()[1].id, 2u);
  EXPECT_EQ(plan.value()[0].folder, "/p");

  // A folder that cannot be listed fails the whole plan, and the plan carries the listing's error
  // text.
  auto missing = build_rename_plan(both, "x", 1, fake_disk({}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "/p is missing");
  // Two photos starting at 4294967295 would need 4294967296, which is past the largest 32-bit
  // unsigned value, so the plan is refused even though "x" uses no sequence. One photo at that
  // start fits and prints the number in full.
  EXPECT_FALSE(build_rename_plan(both, "x", 4294967295u, fake_disk({{"/p", {}}})).ok());
  EXPECT_EQ(build_rename_plan({&master}, "{seq}", 4294967295u, fake_disk({{"/p", {}}})).value()[0].to,
            "4294967295.jpg");
  // A start of 4294967294 with two numbers ends at 4294967295, which fits. A start of 4294967296
  // fails even with no numbers.
  EXPECT_TRUE(sequence_fits(4294967294u, 2));
  EXPECT_FALSE(sequence_fits(4294967296u, 0));
}

TEST(RenamePreview, PlansOnTheEngineAndChangesNothing) {
  using namespace test;
  Engine e;
  std::vector<Change> adds;
  for (PhotoId id = 1; id <= 3; ++id) adds.push_back(op::AddPhoto{photo_at(id, "/p/IMG_000" + std::to_string(id) + ".CR3")});
  // The engine's disk listing is replaced by this map, so the preview sees Trip-002.CR3 already on
  // disk.
  ASSERT_TRUE(e.apply_untracked(std::move(adds)));
  e.list_folder = fake_disk({{"/p", {"IMG_0001.CR3", "IMG_0002.CR3", "IMG_0003.CR3", "Trip-002.CR3"}}});
  // Selection order drives plan order. Photo 3 gets start 2, and Trip-002 is taken on disk, so it
  // becomes Trip-002-1. Photo 1 then gets Trip-003.
  ok(e, "library.select", R"({"ids": [3, 1]})");
  const std::string before = catalog_text(e);
  const size_t journal_before = e.journal.size();

  // Without ids, the preview plans over the current selection.
  Json rows = ok(e, "photo.renamePreview", R"({"template": "Trip-{seq:3}", "start": 2})");
  EXPECT_EQ(rows.dump(), R"([{"id":3,"from":"IMG_0003.CR3","to":"Trip-002-1.CR3"},)"
                         R"({"id":1,"from":"IMG_0001.CR3","to":"Trip-003.CR3"}])");
  // Explicit ids replace the selection; "{num}" yields 0002 for IMG_0002.CR3.
  EXPECT_EQ(ok(e, "photo.renamePreview", R"({"template": "{num}", "ids": [2]})")[0]["to"], "0002.CR3");
  // Catalog text and journal length both stay the same, so the preview only plans.
  EXPECT_EQ(catalog_text(e), before);
  EXPECT_EQ(e.journal.size(), journal_before);

  EXPECT_EQ(error_of(e, "photo.renamePreview"), "invalid parameters for `photo.renamePreview`: missing `template`");
  // A start that is too large and a negative start both give the same parameter error.
  EXPECT_EQ(error_of(e, "photo.renamePreview", R"({"template": "x", "start": 4294967295})"),
            "invalid parameters for `photo.renamePreview`: start out of range");
  EXPECT_EQ(error_of(e, "photo.renamePreview", R"({"template": "x", "start": -1})"),
            "invalid parameters for `photo.renamePreview`: start out of range");
  EXPECT_EQ(error_of(e, "photo.renamePreview", R"({"template": "x", "ids": ["a"]})"),
            "invalid parameters for `photo.renamePreview`: `ids` must be photo ids (whole numbers)");
  // An id with no photo is not a parameter error and gets its own message.
  EXPECT_EQ(error_of(e, "photo.renamePreview", R"({"template": "x", "ids": [9]})"), "no photo 9");
}

}  // namespace
}  // namespace pm
