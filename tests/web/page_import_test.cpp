// Photos arriving in the page: held and stored one by one, imported together
// through the page's dispatch once the drop has answered, refused while an
// import runs or a dialog is open; the import's final notice; download names.
#include <gtest/gtest.h>

#include <algorithm>

#include "../../apps/web/src/downloads.h"
#include "../../apps/web/src/page_import.h"
#include "../../apps/web/src/web_app.h"
#include "../codecs/test_files.h"
#include "base/sha256.h"

namespace pm::web {
namespace {

// A page session whose "library.import" is answered by the test, so that what
// the page sends and what it makes of the answer can be seen.
struct Session {
  // The page state under test; the constructor adds a dispatcher layer on top of its commands.
  WebApp app;
  // The parameters of each "library.import" the page dispatched, in order.
  std::vector<Json> imports;
  std::optional<std::string> refuse;  // the import's error, if it fails
  // The answer given to an import that succeeds. Tests replace it before the frame that runs the
  // import.
  Json report = Json{{"imported", 0}, {"duplicates", Json::array()}, {"failed", Json::array()}};
  Session() {
    auto opened = open_session(app, "memory", "library", nullptr, {});
    EXPECT_TRUE(opened) << opened.error().text;
    add_interface_commands(app);
    // The layer intercepts only "library.import": it records the params, then answers with refuse
    // as an error if set, or else with report. Returning nullopt leaves every other command
    // unanswered by this layer.
    app.dispatcher.add_layer([this](std::string_view id, const Json& params) -> std::optional<CommandResult<Json>> {
      if (id != "library.import") return std::nullopt;
      imports.push_back(params);
      if (refuse) return CommandResult<Json>(CommandError::failed(*refuse));
      return CommandResult<Json>(report);
    });
  }
  // Hands a dropped file's bytes to hold_file and returns the path it is held under. On failure it
  // records the failure and returns an empty string.
  std::string arrive(const std::string& name, const std::string& bytes) {
    auto path = hold_file(app, name, bytes);
    EXPECT_TRUE(path) << path.error().text;
    return path ? path.value() : std::string();
  }
  // Collects only the notices' texts, so whole lists can be compared at once.
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const Notice& n : app.notices) out.push_back(n.text);
    return out;
  }
};

TEST(PageImport, ADropIsImportedAsOneBatchOnceEveryFileHasAnsweredARefusedFileIsNamed) {
  Session s;
  // Announces three files at time 0. The import waits until every one of them has answered as
  // stored or refused.
  ASSERT_TRUE(begin_files(s.app, 3, 0));
  const std::string a = s.arrive("IMG_1.jpg", "aaa"), b = s.arrive("IMG_2.CR3", "bbb"), c = s.arrive("big.dng", "ccc");
  // A held file's path is "originals/", then the SHA-256 hex of its bytes, then its name. Files
  // with equal contents therefore share a directory.
  EXPECT_EQ(a, "originals/" + sha256_hex(std::string_view("aaa")) + "/IMG_1.jpg");
  EXPECT_EQ(s.app.originals.size(), 3u) << "held for the engine's reads";
  file_stored(s.app, a);
  run_frame(s.app, 10);
  file_stored(s.app, b);
  run_frame(s.app, 20);
  // Two of three answers, even with frames in between, dispatch nothing.
  EXPECT_TRUE(s.imports.empty()) << "one file has not answered yet";
  // A refusal posts a notice naming the file and the browser's error, and it drops that file's
  // bytes from originals.
  file_refused(s.app, c, "big.dng", "QuotaExceededError: the quota has been exceeded", 30);
  EXPECT_EQ(s.app.originals.count(c), 0u) << "a refused file is not held";
  // The report is set before the frame that runs the import, so the summary reads "Imported 2
  // photos".
  s.report = Json{{"imported", 2}, {"duplicates", Json::array()}, {"failed", Json::array()}, {"scanned", 2}};
  run_frame(s.app, 40);
  ASSERT_EQ(s.imports.size(), 1u);
  // Only the stored paths go to the import, in the order they answered.
  EXPECT_EQ(s.imports[0], (Json{{"paths", {a, b}}}));
  // The refusal notice comes before the import's summary.
  EXPECT_EQ(s.notices(), (std::vector<std::string>{
                             "big.dng was not added: browser storage refused it (QuotaExceededError: the quota has "
                             "been exceeded). Free up space or back up and clear old photos.",
                             "Imported 2 photos"}));
  run_frame(s.app, 50);
  // A later frame dispatches nothing, so the collected paths were cleared once they were sent.
  EXPECT_EQ(s.imports.size(), 1u) << "the collected paths went with the import";
}

