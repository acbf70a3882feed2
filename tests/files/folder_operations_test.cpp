/*
 * Tests creating, renaming and moving folders, and planning the move of photos with their sidecars
 * into a folder, all against the fake file system. Refused parameters must give a fixed message
 * and leave files and folders untouched. Successful calls return the folder's new path. A failure
 * injected at any counted operation must leave the volume as it was. A planned move checks every
 * target name before execute_renames runs it, and it may cross onto another volume.
 */
#include "files/folder_operations.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "files/fake_file_system.h"

namespace pm::files {
namespace {

using Files = std::map<std::string, std::string>;

// Folds success and failure into one string, so a case can expect either "ok: path" or an exact
// error text.
std::string error_of(const Result<std::string>& r) { return r ? "ok: " + *r : r.error().text; }

TEST(FolderOperations, RefusedParameters) {
  FakeFileSystem fs;
  fs.put("/lib/2026/a.jpg", "a");
  fs.put_dir("/lib/other");
  struct Case {
    Result<std::string> result;
    std::string error;
  };
  // Every call runs in order while the array is built, all on the same volume, so each refusal
  // must leave nothing behind for the next.
  const Case cases[] = {
      {create_folder(fs, "", "x"), "missing parent"},
      {create_folder(fs, "/lib", ""), "give a folder name (no slashes)"},
      {create_folder(fs, "/lib", "a/b"), "give a folder name (no slashes)"},
      {create_folder(fs, "/lib", "a\\b"), "give a folder name (no slashes)"},
      {create_folder(fs, "/lib", "."), "bad path"},
      {create_folder(fs, "/lib", ".."), "bad path"},
      {create_folder(fs, "/lib", std::string("a\0b", 3)), "bad path"},
      {create_folder(fs, "/lib/../etc", "x"), "bad path"},
      {create_folder(fs, "/lib/2026/a.jpg", "x"), "/lib/2026/a.jpg is not a folder"},
      {create_folder(fs, "/lib", "2026"), "/lib/2026: File exists"},
      {rename_folder(fs, "", "x"), "missing path"},
      {rename_folder(fs, "/lib/2026", ".."), "bad path"},
      {rename_folder(fs, "/lib/2026", "other"), "/lib/other already exists"},
      {rename_folder(fs, "/lib/missing", "x"), "/lib/missing is not a folder"},
      {move_folder(fs, "", "/lib"), "missing path"},
      {move_folder(fs, "/lib/2026", ""), "missing into"},
      {move_folder(fs, "/lib", "/lib/2026"), "a folder can't move into itself"},
      {move_folder(fs, "/lib/2026", "/lib/2026"), "a folder can't move into itself"},
      {move_folder(fs, "/lib/2026", "/lib/2026/./x"), "bad path"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.result), c.error);
  EXPECT_EQ(fs.files(), (Files{{"/lib/2026/a.jpg", "a"}}));
  // The folder list includes the root "/" and is sorted.
  EXPECT_EQ(fs.folders(), (std::vector<std::string>{"/", "/lib", "/lib/2026", "/lib/other"}));
}

TEST(FolderOperations, CreateRenameAndMoveCarryTheFiles) {
  // Case-insensitive, so "/lib/trips" below finds the folder created as "Trips".
  FakeFileSystem fs({.case_sensitive = false, .capacity = {}});
  fs.put("/lib/2026/a.jpg", "a");
  fs.put("/lib/2026/a.xmp", "ax");
  fs.put_dir("/lib/2026-b");
  EXPECT_EQ(error_of(create_folder(fs, "/lib", "Trips")), "ok: /lib/Trips");
  EXPECT_EQ(error_of(rename_folder(fs, "/lib/2026", "Japan")), "ok: /lib/Japan");
  // Letter case alone on a case-insensitive volume.
  EXPECT_EQ(error_of(rename_folder(fs, "/lib/Japan", "JAPAN")), "ok: /lib/JAPAN");
  // The target is written in a different case, yet the files end up under the existing
  // "/lib/Trips", as the check on the file map shows.
  EXPECT_EQ(error_of(move_folder(fs, "/lib/JAPAN", "/lib/trips")), "ok: /lib/trips/JAPAN");
  // A sibling whose name starts like the folder is not inside it.
  EXPECT_EQ(error_of(move_folder(fs, "/lib/2026-b", "/lib/trips/japan")), "ok: /lib/trips/japan/2026-b");
  // Compared without case, /LIB/TRIPS/japan lies inside /lib/Trips, so the move is refused.
  EXPECT_EQ(error_of(move_folder(fs, "/lib/Trips", "/LIB/TRIPS/japan")), "a folder can't move into itself");
  EXPECT_EQ(fs.files(), (Files{{"/lib/Trips/JAPAN/a.jpg", "a"}, {"/lib/Trips/JAPAN/a.xmp", "ax"}}));

  EXPECT_EQ(relocated("/lib/2026/a.jpg", "/lib/2026", "/lib/Japan"), "/lib/Japan/a.jpg");
  // The folder itself maps to its new path, not only the paths below it.
  EXPECT_EQ(relocated("/lib/2026", "/lib/2026", "/x/2026"), "/x/2026");
  // /lib/2026-b shares the text prefix /lib/2026 but is not inside it, so it has no new location.
  EXPECT_EQ(relocated("/lib/2026-b/a.jpg", "/lib/2026", "/x"), std::nullopt);
}

// A folder operation that fails at any step has changed nothing.
TEST(FolderOperations, FailureAtAnyStepChangesNothing) {
  using Operation = std::function<Result<std::string>(FakeFileSystem&)>;
  const Operation operations[] = {
      [](FakeFileSystem& fs) { return create_folder(fs, "/lib", "new"); },
      [](FakeFileSystem& fs) { return rename_folder(fs, "/lib/2026", "Japan"); },
      [](FakeFileSystem& fs) { return rename_folder(fs, "/lib/other", "OTHER"); },
      [](FakeFileSystem& fs) { return move_folder(fs, "/lib/2026", "/lib/other"); },
  };
  for (bool case_sensitive : {true, false}) {
    auto volume = [&] {
      auto fs = std::make_unique<FakeFileSystem>(FakeFileSystem::Options{case_sensitive, {}});
      fs->put("/lib/2026/a.jpg", "a");
      fs->put_dir("/lib/other");
      return fs;
    };
    // For each operation, a clean run counts its operations, then each count n is failed on a
    // fresh copy of the volume.
    for (size_t k = 0; k < std::size(operations); ++k) {
      auto clean = volume();
      ASSERT_TRUE(operations[k](*clean)) << k;
      // Every n must fail the operation and leave files and folders as they were.
      for (uint64_t n = 1; n <= clean->operations(); ++n) {
        auto fs = volume();
        const auto files = fs->files();
        const auto folders = fs->folders();
        fs->fail_at(n);
        EXPECT_FALSE(operations[k](*fs)) << k << " failing at " << n;
        EXPECT_EQ(fs->files(), files) << k << " failing at " << n;
        EXPECT_EQ(fs->folders(), folders) << k << " failing at " << n;
      }
    }
  }
}

TEST(FolderOperations, MoveToFolderChecksEveryNameFirst) {
  FakeFileSystem fs;
  fs.put("/a/IMG_1.CR3", "1");
  fs.put("/a/IMG_1.xmp", "1x");
  fs.put("/b/IMG_2.JPG", "2");
  fs.put("/c/IMG_2.JPG", "2c");
  fs.put("/dest/IMG_3.JPG", "3");
  fs.put("/a/IMG_3.JPG", "3a");
  fs.put("/a/stray.xmp", "s");
  fs.put("/dest/stray.xmp", "s-dest");
  fs.add_volume("/card");
  const Files before = fs.files();

  // A missing target folder fails before anything is checked or moved.
  auto missing = plan_move_to_folder(fs, {{"/a/IMG_1.CR3", {}}}, "/nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "/nowhere is not a folder (create it first with folder.create)");
  // IMG_3.JPG is already in /dest, and the two IMG_2.JPG files would collide with each other; the
  // error names each clashing name once.
  auto taken = plan_move_to_folder(fs, {{"/a/IMG_3.JPG", {}}, {"/b/IMG_2.JPG", {}}, {"/c/IMG_2.JPG", {}}}, "/dest");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text,
            "IMG_3.JPG, IMG_2.JPG already in /dest: nothing was moved. Rename the photos first or choose another "
            "folder");
  // A sidecar whose name is already taken in the target refuses the whole move, like a photo
  // would.
  auto stale_sidecar = plan_move_to_folder(fs, {{"/a/IMG_1.CR3", {"/a/stray.xmp"}}}, "/dest");
  ASSERT_FALSE(stale_sidecar);
  EXPECT_EQ(stale_sidecar.error().text,
            "stray.xmp already in /dest: nothing was moved. Rename the photo first or choose another folder");
  EXPECT_EQ(fs.files(), before);

  // Onto another volume: copied, checked and only then removed; missing sidecars are skipped.
  auto plan = plan_move_to_folder(fs, {{"/a/IMG_1.CR3", {"/a/IMG_1.xmp", "/a/IMG_1.CR3.xmp"}}, {"/b/IMG_2.JPG", {}}},
                                  "/card");
  ASSERT_TRUE(plan) << plan.error().text;
  ASSERT_EQ(plan->size(), 2u);
  EXPECT_EQ((*plan)[0].sidecars.size(), 1u);
  // The third argument is the process number used in temporary names.
  RenameReport report = execute_renames(fs, *plan, 1);
  ASSERT_TRUE(report.ok()) << report.error;
  Files after = before;
  after.erase("/a/IMG_1.CR3");
  after.erase("/a/IMG_1.xmp");
  after.erase("/b/IMG_2.JPG");
  after["/card/IMG_1.CR3"] = "1";
  after["/card/IMG_1.xmp"] = "1x";
  after["/card/IMG_2.JPG"] = "2";
  EXPECT_EQ(fs.files(), after);
}

}  // namespace
}  // namespace pm::files
