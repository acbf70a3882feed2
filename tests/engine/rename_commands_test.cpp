// photo.rename on a volume: swaps and case-only changes, sidecars moving with
// their files, a failure at every step leaving every photo pointing at a file
// that exists, and undo and redo moving the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/session/engine.h"
#include "engine_test_util.h"
#include "files/fake_file_system.h"
#ifndef __EMSCRIPTEN__
#include "files/real_file_system.h"
#endif

namespace pm {
namespace {

using test::error_of;
using test::ok;

// Photos a.jpg (titled "b"), b.jpg (titled "a") and IMG_1.jpg (titled
// "img_1") in /p, each with its own sidecar: the template "{title}" swaps the
// first two and changes the third's letter case only.
void add_photos(Engine& e, files::FileSystem& fs, const std::string& folder) {
  // stat succeeds and reports a missing folder only for the fake file system; the real-folder test
  // has already created its folder, so make_dir is skipped there, and it is also skipped when stat
  // itself fails.
  if (auto there = fs.stat(folder); there && !*there) {
    ASSERT_TRUE(fs.make_dir(folder).ok());
  }
  // All three photos go in one commit, and ids count up in list order, so a.jpg, b.jpg and
  // IMG_1.jpg are always photos 1, 2 and 3, which every check below relies on.
  std::vector<Change> added;
  PhotoId id = 0;
  for (const auto& [name, title] : std::vector<std::pair<std::string, std::string>>{{"a.jpg", "b"}, {"b.jpg", "a"}, {"IMG_1.jpg", "img_1"}}) {
    const std::string path = folder + "/" + name;
    ASSERT_TRUE(fs.write_atomic(path, "bytes of " + name).ok());
    // Cutting the last four characters drops ".jpg", so each sidecar shares its photo's stem:
    // a.jpg gets a.xmp and IMG_1.jpg gets IMG_1.xmp.
    ASSERT_TRUE(fs.write_atomic(folder + "/" + name.substr(0, name.size() - 4) + ".xmp", "sidecar of " + name).ok());
    Photo p;
    p.id = ++id;
    p.source = {Source::Type::file, path, 0};
    p.file_name = name;
    p.kind = PhotoKind::image;
    p.meta.title = title;
    added.push_back(op::AddPhoto{p});
  }
  ASSERT_TRUE(e.commit("Add Photos", std::move(added)).ok());
  // Later commands reach the files through this pointer, so fs must outlive every command run on
  // the engine.
  e.file_system = &fs;
}

std::string read(files::FileSystem& fs, const std::string& path) {
  auto bytes = fs.read(path);
  // A failed read returns a marker holding the error text instead of failing, so an EXPECT_EQ
  // against the expected bytes shows the reason in its message.
  return bytes ? *bytes : "(missing: " + bytes.error().text + ")";
}

// For each id this checks both the catalog path and file_name, then checks that the file holds
// that photo's own bytes; those byte checks are fixed to ids 1 to 3, so callers must have added
// their photos with add_photos.
void expect_names(Engine& e, files::FileSystem& fs, const std::string& folder,
                  const std::vector<std::pair<PhotoId, std::string>>& want) {
  for (const auto& [id, name] : want) {
    const Photo* p = e.catalog.photo(id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->source.path, folder + "/" + name);
    EXPECT_EQ(p->file_name, name);
  }
  // The files kept their bytes under the names the catalog gives them.
  EXPECT_EQ(read(fs, e.catalog.photo(1)->source.path), "bytes of a.jpg");
  EXPECT_EQ(read(fs, e.catalog.photo(2)->source.path), "bytes of b.jpg");
  EXPECT_EQ(read(fs, e.catalog.photo(3)->source.path), "bytes of IMG_1.jpg");
}

void swap_and_case(Engine& e, files::FileSystem& fs, const std::string& folder) {
  // "{title}" sends a.jpg to b.jpg and b.jpg to a.jpg, each the other's current name, so the files
  // must pass each other without one overwriting the other; IMG_1.jpg to img_1.jpg changes letter
  // case only, which is the same entry on a case-insensitive volume.
  Json r = ok(e, "photo.rename", R"({"template":"{title}","ids":[1,2,3]})");
  EXPECT_EQ(r["renamed"], 3);
  expect_names(e, fs, folder, {{1, "b.jpg"}, {2, "a.jpg"}, {3, "img_1.jpg"}});
  EXPECT_EQ(read(fs, folder + "/b.xmp"), "sidecar of a.jpg");
  EXPECT_EQ(read(fs, folder + "/img_1.xmp"), "sidecar of IMG_1.jpg");
  // The undo label counts the photos the rename moved, three here.
  EXPECT_EQ(ok(e, "edit.undo")["undone"], "Rename 3 Photos");
  expect_names(e, fs, folder, {{1, "a.jpg"}, {2, "b.jpg"}, {3, "IMG_1.jpg"}});
  EXPECT_EQ(read(fs, folder + "/a.xmp"), "sidecar of a.jpg");
  // Redo must repeat both the swap and the case change starting from the restored names, and must
  // land on the same names as the first rename.
  ok(e, "edit.redo");
  expect_names(e, fs, folder, {{1, "b.jpg"}, {2, "a.jpg"}, {3, "img_1.jpg"}});
}

TEST(PhotoRename, SwapsAndCaseOnlyChangesOnACaseInsensitiveVolume) {
  files::FakeFileSystem fs{files::FakeFileSystem::Options{false, std::nullopt}};
  Engine e;
  add_photos(e, fs, "/p");
  swap_and_case(e, fs, "/p");
}

TEST(PhotoRename, UndoRefusesWhenAnOldNameWasTakenMeanwhile) {
  files::FakeFileSystem fs;
  Engine e;
  add_photos(e, fs, "/p");
  // With "-x" appended, photo 1 becomes b-x.jpg, which collides with nothing, and its sidecar
  // follows to b-x.xmp.
  ok(e, "photo.rename", R"({"template":"{title}-x","ids":[1]})");
  EXPECT_EQ(e.catalog.photo(1)->file_name, "b-x.jpg");
  EXPECT_EQ(read(fs, "/p/b-x.xmp"), "sidecar of a.jpg");
  // A new file at the old name means an undo would have to overwrite it.
  ASSERT_TRUE(fs.write_atomic("/p/a.jpg", "a newcomer").ok());
  const auto before = fs.files();
  // The refusal must name the taken path and leave everything as it was: the whole file snapshot
  // and the catalog entry are both compared.
  const std::string refused = error_of(e, "edit.undo");
  EXPECT_NE(refused.find("/p/a.jpg is taken"), std::string::npos) << refused;
  EXPECT_EQ(fs.files(), before);
  EXPECT_EQ(e.catalog.photo(1)->file_name, "b-x.jpg");
}

#ifndef __EMSCRIPTEN__
TEST(PhotoRename, SwapsAndCaseOnlyChangesInARealFolder) {
  // The process id keeps this folder apart from other runs sharing the temporary directory, and
  // remove_all first clears anything left by an earlier run that reused the same id.
  const auto folder = std::filesystem::temp_directory_path() / ("pm-rename-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  files::RealFileSystem fs;
  Engine e;
  add_photos(e, fs, folder.string());
  swap_and_case(e, fs, folder.string());
  std::filesystem::remove_all(folder);
}
#endif

TEST(PhotoRename, AFailureAtEveryStepLosesNoFile) {
  // How many operations a whole rename takes, then a failure at each of them.
  uint64_t steps = 0;
  {
    files::FakeFileSystem fs;
    Engine e;
    add_photos(e, fs, "/p");
    const uint64_t before = fs.operations();
    ok(e, "photo.rename", R"({"template":"{title}","ids":[1,2,3]})");
    steps = fs.operations() - before;
  }
  // Three photos with sidecars take more than three file operations to rename, so a smaller count
  // means the counting pass measured nothing useful.
  ASSERT_GT(steps, 3u);
  for (uint64_t n = 1; n <= steps; ++n) {
    // With for_good false only step n fails; with true, step n and every operation after it fail.
    for (bool for_good : {false, true}) {
      SCOPED_TRACE(testing::Message() << "failure at step " << n << (for_good ? " and after" : ""));
      files::FakeFileSystem fs;
      Engine e;
      add_photos(e, fs, "/p");
      // The snapshot is taken after add_photos, so it holds the three photos and their three
      // sidecars.
      const auto original = fs.files();
      // fail_at takes an absolute operation number, so n is counted on from the operations
      // add_photos has already spent.
      fs.fail_at(fs.operations() + n, for_good);
      (void)test::run(e, "photo.rename", R"({"template":"{title}","ids":[1,2,3]})");
      // Every photo names a file with its own bytes, and no bytes went missing.
      EXPECT_EQ(read(fs, e.catalog.photo(1)->source.path), "bytes of a.jpg");
      EXPECT_EQ(read(fs, e.catalog.photo(2)->source.path), "bytes of b.jpg");
      EXPECT_EQ(read(fs, e.catalog.photo(3)->source.path), "bytes of IMG_1.jpg");
      // Bytes are compared as a multiset that ignores paths: a failure may leave files under other
      // names, but no file's bytes may be lost or duplicated. The rename's own result is ignored,
      // because it may either fail or succeed.
      std::multiset<std::string> had, has;
      for (const auto& [path, bytes] : original) had.insert(bytes);
      for (const auto& [path, bytes] : fs.files()) has.insert(bytes);
      EXPECT_EQ(has, had);
    }
  }
}

TEST(MoveToFolder, FilesAndSidecarsMoveAndUndoBringsThemBack) {
  files::FakeFileSystem fs;
  Engine e;
  add_photos(e, fs, "/p");
  ASSERT_TRUE(fs.make_dir("/q").ok());
  // A folder that does not exist is refused, and the message names its path.
  EXPECT_NE(error_of(e, "photo.moveToFolder", R"({"folder":"/nowhere","ids":[1]})").find("/nowhere is not a folder"),
            std::string::npos);
  // With b.jpg already in /q, the move of photos 1 and 2 is refused as a whole. Photo 1 has no
  // clash of its own, yet it stays too, as the unchanged snapshot shows.
  ASSERT_TRUE(fs.write_atomic("/q/b.jpg", "already there").ok());
  const auto before = fs.files();
  EXPECT_NE(error_of(e, "photo.moveToFolder", R"({"folder":"/q","ids":[1,2]})").find("nothing was moved"), std::string::npos);
  EXPECT_EQ(fs.files(), before);
  // The blocker is removed so that the same move now succeeds.
  ASSERT_TRUE(fs.remove("/q/b.jpg").ok());

  Json r = ok(e, "photo.moveToFolder", R"({"folder":"/q","ids":[1,2]})");
  EXPECT_EQ(r["moved"], 2);
  EXPECT_EQ(e.catalog.photo(1)->source.path, "/q/a.jpg");
  EXPECT_EQ(read(fs, "/q/a.jpg"), "bytes of a.jpg");
  EXPECT_EQ(read(fs, "/q/a.xmp"), "sidecar of a.jpg");
  ok(e, "edit.undo");
  EXPECT_EQ(e.catalog.photo(1)->source.path, "/p/a.jpg");
  EXPECT_EQ(read(fs, "/p/a.xmp"), "sidecar of a.jpg");
  // After the undo, nothing is left at the moved-to path.
  EXPECT_FALSE(fs.stat("/q/a.jpg").value());
}

TEST(Folders, CreateIsUndoneWhileTheFolderIsEmpty) {
  files::FakeFileSystem fs;
  Engine e;
  add_photos(e, fs, "/p");
  // A "." name is refused as a bad path, and a request without a parent is refused on its own.
  EXPECT_NE(error_of(e, "folder.create", R"({"parent":"/p","name":"."})").find("bad path"), std::string::npos);
  EXPECT_NE(error_of(e, "folder.create", R"({"name":"x"})").find("missing parent"), std::string::npos);
  EXPECT_EQ(ok(e, "folder.create", R"({"parent":"/p","name":"picks"})")["path"], "/p/picks");
  // The undo label puts the folder name in curly quotes.
  EXPECT_EQ(ok(e, "edit.undo")["undone"], "Create Folder \u201cpicks\u201d");
  EXPECT_FALSE(fs.stat("/p/picks").value());
  ok(e, "edit.redo");
  ASSERT_TRUE(fs.stat("/p/picks").value());
  ASSERT_TRUE(fs.write_atomic("/p/picks/kept.jpg", "x").ok());
  // Once a file is inside, the undo fails instead of removing the folder, and the file keeps its
  // bytes.
  EXPECT_FALSE(test::run(e, "edit.undo").ok());  // not empty any more: it stays
  EXPECT_EQ(read(fs, "/p/picks/kept.jpg"), "x");
}

TEST(Folders, RenameAndMoveRelinkTheirPhotosAndKeepTheirLabel) {
  files::FakeFileSystem fs;
  Engine e;
  add_photos(e, fs, "/p");
  ASSERT_TRUE(fs.make_dir("/archive").ok());
  // "green" is accepted as a label, and an unknown label such as "teal" is refused by name.
  ok(e, "folder.label", R"({"path":"/p","label":"green"})");
  EXPECT_NE(error_of(e, "folder.label", R"({"path":"/p","label":"teal"})").find("unknown label teal"), std::string::npos);
  // Each bad name is paired with the text its refusal must contain: a slash in the name, or "..".
  for (const auto& [params, text] : std::vector<std::pair<const char*, const char*>>{
           {R"({"path":"/p","name":"a/b"})", "give a folder name (no slashes)"},
           {R"({"path":"/p","name":".."})", "bad path"},
       })
    EXPECT_NE(error_of(e, "folder.rename", params).find(text), std::string::npos) << params;
  EXPECT_NE(error_of(e, "folder.move", R"({"path":"/p","into":"/p"})").find("a folder can't move into itself"),
            std::string::npos);

  // /p sits at the root, so renaming it to "trip" gives /trip, and all three photos under it are
  // relinked.
  Json r = ok(e, "folder.rename", R"({"path":"/p","name":"trip"})");
  EXPECT_EQ(r["path"], "/trip");
  EXPECT_EQ(r["relinked"], 3);
  EXPECT_EQ(read(fs, e.catalog.photo(3)->source.path), "bytes of IMG_1.jpg");
  // The folder's record, which holds its label, is now found under the new path.
  EXPECT_TRUE(e.catalog.folder_records.count("/trip"));
  r = ok(e, "folder.move", R"({"path":"/trip","into":"/archive"})");
  EXPECT_EQ(r["path"], "/archive/trip");
  EXPECT_EQ(e.catalog.photo(1)->source.path, "/archive/trip/a.jpg");
  EXPECT_EQ(read(fs, "/archive/trip/a.xmp"), "sidecar of a.jpg");
  // The first undo takes back the move and the second takes back the rename, bringing the photos
  // back to /p.
  ok(e, "edit.undo");
  ok(e, "edit.undo");
  EXPECT_EQ(e.catalog.photo(1)->source.path, "/p/a.jpg");
  EXPECT_EQ(read(fs, "/p/a.jpg"), "bytes of a.jpg");
  EXPECT_TRUE(e.catalog.folder_records.count("/p"));
  // Redo, then the old name taken: undo refuses and changes nothing.
  ok(e, "edit.redo");
  // Redo restores only the rename, so the photos sit in /trip; recreating /p then blocks undoing
  // it.
  ASSERT_TRUE(fs.make_dir("/p").ok());
  const auto before = fs.files();
  EXPECT_NE(error_of(e, "edit.undo").find("/p is taken"), std::string::npos);
  EXPECT_EQ(fs.files(), before);
  EXPECT_EQ(e.catalog.photo(1)->source.path, "/trip/a.jpg");
}

}  // namespace
}  // namespace pm