TEST(PageImport, ADropWhileAnImportRunsIsRefusedAndAFailedImportIsShown) {
  Session s;
  ASSERT_TRUE(begin_files(s.app, 1, 0));
  file_stored(s.app, s.arrive("a.jpg", "a"));
  // import_frame only queues the import. Its command runs with the next run_frame, and until then
  // an import counts as running.
  import_frame(s.app, 10);  // queued: runs with the frame's commands
  // A drop during a running import is refused with a notice. storing stays 0, so none of its files
  // were begun.
  EXPECT_FALSE(begin_files(s.app, 2, 11));
  EXPECT_EQ(s.notices().back(), "An import is running. Drop photos when it has finished");
  EXPECT_EQ(s.app.import.storing, 0u);
  // Setting refuse before the frame makes the queued import fail. Its error is shown after "Import
  // failed: ".
  s.refuse = "import a.jpg: damaged";
  run_frame(s.app, 12);
  EXPECT_EQ(s.notices().back(), "Import failed: import a.jpg: damaged");
  // Once the failed import has answered, drops are accepted again.
  EXPECT_TRUE(begin_files(s.app, 1, 13)) << "the import has answered";
}

TEST(PageImport, ADropWhileADialogIsOpenImportsNothing) {
  Session s;
  // Dispatching "app.settings" records "settings" as the open dialog.
  ASSERT_TRUE(s.app.dispatcher.dispatch("app.settings", Json::object()));
  EXPECT_EQ(s.app.dialog, "settings");
  ASSERT_TRUE(begin_files(s.app, 2, 0));
  const std::string a = s.arrive("a.jpg", "a"), b = s.arrive("b.jpg", "b");
  file_stored(s.app, a);
  file_stored(s.app, b);
  // At the frame the open dialog stops the import: one notice, no dispatch, and the held originals
  // released.
  run_frame(s.app, 10);
  EXPECT_TRUE(s.imports.empty());
  EXPECT_EQ(s.notices(), std::vector<std::string>{"Close the open dialog, then drop the files again"});
  EXPECT_TRUE(s.app.originals.empty());
  s.app.dialog.reset();
  run_frame(s.app, 20);
  // Closing the dialog doesn't revive the drop, because its paths were already discarded.
  EXPECT_TRUE(s.imports.empty()) << "the dropped paths are gone";
}

TEST(PageImport, AllFilesAlreadyInTheLibraryAreSelectedInAllPhotos) {
  Session s;
  // An existing catalog photo serves as the duplicate's "existing" id, so the session must start
  // with at least one photo.
  const PhotoId first = s.app.engine.catalog.photos.begin()->first;
  ASSERT_TRUE(begin_files(s.app, 1, 0));
  file_stored(s.app, s.arrive("a.jpg", "a"));
  s.report = Json{{"imported", 0},
                  {"duplicates", {{{"path", "originals/x/a.jpg"}, {"existing", first}, {"reason", "content"}}}},
                  {"failed", Json::array()}};
  run_frame(s.app, 0);
  EXPECT_EQ(s.notices().back(), "Already in the library: 1 photo selected in All Photos");
  // Duplicates alone select their existing photos, so the user is shown what is already there.
  EXPECT_EQ(s.app.engine.selection, std::vector<PhotoId>{first});
}

