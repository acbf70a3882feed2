/*
 * Tests execute_renames, which carries out a batch of renames, each with its sidecars, and reports
 * where each file ended up. kPlan swaps two names and changes the letter case of a third, while
 * IMG_4 and its sidecar must stay untouched. Undo runs the same executor on moves_back of a plan
 * and its report. The failure tests count operations on a clean run, then fail each one once or
 * for good. After either kind of failure the disk must match what the report claims, with no bytes
 * lost.
 */
#include "files/rename_executor.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "files/fake_file_system.h"

#ifndef __EMSCRIPTEN__
#include <stdlib.h>

#include "files/real_file_system.h"
#endif

namespace pm::files {
namespace {

// The process number that temporary_name builds into names beside a file.
constexpr uint64_t kProcess = 7;

using Files = std::map<std::string, std::string>;

// Two photos swapping names and one changing only letter case, each with its
// sidecar; a raw+JPEG neighbour with its own sidecar stays put.
const Files kPhotos = {
    {"/p/IMG_1.JPG", "one"},   {"/p/IMG_1.xmp", "one-xmp"},   {"/p/IMG_2.JPG", "two"},
    {"/p/IMG_2.xmp", "two-xmp"}, {"/p/IMG_3.CR3", "three"},     {"/p/IMG_3.xmp", "three-xmp"},
    {"/p/IMG_4.CR3", "four"},  {"/p/IMG_4.JPG", "four-jpg"}, {"/p/IMG_4.JPG.xmp", "four-jpg-xmp"},
};

// Items 0 and 1 swap names, so one must be parked under a temporary name; item 2 changes letter
// case only, which is the same file on a case-insensitive volume.
const std::vector<RenameItem> kPlan = {
    {{"/p/IMG_1.JPG", "/p/IMG_2.JPG"}, {{"/p/IMG_1.xmp", "/p/IMG_2.xmp"}}},
    {{"/p/IMG_2.JPG", "/p/IMG_1.JPG"}, {{"/p/IMG_2.xmp", "/p/IMG_1.xmp"}}},
    {{"/p/IMG_3.CR3", "/p/img_3.CR3"}, {{"/p/IMG_3.xmp", "/p/img_3.xmp"}}},
};

Files after_plan() {
  return {{"/p/IMG_2.JPG", "one"},       {"/p/IMG_2.xmp", "one-xmp"},   {"/p/IMG_1.JPG", "two"},
          {"/p/IMG_1.xmp", "two-xmp"},   {"/p/img_3.CR3", "three"},     {"/p/img_3.xmp", "three-xmp"},
          {"/p/IMG_4.CR3", "four"},      {"/p/IMG_4.JPG", "four-jpg"}, {"/p/IMG_4.JPG.xmp", "four-jpg-xmp"}};
}

// Each file is put with its parent folders, on a volume with no capacity limit.
std::unique_ptr<FakeFileSystem> volume(bool case_sensitive, const Files& files = kPhotos) {
  auto fs = std::make_unique<FakeFileSystem>(FakeFileSystem::Options{case_sensitive, {}});
  for (const auto& [path, bytes] : files) fs->put(path, bytes);
  return fs;
}

// What the disk must hold after a report: each file and sidecar of the plan
// where the report says it is, with its own bytes, and the others untouched.
Files expected_from(const RenameReport& report) {
  // Takes every planned source off the disk, then puts its bytes back wherever the report says the
  // item ended up; sidecars_at is dereferenced, so every kPlan sidecar must be reported.
  Files files = kPhotos;
  for (size_t i = 0; i < kPlan.size(); ++i) {
    files.erase(kPlan[i].file.from);
    for (const Move& m : kPlan[i].sidecars) files.erase(m.from);
  }
  for (size_t i = 0; i < kPlan.size(); ++i) {
    files[report.items[i].file_at] = kPhotos.at(kPlan[i].file.from);
    for (size_t s = 0; s < kPlan[i].sidecars.size(); ++s) {
      files[*report.items[i].sidecars_at[s]] = kPhotos.at(kPlan[i].sidecars[s].from);
    }
  }
  return files;
}

TEST(RenameExecutor, SwapsAndCaseChangesGoThrough) {
  for (bool case_sensitive : {true, false}) {
    SCOPED_TRACE(case_sensitive ? "case-sensitive" : "case-insensitive");
    auto fs = volume(case_sensitive);
    RenameReport report = execute_renames(*fs, kPlan, kProcess);
    ASSERT_TRUE(report.ok()) << report.error;
    EXPECT_EQ(fs->files(), after_plan());
    for (const ItemReport& item : report.items) EXPECT_EQ(item.state, ItemState::renamed);
    EXPECT_EQ(report.items[2].file_at, "/p/img_3.CR3");
    EXPECT_EQ(report.items[2].sidecars_at[0], "/p/img_3.xmp");

    // Undo: the same executor takes them back.
    RenameReport undone = execute_renames(*fs, moves_back(kPlan, report), kProcess);
    ASSERT_TRUE(undone.ok()) << undone.error;
    EXPECT_EQ(fs->files(), kPhotos);
  }
}

// A failure at every step of the batch (parking, moving, flushing) puts every
// file back under its old name; with the disk failing for good from that step
// on, every file is where the report says, with its bytes, and none is lost.
TEST(RenameExecutor, EveryFailurePointLosesNoFile) {
  size_t runs_left_partly = 0;
  for (bool case_sensitive : {true, false}) {
    auto clean = volume(case_sensitive);
    ASSERT_TRUE(execute_renames(*clean, kPlan, kProcess).ok());
    const uint64_t steps = clean->operations();
    // Parking, moving and flushing take at least seven counted operations, so the loop covers each
    // phase.
    ASSERT_GE(steps, 7u);
    for (uint64_t n = 1; n <= steps; ++n) {
      for (bool for_good : {false, true}) {
        SCOPED_TRACE(std::string(case_sensitive ? "case-sensitive" : "case-insensitive") + ", failing at " +
                     std::to_string(n) + (for_good ? " and after" : ""));
        auto fs = volume(case_sensitive);
        // With for_good false only the nth operation fails; with it true every later one fails
        // too, so rolling back can itself fail.
        fs->fail_at(n, for_good);
        RenameReport report = execute_renames(*fs, kPlan, kProcess);
        ASSERT_FALSE(report.ok());
        EXPECT_EQ(report.error.rfind("rename /p/", 0), 0u) << report.error;
        EXPECT_NE(report.error.find("Input/output error"), std::string::npos) << report.error;
        EXPECT_EQ(fs->files(), expected_from(report)) << report.error;
        for (size_t i = 0; i < kPlan.size(); ++i) {
          const ItemReport& item = report.items[i];
          if (!for_good) {
            // With a one-off failure the rollback succeeds, so every item is back under its old
            // name and none is stuck.
            EXPECT_EQ(item.file_at, kPlan[i].file.from);
            EXPECT_NE(item.state, ItemState::stuck);
          }
          // An item is stuck exactly when it did not get back to its old name, and the error must
          // name each stuck file.
          EXPECT_EQ(item.state == ItemState::stuck, item.file_at != kPlan[i].file.from);
          if (item.state == ItemState::stuck) {
            EXPECT_NE(report.error.find("; " + item.file_at + " could not be moved back to " + kPlan[i].file.from),
                      std::string::npos)
                << report.error;
          }
        }
        EXPECT_EQ(stuck_files(kPlan, report).size(), report.stuck());
        if (!for_good) {
          EXPECT_EQ(fs->files(), kPhotos);
        }
        // Counts runs that left files stuck; the final check makes sure the stuck path was really
        // exercised.
        runs_left_partly += report.stuck() > 0;
      }
    }
  }
  EXPECT_GT(runs_left_partly, 0u);
}

TEST(RenameExecutor, NeverOverwritesAStranger) {
  Files files = kPhotos;
  files["/p/x.JPG"] = "stranger";
  auto fs = volume(true, files);
  // /p/x.JPG is on disk but not in the plan, so item 1's move must stop at it, and item 0 must be
  // undone too.
  std::vector<RenameItem> plan = {{{"/p/IMG_1.JPG", "/p/IMG_9.JPG"}, {}}, {{"/p/IMG_2.JPG", "/p/x.JPG"}, {}}};
  RenameReport report = execute_renames(*fs, plan, kProcess);
  // The message gives the planned move, then the file system's error on the target.
  EXPECT_EQ(report.error, "rename /p/IMG_2.JPG → /p/x.JPG: /p/x.JPG: File exists");
  EXPECT_EQ(fs->files(), files);
  EXPECT_EQ(report.items[0].state, ItemState::moved_back);
  EXPECT_EQ(report.items[1].state, ItemState::moved_back);  // it was parked under a temporary name
  // Undo finds an old name taken and changes nothing.
  auto done = volume(true, files);
  std::vector<RenameItem> rename = {{{"/p/x.JPG", "/p/y.JPG"}, {}}};
  RenameReport renamed = execute_renames(*done, rename, kProcess);
  ASSERT_TRUE(renamed.ok());
  // A newcomer takes the old name after the rename, so the undo must refuse rather than overwrite
  // it.
  done->put("/p/x.JPG", "newcomer");
  Files before_undo = done->files();
  EXPECT_FALSE(execute_renames(*done, moves_back(rename, renamed), kProcess).ok());
  EXPECT_EQ(done->files(), before_undo);
}

TEST(RenameExecutor, TemporaryNames) {
  // The folder, a dot, the file name, the process number and a counter.
  EXPECT_EQ(temporary_name("/p/IMG_1.JPG", 7, 0), "/p/.IMG_1.JPG.pm-partial-7-0");
  Files files = kPhotos;
  // Counters 0 through 999 are all taken, so the search finds no free name and the batch changes
  // nothing.
  for (int i = 0; i < 1000; ++i) files[temporary_name("/p/IMG_1.JPG", kProcess, i)] = "taken";
  auto fs = volume(true, files);
  RenameReport report = execute_renames(*fs, kPlan, kProcess);
  EXPECT_EQ(report.error, "rename /p/IMG_1.JPG → /p/IMG_2.JPG: no free temporary name beside /p/IMG_1.JPG");
  EXPECT_EQ(fs->files(), files);
  // The last free counter value is still found.
  files.erase(temporary_name("/p/IMG_1.JPG", kProcess, 999));
  auto almost = volume(true, files);
  EXPECT_TRUE(execute_renames(*almost, kPlan, kProcess).ok());
}

TEST(RenameExecutor, CyclesChainsAndOtherFolders) {
  FakeFileSystem fs;
  fs.put("/p/a", "A");
  fs.put("/p/b", "B");
  fs.put("/p/c", "C");
  fs.put("/p/a.xmp", "A-xmp");
  fs.put_dir("/q");
  fs.add_volume("/card");
  // a→b→c→a, and a chain elsewhere: c's sidecar-less neighbour into another folder and onto a card.
  fs.put("/p/d", "D");
  fs.put("/p/e", "E");
  // a→b→c→a is a cycle that needs a parked name; d goes to another folder and e onto another
  // volume by copy.
  std::vector<RenameItem> plan = {
      {{"/p/a", "/p/b"}, {{"/p/a.xmp", "/p/b.xmp"}}},
      {{"/p/b", "/p/c"}, {{"/p/b.xmp", "/p/c.xmp"}}},  // no sidecar: left alone
      {{"/p/c", "/p/a"}, {}},
      {{"/p/d", "/q/d"}, {}},
      {{"/p/e", "/card/e"}, {}},
  };
  RenameReport report = execute_renames(fs, plan, kProcess);
  ASSERT_TRUE(report.ok()) << report.error;
  EXPECT_EQ(fs.files(), (Files{{"/p/b", "A"},
                               {"/p/c", "B"},
                               {"/p/a", "C"},
                               {"/p/b.xmp", "A-xmp"},
                               {"/q/d", "D"},
                               {"/card/e", "E"}}));
  // /p/b.xmp never existed, so its sidecar has no reported location and is left alone.
  EXPECT_FALSE(report.items[1].sidecars_at[0]);

  // Undo, including the copy back from the card.
  RenameReport undone = execute_renames(fs, moves_back(plan, report), kProcess);
  ASSERT_TRUE(undone.ok()) << undone.error;
  EXPECT_EQ(fs.files(), (Files{{"/p/a", "A"}, {"/p/b", "B"}, {"/p/c", "C"}, {"/p/a.xmp", "A-xmp"}, {"/p/d", "D"},
                               {"/p/e", "E"}}));
}

#ifndef __EMSCRIPTEN__
// The same swap and letter-case change in a real temporary folder.
TEST(RenameExecutor, RealFolder) {
  std::string pattern = (std::filesystem::temp_directory_path() / "pm-rename-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the new folder's path.
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::string root = pattern;
  RealFileSystem fs;
  auto real = [&](const Files& files) {
    Files out;
    for (const auto& [path, bytes] : files) out[root + path] = bytes;
    return out;
  };
  auto on_disk = [&] {
    Files out;
    // Reads every regular file under root with its full path, for comparison with the
    // root-prefixed maps.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) out[entry.path().string()] = *fs.read(entry.path().string());
    }
    return out;
  };
  ASSERT_TRUE(fs.make_dir(root + "/p"));
  for (const auto& [path, bytes] : kPhotos) ASSERT_TRUE(fs.write_atomic(root + path, bytes));
  std::vector<RenameItem> plan = kPlan;
  // Prefixes every source and target with the temporary root, so the plan runs inside it.
  for (RenameItem& item : plan) {
    item.file = {root + item.file.from, root + item.file.to};
    for (Move& m : item.sidecars) m = {root + m.from, root + m.to};
  }
  RenameReport report = execute_renames(fs, plan, kProcess);
  EXPECT_TRUE(report.ok()) << report.error;
  EXPECT_EQ(on_disk(), real(after_plan()));
  RenameReport undone = execute_renames(fs, moves_back(plan, report), kProcess);
  EXPECT_TRUE(undone.ok()) << undone.error;
  EXPECT_EQ(on_disk(), real(kPhotos));
  std::filesystem::remove_all(root);
}
#endif

}  // namespace
}  // namespace pm::files
