/*
 * Runs one set of behaviour tests against the in-memory fake and, off Emscripten, the real disk,
 * so both must report the same results and error texts. Each run builds a Volume from a factory,
 * lays down a.txt, sub/b.txt and an empty folder in SetUp, and discards the volume in TearDown.
 * The helpers turn reads, stats and listings into plain strings so results can be compared
 * directly. The tests after the parameterised suite drive knobs only the fake has: letter-case
 * folding, a byte capacity, read-only folders, vanishing files, extra volumes, damaged copies and
 * a failure injected at a counted operation.
 */
#include "files/fake_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#ifndef __EMSCRIPTEN__
#include <stdlib.h>

#include "files/real_file_system.h"
#endif

namespace pm::files {
namespace {

// A volume to test on and the folder the test may use.
struct Volume {
  // Owns the file system under test; SetUp builds every path from root, and TearDown calls
  // clean_up.
  std::unique_ptr<FileSystem> fs;
  std::string root;
  std::function<void()> clean_up;
};

// Nothing is left to clean up here, because the fake's contents go away with the Volume.
Volume fake_volume() {
  auto fake = std::make_unique<FakeFileSystem>();
  fake->put_dir("/t");
  return Volume{std::move(fake), "/t", [] {}};
}

#ifndef __EMSCRIPTEN__
Volume real_volume() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pm-files-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place and returns null on failure; an empty root then fails
  // SetUp's first assertion instead of letting tests write beside the temp folder.
  std::string root = ::mkdtemp(pattern.data()) ? pattern : "";
  return Volume{std::make_unique<RealFileSystem>(), root, [root] { std::filesystem::remove_all(root); }};
}
#endif

class FileSystemBehaviour : public testing::TestWithParam<Volume (*)()> {
 protected:
  void SetUp() override {
    // The parameter is a factory function pointer, so each test gets a fresh volume.
    volume_ = GetParam()();
    ASSERT_FALSE(volume_.root.empty());
    // a.txt, sub/b.txt, empty/
    ASSERT_TRUE(fs().write_atomic(at("a.txt"), "alpha"));
    ASSERT_TRUE(fs().make_dir(at("sub")));
    ASSERT_TRUE(fs().write_atomic(at("sub/b.txt"), "beta"));
    ASSERT_TRUE(fs().make_dir(at("empty")));
  }
  void TearDown() override { volume_.clean_up(); }

