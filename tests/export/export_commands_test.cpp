// The export commands over an in-memory volume: names, conflicts, the rule
// that no export replaces an original or its sidecar, presets and the last
// export.
#include <gtest/gtest.h>

#include "../codecs/test_files.h"
#include "../engine/engine_test_util.h"
#include "codecs/decode.h"
#include "engine/export/export_job.h"
#include "engine/session/engine.h"
#include "files/fake_file_system.h"

namespace pm {
namespace {

using test::error_of;
using test::ok;

// Gives each test a case-insensitive in-memory volume holding a JPEG with an XMP sidecar and a
// DNG, catalogued as photos 1 and 2. Tests are skipped when the sample files are not on disk.
class ExportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_test_data()) GTEST_SKIP() << kTestData << " not found; skipping";
    const auto jpeg = read_test_file(kTestData + "debian-goexif/has-lens-info.jpg");
    const auto dng = read_test_file(kTestData + "github-tinydng/colorchart.dng");
    fs.put("/photos/lens.jpg", std::string(jpeg.begin(), jpeg.end()));
    fs.put("/photos/lens.xmp", "<x:xmpmeta/>");
    fs.put("/photos/chart.dng", std::string(dng.begin(), dng.end()));
    e.file_system = &fs;
    // The engine reads source files through this hook, so the fixture points it at the in-memory
    // volume too.
    e.read_outside_file = [this](const std::string& path) { return fs.read(path); };
    std::vector<Change> added;
    PhotoId id = 0;
    for (const char* path : {"/photos/lens.jpg", "/photos/chart.dng"}) {
      Photo p;
      // Ids come from ++id, so lens.jpg is photo 1 and chart.dng is photo 2.
      p.id = ++id;
      p.source = {Source::Type::file, path, 0};
      // substr(8) drops the eight characters of "/photos/", leaving the bare file name.
      p.file_name = std::string(path).substr(8);
      p.kind = p.file_name.ends_with(".dng") ? PhotoKind::raw : PhotoKind::image;
      // Each photo gets a distinct placeholder hash made from its file name.
      p.content_hash = p.file_name;
      added.push_back(op::AddPhoto{p});
    }
    ASSERT_TRUE(e.commit("Add Photos", std::move(added)).ok());
  }

  files::FakeFileSystem fs{files::FakeFileSystem::Options{false, std::nullopt}};  // a volume that ignores case
  Engine e;
};

// A {name} naming pattern with a suffix gives one file per photo. The three conflict modes then
// meet a name already taken.
TEST_F(ExportCommands, WritesNamedFilesAndFollowsTheConflictRule) {
  Json r = ok(e, "app.export", R"({"ids":[1,2],"format":"png","dir":"/out/2026","longEdge":100,"naming":"{name}-web"})");
  // {name} becomes the file name without its extension, and the chosen format's extension is
  // added.
  EXPECT_EQ(r["files"], Json::parse(R"(["/out/2026/lens-web.png","/out/2026/chart-web.png"])"));
  EXPECT_EQ(r["notice"], "Exported 2 of 2 photos");
  const auto files = fs.files();
  const std::string& png = files.at("/out/2026/chart-web.png");
  auto picture = codecs::decode(std::vector<uint8_t>(png.begin(), png.end()));
  ASSERT_TRUE(picture.ok());
  // longEdge limits the larger side, so the decoded PNG's longer side is exactly 100.
  EXPECT_EQ(std::max(picture->width, picture->height), 100u);

  // A taken name: unique gets -1 and leaves the file; skip counts it; overwrite replaces it.
  r = ok(e, "app.export", R"({"ids":[1],"format":"png","dir":"/out/2026","longEdge":50,"naming":"{name}-web"})");
  EXPECT_EQ(r["files"], Json::parse(R"(["/out/2026/lens-web-1.png"])"));
  // With the default conflict mode the taken name gets a "-1" suffix, and the earlier file's bytes
  // are left untouched.
  EXPECT_EQ(fs.files().at("/out/2026/lens-web.png"), files.at("/out/2026/lens-web.png"));
  r = ok(e, "app.export", R"({"ids":[1],"format":"png","dir":"/out/2026","naming":"{name}-web","conflict":"skip"})");
  EXPECT_EQ(r["files"], Json::array());
  // skip writes nothing yet still succeeds, and the notice counts the skipped photo and says why.
  EXPECT_EQ(r["notice"], "Exported 0 of 1 photo \u00b7 1 skipped (file exists)");
  r = ok(e, "app.export", R"({"ids":[1],"format":"png","dir":"/out/2026","longEdge":20,"naming":"{name}-web","conflict":"overwrite"})");
  EXPECT_EQ(r["files"], Json::parse(R"(["/out/2026/lens-web.png"])"));
  // overwrite reuses the name. The bytes differ because this export is only 20 pixels on its long
  // edge.
  EXPECT_NE(fs.files().at("/out/2026/lens-web.png"), files.at("/out/2026/lens-web.png"));
  // Nothing but whole files: no temporary names left behind.
  for (const auto& [path, bytes] : fs.files()) EXPECT_EQ(path.find(".pm-"), std::string::npos) << path;
}

