// XMP sidecars through the engine: saving and reading through the face's file
// access, automatic writing with its retry and notices, and the due sidecars
// kept in prefs.json across closing the library.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../persistence/failing_store.h"
#include "engine/commands/command.h"
#include "engine/library/library.h"
#include "engine/session/engine.h"
#include "engine_test_util.h"
#include "files/fake_file_system.h"
#include "../codecs/test_files.h"

namespace pm {
namespace {

// Serves the engine's outside-file read and write hooks from a map of path to bytes. A write under
// any prefix in read_only fails with a file-system style message, and the map is left alone.
struct Folder {
  std::map<std::string, std::string> files;
  std::set<std::string> read_only;  // folders ("/p/") whose files can't be written

  // The hooks capture this, so the Folder must outlive every engine it is lent to;
  // SidecarPreferences lends one Folder to two engines in turn.
  void lend_to(Engine& e) {
    e.read_outside_file = [this](const std::string& path) -> Result<std::string> {
      auto it = files.find(path);
      if (it == files.end()) return fail("No such file or directory");
      return it->second;
    };
    e.write_outside_file = [this](const std::string& path, std::string_view bytes) -> Status {
      // rfind at position 0 is a prefix test, and the prefixes end with a slash, so "/p/" does not
      // match "/pq/".
      for (const std::string& f : read_only)
        if (path.rfind(f, 0) == 0) return fail("Read-only file system");
      files[path] = std::string(bytes);
      return {};
    };
  }
};

// Photos 1 to 3 have files of their own; photo 4 is a virtual copy of 3 with the same path.
// substr(3) drops the "/p/" or "/q/", and only the ".JPG" photo is an image.
std::vector<Change> photos() {
  std::vector<Change> added;
  PhotoId id = 0;
  for (const char* path : {"/p/IMG_0001.CR3", "/p/IMG_0001.JPG", "/q/DSC_7.NEF"}) {
    Photo p;
    p.id = ++id;
    p.source = {Source::Type::file, path, 0};
    p.file_name = std::string(path).substr(3);
    p.kind = p.file_name.ends_with(".JPG") ? PhotoKind::image : PhotoKind::raw;
    added.push_back(op::AddPhoto{p});
  }
  Photo copy;
  copy.id = ++id;
  copy.source = {Source::Type::file, "/q/DSC_7.NEF", 0};
  copy.file_name = "DSC_7.NEF";
  copy.kind = PhotoKind::raw;
  copy.copy_of = 3;
  copy.copy_name = "DSC_7 (copy 1)";
  added.push_back(op::AddPhoto{copy});
  return added;
}

// Sidecar text with a camera-raw exposure, a Look setting that later shows up as unmapped, and a
// rating of -1.
const char* kForeign =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
    "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" crs:Exposure2012=\"+1.25\" crs:Look=\"x\" xmp:Rating=\"-1\"/>\n"
    " </rdf:RDF>\n</x:xmpmeta>\n";

class Sidecars : public ::testing::Test {
 protected:
  // The hooks are lent before the photos are committed, so any file access from then on goes to
  // folder.
  void SetUp() override {
    folder.lend_to(e);
    ASSERT_TRUE(e.commit("Add Photos", photos()).ok());
  }
  Engine e;
  Folder folder;
};

TEST_F(Sidecars, SaveNamesPairsMergesForeignAndBacksUpUnreadable) {
  folder.files["/q/DSC_7.xmp"] = kForeign;
  folder.files["/p/IMG_0001.JPG.xmp"] = "not xml at all";
  Json r = test::ok(e, "photo.saveMetadataToFile", R"({"ids": [1, 2, 3, 4]})");
  // The CR3 and the JPG share the stem IMG_0001, so the raw takes IMG_0001.xmp and the JPEG's
  // sidecar is named with its extension. DSC_7.xmp already existed, so it is listed as merged, not
  // written.
  EXPECT_EQ(r["written"], Json::parse(R"(["/p/IMG_0001.xmp", "/p/IMG_0001.JPG.xmp"])"));
  EXPECT_EQ(r["merged"], Json::parse(R"(["/q/DSC_7.xmp"])"));
  ASSERT_EQ(r["backups"].size(), 1u);
  std::string backup = r["backups"][0]["backup"];
  // The unreadable sidecar is kept, unchanged, under its own path plus ".bak-" and a suffix before
  // it is replaced.
  EXPECT_EQ(backup.rfind("/p/IMG_0001.JPG.xmp.bak-", 0), 0u);
  EXPECT_EQ(folder.files.at(backup), "not xml at all");
  // The virtual copy fails on its own without stopping the other three.
  EXPECT_EQ(r["failed"], Json::parse(
                             R"([{"id": 4, "error": "DSC_7 (copy 1) is a virtual copy: its settings live only in the library"}])"));
  const std::string merged = folder.files.at("/q/DSC_7.xmp");
  // The merge keeps the foreign crs attributes but not the foreign -1 rating.
  EXPECT_NE(merged.find("crs:Exposure2012=\"+1.25\" crs:Look=\"x\""), std::string::npos);
  EXPECT_EQ(merged.find("xmp:Rating=\"-1\""), std::string::npos);
  // Saving again over the merged file leaves it byte for byte the same.
  test::ok(e, "photo.saveMetadataToFile", R"({"ids": [3]})");
  EXPECT_EQ(folder.files.at("/q/DSC_7.xmp"), merged);
}

TEST_F(Sidecars, ReadTakesCameraRawSettingsAsOneUndoStepWithoutWritingBack) {
  folder.files["/q/DSC_7.xmp"] = kForeign;
  // With automatic writing on, the read must still neither write the sidecar back nor leave
  // anything pending.
  test::ok(e, "library.xmpPreferences", R"({"autoWrite": true})");
  Json r = test::ok(e, "photo.readMetadataFromFile", R"({"ids": [3]})");
  EXPECT_EQ(r["read"], 1);
  // The unmapped Look setting becomes a warning that names the field and the sidecar path.
  EXPECT_EQ(r["warnings"], Json::parse(R"([{"path": "/q/DSC_7.xmp", "code": "unmapped", "fields": ["Look"]}])"));
  const Photo& p = *e.catalog.photo(3);
  EXPECT_EQ(p.develop["light"]["exposure"], 1.25);
  // The -1 rating comes in as a reject flag, and the rating stays 0.
  EXPECT_EQ(p.flag, Flag::reject);
  EXPECT_EQ(p.rating, 0);
  EXPECT_EQ(folder.files.at("/q/DSC_7.xmp"), kForeign);  // never written back
  EXPECT_TRUE(e.sidecars.pending.empty());
  // One undo takes back both the flag and the exposure.
  test::ok(e, "edit.undo");
  EXPECT_EQ(e.catalog.photo(3)->flag, Flag::none);
  EXPECT_FALSE(e.catalog.photo(3)->develop.contains("light") &&
               e.catalog.photo(3)->develop["light"].value("exposure", 0.0) == 1.25);

  // A missing sidecar counts as a failure, and its path is joined to the read error.
  Json missing = test::ok(e, "photo.readMetadataFromFile", R"({"ids": [1]})");
  EXPECT_EQ(missing["read"], 0);
  EXPECT_EQ(missing["failed"][0]["error"], "/p/IMG_0001.xmp: No such file or directory");
}

TEST_F(Sidecars, AutomaticWritingRetriesAndTellsTheUserOnceEachWay) {
  EXPECT_EQ(test::ok(e, "library.toggleAutoWriteXmp")["autoWrite"], true);
  test::ok(e, "photo.rate", R"({"rating": 3, "ids": [1]})");
  EXPECT_NE(folder.files.at("/p/IMG_0001.xmp").find("xmp:Rating=\"3\""), std::string::npos);
  EXPECT_TRUE(e.sidecars.pending.empty());

  folder.read_only.insert("/p/");
  test::ok(e, "photo.rate", R"({"rating": 5, "ids": [1, 2]})");
  // Both rated photos wait in pending, waiting is set, and the batch produces a single notice.
  EXPECT_EQ(e.sidecars.pending, (std::set<PhotoId>{1, 2}));
  EXPECT_TRUE(e.sidecars.waiting);
  ASSERT_EQ(e.sidecars.notices.size(), 1u);
  Json again = test::ok(e, "library.retrySidecars");
  EXPECT_EQ(again["written"], 0);
  EXPECT_EQ(again["waiting"], 2);
  ASSERT_EQ(again["notices"].size(), 1u);  // told once, not at every retry
  EXPECT_NE(again["notices"][0].get<std::string>().find("Read-only file system"), std::string::npos);
  // A retry that still fails after the notice was given carries no notices key at all.
  EXPECT_EQ(test::ok(e, "library.retrySidecars").count("notices"), 0u);

  folder.read_only.clear();
  Json written = test::ok(e, "library.retrySidecars");
  EXPECT_EQ(written["written"], 2);
  EXPECT_EQ(written["waiting"], 0);
  // The success notice comes once, when the waiting sidecars are finally written.
  EXPECT_EQ(written["notices"], Json::parse(R"(["The waiting XMP sidecars have been written."])"));
  EXPECT_NE(folder.files.at("/p/IMG_0001.JPG.xmp").find("xmp:Rating=\"5\""), std::string::npos);
}

TEST(SidecarPreferences, DueSidecarsAndThePreferenceSurviveClosingTheLibrary) {
  auto store = std::make_shared<test::FailingStore>();
  Folder folder;
  folder.read_only.insert("/p/");
  {
    Engine e;
    folder.lend_to(e);
    ASSERT_TRUE(open_library(e, store, {}));
    ASSERT_TRUE(e.commit("Add Photos", photos()).ok());
    // "full" naming keeps the extension in the sidecar name, so photo 1's sidecar is
    // IMG_0001.CR3.xmp and not IMG_0001.xmp.
    test::ok(e, "library.xmpPreferences", R"({"autoWrite": true, "naming": "full"})");
    test::ok(e, "photo.flag", R"({"flag": "pick", "ids": [1]})");
    EXPECT_EQ(e.sidecars.pending, std::set<PhotoId>{1});
    ASSERT_TRUE(close_library(e));
  }
  // The preference and the ids still pending are saved under "xmp" in prefs.json; the text is
  // matched literally, indentation included.
  EXPECT_NE(store->text("prefs.json").find("\"xmp\": {\n    \"autoWrite\": true,\n    \"naming\": \"full\",\n    \"pending\": [\n      1\n    ]"),
            std::string::npos)
      << store->text("prefs.json");
  folder.read_only.clear();
  Engine again;
  folder.lend_to(again);
  ASSERT_TRUE(open_library(again, store, {}));
  // The reopened library restores the pending set, and the now-writable folder lets one retry
  // write it.
  EXPECT_EQ(again.sidecars.pending, std::set<PhotoId>{1});
  EXPECT_EQ(test::ok(again, "library.retrySidecars")["written"], 1);
  EXPECT_NE(folder.files.at("/p/IMG_0001.CR3.xmp").find("<pm:flag>pick</pm:flag>"), std::string::npos);
}

// Without a sidecar, a JPEG answers from the XMP inside it; a sidecar that
// exists but can't be read fails and never falls back to the file.
TEST(EmbeddedXmp, ReadFallsBackToTheXmpInsideTheOriginal) {
  // The test is skipped when the sample JPEG is not in the test data.
  const auto jpeg = read_test_file(kTestData + "debian-pillow/jpeg/xmp_test.jpg");
  if (jpeg.empty()) GTEST_SKIP() << "test data not found";
  files::FakeFileSystem fs;
  Engine e;
  e.file_system = &fs;
  fs.put("/p/xmp_test.jpg", std::string(jpeg.begin(), jpeg.end()));
  test::ok(e, "library.import", R"({"paths":["/p/xmp_test.jpg"]})");
  const DevelopRecord before = e.catalog.photo(1)->develop;
  Json r = test::ok(e, "photo.readMetadataFromFile", R"({"ids":[1]})");
  EXPECT_EQ(r["read"], 1);
  // With no sidecar, the XMP inside the JPEG supplies the settings, and the warning names the JPEG
  // itself.
  EXPECT_NE(e.catalog.photo(1)->develop, before);  // its crs settings came in
  ASSERT_TRUE(r.contains("warnings"));
  EXPECT_EQ(r["warnings"][0]["path"], "/p/xmp_test.jpg");

  fs.put("/p/xmp_test.xmp", "<x:xmpmeta/>");
  // Counting from now, the second file operation fails; the code's comment calls it the sidecar
  // read. The read then fails with the sidecar's path instead of falling back to the JPEG.
  fs.fail_at(fs.operations() + 2);  // the sidecar is there, its read fails
  r = test::ok(e, "photo.readMetadataFromFile", R"({"ids":[1]})");
  EXPECT_EQ(r["read"], 0);
  ASSERT_EQ(r["failed"].size(), 1u);
  EXPECT_NE(r["failed"][0]["error"].get<std::string>().find("/p/xmp_test.xmp: "), std::string::npos);
}

}  // namespace
}  // namespace pm
