/*
 * Tests two album ordering functions. album_siblings lists the albums under one parent, with
 * std::nullopt meaning the top level. reorder_album returns a list of changes that place an album
 * inside a parent before a given sibling; the list is applied as one batch through apply_change.
 */
#include <gtest/gtest.h>

#include "catalog/album_order.h"

namespace pm {

TEST(AlbumOrder, SiblingsFoldersFirstThenHandOrderThenName) {
  Catalog c;
  auto add = [&](AlbumId id, const char* name, bool folder, std::optional<int64_t> order = {}) {
    Album a;
    a.id = id;
    a.name = name;
    a.folder = folder;
    a.order = order;
    ASSERT_TRUE(apply_change(c, op::AddAlbum{a}));
  };
  add(1, "zeta", false);
  add(2, "Alpha", false);
  add(3, "beta", false, 5);
  add(4, "Folder", true);
  add(5, "alpha", false);
  // Folder 4 comes first, then album 3 with hand order 5, then the albums without an order by name
  // regardless of case: Alpha (2) ahead of alpha (5), and zeta last.
  EXPECT_EQ(album_siblings(c, std::nullopt), (std::vector<AlbumId>{4, 3, 2, 5, 1}));
}

TEST(AlbumOrder, ReorderNumbersTheSiblingsAndRepeatsAsNothing) {
  Catalog c;
  Album folder;
  folder.id = 1;
  folder.name = "F";
  folder.folder = true;
  ASSERT_TRUE(apply_change(c, op::AddAlbum{folder}));
  AlbumId next = 2;
  for (const char* name : {"b", "A", "c"}) {
    Album a;
    a.id = next++;
    a.name = name;
    a.parent = 1;
    ASSERT_TRUE(apply_change(c, op::AddAlbum{a}));
  }
  // Places album 4 before album 3 inside folder 1. The three changes number all three siblings 0,
  // 1 and 2, as the checks below show.
  auto changes = reorder_album(c, 4, AlbumId{1}, AlbumId{3});
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->size(), 3u);
  ASSERT_TRUE(apply_change(c, make_batch(changes.value())));
  EXPECT_EQ(c.album(4)->order, 0);
  EXPECT_EQ(c.album(3)->order, 1);
  EXPECT_EQ(c.album(2)->order, 2);
  // Once the orders already match, the same request gives an empty change list.
  EXPECT_EQ(reorder_album(c, 4, AlbumId{1}, AlbumId{3})->size(), 0u);

  Album sub;
  sub.id = 9;
  sub.name = "Sub";
  sub.folder = true;
  sub.parent = 1;
  ASSERT_TRUE(apply_change(c, op::AddAlbum{sub}));
  // The third argument is the new parent and the fourth is the sibling to precede. Folder 9 may
  // not go before album 3. Album 3 is not at the top level. Folder 1 may not go into its own child
  // 9.
  EXPECT_EQ(reorder_album(c, 9, AlbumId{1}, AlbumId{3}).error().text,
            "folders are placed among folders and albums among albums");
  EXPECT_EQ(reorder_album(c, 4, std::nullopt, AlbumId{3}).error().text, "`before` is not inside that folder");
  EXPECT_EQ(reorder_album(c, 1, AlbumId{9}, std::nullopt).error().text, "cycle in album folders");
}

}  // namespace pm