// No export may write over a catalogued original or its XMP sidecar, even with overwrite, however
// the path is spelled on this case-insensitive volume.
TEST_F(ExportCommands, NeverReplacesAnOriginalOrItsSidecar) {
  const std::string original = fs.files().at("/photos/lens.jpg");
  // Into the original's folder under its own name, with overwrite.
  const std::string refused = error_of(e, "app.export", R"({"ids":[1],"format":"original","destinationMode":"sameAsOriginal","conflict":"overwrite"})");
  // sameAsOriginal with the original format and the original's own name would write to the source
  // path, so it is refused before any write.
  EXPECT_NE(refused.find("it is the original of lens.jpg"), std::string::npos) << refused;
  EXPECT_EQ(fs.files().at("/photos/lens.jpg"), original);
  // Letter case aside on this volume, and through "..".
  for (const char* path : {"/photos/LENS.JPG", "/out/../photos/lens.jpg"})
    EXPECT_NE(error_of(e, "export.checkTarget", (std::string(R"({"path":")") + path + "\"}").c_str()).find("original of lens.jpg"),
              std::string::npos)
        << path;
  EXPECT_NE(error_of(e, "export.checkTarget", R"({"path":"/photos/lens.xmp"})").find("the XMP sidecar of lens.jpg"),
            std::string::npos);
  // Both sidecar spellings are guarded: the extension replaced (lens.xmp) and the extension kept
  // with .xmp added (chart.dng.xmp).
  EXPECT_NE(error_of(e, "export.checkTarget", R"({"path":"/photos/chart.dng.xmp"})").find("the XMP sidecar of chart.dng"),
            std::string::npos);
  // A free name beside the original is accepted, and the reply returns the path that was checked.
  EXPECT_EQ(ok(e, "export.checkTarget", R"({"path":"/photos/lens-1.jpg"})")["path"], "/photos/lens-1.jpg");
  // An exact path naming the original, with overwrite.
  EXPECT_NE(error_of(e, "app.export", R"({"ids":[1],"path":"/photos/lens.jpg","conflict":"overwrite"})").find("original of lens.jpg"),
            std::string::npos);
  EXPECT_EQ(fs.files().at("/photos/lens.jpg"), original);
  // unique picks a free name beside it instead; Original + Settings adds its sidecar.
  Json r = ok(e, "app.export", R"({"ids":[1],"preset":"Original + Settings","dir":"/photos"})");
  // The default unique mode picks lens-1.jpg. The preset also writes a sidecar, which takes the
  // same base name.
  EXPECT_EQ(r["files"], Json::parse(R"(["/photos/lens-1.jpg","/photos/lens-1.xmp"])"));
  // The original format copies the source bytes unchanged.
  EXPECT_EQ(fs.files().at("/photos/lens-1.jpg"), original);
  // An original that carries GPS can't be stripped byte for byte.
  EXPECT_NE(error_of(e, "app.export", R"({"ids":[1],"format":"original","dir":"/o","removeLocation":true})").find("carries GPS"),
            std::string::npos);
}

