// Auto-stacking by capture time and virtual copies' names.
#include "engine_test_util.h"

namespace pm {
namespace {
using namespace test;

// Photos captured the given seconds after 2026-01-14T10:00:00 (ids from 1).
void add_captures(Engine& e, std::initializer_list<int> seconds) {
  std::vector<Change> adds;
  PhotoId id = e.catalog.next_photo;
  for (int s : seconds) {
    Photo p;
    p.id = id++;
    p.file_name = "IMG_" + std::to_string(p.id) + ".JPG";
    char captured[32];
    std::snprintf(captured, sizeof captured, "2026-01-14T10:%02d:%02d", s / 60, s % 60);
    p.captured = captured;
    adds.push_back(op::AddPhoto{p});
  }
  ASSERT_TRUE(e.apply_untracked(std::move(adds)));
}

std::vector<std::vector<PhotoId>> stacks(const Engine& e) {
  std::vector<std::vector<PhotoId>> out;
  for (const auto& [id, s] : e.catalog.stacks) out.push_back(s.photos);
  return out;
}

using Stacks = std::vector<std::vector<PhotoId>>;

TEST(AutoStack, GroupsCapturesWithinTheGap) {
  Engine e;
  add_captures(e, {200, 0, 115, 230, 30});  // ids 1..5, out of capture order
  const std::string before = catalog_text(e);

  EXPECT_EQ(ok(e, "stack.auto", R"({"gap": 60, "preview": true})").dump(), R"({"stacks":2,"photos":4})");
  EXPECT_EQ(catalog_text(e), before);

  EXPECT_EQ(ok(e, "stack.auto", R"({"gap": 60})").dump(), R"({"stacks":2,"photos":4})");
  // The one at 115 s stays alone; each stack is in capture order.
  EXPECT_EQ(stacks(e), (Stacks{{2, 5}, {1, 4}}));
  EXPECT_EQ(ok(e, "edit.undo")["undone"], "Auto-Stack");
  EXPECT_TRUE(e.catalog.stacks.empty());
  ok(e, "edit.redo");
  EXPECT_EQ(stacks(e), (Stacks{{2, 5}, {1, 4}}));
  // Done again (its stacks folded in the view) it finds them made and changes nothing.
  const size_t undo_depth = e.undo_stack.size();
  EXPECT_EQ(ok(e, "stack.auto", R"({"gap": 60})")["stacks"], 2);
  EXPECT_EQ(e.undo_stack.size(), undo_depth);

  // A wider gap takes them all into one stack, out of their old ones.
  ok(e, "stack.auto", R"({"gap": 100})");
  EXPECT_EQ(stacks(e), (Stacks{{2, 5, 3, 1, 4}}));
}

TEST(AutoStack, TakesInTheStacksItsPhotosAreIn) {
  Engine e;
  add_captures(e, {0, 30, 500, 1000});
  ok(e, "photo.virtualCopy", R"({"ids": [1]})");
  ok(e, "stack.group", R"({"ids": [3, 4], "top": 3})");
  EXPECT_EQ(ok(e, "stack.auto", R"({"ids": [1, 2, 3], "gap": 500})").dump(), R"({"stacks":1,"photos":3})");
  EXPECT_EQ(stacks(e), (Stacks{{1, 2, 3, 5, 4}}));

  // Two groups that share a stack become one.
  Engine f;
  add_captures(f, {0, 30, 200, 230});
  ok(f, "stack.group", R"({"ids": [1, 4], "top": 1})");
  ok(f, "stack.auto");
  EXPECT_EQ(stacks(f), (Stacks{{1, 2, 3, 4}}));
}

TEST(AutoStack, GapAndPhotos) {
  Engine e;
  add_captures(e, {0, 0, 1, 100, 160});
  const std::pair<const char*, const char*> cases[] = {
      {R"({"preview": true})", R"({"stacks":2,"photos":5})"},               // default gap 60
      {R"({"gap": -5, "preview": true})", R"({"stacks":1,"photos":2})"},    // counts as 0
      {R"({"gap": "60", "preview": true})", R"({"stacks":1,"photos":2})"},  // not a number: 0
      {R"({"gap": 0.5, "preview": true})", R"({"stacks":1,"photos":2})"},
      {R"({"gap": 59, "preview": true})", R"({"stacks":1,"photos":3})"},
      {R"({"ids": [3, 4, 5], "preview": true})", R"({"stacks":1,"photos":2})"},
      {R"({"ids": [1, 4], "preview": true})", R"({"stacks":0,"photos":0})"},
  };
  for (const auto& [params, reply] : cases) EXPECT_EQ(ok(e, "stack.auto", params).dump(), reply) << params;

  // Several selected photos are the default; one selected photo leaves the whole view.
  ok(e, "library.select", R"({"ids": [4, 5]})");
  EXPECT_EQ(ok(e, "stack.auto", R"({"preview": true})").dump(), R"({"stacks":1,"photos":2})");
  ok(e, "library.select", R"({"ids": [4], "mode": "replace"})");
  EXPECT_EQ(ok(e, "stack.auto", R"({"preview": true})").dump(), R"({"stacks":2,"photos":5})");

  // Photos without a readable capture time take no part.
  ASSERT_TRUE(e.apply_untracked({op::SetCaptured{2, std::nullopt}, op::SetCaptured{3, "soon"}}));
  EXPECT_EQ(ok(e, "stack.auto", R"({"gap": 1, "preview": true})").dump(), R"({"stacks":0,"photos":0})");
  EXPECT_EQ(error_of(e, "stack.auto", R"({"ids": [99]})"), "no photo 99");
}

TEST(VirtualCopy, NamesFollowTheHighestCopyNumber) {
  Engine e;
  add_captures(e, {0, 10});
  ok(e, "photo.virtualCopy", R"({"ids": [1]})");
  EXPECT_EQ(e.catalog.photo(3)->copy_name, "Copy 1");
  ok(e, "photo.virtualCopy", R"({"ids": [1], "name": "Copy 5"})");
  ok(e, "photo.virtualCopy", R"({"ids": [1], "name": "Copy 5b"})");
  // A copy of a copy is its master's copy.
  ok(e, "photo.virtualCopy", R"({"ids": [3, 2]})");
  EXPECT_EQ(e.catalog.photo(6)->copy_name, "Copy 6");
  EXPECT_EQ(e.catalog.photo(6)->copy_of, 1u);
  EXPECT_EQ(e.catalog.photo(7)->copy_name, "Copy 1");
  EXPECT_EQ(e.catalog.stack_of(1)->photos, (std::vector<PhotoId>{1, 5, 4, 3, 6}));
  EXPECT_EQ(e.catalog.stack_of(2)->photos, (std::vector<PhotoId>{2, 7}));
  EXPECT_EQ(ok(e, "edit.undo")["undone"], "Create Virtual Copy");
  EXPECT_FALSE(e.catalog.photo(6));
  EXPECT_FALSE(e.catalog.stack_of(2));
}

}  // namespace
}  // namespace pm
