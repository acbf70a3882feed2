// The library stores: the shared operation contract (memory and folder), the
// folder store's durability and lock, and the browser store's write-backs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "../persistence/log_capture.h"
#include "store/browser_store.h"
#include "store/memory_store.h"
#ifndef __EMSCRIPTEN__
#include <unistd.h>

#include "store/folder_store.h"
#endif

namespace pm {
namespace {

namespace fs = std::filesystem;

// Reads a whole file through any store and marks the test failed on an error status. A missing
// file comes back as a null value and is shown as "<absent>", so it can't be mistaken for an empty
// file.
std::string read_text(LibraryStore& s, const std::string& name) {
  auto r = s.read(name);
  EXPECT_TRUE(r.ok()) << name;
  return r.ok() && r.value() ? *r.value() : std::string("<absent>");
}

// ---- the operation contract, for every store that keeps files ----

struct StoreMaker {
  // Becomes the suffix of each parameterized test name, so results read as ".../memory" or
  // ".../folder".
  const char* name;
  // Builds a fresh store for one test from the test's own temporary folder; the memory maker
  // ignores the folder.
  std::function<std::shared_ptr<LibraryStore>(const std::string& dir)> make;
};

class StoreContract : public ::testing::TestWithParam<StoreMaker> {
 protected:
  void SetUp() override {
    // For parameterized tests the name carries the parameter after a slash, such as
    // "ReadWriteAppendTruncate/memory". The slash is replaced so the name forms one folder name
    // instead of a nested path.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : test)
      if (c == '/') c = '-';
    dir_ = (fs::temp_directory_path() / ("pm-store-" + test)).string();
    // Clears anything a crashed earlier run left behind before the store is made.
    fs::remove_all(dir_);
    store_ = GetParam().make(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
  std::shared_ptr<LibraryStore> store_;
};

TEST_P(StoreContract, ReadWriteAppendTruncate) {
  LibraryStore& s = *store_;
  EXPECT_EQ(read_text(s, "catalog.log"), "<absent>");
  ASSERT_TRUE(s.append("catalog.log", "one\n"));  // creates
  ASSERT_TRUE(s.append("catalog.log", "two\n"));
  EXPECT_EQ(read_text(s, "catalog.log"), "one\ntwo\n");
  // Cutting to 4 bytes keeps exactly "one\n" of the 8 bytes written.
  ASSERT_TRUE(s.truncate("catalog.log", 4));
  EXPECT_EQ(read_text(s, "catalog.log"), "one\n");
  // A length past the end (10 against 4 bytes) is an error, not a zero-filled extension, and the
  // file stays as it was.
  Status longer = s.truncate("catalog.log", 10);
  ASSERT_FALSE(longer);
  EXPECT_EQ(read_text(s, "catalog.log"), "one\n");
  // For an absent file only length 0 succeeds, since there are no bytes to reach a longer length.
  EXPECT_TRUE(s.truncate("missing.log", 0));  // nothing to cut
  EXPECT_FALSE(s.truncate("missing.log", 1));
  ASSERT_TRUE(s.write("catalog.log", ""));
  EXPECT_EQ(read_text(s, "catalog.log"), "");
  ASSERT_TRUE(s.write("thumbs/index.json", "{}"));  // folders are made as needed
  EXPECT_EQ(read_text(s, "thumbs/index.json"), "{}");
}

TEST_P(StoreContract, StreamedWriteReplacesOnlyOnSuccess) {
  LibraryStore& s = *store_;
  ASSERT_TRUE(s.write("catalog.snap", "old"));
  // The producer writes part of the content and then fails, so the store must drop the partial
  // output and keep "old".
  auto failed = s.write_with("catalog.snap", [](ByteWriter& w) -> Status {
    if (auto ok = w.write("half of the new"); !ok) return ok;
    return fail("producer gave up");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "producer gave up");
  EXPECT_EQ(read_text(s, "catalog.snap"), "old");
  auto written = s.write_with("catalog.snap", [](ByteWriter& w) -> Status {
    if (auto ok = w.write("new "); !ok) return ok;
    return w.write("content");
  });
  ASSERT_TRUE(written);
  // The success value is the count of bytes produced: 4 for "new " plus 7 for "content" gives 11.
  EXPECT_EQ(written.value(), 11u);
  EXPECT_EQ(read_text(s, "catalog.snap"), "new content");
}

TEST_P(StoreContract, RefusesNamesOutsideTheFolder) {
  // The names are an empty name, a parent step, an absolute path, an empty segment, a dot segment,
  // a trailing slash and a backslash separator. Write, read and append must each reject every one
  // of them.
  for (const char* bad : {"", "../x", "/etc/passwd", "a//b", "a/./b", "thumbs/", "a\\b"}) {
    EXPECT_FALSE(store_->write(bad, "x")) << bad;
    EXPECT_FALSE(store_->read(bad)) << bad;
    EXPECT_FALSE(store_->append(bad, "x")) << bad;
  }
}

std::vector<StoreMaker> store_makers() {
  // The memory store keeps everything in the process, so it never touches the directory it is
  // given.
  std::vector<StoreMaker> out = {{"memory", [](const std::string&) { return std::make_shared<MemoryStore>(); }}};
#ifndef __EMSCRIPTEN__
  out.push_back({"folder", [](const std::string& dir) -> std::shared_ptr<LibraryStore> {
                   // Opening below two folders that don't exist yet checks that open creates the
                   // whole path.
                   auto s = FolderStore::open(dir + "/new/library");
                   EXPECT_TRUE(s.ok());
                   return s.value();
                 }});
#endif
  return out;
}

// The generator turns each StoreMaker's name into the test-name suffix that SetUp then flattens.
INSTANTIATE_TEST_SUITE_P(Stores, StoreContract, ::testing::ValuesIn(store_makers()),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef __EMSCRIPTEN__

class FolderStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id is part of the folder name, so separate test processes running at once don't
    // share or delete each other's folders.
    dir_ = (fs::temp_directory_path() /
            ("pm-folder-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    fs::remove_all(dir_);
    store_ = FolderStore::open(dir_).value();
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
  std::shared_ptr<FolderStore> store_;
};

TEST_F(FolderStoreTest, FailedStreamedWriteLeavesNoTemporaryFile) {
  ASSERT_TRUE(store_->write("catalog.snap", "old"));
  ASSERT_FALSE(store_->write_with("catalog.snap", [](ByteWriter&) -> Status { return fail("no"); }));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  // Only the target file may remain; a leftover temporary from the abandoned write would show up
  // as a second name.
  EXPECT_EQ(names, std::vector<std::string>{"catalog.snap"});
}

TEST_F(FolderStoreTest, LockIsExclusiveAndOwnerFileFollowsIt) {
  // The lock is taken through the store, and the returned handle releases it.
  auto first = store_->lock();
  ASSERT_TRUE(first.ok()) << first.error().text;
  EXPECT_TRUE(fs::exists(dir_ + "/catalog.lock.owner"));
  // A second store built directly on the same folder must be refused while the first holds the
  // lock. The refusal has held_elsewhere set, and its text names the holder's process.
  FolderStore other(dir_);
  auto second = other.lock();
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().held_elsewhere);
  EXPECT_NE(second.error().text.find("is open in another program (photonmill pid"), std::string::npos)
      << second.error().text;
  // Release removes the owner file but leaves the lock file in place, after which the second store
  // can take the lock.
  ASSERT_TRUE(first.value()->release());
  EXPECT_FALSE(fs::exists(dir_ + "/catalog.lock.owner"));
  EXPECT_TRUE(fs::exists(dir_ + "/catalog.lock"));
  auto again = other.lock();
  EXPECT_TRUE(again.ok());
}

TEST_F(FolderStoreTest, BackgroundHandleSeesTheSameFolder) {
  // background() returns another handle on the same folder, and a write through it is read back
  // through the original store.
  auto second = store_->background();
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->write("catalog.snap", "from the background"));
  EXPECT_EQ(read_text(*store_, "catalog.snap"), "from the background");
}

TEST_F(FolderStoreTest, OpeningAFileAsFolderFails) {
  ASSERT_TRUE(store_->write("plain", "x"));
  // A path naming an existing plain file must be refused rather than treated as a folder to
  // create.
  auto opened = FolderStore::open(dir_ + "/plain");
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().text.find("is not a folder"), std::string::npos);
}

#endif

// ---- the browser store ----

// Persistent storage that keeps what it is given and fails or waits on demand.
class FakeBackend : public BrowserBackend {
 public:
  // One write-back as the store sent it: the full path with the store's root prefix, the WriteBack
  // describing it, and its bytes.
  struct Call {
    std::string path;
    WriteBack entry;
    std::string bytes;
  };
  std::map<std::string, std::string> stored;
  std::vector<Call> calls;
  // When set, each write sent from then on fails with this text.
  std::optional<std::string> fail_with;
  bool hold = false;  // keep completions until release()
  // Completions kept while hold is true; release() runs them in order.
  std::vector<std::function<void()>> held;

  void write(const std::string& path, const WriteBack& entry, std::string bytes,
             std::function<void(Status)> done) override {
    calls.push_back({path, entry, bytes});
    // error copies fail_with at call time, so a held completion fails or succeeds by the setting
    // when the write was sent, even if fail_with is cleared before release.
    auto complete = [this, path, entry, bytes, done, error = fail_with] {
      if (error) return done(fail(*error));
      std::string& file = stored[path];
      // An append keeps the stored bytes up to its offset, clamped to the current size, and then
      // adds its bytes. A retried append from an earlier offset therefore rewrites that tail
      // instead of doubling it: with "r0\n" stored, an append of "r1\nr2\n" at 3 gives
      // "r0\nr1\nr2\n".
      if (entry.append) file = file.substr(0, std::min<size_t>(entry.offset, file.size())) + bytes;
      else file = bytes;
      done({});
    };
    if (hold) held.push_back(complete);
    else complete();
  }
  void release() {
    // The list is moved out first, so a completion that sends another held write adds to a fresh
    // list rather than the one being walked.
    auto now = std::move(held);
    held.clear();
    for (auto& f : now) f();
  }
};

struct BrowserFixture {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  // The store starts with catalog.log already holding "r0\n" (3 bytes), so its first append is
  // recorded at offset 3.
  BrowserStore store{"opfs", "library", backend, {{"catalog.log", "r0\n"}}};
};

TEST(BrowserStore, TwoAppendsBecomeOneAppendFromTheFirstOffset) {
  BrowserFixture f;
  ASSERT_TRUE(f.store.append("catalog.log", "r1\n"));
  ASSERT_TRUE(f.store.append("catalog.log", "r2\n"));
  // One pump sends both pending appends as a single backend call, after which nothing is left
  // dirty.
  ASSERT_TRUE(f.store.pump(0));
  ASSERT_EQ(f.backend->calls.size(), 1u);
  EXPECT_EQ(f.backend->calls[0].path, "library/catalog.log");
  EXPECT_TRUE(f.backend->calls[0].entry.append);
  EXPECT_EQ(f.backend->calls[0].entry.offset, 3u);
  EXPECT_EQ(f.backend->calls[0].bytes, "r1\nr2\n");
  EXPECT_FALSE(f.store.status().dirty);
}

TEST(BrowserStore, MergeRules) {
  struct Case {
    const char* what;
    std::vector<WriteBack> recorded;
    std::vector<WriteBack> expected;
  };
  // Each WriteBack here is a name, an append flag and an offset. A whole-file write absorbs
  // earlier and later appends to the same name, and consecutive appends keep the first offset. A
  // new whole-file write moves behind entries recorded before it, while a later append stays in
  // the earlier entry's place.
  const Case cases[] = {
      {"append then truncate", {{"a", true, 5}, {"a", false, 0}}, {{"a", false, 0}}},
      {"write then append", {{"a", false, 0}, {"a", true, 9}}, {{"a", false, 0}}},
      {"append then append", {{"a", true, 5}, {"a", true, 9}}, {{"a", true, 5}}},
      {"appends keep their place", {{"a", true, 1}, {"b", false, 0}, {"a", true, 4}}, {{"a", true, 1}, {"b", false, 0}}},
      {"a whole-file write goes behind earlier writes",
       {{"a", true, 1}, {"b", false, 0}, {"a", false, 0}},
       {{"b", false, 0}, {"a", false, 0}}},
  };
  for (const auto& c : cases) {
    std::vector<WriteBack> dirty;
    for (const auto& w : c.recorded) record_write_back(dirty, w);
    ASSERT_EQ(dirty.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < dirty.size(); ++i) {
      EXPECT_EQ(dirty[i].name, c.expected[i].name) << c.what;
      EXPECT_EQ(dirty[i].append, c.expected[i].append) << c.what;
      EXPECT_EQ(dirty[i].offset, c.expected[i].offset) << c.what;
    }
  }
}

TEST(BrowserStore, AppendThenTruncateIsOneWholeFileWrite) {
  BrowserFixture f;
  ASSERT_TRUE(f.store.append("catalog.log", "r1\n"));
  // After the append the file is "r0\nr1\n". Cutting it to 2 bytes leaves "r0", which no append
  // can express, so it is sent as one whole-file write.
  ASSERT_TRUE(f.store.truncate("catalog.log", 2));
  ASSERT_TRUE(f.store.pump(0));
  ASSERT_EQ(f.backend->calls.size(), 1u);
  EXPECT_FALSE(f.backend->calls[0].entry.append);
  EXPECT_EQ(f.backend->calls[0].bytes, "r0");
}

TEST(BrowserStore, FailedFlushRefusesWritesUntilARetrySucceeds) {
  LogCapture logs;
  BrowserFixture f;
  ASSERT_TRUE(f.store.write("prefs.json", "{}"));
  f.backend->fail_with = "quota exceeded";
  // The write fails inside this pump, yet pump still reports true.
  ASSERT_TRUE(f.store.pump(1000));
  EXPECT_TRUE(logs.has("error: saving library/prefs.json failed: quota exceeded"));
  EXPECT_EQ(f.store.status().save_error, std::optional<std::string>("quota exceeded"));
  // While a save error stands, new appends and writes are refused with a "browser storage: "
  // prefix. The failed write stays pending, so the store remains dirty.
  Status refused = f.store.append("catalog.log", "r1\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text.rfind("browser storage: ", 0), 0u) << refused.error().text;
  EXPECT_FALSE(f.store.write("view.json", "{}"));
  EXPECT_TRUE(f.store.status().dirty);

  f.backend->fail_with.reset();
  EXPECT_FALSE(f.store.pump(1016));  // the failed flush is noted as ended at this frame
  // Retries wait 2000 ms from the frame that noted the failure: 3000 is 1984 ms after 1016, and
  // 3016 is exactly 2000.
  EXPECT_FALSE(f.store.pump(3000));  // not yet 2000 ms after it
  EXPECT_TRUE(f.store.pump(3016));
  EXPECT_TRUE(logs.has("info: photonmill: saving works again"));
  EXPECT_FALSE(f.store.status().save_error);
  EXPECT_TRUE(f.store.append("catalog.log", "r1\n"));
  // The retried flush delivered the write that had failed first.
  EXPECT_EQ(f.backend->stored["library/prefs.json"], "{}");
}

TEST(BrowserStore, FailedAppendMergesWithAnAppendMadeDuringTheFlush) {
  BrowserFixture f;
  f.backend->stored["library/catalog.log"] = "r0\n";
  ASSERT_TRUE(f.store.append("catalog.log", "r1\n"));
  // The flush is held open and will then fail, so the next append arrives while the flush is still
  // in progress.
  f.backend->hold = true;
  f.backend->fail_with = "disk went away";
  ASSERT_TRUE(f.store.pump(0));
  EXPECT_TRUE(f.store.status().flushing);
  ASSERT_TRUE(f.store.append("catalog.log", "r2\n"));  // while the flush runs
  f.backend->release();
  auto pending = f.store.pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending[0].append);
  // The one pending entry covers both r1 and r2, so the retry rewrites everything after "r0\n".
  EXPECT_EQ(pending[0].offset, 3u);  // the failed append's offset: r1 is not dropped

  f.backend->hold = false;
  f.backend->fail_with.reset();
  // As in the retry test above, the failure is noted at the next frame, 10, and the retry runs
  // 2000 ms later.
  ASSERT_FALSE(f.store.pump(10));
  ASSERT_TRUE(f.store.pump(2010));
  EXPECT_EQ(f.backend->stored["library/catalog.log"], "r0\nr1\nr2\n");
}

TEST(BrowserStore, FailedWriteFollowedByAnAppendBecomesAWholeFileWrite) {
  BrowserFixture f;
  // Truncating to 0 is recorded as a whole-file write of nothing.
  ASSERT_TRUE(f.store.truncate("catalog.log", 0));
  f.backend->hold = true;
  f.backend->fail_with = "busy";
  ASSERT_TRUE(f.store.pump(0));
  ASSERT_TRUE(f.store.append("catalog.log", "r1\n"));
  f.backend->release();
  auto pending = f.store.pending();
  ASSERT_EQ(pending.size(), 1u);
  // The append made during the failed flush is folded into the failed whole-file write, leaving
  // one write of the full content.
  EXPECT_FALSE(pending[0].append);
  f.backend->hold = false;
  f.backend->fail_with.reset();
  ASSERT_FALSE(f.store.pump(1));
  ASSERT_TRUE(f.store.pump(5000));
  // The single whole-file write carries the truncation and the append together, giving "r1\n".
  EXPECT_EQ(f.backend->stored["library/catalog.log"], "r1\n");
}

TEST(BrowserStore, EntriesAfterAFailedOneStayPendingInOrder) {
  BrowserFixture f;
  ASSERT_TRUE(f.store.write("a.json", "1"));
  ASSERT_TRUE(f.store.write("b.json", "2"));
  f.backend->fail_with = "nope";
  ASSERT_TRUE(f.store.pump(0));
  // The first write fails and the flush sends nothing after it, so both entries stay pending in
  // their original order.
  ASSERT_EQ(f.backend->calls.size(), 1u);  // stops at the first failure
  auto pending = f.store.pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].name, "a.json");
  EXPECT_EQ(pending[1].name, "b.json");
}

TEST(BrowserStore, MemoryKindNeverBecomesDirty) {
  // The memory kind is given no backend: its writes stay in the store, nothing is ever pending,
  // and it offers no background handle.
  BrowserStore store("memory", "library", nullptr, {});
  ASSERT_TRUE(store.append("catalog.log", "r1\n"));
  ASSERT_TRUE(store.write("view.json", "{}"));
  EXPECT_FALSE(store.status().dirty);
  EXPECT_FALSE(store.pump(0));
  EXPECT_EQ(store.status().kind, "memory");
  EXPECT_EQ(read_text(store, "catalog.log"), "r1\n");
  EXPECT_EQ(store.describe(), "browser storage");
  EXPECT_EQ(store.background(), nullptr);
}

}  // namespace
}  // namespace pm