// Covers the parameter checks, the named presets and repeating the last successful export.
TEST_F(ExportCommands, RefusalsPresetsAndThePreviousExport) {
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"ids":[1],"qualty":80,"dir":"/o"})", "unknown parameter `qualty` (did you mean `quality`?)"},
      {R"({"ids":[1],"quality":0,"dir":"/o"})", "`quality` must be an integer 1..100"},
      {R"({"ids":[1],"format":"png","bitDepth":10,"dir":"/o"})", "`bitDepth` must be 8 or 16 for png"},
      {R"({"ids":[1],"preset":"Tiny","dir":"/o"})", "unknown export preset `Tiny` (see export.presets)"},
      {R"({"ids":[]})", "no photo selected"},
      {R"({"ids":[1]})", "Choose an export folder first."},
  };
  for (const auto& [params, text] : refusals) {
    const std::string error = error_of(e, "app.export", params);
    // Only part of each error text is checked, so a prefix such as "invalid parameters for ..."
    // can change without breaking the test.
    EXPECT_NE(error.find(text), std::string::npos) << params << " → " << error;
  }
  // None of the refused exports created the /o folder.
  EXPECT_TRUE(fs.files().count("/o") == 0);
  EXPECT_NE(error_of(e, "app.exportPrevious").find("no previous export"), std::string::npos);
  EXPECT_NE(error_of(e, "export.savePreset", R"({"name":"Web"})").find("no `params` and no previous export to save"),
            std::string::npos);
  EXPECT_NE(error_of(e, "export.savePreset", R"({"name":"DNG","params":{}})").find("`DNG` is a built-in preset; choose another name"),
            std::string::npos);
  EXPECT_NE(error_of(e, "export.deletePreset", R"({"name":"Web"})").find("no user export preset `Web`"), std::string::npos);

  // A successful export becomes the previous one, folder included.
  ok(e, "app.export", R"({"ids":[2],"format":"jpeg","dir":"/o","longEdge":64,"quality":80})");
  // The previous export's settings, folder included, are reused for other photos, so photo 1 lands
  // in /o as a JPEG.
  Json again = ok(e, "app.exportPrevious", R"({"ids":[1]})");
  EXPECT_EQ(again["files"], Json::parse(R"(["/o/lens.jpg"])"));
  EXPECT_EQ(e.last_export["quality"], 80);
  // Saved without params: the last export's.
  Json presets = ok(e, "export.savePreset", R"({"name":"Web"})");
  std::vector<std::string> names;
  for (const auto& p : presets) names.push_back(p["name"]);
  // The built-in presets come first, in fixed order, and user presets follow them.
  EXPECT_EQ(names, (std::vector<std::string>{"JPEG (Small)", "JPEG (Large)", "Original + Settings", "DNG", "Web"}));
  EXPECT_EQ(presets.back()["params"]["quality"], 80);
  // The preset supplies the folder and format, and the naming given in the call takes precedence
  // over the preset's.
  Json r = ok(e, "app.export", R"({"ids":[2],"preset":"Web","naming":"{name}-again"})");
  EXPECT_EQ(r["files"], Json::parse(R"(["/o/chart-again.jpg"])"));
  // Deleting returns the list that remains: the four built-ins.
  EXPECT_EQ(ok(e, "export.deletePreset", R"({"name":"Web"})").size(), 4u);

  // With no file system there is nothing to write to, so even a valid export is refused.
  e.file_system = nullptr;
  EXPECT_NE(error_of(e, "app.export", R"({"ids":[1],"dir":"/o"})").find("no writer"), std::string::npos);
}

// A volume that asks the running export to stop after its fifth file.
struct CancellingVolume : files::FakeFileSystem {
  Engine* engine = nullptr;
  int written = 0;
  // Counts every atomic write. The fifth write completes before the cancel, so the fifth file is
  // whole.
  Status write_atomic(const std::string& path, std::string_view bytes) override {
    Status s = FakeFileSystem::write_atomic(path, bytes);
    if (++written == 5) engine->tasks.cancel_all();
    return s;
  }
};

// Cancelling an export of 20 photos stops between photos: the destination
// holds whole files only, no temporary ones.
TEST(ExportCancel, LeavesOnlyWholeFiles) {
  if (!have_test_data()) GTEST_SKIP() << kTestData << " not found; skipping";
  const auto jpeg = read_test_file(kTestData + "debian-goexif/has-lens-info.jpg");
  CancellingVolume fs;
  Engine e;
  fs.engine = &e;
  e.file_system = &fs;
  e.read_outside_file = [&fs](const std::string& path) { return fs.read(path); };
  std::vector<Change> added;
  for (PhotoId id = 1; id <= 20; ++id) {
    const std::string path = "/photos/p" + std::to_string(id) + ".jpg";
    fs.put(path, std::string(jpeg.begin(), jpeg.end()));
    Photo p;
    p.id = id;
    p.source = {Source::Type::file, path, 0};
    p.file_name = path.substr(8);
    p.content_hash = p.file_name;
    added.push_back(op::AddPhoto{p});
  }
  ASSERT_TRUE(e.commit("Add Photos", std::move(added)).ok());
  Json ids = Json::array();
  for (int id = 1; id <= 20; ++id) ids.push_back(id);
  const Json params{{"ids", ids}, {"format", "jpeg"}, {"dir", "/out"}, {"longEdge", 64}, {"background", true}};
  // This background export still returns its final result here, after it has stopped, with five
  // files and a notice counting 5 of 20.
  auto r = execute(e, "app.export", params);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ((*r)["files"].size(), 5u);
  EXPECT_EQ((*r)["notice"], "Exported 5 of 20 photos");
  size_t in_folder = 0;
  for (const auto& [path, bytes] : fs.files()) {
    // Only the destination folder is checked; the source JPEGs under /photos are not counted.
    if (!path.starts_with("/out/")) continue;
    ++in_folder;
    EXPECT_TRUE(path.ends_with(".jpg")) << path;
    auto picture = codecs::decode(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // Each output must decode, which shows the files were written whole and none was cut short.
    EXPECT_TRUE(picture.ok()) << path;
  }
  EXPECT_EQ(in_folder, 5u);
  // The task list is empty, so the cancelled export removed its task when it stopped.
  EXPECT_TRUE(e.tasks.list().empty());
}

}  // namespace
}  // namespace pm