TEST(PageImport, TheEngineImportsTheStoredOriginalsAsOneUndoStep) {
  if (!have_test_data()) GTEST_SKIP() << kTestData << " not found; skipping";
  WebApp app;
  // Nothing answers "library.import" here, so the real engine imports the held originals.
  ASSERT_TRUE(open_session(app, "memory", "library", nullptr, {}));
  const size_t before = app.engine.catalog.photos.size();
  const auto jpeg = read_test_file(kTestData + "debian-goexif/has-lens-info.jpg");
  const auto dng = read_test_file(kTestData + "github-tinydng/colorchart.dng");
  ASSERT_TRUE(begin_files(app, 3, 0));
  // same.jpg has the same bytes as lens.jpg, so it is held in the same hash directory under
  // another name, and the engine skips it as a duplicate.
  for (const auto& [name, bytes] : {std::pair{"lens.jpg", jpeg}, std::pair{"chart.dng", dng},
                                    std::pair{"same.jpg", jpeg}}) {
    // hold_file takes characters, so the byte vector is viewed as chars through reinterpret_cast.
    auto path = hold_file(app, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(path) << path.error().text;
    file_stored(app, path.value());
  }
  run_frame(app, 0);
  ASSERT_FALSE(app.notices.empty());
  EXPECT_EQ(app.notices.back().text, "Imported 2 photos · 1 duplicate skipped");
  // Two new photos, not three, because the duplicate was skipped.
  EXPECT_EQ(app.engine.catalog.photos.size(), before + 2);
  EXPECT_EQ(app.engine.selection.size(), 2u) << "the new photos are the selection";
  for (PhotoId id : app.engine.selection)
    EXPECT_TRUE(app.engine.catalog.photo(id)->source.path.starts_with("originals/"));
  // One undo removes both imported photos, so the import was recorded as a single step.
  auto undone = app.dispatcher.dispatch("edit.undo", Json::object());
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(app.engine.catalog.photos.size(), before);
}

// Expected import_notices rules: parts are joined with " · " and counts take singular or plural.
// Duplicates whose existing photo is deleted are counted again in parentheses, and restored,
// moved, kept and unreadable counts each add a part. A report that only restores or only finds
// duplicates gets its own sentence. A cancelled one leads with "Import cancelled", and warnings
// add a second notice.
TEST(PageImport, FinalNotices) {
  const Json none = Json::array();
  const Json dup = Json{{"path", "p"}, {"existing", 4}, {"reason", "path"}};
  const Json trashed = Json{{"path", "q"}, {"existing", 5}, {"reason", "content"}, {"existingDeleted", true}};
  // Each failed entry is a [path, reason] pair, and only their count reaches the notice.
  const Json unreadable = Json::array({Json::array({"x", "bad"})});
  const Json warning = Json{{"path", "a.dng"}, {"code", "cameraProfile"}, {"profile", "Vivid"}};
  const struct {
    Json report;
    std::vector<std::string> notices;
  } cases[] = {
      {{{"imported", 1}, {"duplicates", none}, {"failed", none}}, {"Imported 1 photo"}},
      {{{"imported", 3}, {"duplicates", {dup, trashed}}, {"failed", unreadable}},
       {"Imported 3 photos · 2 duplicates skipped (1 in Recently Deleted) · 1 not readable"}},
      {{{"imported", 2}, {"duplicates", {dup}}, {"restored", {7}}, {"failed", none}},
       {"Imported 2 photos · 1 duplicate skipped · 1 restored from Recently Deleted"}},
      {{{"imported", 2}, {"duplicates", none}, {"moved", {1, 2}}, {"kept", {3}}, {"failed", none}},
       {"Imported 2 photos · 2 moved · 1 original left at the source"}},
      {{{"imported", 0}, {"duplicates", none}, {"restored", {7, 8}}, {"failed", none}},
       {"Restored 2 photos from Recently Deleted"}},
      {{{"imported", 0}, {"duplicates", {dup, dup}}, {"failed", none}},
       {"Already in the library: 2 photos selected in All Photos"}},
      {{{"imported", 0}, {"duplicates", {trashed}}, {"failed", none}},
       {"Imported 0 photos · 1 duplicate skipped (1 in Recently Deleted)"}},
      {{{"imported", 0}, {"duplicates", none}, {"failed", unreadable}}, {"Imported 0 photos · 1 not readable"}},
      {{{"imported", 4}, {"duplicates", none}, {"failed", none}, {"cancelled", true}},
       {"Import cancelled · 4 photos added"}},
      {{{"imported", 1}, {"duplicates", none}, {"failed", none}, {"warnings", {warning}}},
       {"Imported 1 photo", "Import warnings (1):\na.dng: cameraProfile Vivid"}},
  };
  // Dumping the report names the failing case.
  for (const auto& c : cases) EXPECT_EQ(import_notices(c.report), c.notices) << c.report.dump();
}

TEST(PageImport, PickerOffersBothCasesAndNoFormatsTheBrowserBuildLacks) {
  const std::string accept = picker_accept();
  std::vector<std::string> entries;
  // Splits the accept list on commas. The `<=` bound means text after the last comma, even an
  // empty string, is still pushed, so every entry is counted.
  for (size_t start = 0; start <= accept.size();) {
    size_t comma = accept.find(',', start);
    if (comma == std::string::npos) comma = accept.size();
    entries.push_back(accept.substr(start, comma - start));
    start = comma + 1;
  }
  // The list is expected to hold exactly 72 entries.
  EXPECT_EQ(entries.size(), 72u);
  auto has = [&](const char* e) { return std::find(entries.begin(), entries.end(), e) != entries.end(); };
  for (const char* e : {".cr3", ".CR3", ".jpg", ".JPG", ".3fr", ".3FR", ".mef", ".MEF"}) EXPECT_TRUE(has(e)) << e;
  // HEIF and AVIF extensions are absent, and so is "cr3" without its dot, since entries keep the
  // leading dot.
  for (const char* e : {".heic", ".HEIC", ".heif", ".avif", "cr3"}) EXPECT_FALSE(has(e)) << e;
}

TEST(PageImport, OriginalNamesThatCantBeStoredAreRefused) {
  // Refused names: empty, "." and "..", and any name holding a forward or back slash.
  for (const char* bad : {"", ".", "..", "a/b.jpg", "a\\b.jpg"}) EXPECT_FALSE(original_path(bad, "x")) << bad;
  // The explicit length 7 keeps the embedded NUL, which a bare literal would cut off at; a name
  // holding a NUL is refused.
  EXPECT_FALSE(original_path(std::string_view("a\0b.jpg", 7), "x"));
  // 256 characters are refused and 255 accepted, so names may be at most 255 characters long.
  EXPECT_FALSE(original_path(std::string(256, 'a'), "x"));
  EXPECT_TRUE(original_path(std::string(255, 'a'), "x"));
}

TEST(Downloads, NameAndMediaType) {
  const struct {
    const char* name;
    const char* offered;
    const char* type;
  } cases[] = {
      {"exports/2026/IMG_1.jpg", "IMG_1.jpg", "image/jpeg"},
      {"C:\\Users\\a\\IMG_2.JPEG", "IMG_2.JPEG", "image/jpeg"},
      {"exports/2026/", "export.png", "image/png"},
      {"", "export.png", "image/png"},
      {"backup.zip", "backup.zip", "application/zip"},
      {"a/b.tif", "b.tif", "image/tiff"},
      {"dir.v2/README", "README", "application/octet-stream"},
      {"photo.unknownext", "photo.unknownext", "application/octet-stream"},
  };
  // download_name keeps what follows the last "/" or "\", and uses "export.png" when that is
  // empty. The media type follows the offered name's extension in either letter case, so
  // "dir.v2/README" shows that a dot in a directory doesn't count. No extension or an unknown one
  // gives application/octet-stream.
  for (const auto& c : cases) {
    EXPECT_EQ(download_name(c.name), c.offered) << c.name;
    EXPECT_EQ(download_media_type(c.name), c.type) << c.name;
  }
}

}  // namespace
}  // namespace pm::web
