// Import on an in-memory volume: the option errors, duplicates by path and
// content, names that never replace a file, the trash choices, folder
// templates, undo, the watched folder's size rule, cancellation, and a move
// that loses no file whatever step fails.
#include <gtest/gtest.h>

#include "engine/import/import_run.h"
#include "engine/import/import_scan.h"
#include "engine/naming/file_name_template.h"
#include "engine/session/engine.h"
#include "engine_test_util.h"
#include "files/fake_file_system.h"

namespace pm {
namespace {

using test::error_of;
using test::ok;

// A 2×2 BMP whose first pixel is `shade`: a real picture, different bytes per shade.
std::string bmp(uint8_t shade) {
  std::string b;
  auto u16 = [&](uint32_t v) { b += char(v & 0xFF); b += char((v >> 8) & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  b += "BM";
  u32(70); u32(0); u32(54);
  u32(40); u32(2); u32(2); u16(1); u16(24); u32(0); u32(16); u32(2835); u32(2835); u32(0); u32(0);
  for (int row = 0; row < 2; ++row) {
    for (int px = 0; px < 2; ++px) b += std::string(3, char(row == 0 && px == 0 ? shade : 128));
    b += std::string(2, '\0');
  }
  return b;
}

struct Fixture {
  files::FakeFileSystem fs;
  Engine e;
  Fixture() {
    e.file_system = &fs;
    fs.put_dir("/card");
    fs.put_dir("/lib");
  }
  Json import(const std::string& params) { return ok(e, "library.import", params.c_str()); }
  std::string file(const std::string& path) {
    auto bytes = fs.read(path);
    return bytes ? *bytes : "(missing)";
  }
};

TEST(Import, OptionErrorsChangeNothing) {
  Fixture f;
  f.fs.put("/card/a.bmp", bmp(1));
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "no paths"},
      {R"({"paths":[]})", "no paths"},
      {R"({"paths":["/card"],"mode":"zip"})", "unknown mode `zip` (add|copy|move)"},
      {R"({"paths":["/card"],"mode":"move","local":true})", "browsing a folder never moves its files"},
      {R"({"paths":["/card"],"mode":"copy"})", "copying or moving needs a destination folder or an open library"},
      {R"({"paths":["/card"],"onDeleted":"keep"})", "unknown onDeleted `keep` (restore|skip|fresh)"},
      {R"({"paths":["/card"],"organize":"../up"})",
       "unknown organize `../up` (date|month|flat, or a folder template like {date:%Y}/{date:%Y%m%d})"},
      {R"({"paths":["/card"],"organize":"/abs/{date}"})",
       "unknown organize `/abs/{date}` (date|month|flat, or a folder template like {date:%Y}/{date:%Y%m%d})"},
      {R"({"paths":["/card"],"preset":"user.nope"})", "unknown preset `user.nope`"},
      {R"({"paths":["/card"],"metadataPreset":"Studio"})", "unknown metadata preset `Studio`"},
      {R"({"paths":["/card"],"album":42})", "album must be a regular album"},
  };
  for (const auto& [params, message] : cases) {
    const std::string text = error_of(f.e, "library.import", params);
    EXPECT_NE(text.find(message), std::string::npos) << params << " → " << text;
  }
  EXPECT_TRUE(f.e.catalog.photos.empty());
  EXPECT_EQ(f.fs.files().size(), 1u);
}

TEST(Import, DuplicatesByContentAndPath) {
  Fixture f;
  f.fs.put("/card/a.bmp", bmp(1));
  f.fs.put("/card/sub/same-as-a.bmp", bmp(1));
  f.fs.put("/card/b.bmp", bmp(2));
  f.fs.put("/card/notes.txt", "not a photo");
  Json r = f.import(R"({"paths":["/card"]})");
  EXPECT_EQ(r["imported"], 2);
  EXPECT_EQ(r["scanned"], 3);
  ASSERT_EQ(r["duplicates"].size(), 1u);
  EXPECT_EQ(r["duplicates"][0]["path"], "/card/sub/same-as-a.bmp");
  EXPECT_EQ(r["duplicates"][0]["reason"], "content");
  EXPECT_EQ(r["duplicates"][0]["existing"], 1);
  EXPECT_EQ(f.e.undo_stack.back().label, "Add 2 Photos");
  EXPECT_EQ(f.e.selection, (std::vector<PhotoId>{1, 2}));
  const Photo& a = *f.e.catalog.photo(1);
  EXPECT_EQ(a.source.path, "/card/a.bmp");
  EXPECT_EQ(a.format, "BMP");
  EXPECT_EQ(a.width, 2u);
  EXPECT_EQ(a.content_hash.size(), 64u);

  // Again: every file is known, by its path, and nothing is added.
  r = f.import(R"({"paths":["/card"]})");
  EXPECT_EQ(r["imported"], 0);
  EXPECT_EQ(r["duplicates"].size(), 3u);
  EXPECT_EQ(f.e.catalog.photos.size(), 2u);

  // Review changes nothing and says what import would do.
  f.fs.put("/card/c.bmp", bmp(3));
  Json review = ok(f.e, "library.importPreview", R"({"paths":["/card"]})");
  EXPECT_EQ(review["scanned"], 4);
  EXPECT_EQ(review["duplicates"], 3);
  EXPECT_EQ(review["candidates"][2]["name"], "c.bmp");
  EXPECT_FALSE(review["candidates"][2].contains("duplicate"));
  EXPECT_EQ(f.e.catalog.photos.size(), 2u);
}

TEST(Import, UnreadableFilesAreListedAndTheOthersGoOn) {
  Fixture f;
  f.fs.put("/card/broken.jpg", "not a jpeg at all");
  f.fs.put("/card/phone.heic", "whatever");
  f.fs.put("/card/good.bmp", bmp(9));
  Json r = f.import(R"({"paths":["/card","/card/missing.bmp"]})");
  EXPECT_EQ(r["imported"], 1);
  ASSERT_EQ(r["failed"].size(), 3u);
  EXPECT_EQ(r["failed"][0][0], "/card/missing.bmp");
  EXPECT_EQ(r["failed"][1][0], "/card/broken.jpg");
  EXPECT_EQ(r["failed"][2][1], "import /card/phone.heic: HEIC/HEIF support isn't included in this build");
}

TEST(Import, CopiesNeverReplaceAFile) {
  Fixture f;
  f.fs.put("/card/IMG_0001.bmp", bmp(1));
  f.fs.put("/card/other/IMG_0001.bmp", bmp(2));
  f.fs.put("/dst/IMG_0001.bmp", "someone else's file");
  Json r = f.import(R"({"paths":["/card"],"mode":"copy","destination":"/dst","organize":"flat"})");
  EXPECT_EQ(r["imported"], 2);
  EXPECT_EQ(f.file("/dst/IMG_0001.bmp"), "someone else's file");
  EXPECT_EQ(f.file("/dst/IMG_0001-1.bmp"), bmp(1));
  EXPECT_EQ(f.file("/dst/IMG_0001-2.bmp"), bmp(2));
  EXPECT_EQ(f.e.catalog.photo(1)->source.path, "/dst/IMG_0001-1.bmp");
  EXPECT_EQ(f.file("/card/IMG_0001.bmp"), bmp(1));  // copy leaves the source
  for (const auto& [path, bytes] : f.fs.files()) EXPECT_EQ(path.find("pm-partial"), std::string::npos) << path;

  // Undo takes the photos out of the library and leaves the copies.
  ok(f.e, "edit.undo");
  EXPECT_TRUE(f.e.catalog.photos.empty());
  EXPECT_EQ(f.file("/dst/IMG_0001-1.bmp"), bmp(1));

  // A file already inside the destination is added where it is.
  r = f.import(R"({"paths":["/dst/IMG_0001-2.bmp"],"mode":"copy","destination":"/dst","organize":"flat"})");
  EXPECT_EQ(r["imported"], 1);
  EXPECT_EQ(f.e.catalog.photo(3)->source.path, "/dst/IMG_0001-2.bmp");
}

TEST(Import, FolderTemplatesAndNames) {
  Fixture f;
  f.fs.put("/card/b.bmp", bmp(2));
  // A picture without camera or title: those levels are "unknown"; the
  // sequence counts from 1 whatever smaller start is asked for.
  Json r = f.import(R"({"paths":["/card/b.bmp"],"mode":"copy","destination":"/dst",
                        "organize":"{camera}/{title}","rename":"P-{seq}","renameStart":0})");
  EXPECT_EQ(r["imported"], 1);
  EXPECT_EQ(f.e.catalog.photo(1)->source.path, "/dst/unknown/unknown/P-1.bmp");
  // A level never leads out of its parent, whatever the metadata says.
  NamingFacts facts;
  facts.file_name = "IMG_1.bmp";
  for (const auto& [title, level] : std::vector<std::pair<std::string, std::string>>{
           {"..", "--"}, {".", "-"}, {"a/../..", "a-..-.."}, {"Trip", "Trip"}}) {
    facts.title = title;
    EXPECT_EQ(expand_folder_level("{title}", facts, 1), level) << title;
  }
}

TEST(Import, TrashedPhotosRestoreSkipOrFresh) {
  for (const char* choice : {"restore", "skip", "fresh"}) {
    Fixture f;
    f.fs.put("/card/a.bmp", bmp(1));
    f.import(R"({"paths":["/card"]})");
    ok(f.e, "photo.delete", R"({"ids":[1]})");
    ASSERT_TRUE(f.e.catalog.photo(1)->deleted);
    Json r = f.import(std::string(R"({"paths":["/card"],"onDeleted":")") + choice + "\"}");
    const std::string c = choice;
    if (c == "restore") {
      EXPECT_EQ(r["restored"], Json::array({1}));
      EXPECT_FALSE(f.e.catalog.photo(1)->deleted);
      EXPECT_EQ(f.e.undo_stack.back().label, "Restore 1 Photo");
    } else if (c == "skip") {
      EXPECT_EQ(r["duplicates"][0]["existingDeleted"], true);
      EXPECT_TRUE(f.e.catalog.photo(1)->deleted);
    } else {
      EXPECT_EQ(r["imported"], 1);
      EXPECT_FALSE(f.e.catalog.photo(1));
      EXPECT_EQ(f.e.catalog.photos.size(), 1u);
    }
  }
}

TEST(Import, AlbumsAndKeywords) {
  Fixture f;
  f.fs.put("/card/a.bmp", bmp(1));
  f.e.import_defaults.creator = "Ana";
  Json r = f.import(R"({"paths":["/card"],"albumName":"Trip","keywords":["sea"]})");
  ASSERT_TRUE(r.contains("album"));
  const Album* album = f.e.catalog.album(r["album"].get<AlbumId>());
  ASSERT_TRUE(album);
  EXPECT_EQ(album->photos, (std::vector<PhotoId>{1}));
  EXPECT_EQ(f.e.catalog.photo(1)->meta.creator, "Ana");
  EXPECT_EQ(f.e.catalog.photo(1)->meta.keywords, (std::vector<std::string>{"sea"}));
  ok(f.e, "edit.undo");  // one step: photo and album go together
  EXPECT_TRUE(f.e.catalog.photos.empty());
  EXPECT_TRUE(f.e.catalog.albums.empty());
}

TEST(Import, CancelCommitsWhatIsDone) {
  Fixture f;
  for (int i = 0; i < 4; ++i) f.fs.put("/card/p" + std::to_string(i) + ".bmp", bmp(uint8_t(i)));
  // The cancel flag is checked before each file: it is raised after the second.
  f.e.import_progress = [&](uint64_t done, uint64_t, const std::string&) {
    if (done == 2) f.e.tasks.cancel_all();
  };
  Json r = f.import(R"({"paths":["/card"]})");
  EXPECT_EQ(r["imported"], 2);
  EXPECT_EQ(r["cancelled"], true);
  EXPECT_EQ(f.e.undo_stack.back().label, "Add 2 Photos");
  EXPECT_TRUE(f.e.tasks.list().empty());

  const uint64_t running = f.e.tasks.start(import::kImportTask, "Importing…", true);
  EXPECT_EQ(error_of(f.e, "library.import", R"({"paths":["/card"]})"), "An import is running");
  f.e.tasks.finish(running);
}

TEST(Import, ScanStopsAtTheLevelLimit) {
  files::FakeFileSystem fs;
  std::string folder = "/deep";
  for (int level = 0; level <= 34; ++level) {
    fs.put(folder + "/p.bmp", bmp(uint8_t(level)));
    folder += "/d";
  }
  const import::ScanResult scan = import::scan_paths(&fs, {"/deep"});
  EXPECT_EQ(scan.files.size(), 33u);  // the given folder and 32 levels below it
}

TEST(Import, AutoImportWaitsForAStableSize) {
  Fixture f;
  f.fs.put("/watch/a.bmp", bmp(1));
  ok(f.e, "library.autoImport", R"({"folder":"/watch"})");
  auto scan = [&](const char* listing) {
    return ok(f.e, "library.autoImportScan", (std::string(R"({"listing":)") + listing + "}").c_str());
  };
  EXPECT_EQ(scan(R"([["/watch/a.bmp", 0], ["/watch/b.bmp", 10]])")["imported"], 0);
  EXPECT_EQ(scan(R"([["/watch/a.bmp", 70], ["/watch/b.bmp", 20]])")["imported"], 0);  // sizes still changing
  EXPECT_EQ(scan(R"([["/watch/a.bmp", 70], ["/watch/b.bmp", 20]])")["imported"], 1);  // a.bmp is stable; b.bmp is not a file
  EXPECT_EQ(f.e.catalog.photos.size(), 1u);
  Json later = scan(R"([["/watch/a.bmp", 70]])");
  EXPECT_EQ(later["imported"], 0);  // never taken twice
  Json planned = ok(f.e, "library.autoImportScan", R"({"start":false})");
  EXPECT_EQ(planned["folder"], "/watch");
}

// A library whose save can be made to fail.
struct FlakyLibrary : LibraryHooks {
  bool fail_saves = false;
  Status persist(Engine& e) override {
    if (fail_saves) return fail("disk full");
    e.pending.clear();
    return {};
  }
  Json info(const Engine&) const override { return Json::object(); }
  Status compact(Engine&) override { return {}; }
};

// A move fails at every step in turn (each file operation, then the save):
// every photo's file exists with the original's bytes, and a source is gone
// only where the library holds its photo.
TEST(Import, MoveLosesNoFileWhateverStepFails) {
  const std::string a = bmp(1), b = bmp(2);
  for (bool other_volume : {true, false}) {
    for (uint64_t step = 1;; ++step) {
    Fixture f;
    auto library = std::make_unique<FlakyLibrary>();
    FlakyLibrary* flaky = library.get();
    f.e.library = std::move(library);
    f.fs.put("/card/a.bmp", a);
    f.fs.put("/card/a.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    f.fs.put("/card/b.bmp", b);
    if (other_volume) f.fs.add_volume("/dst");
    const bool save_fails = step == 1000;
    flaky->fail_saves = save_fails;
    const uint64_t fail_point = f.fs.operations() + step;
    if (!save_fails) f.fs.fail_at(fail_point);
    auto r = test::run(f.e, "library.import", R"({"paths":["/card"],"mode":"move","destination":"/dst","organize":"flat"})");
    f.fs.fail_at(0);
    std::map<std::string, std::string> bytes_of{{"a.bmp", a}, {"b.bmp", b}};
    const char* where = other_volume ? " (copied)" : " (linked)";
    for (const auto& [id, photo] : f.e.catalog.photos)
      EXPECT_EQ(f.file(photo.source.path), bytes_of[photo.file_name.substr(0, 1) + ".bmp"]) << "step " << step << where;
    for (const auto& [file, bytes] : bytes_of) {
      const std::string name = file;
      const bool in_library = std::any_of(f.e.catalog.photos.begin(), f.e.catalog.photos.end(),
                                          [&](const auto& p) { return p.second.file_name == name; });
      if (!in_library || save_fails) {
        EXPECT_EQ(f.file("/card/" + name), bytes) << "step " << step << where;
      }
    }
    if (save_fails) {
      // The photos use their copies; the command says the library wasn't saved.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, CommandError::Kind::not_persisted);
      EXPECT_EQ(f.e.catalog.photos.size(), 2u);
      break;
    }
    // Past the last operation nothing fails: the move is complete.
    if (f.fs.operations() < fail_point) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value()["moved"].size(), 2u);
      EXPECT_EQ(f.file("/card/a.bmp"), "(missing)");
      EXPECT_EQ(f.file("/card/a.xmp"), "(missing)");
      EXPECT_NE(f.file("/dst/a.xmp"), "(missing)");
      step = 999;
    }
    ASSERT_LT(step, 1000u);
    }
  }
}

}  // namespace
}  // namespace pm