namespace pm {
namespace {

// A face without folders (the page): a background export is answered at once
// and advances a photo per step, each file handed over by name; the guard holds
// a photo back while other reservations leave no room for it.
TEST(ExportHandOver, BackgroundJobAdvancesAPhotoPerStepUnderTheGuard) {
  if (!have_test_data()) GTEST_SKIP() << kTestData << " not found; skipping";
  const auto jpeg = read_test_file(kTestData + "debian-goexif/has-lens-info.jpg");
  Engine e;
  // No file system is set. Every source read returns the same sample JPEG, whatever the path.
  e.read_outside_file = [&](const std::string&) -> Result<std::string> { return std::string(jpeg.begin(), jpeg.end()); };
  std::vector<std::pair<std::string, std::string>> handed;
  // Each finished file is passed here with its name and bytes, instead of being written to a
  // folder.
  e.hand_over_export = [&](const std::string& name, std::string_view bytes) -> Status {
    handed.emplace_back(name, std::string(bytes));
    return {};
  };
  // Background exports move forward only when advance_exports is called.
  e.exports_by_steps = true;
  std::vector<Change> added;
  for (PhotoId id = 1; id <= 3; ++id) {
    Photo p;
    p.id = id;
    p.source = {Source::Type::file, "/photos/p" + std::to_string(id) + ".jpg", 0};
    p.file_name = "p" + std::to_string(id) + ".jpg";
    p.content_hash = p.file_name;
    // Large stated dimensions, so each photo needs a sizeable reservation under the guard.
    p.width = 4000, p.height = 3000;
    added.push_back(op::AddPhoto{p});
  }
  ASSERT_TRUE(e.commit("Add Photos", std::move(added)).ok());

  // Without a folder writer a destination folder makes no sense, so `dir` is refused.
  EXPECT_EQ(error_of(e, "app.export", R"({"ids":[1],"dir":"/out"})"),
            "invalid parameters for `app.export`: exports here are handed over as downloads: leave out `dir`");
  auto r = execute(e, "app.export", Json{{"ids", {1, 2, 3}}, {"format", "png"}, {"longEdge", 32}, {"background", true}});
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The call answers at once with "started" and a single task. No file has been handed over before
  // the first step.
  EXPECT_EQ((*r)["started"], true);
  EXPECT_TRUE(handed.empty());
  ASSERT_EQ(e.tasks.list().size(), 1u);

  advance_exports(e);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].first, "p1.png");
  EXPECT_TRUE(codecs::decode(std::vector<uint8_t>(handed[0].second.begin(), handed[0].second.end())).ok());
  // The first step hands over exactly one photo and releases its guard reservation afterwards.
  EXPECT_EQ(e.guard_held, 0u);

  // Another export holds most of the guard: this one waits, frame after frame.
  e.guard_held = e.media.limits().guard_limit;
  advance_exports(e);
  advance_exports(e);
  EXPECT_EQ(handed.size(), 1u);
  e.guard_held = 0;
  advance_exports(e);
  advance_exports(e);
  // Once the guard is free again, two steps finish the two remaining photos. The job and its task
  // are removed, the notice is queued, and the job's settings become the last export.
  ASSERT_EQ(handed.size(), 3u);
  EXPECT_EQ(handed[2].first, "p3.png");
  EXPECT_TRUE(e.export_jobs.empty());
  EXPECT_TRUE(e.tasks.list().empty());
  ASSERT_FALSE(e.export_notices.empty());
  EXPECT_EQ(e.export_notices.back(), "Exported 3 of 3 photos");
  EXPECT_EQ(e.last_export["format"], "png");
}

}  // namespace
}  // namespace pm