  FileSystem& fs() { return *volume_.fs; }
  // Joins with a slash; an empty name still gives root plus a trailing slash, which is why names()
  // handles the empty folder separately.
  std::string at(const std::string& name) const { return volume_.root + "/" + name; }
  std::string contents(const std::string& name) {
    auto bytes = fs().read(at(name));
    // A failed read comes back as its error text in angle brackets, so a mismatch message shows
    // the error rather than an empty string.
    return bytes ? *bytes : "<" + bytes.error().text + ">";
  }
  bool exists(const std::string& name) {
    auto info = fs().stat(at(name));
    // stat succeeds with an empty value for a missing path; an error also counts as not existing.
    return info.ok() && info->has_value();
  }
  std::vector<std::string> names(const std::string& folder) {
    auto entries = fs().list(folder.empty() ? volume_.root : at(folder));
    std::vector<std::string> out;
    if (entries) {
      // Folders get a trailing slash and the list is sorted, so the checks don't depend on the
      // order list() returns.
      for (const Entry& e : *entries) out.push_back(e.name + (e.is_dir ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // An error names the path it is about.
  void expect_error(const Status& s, const std::string& name, const std::string& reason) {
    ASSERT_FALSE(s.ok()) << "expected " << reason << " on " << name;
    // An empty reason always matches, which leaves only the path checked.
    EXPECT_NE(s.error().text.find(at(name)), std::string::npos) << s.error().text;
    EXPECT_NE(s.error().text.find(reason), std::string::npos) << s.error().text;
  }

  Volume volume_;
};

TEST_P(FileSystemBehaviour, ListsAndStats) {
  EXPECT_EQ(names(""), (std::vector<std::string>{"a.txt", "empty/", "sub/"}));
  auto entries = fs().list(at("sub"));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].size, 4u);
  // The bound rejects a time given in seconds, which would be about a thousand times smaller.
  EXPECT_GT((*entries)[0].modified_ms, 1'500'000'000'000);
  auto file = fs().stat(at("a.txt"));
  ASSERT_TRUE(file && *file);
  EXPECT_FALSE((*file)->is_dir);
  EXPECT_EQ((*file)->size, 5u);
  auto folder = fs().stat(at("sub"));
  ASSERT_TRUE(folder && *folder);
  EXPECT_TRUE((*folder)->is_dir);
  // A missing path is not an error for stat, but it is for list, whose error must name the path.
  auto missing = fs().stat(at("nothing"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto listed = fs().list(at("nothing"));
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().text.find(at("nothing")), std::string::npos);
  auto sensitive = fs().case_sensitive(volume_.root);
  ASSERT_TRUE(sensitive);
  EXPECT_TRUE(*sensitive);
  EXPECT_EQ(names(""), (std::vector<std::string>{"a.txt", "empty/", "sub/"}));  // the probe is gone
  auto same = fs().same_volume(at("sub"), at("empty"));
  ASSERT_TRUE(same);
  EXPECT_TRUE(*same);
}

TEST_P(FileSystemBehaviour, ReadsAndWritesWholeFiles) {
  EXPECT_EQ(contents("a.txt"), "alpha");
  ASSERT_TRUE(fs().write_atomic(at("a.txt"), "replaced"));
  EXPECT_EQ(contents("a.txt"), "replaced");
  // The length is given explicitly because the embedded NUL would otherwise end the literal after
  // zero bytes.
  std::string binary("\0\xff\n\r", 4);
  ASSERT_TRUE(fs().write_atomic(at("sub/bin"), binary));
  EXPECT_EQ(contents("sub/bin"), binary);
  ASSERT_TRUE(fs().write_atomic(at("zero"), ""));
  EXPECT_EQ(contents("zero"), "");
  EXPECT_TRUE(fs().sync(at("a.txt")));
  EXPECT_TRUE(fs().sync(at("sub")));
  // No temporary file is left beside the written ones.
  EXPECT_EQ(names("sub"), (std::vector<std::string>{"b.txt", "bin"}));

  // A missing parent folder must fail rather than be created.
  expect_error(fs().write_atomic(at("nowhere/x"), "x"), "nowhere/x", "No such file");
  // Writing over a folder must fail and leave the folder's contents alone; the reason text is not
  // compared between volumes.
  expect_error(fs().write_atomic(at("sub"), "x"), "sub", "");
  EXPECT_TRUE(exists("sub/b.txt"));
  auto missing = fs().read(at("missing.txt"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find(at("missing.txt") + ": No such file"), std::string::npos);
  EXPECT_FALSE(fs().read(at("sub")));
  // A path with an embedded NUL must be refused rather than cut short to a.txt and read.
  EXPECT_FALSE(fs().read(at("a.txt") + std::string(1, '\0') + "x"));
  EXPECT_FALSE(fs().sync(at("missing.txt")));
}

TEST_P(FileSystemBehaviour, RenamesRefusingToReplace) {
  ASSERT_TRUE(fs().rename(at("a.txt"), at("c.txt")));
  EXPECT_FALSE(exists("a.txt"));
  EXPECT_EQ(contents("c.txt"), "alpha");

  // By default rename refuses an existing target, and both files keep their bytes; Replace::allow
  // lifts that.
  expect_error(fs().rename(at("c.txt"), at("sub/b.txt")), "sub/b.txt", "File exists");
  EXPECT_EQ(contents("c.txt"), "alpha");
  EXPECT_EQ(contents("sub/b.txt"), "beta");
  ASSERT_TRUE(fs().rename(at("c.txt"), at("sub/b.txt"), Replace::allow));
  EXPECT_EQ(contents("sub/b.txt"), "alpha");
  EXPECT_FALSE(exists("c.txt"));

  expect_error(fs().rename(at("missing"), at("d.txt")), "missing", "No such file");
  expect_error(fs().rename(at("sub/b.txt"), at("nowhere/b.txt")), "nowhere/b.txt", "No such file");

  // A folder moves with everything in it.
  ASSERT_TRUE(fs().rename(at("sub"), at("empty/moved")));
  EXPECT_EQ(contents("empty/moved/b.txt"), "alpha");
  EXPECT_FALSE(exists("sub"));
  // Moving a folder into one of its own subfolders must fail and leave the tree as it was.
  EXPECT_FALSE(fs().rename(at("empty"), at("empty/moved/inside")));
  EXPECT_TRUE(exists("empty/moved"));
}

TEST_P(FileSystemBehaviour, RemovesFilesAndEmptyFolders) {
  ASSERT_TRUE(fs().remove(at("a.txt")));
  EXPECT_FALSE(exists("a.txt"));
  expect_error(fs().remove(at("a.txt")), "a.txt", "No such file");
  // remove does not take away folders, even empty ones; remove_dir is the call for that.
  EXPECT_FALSE(fs().remove(at("empty")));
  EXPECT_TRUE(exists("empty"));

  expect_error(fs().make_dir(at("sub")), "sub", "File exists");
  expect_error(fs().make_dir(at("nowhere/new")), "nowhere/new", "No such file");
  expect_error(fs().remove_dir(at("sub")), "sub", "Directory not empty");
  EXPECT_TRUE(exists("sub/b.txt"));
  expect_error(fs().remove_dir(at("sub/b.txt")), "sub/b.txt", "Not a directory");
  ASSERT_TRUE(fs().remove_dir(at("empty")));
  EXPECT_FALSE(exists("empty"));
}

TEST_P(FileSystemBehaviour, HardLinksShareBytes) {
  ASSERT_TRUE(fs().hard_link(at("a.txt"), at("sub/link")));
  EXPECT_EQ(contents("sub/link"), "alpha");
  ASSERT_TRUE(fs().remove(at("a.txt")));
  // The bytes stay reachable through the link after the first name is removed.
  EXPECT_EQ(contents("sub/link"), "alpha");
  expect_error(fs().hard_link(at("sub/link"), at("sub/b.txt")), "sub/b.txt", "File exists");
  expect_error(fs().hard_link(at("missing"), at("x")), "missing", "No such file");
}

TEST_P(FileSystemBehaviour, CopiesAcrossThenRemovesTheOriginal) {
  // copy_across copies and then removes the source, so the old name is gone afterwards.
  ASSERT_TRUE(fs().copy_across(at("a.txt"), at("empty/a.txt")));
  EXPECT_FALSE(exists("a.txt"));
  EXPECT_EQ(contents("empty/a.txt"), "alpha");
  // An existing target is never replaced.
  EXPECT_FALSE(fs().copy_across(at("sub/b.txt"), at("empty/a.txt")));
  EXPECT_EQ(contents("sub/b.txt"), "beta");
  EXPECT_EQ(contents("empty/a.txt"), "alpha");
  EXPECT_FALSE(fs().copy_across(at("missing"), at("empty/m")));
  EXPECT_FALSE(exists("empty/m"));
}

#ifdef __EMSCRIPTEN__
INSTANTIATE_TEST_SUITE_P(Volumes, FileSystemBehaviour, testing::Values(&fake_volume));
#else
// The name generator labels runs by index: 0 is the fake, 1 the real disk.
INSTANTIATE_TEST_SUITE_P(Volumes, FileSystemBehaviour, testing::Values(&fake_volume, &real_volume),
                         [](const auto& info) { return info.index == 0 ? std::string("Fake") : std::string("Real"); });
#endif

TEST(FakeFileSystem, CaseInsensitiveVolumeKeepsTheCaseItWasGiven) {
  // A case-insensitive volume with no capacity limit.
  FakeFileSystem fs({.case_sensitive = false, .capacity = {}});
  fs.put("/p/IMG_1.JPG", "one");
  EXPECT_EQ(*fs.read("/P/img_1.jpg"), "one");
  EXPECT_FALSE(*fs.case_sensitive("/p"));
  EXPECT_EQ(fs.list("/p")->at(0).name, "IMG_1.JPG");
  // Another case of the same name is the same file: no second file appears,
  // and a rename to it needs leave to replace.
  ASSERT_TRUE(fs.write_atomic("/p/img_1.jpg", "two"));
  EXPECT_EQ(fs.files().size(), 1u);
  // Resets the bytes to "one", so the rename below shows which bytes survive.
  fs.put("/p/IMG_1.JPG", "one");
  // Only the letter case differs, so the target counts as the existing source itself.
  Status refused = fs.rename("/p/IMG_1.JPG", "/p/img_1.JPG");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("File exists"), std::string::npos);
  ASSERT_TRUE(fs.rename("/p/IMG_1.JPG", "/p/img_1.JPG", Replace::allow));
  // With leave to replace, the file keeps its bytes but takes the case of the new name.
  EXPECT_EQ(fs.files(), (std::map<std::string, std::string>{{"/p/img_1.JPG", "one"}}));
}

TEST(FakeFileSystem, FullDiskKeepsTheOldFile) {
  // Capacity is 10 bytes: a (5) plus b (3) uses 8.
  FakeFileSystem fs({.case_sensitive = true, .capacity = 10});
  fs.put("/d/a", "12345");
  ASSERT_TRUE(fs.write_atomic("/d/b", "123"));
  // The new 6 bytes must fit beside the old 5 until the swap: 8 + 6 = 14 exceeds 10, so the write
  // fails and a keeps its old bytes.
  Status full = fs.write_atomic("/d/a", "123456");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text, "/d/a: No space left on device");
  EXPECT_EQ(*fs.read("/d/a"), "12345");
  // A 5-byte copy would need 13 bytes, so it fails and no third file appears.
  EXPECT_FALSE(fs.copy_across("/d/a", "/d/c"));
  EXPECT_EQ(fs.files().size(), 2u);
  ASSERT_TRUE(fs.hard_link("/d/a", "/d/link"));  // a link takes no room
  EXPECT_EQ(fs.used_bytes(), 8u);
}

TEST(FakeFileSystem, ReadOnlyFolderCanBeReadOnly) {
  FakeFileSystem fs;
  fs.put("/ro/a", "a");
  fs.put("/rw/b", "b");
  fs.set_read_only("/ro");
  // Every write into or out of /ro is refused, whether /ro is the source or the target of a move
  // or link.
  for (const Status& s : {fs.write_atomic("/ro/new", "x"), fs.remove("/ro/a"), fs.rename("/ro/a", "/rw/a"),
                          fs.rename("/rw/b", "/ro/b"), fs.make_dir("/ro/sub"), fs.hard_link("/rw/b", "/ro/l")}) {
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text.find("Permission denied"), std::string::npos) << s.error().text;
  }
  EXPECT_EQ(*fs.read("/ro/a"), "a");
  EXPECT_EQ(fs.files(), (std::map<std::string, std::string>{{"/ro/a", "a"}, {"/rw/b", "b"}}));
  fs.set_read_only("/ro", false);
  EXPECT_TRUE(fs.remove("/ro/a"));
}

TEST(FakeFileSystem, FileVanishesBetweenListingAndReading) {
  FakeFileSystem fs;
  fs.put("/f/gone.jpg", "x");
  // The file shows up in the next listing and then is gone for the read and every later listing.
  fs.vanish_after_list("/f/gone.jpg");
  ASSERT_EQ(fs.list("/f")->size(), 1u);
  auto read = fs.read("/f/gone.jpg");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "/f/gone.jpg: No such file or directory");
  EXPECT_TRUE(fs.list("/f")->empty());
}

TEST(FakeFileSystem, OtherVolumesNeedCopyAcross) {
  FakeFileSystem fs;
  fs.put("/home/a.jpg", "photo");
  // Paths under /mnt/card are on their own volume, so rename across it fails and only copy_across
  // moves the file.
  fs.add_volume("/mnt/card");
  EXPECT_FALSE(*fs.same_volume("/home", "/mnt/card"));
  Status moved = fs.rename("/home/a.jpg", "/mnt/card/a.jpg");
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().text.find("cross-device"), std::string::npos);
  ASSERT_TRUE(fs.copy_across("/home/a.jpg", "/mnt/card/a.jpg"));
  EXPECT_EQ(fs.files(), (std::map<std::string, std::string>{{"/mnt/card/a.jpg", "photo"}}));
}

TEST(FakeFileSystem, DamagedCopyKeepsTheOriginal) {
  FakeFileSystem fs;
  fs.put("/a/photo.jpg", "photo");
  fs.put_dir("/b");
  // The copy's bytes won't match the source, so copy_across must notice, keep the original and
  // leave no copy behind.
  fs.damage_next_write();
  Status s = fs.copy_across("/a/photo.jpg", "/b/photo.jpg");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "the copy at /b/photo.jpg did not match the original; the original was kept");
  EXPECT_EQ(fs.files(), (std::map<std::string, std::string>{{"/a/photo.jpg", "photo"}}));
}

// Each counted operation fails once at its turn and changes nothing.
TEST(FakeFileSystem, FailsAtTheNthOperation) {
  using Step = std::function<Status(FakeFileSystem&)>;
  // Nine counted operations in all: each step counts one, except copy_across, which counts its
  // write and its remove.
  const std::vector<Step> steps = {
      [](FakeFileSystem& fs) { return fs.write_atomic("/w/a", "a"); },
      [](FakeFileSystem& fs) { return fs.make_dir("/w/d"); },
      [](FakeFileSystem& fs) { return fs.rename("/w/a", "/w/d/b"); },
      [](FakeFileSystem& fs) { return fs.hard_link("/w/d/b", "/w/c"); },
      [](FakeFileSystem& fs) { return fs.sync("/w/c"); },
      [](FakeFileSystem& fs) { return fs.remove("/w/c"); },
      [](FakeFileSystem& fs) { return fs.copy_across("/w/d/b", "/w/e"); },  // write, remove
      [](FakeFileSystem& fs) { return fs.remove_dir("/w/d"); },
  };
  FakeFileSystem clean;
  clean.put_dir("/w");
  for (const Step& step : steps) ASSERT_TRUE(step(clean));
  ASSERT_EQ(clean.operations(), 9u);
  // Each run starts on a fresh volume and fails only the nth counted operation.
  for (uint64_t n = 1; n <= clean.operations(); ++n) {
    FakeFileSystem fs;
    fs.put_dir("/w");
    fs.fail_at(n);
    for (const Step& step : steps) {
      uint64_t before_count = fs.operations();
      auto before_files = fs.files();
      auto before_folders = fs.folders();
      Status s = step(fs);
      // Picks the step whose first counted operation was the failing one and which stopped there;
      // a failure at copy_across's remove, or in a later step that depends on an earlier failure,
      // is not checked.
      if (before_count + 1 == n && fs.operations() == n) {
        EXPECT_FALSE(s) << n;
        EXPECT_NE(s.error().text.find("Input/output error"), std::string::npos) << s.error().text;
        EXPECT_EQ(fs.files(), before_files) << n;
        EXPECT_EQ(fs.folders(), before_folders) << n;
      }
    }
  }
  FakeFileSystem gone;
  gone.put_dir("/w");
  // With the second argument true, every operation from the second on fails, so only the first
  // step succeeds.
  gone.fail_at(2, true);
  EXPECT_TRUE(steps[0](gone));
  for (size_t i = 1; i < steps.size(); ++i) EXPECT_FALSE(steps[i](gone)) << i;
}

}  // namespace
}  // namespace pm::files
