// Opening, replaying, appending to and compacting a catalog journal, with the
// damaged files built byte by byte.
#include <gtest/gtest.h>

#include "base/crc32.h"
#include "catalog/journal.h"
#include "catalog/journal_record.h"
#include "catalog/snapshot.h"
#include "failing_store.h"
#include "log_capture.h"
#include "store/browser_store.h"

namespace pm {
namespace {

using test::FailingStore;

// Builds a change that sets keyword "k<n>" with default info, so a keyword's name shows which
// change put it in the catalog.
Change keyword(int n) { return op::SetKeyword{"k" + std::to_string(n), KeywordInfo{}}; }
// The compact JSON text of that change, which is exactly the op text a record carries and its CRC
// is computed over.
std::string op_text(int n) { return dump_compact(to_json(keyword(n))); }
// A journal line setting keyword k{n}, as change number `seq`.
std::string rec(uint64_t seq, int n) { return format_record(seq, op_text(n)); }
// Uses the seq as the keyword number, so rec(3) sets k3 and the keywords left after replay show
// which seqs were applied.
std::string rec(uint64_t seq) { return rec(seq, static_cast<int>(seq)); }

// Builds the expected snapshot file by hand: one line holding format, version, seq and the catalog
// JSON, ending in a line feed. Tests seed stores with it or compare written snapshots against it;
// version 9 is the newest format the refusal messages below accept.
std::string snapshot_text(uint64_t seq, const Catalog& c = Catalog(), uint64_t version = 9) {
  return "{\"format\":\"photonmill-catalog\",\"version\":" + std::to_string(version) + ",\"seq\":" +
         std::to_string(seq) + ",\"catalog\":" + dump_compact(to_json(c)) + "}\n";
}

// Lists the catalog's keyword names in the order keyword_list yields them, for comparison with ks.
std::vector<std::string> keywords(const Catalog& c) {
  std::vector<std::string> out;
  for (const auto& [k, v] : c.keyword_list) out.push_back(k);
  return out;
}

// Builds the expected names and sorts them as strings, so ks({11, 12}) gives {"k11", "k12"} and
// k10 would sort before k2.
std::vector<std::string> ks(std::initializer_list<int> ns) {
  std::vector<std::string> out;
  for (int n : ns) out.push_back("k" + std::to_string(n));
  std::sort(out.begin(), out.end());
  return out;
}

// An in-memory library whose snap and log seed catalog.snap and catalog.log and can be chained.
struct Lib {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  Lib& snap(std::string text) {
    store->put("catalog.snap", std::move(text));
    return *this;
  }
  Lib& log(std::string text) {
    store->put("catalog.log", std::move(text));
    return *this;
  }
  std::string file(const std::string& name) const {
    auto all = store->files();
    auto it = all.find(name);
    // "<absent>" lets a test tell a file that was never written from one that was emptied.
    return it == all.end() ? std::string("<absent>") : it->second;
  }
  // Every open uses the same shared store, so a second open sees what the first one wrote or
  // repaired.
  Result<OpenedCatalog> open() { return open_catalog(store); }
};

// Each case is one record line without its line feed, and parse_record must class it as valid,
// invalid or unknown.
TEST(JournalRecord, Framing) {
  const std::string op = op_text(1);
  const std::string crc = std::to_string(crc32(op));
  struct Case {
    std::string line;
    JournalRecord::Kind kind;
  };
  using K = JournalRecord::Kind;
  // Besides the CRC and range checks, the cases show that the parser needs the keys in the order
  // seq, crc, op, accepts no space after a colon, and accepts a leading plus on seq.
  const Case cases[] = {
      {rec(7).substr(0, rec(7).size() - 1), K::valid},
      {"{\"seq\":+7,\"crc\":" + crc + ",\"op\":" + op + "}", K::valid},
      {"{\"seq\":7,\"crc\":" + crc + ",\"op\":" + op + "} ", K::invalid},  // must end with the brace
      {"{\"seq\":7,\"crc\":" + std::to_string(crc32(op) ^ 1) + ",\"op\":" + op + "}", K::invalid},
      {"{\"seq\":18446744073709551616,\"crc\":" + crc + ",\"op\":" + op + "}", K::invalid},  // 2^64
      {"{\"seq\":18446744073709551615,\"crc\":" + crc + ",\"op\":" + op + "}", K::valid},
      {"{\"seq\":7,\"crc\":4294967296,\"op\":" + op + "}", K::invalid},
      {"{\"seq\":,\"crc\":" + crc + ",\"op\":" + op + "}", K::invalid},
      {"{\"seq\": 7,\"crc\":" + crc + ",\"op\":" + op + "}", K::invalid},
      {"{\"crc\":" + crc + ",\"seq\":7,\"op\":" + op + "}", K::invalid},
      {[] {
         // format_record computes the CRC over these bytes, so only the UTF-8 check can turn the
         // record down.
         std::string bad = "{\"op\":\"setKeyword\",\"path\":\"\xc3\x28\"}";  // not UTF-8, right CRC
         std::string l = format_record(7, bad);
         return l.substr(0, l.size() - 1);
       }(),
       K::invalid},
      {[] {
         // The framing and CRC are right but the op name is not known, so the kind is unknown
         // rather than invalid; opening the library turns on this difference.
         std::string l = format_record(7, "{\"op\":\"teleportPhoto\",\"id\":1}");
         return l.substr(0, l.size() - 1);
       }(),
       K::unknown},
      {[] {
         // The object is cut before its closing brace, so the CRC matches but the op is not JSON.
         std::string l = format_record(7, "{\"op\":\"setRating\"");  // right CRC, not JSON
         return l.substr(0, l.size() - 1);
       }(),
       K::invalid},
  };
  // Kinds are compared as ints so gtest can print them, and each failure prints its line.
  for (const auto& c : cases) {
    JournalRecord r = parse_record(c.line);
    EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(c.kind)) << c.line;
  }
  // The plus sign is accepted and also read as the number 7.
  EXPECT_EQ(parse_record("{\"seq\":+7,\"crc\":" + crc + ",\"op\":" + op + "}").seq, 7u);
}

// With no files at all, open writes a seq 0 snapshot that ends in a line feed, and a second open
// reads that snapshot instead of creating another.
TEST(Journal, NewLibraryWritesTheFirstSnapshot) {
  Lib lib;
  auto opened = lib.open();
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_TRUE(opened->load.created);
  // rfind with position 0 returning 0 is a prefix test.
  EXPECT_EQ(lib.file("catalog.snap").rfind("{\"format\":\"photonmill-catalog\",\"version\":9,\"seq\":0,\"catalog\":{", 0), 0u);
  EXPECT_EQ(lib.file("catalog.snap").back(), '\n');
  auto again = lib.open();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->load.created);
}

// A browser store creates the file before it commits the content; a tab closed
// in between leaves an empty snapshot that never held anything.
TEST(Journal, EmptySnapshotFromAnUnfinishedFirstWriteReadsTheJournal) {
  LogCapture logs;
  Lib lib;
  // Both records are replayed onto an empty catalog, and the library counts as existing, not
  // created.
  lib.snap("").log(rec(1) + rec(2));
  auto opened = lib.open();
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(keywords(opened->catalog), ks({1, 2}));
  EXPECT_FALSE(opened->load.created);
  EXPECT_TRUE(logs.has("warning: catalog.snap: empty (its first write never finished); reading the journal alone"));

  // An empty snapshot with no journal is taken as a new library, and the snapshot is written again
  // with content.
  Lib bare;
  bare.snap("");
  auto fresh = bare.open();
  ASSERT_TRUE(fresh) << fresh.error().text;
  EXPECT_TRUE(fresh->load.created);
  EXPECT_NE(bare.file("catalog.snap"), "");
}

TEST(Journal, LastLineWithoutLineFeedIsAppliedAndEnded) {
  Lib lib;
  std::string two = rec(2);
  // The second record loses its line feed. Open applies it and adds the line feed, so log_length,
  // the next append offset, equals the length of both full records.
  lib.snap(snapshot_text(0)).log(rec(1) + two.substr(0, two.size() - 1));
  auto opened = lib.open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(keywords(opened->catalog), ks({1, 2}));
  EXPECT_EQ(lib.file("catalog.log"), rec(1) + rec(2));
  EXPECT_EQ(opened->journal.log_length, (rec(1) + rec(2)).size());
  EXPECT_EQ(opened->load.replayed, 2u);
}

TEST(Journal, TornFinalRecordIsCut) {
  LogCapture logs;
  Lib lib;
  // The first 20 bytes of record 3 end the journal. They are cut off as a torn write, which is not
  // counted as damage, and last_seq stays 2 so the next append gets seq 3.
  const std::string half = rec(3).substr(0, 20);
  lib.snap(snapshot_text(0)).log(rec(1) + rec(2) + half);
  auto opened = lib.open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(keywords(opened->catalog), ks({1, 2}));
  EXPECT_EQ(lib.file("catalog.log"), rec(1) + rec(2));
  EXPECT_EQ(opened->load.torn_bytes, 20u);
  EXPECT_FALSE(opened->load.damaged);
  EXPECT_TRUE(logs.has("warning: catalog log: dropped a torn final record (20 bytes)"));
  EXPECT_EQ(opened->journal.last_seq, 2u);
}

TEST(Journal, PartialRecordFollowedByACompleteOneOnTheSameLine) {
  LogCapture logs;
  Lib lib;
  // A 25-byte piece of a seq-2 record for k99 is followed on the same line by the full record 2.
  // The piece is skipped, so k99 never shows up.
  const std::string half = rec(2, 99).substr(0, 25);
  lib.snap(snapshot_text(0)).log(rec(1) + half + rec(2) + rec(3));
  auto opened = lib.open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(keywords(opened->catalog), ks({1, 2, 3}));
  EXPECT_TRUE(logs.has("catalog log: skipped a partial record (25 bytes) left by a failed write"));
  EXPECT_FALSE(opened->load.damaged);
  EXPECT_EQ(opened->journal.last_seq, 3u);
}

TEST(Journal, WrongCrcInTheMiddleKeepsTheDamagedJournal) {
  LogCapture logs;
  Lib lib;
  std::string bad = rec(3);
  // XOR with 1 swaps one checksum digit for another digit (for example '8' becomes '9'), so the
  // line still parses but its CRC fails.
  bad[bad.find("\"crc\":") + 6] ^= 1;  // one digit of the checksum
  // Records 4 and 5 are valid but come after the damage, so they are not applied. The whole
  // original journal is kept as damaged-2, named for the last applied seq, and the log names the
  // bad record's byte offset.
  const std::string journal = rec(1) + rec(2) + bad + rec(4) + rec(5);
  lib.snap(snapshot_text(0)).log(journal);
  auto opened = lib.open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(keywords(opened->catalog), ks({1, 2}));
  EXPECT_EQ(opened->load.damaged, std::optional<std::string>("catalog.log.damaged-2"));
  EXPECT_EQ(lib.file("catalog.log.damaged-2"), journal);
  EXPECT_TRUE(logs.has("warning: catalog log damaged at byte " + std::to_string((rec(1) + rec(2)).size()) +
                       "; kept as catalog.log.damaged-2; state recovered up to op 2"));
  // The recovered state is the new snapshot and the journal is empty.
  EXPECT_EQ(lib.file("catalog.log"), "");
  // The recovered state at seq 2 becomes the snapshot, so the next open does not see the damage
  // again.
  EXPECT_EQ(lib.file("catalog.snap").rfind("{\"format\":\"photonmill-catalog\",\"version\":9,\"seq\":2,", 0), 0u);
  EXPECT_EQ(opened->journal.snapshot_seq, 2u);
}

TEST(Journal, RecordsAlreadyInTheSnapshotAreSkipped) {
  Lib lib;
  Catalog c;
  // Records 8 to 10 are at or below the snapshot's seq 10 and are skipped. Only 11 and 12 are
  // replayed and counted since the snapshot.
  lib.snap(snapshot_text(10, c)).log(rec(8) + rec(9) + rec(10) + rec(11) + rec(12));
  auto opened = lib.open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(keywords(opened->catalog), ks({11, 12}));
  EXPECT_EQ(opened->journal.last_seq, 12u);
  EXPECT_EQ(opened->load.replayed, 2u);
  EXPECT_EQ(opened->journal.ops_since_snapshot, 2u);
}

TEST(Journal, GapFollowedByAValidRecordIsDamage) {
  Lib lib;
  // Seq 3 is missing before a valid record 4. Seqs must run without gaps, so replay stops at 2 and
  // the journal is kept aside as damage.
  const std::string journal = rec(1) + rec(2) + rec(4) + rec(5);
  lib.snap(snapshot_text(0)).log(journal);
  auto opened = lib.open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(keywords(opened->catalog), ks({1, 2}));
  EXPECT_EQ(lib.file("catalog.log.damaged-2"), journal);
  EXPECT_EQ(lib.file("catalog.log"), "");
}

TEST(Journal, GapAtTheVeryEndIsKeptNotDroppedAsTorn) {
  Lib lib;
  // Record 4 is complete and valid, and only its seq jumps, so it is damage rather than a torn end
  // and torn_bytes stays 0.
  const std::string journal = rec(1) + rec(2) + rec(4);
  lib.snap(snapshot_text(0)).log(journal);
  auto opened = lib.open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(keywords(opened->catalog), ks({1, 2}));
  EXPECT_EQ(opened->load.torn_bytes, 0u);
  EXPECT_EQ(opened->load.damaged, std::optional<std::string>("catalog.log.damaged-2"));
  EXPECT_EQ(lib.file("catalog.log.damaged-2"), journal);  // record 4 survives in the copy
}

TEST(Journal, ADifferentEarlierDamagedCopyIsNotOverwritten) {
  Lib lib;
  // A damaged copy with other content already holds the name, so the new copy gets "-2" added
  // again instead of replacing it.
  lib.store->put("catalog.log.damaged-2", "earlier copy");
  const std::string journal = rec(1) + rec(2) + rec(4);
  lib.snap(snapshot_text(0)).log(journal);
  auto opened = lib.open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(lib.file("catalog.log.damaged-2"), "earlier copy");
  EXPECT_EQ(lib.file("catalog.log.damaged-2-2"), journal);
}

TEST(Journal, KeepingTheDamagedCopyFailsTheOpen) {
  auto store = std::make_shared<FailingStore>();
  // The garbage line follows record 1, so the copy is named damaged-1. When that copy can't be
  // written, open fails and catalog.log is left as it was, because the journal is not rewritten
  // until its damaged copy is stored.
  const std::string journal = rec(1) + "garbage\n" + rec(2);
  store->files->put("catalog.log", journal);
  store->fail_write_names.insert("catalog.log.damaged-1");
  auto opened = open_catalog(store);
  ASSERT_FALSE(opened);
  EXPECT_EQ(store->text("catalog.log"), journal);
}

// Opens that must fail and leave every file exactly as it was.
TEST(Journal, RefusedOpensTouchNothing) {
  // A record with an unknown op at seq 2.
  const std::string unknown = format_record(2, "{\"op\":\"teleportPhoto\",\"id\":1}");
  struct Case {
    std::string snap, log, error;
  };
  // The cases are a newer format, a foreign format, an out-of-range snapshot seq, and an unknown
  // record in the middle or after damage. Each must fail with its exact message and change no
  // file.
  const Case cases[] = {
      {snapshot_text(0, Catalog(), 10), rec(1),
       "catalog.snap is catalog format v10; this version reads catalog format v9 and older"},
      {"{\"format\":\"other\",\"version\":1,\"seq\":0,\"catalog\":{}}\n", "",
       "catalog.snap: not a Velkor Pellatra catalog (format other)"},
      {"{\"format\":\"photonmill-catalog\",\"version\":9,\"seq\":9223372036854775808,\"catalog\":{}}\n", "",
       "catalog.snap: seq 9223372036854775808 is out of range"},
      {snapshot_text(0), rec(1) + unknown + rec(3),
       "catalog.log record 2 holds a change this version doesn't know; this version reads catalog format v9 and older"},
      // An unknown record after damage is still refused rather than cut.
      {snapshot_text(0), rec(1) + "garbage\n" + unknown,
       "catalog.log record 2 holds a change this version doesn't know; this version reads catalog format v9 and older"},
  };
  for (const auto& c : cases) {
    Lib lib;
    lib.snap(c.snap).log(c.log);
    // The whole file map is compared, so a damaged copy, a rewritten snapshot or a cut journal
    // would each fail the check.
    const auto before = lib.store->files();
    auto opened = lib.open();
    ASSERT_FALSE(opened) << c.error;
    EXPECT_EQ(opened.error().text, c.error);
    EXPECT_EQ(lib.store->files(), before) << c.error;
  }
  Lib broken;
  // The snapshot is cut off in the middle of its JSON. Only the file-name prefix of the error is
  // checked, not the parser's text.
  broken.snap("{\"format\":");
  auto opened = broken.open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text.rfind("catalog.snap: ", 0), 0u);
}

TEST(Journal, UnreadableFileFailsTheOpen) {
  auto store = std::make_shared<FailingStore>();
  // A read error is reported and is not taken as an empty or missing journal.
  store->fail_read.insert("catalog.log");
  auto opened = open_catalog(store);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, "can't read catalog.log: permission denied");
}

TEST(Journal, OlderFormatIsRewrittenAsTheCurrentOne) {
  LogCapture logs;
  Lib lib;
  // A v8 snapshot at seq 3 plus record 4: open replays the record, logs the upgrade, writes a v9
  // snapshot at seq 4 and empties the journal.
  lib.snap(snapshot_text(3, Catalog(), 8)).log(rec(4));
  auto opened = lib.open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(keywords(opened->catalog), ks({4}));
  EXPECT_TRUE(logs.has("info: catalog: upgraded from format v8 to v9"));
  EXPECT_EQ(lib.file("catalog.snap").rfind("{\"format\":\"photonmill-catalog\",\"version\":9,\"seq\":4,", 0), 0u);
  EXPECT_EQ(lib.file("catalog.log"), "");
}

TEST(Journal, RefusedChangeIsCountedAndSkipped) {
  Lib lib;
  // The catalog has no photo 42, and applying this rating change is refused.
  const std::string refused = format_record(2, dump_compact(to_json(Change(op::SetRating{42, 3}))));
  // The refused change is counted and skipped, and replay goes on. last_seq still reaches 3, so
  // seq 2 is not used again.
  lib.snap(snapshot_text(0)).log(rec(1) + refused + rec(3));
  auto opened = lib.open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(keywords(opened->catalog), ks({1, 3}));
  EXPECT_EQ(opened->load.refused, 1u);
  EXPECT_EQ(opened->journal.last_seq, 3u);
}

TEST(Journal, AppendWritesOneRecordPerChangeInOneAppend) {
  Lib lib;
  auto opened = lib.open();
  ASSERT_TRUE(opened);
  JournalState& j = opened->journal;
  // Both changes go out in a single append, numbered 1 and 2 after the empty journal.
  ASSERT_TRUE(append_changes(j, {keyword(1), keyword(2)}));
  EXPECT_EQ(lib.file("catalog.log"), rec(1) + rec(2));
  EXPECT_EQ(j.last_seq, 2u);
  EXPECT_EQ(j.log_length, (rec(1) + rec(2)).size());
  auto again = lib.open();
  EXPECT_EQ(keywords(again->catalog), ks({1, 2}));
}

TEST(Journal, FailedAppendIsCutBackAndRetried) {
  auto store = std::make_shared<FailingStore>();
  auto opened = open_catalog(store);
  ASSERT_TRUE(opened);
  JournalState& j = opened->journal;
  ASSERT_TRUE(append_changes(j, {keyword(1)}));
  store->fail_append = true;
  // Only the first 30 bytes of the new text land before the append fails. append_changes cuts the
  // file back to log_length and leaves last_seq at 1, so a retry uses seq 2 again.
  store->append_reaches = 30;  // part of the text reached the file
  ASSERT_FALSE(append_changes(j, {keyword(2)}));
  EXPECT_EQ(store->text("catalog.log"), rec(1));
  EXPECT_EQ(j.last_seq, 1u);

  // The cut-back fails too: the next append cuts first.
  store->fail_truncate = true;
  LogCapture logs;
  ASSERT_FALSE(append_changes(j, {keyword(2)}));
  EXPECT_TRUE(logs.has("error: catalog: can't cut the log back after a failed append: "));
  EXPECT_TRUE(j.cut_back_needed);
  // The 30 stray bytes stay in the file and cut_back_needed records them.
  EXPECT_EQ(store->text("catalog.log"), rec(1) + rec(2).substr(0, 30));
  store->fail_append = false;
  store->fail_truncate = false;
  // The next append first cuts back to log_length, so the file ends with exactly one copy of
  // record 2 and the flag is cleared.
  ASSERT_TRUE(append_changes(j, {keyword(2)}));
  EXPECT_EQ(store->text("catalog.log"), rec(1) + rec(2));
  EXPECT_FALSE(j.cut_back_needed);
}

TEST(Journal, OpCounterOverflowFailsTheAppend) {
  Lib lib;
  auto opened = lib.open();
  ASSERT_TRUE(opened);
  // The next seq would wrap past the largest uint64. The append fails before anything is written,
  // so catalog.log is never created.
  opened->journal.last_seq = 18446744073709551615ull;
  Status appended = append_changes(opened->journal, {keyword(2)});
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().text, "catalog.log: op counter overflow");
  EXPECT_EQ(lib.file("catalog.log"), "<absent>");
}

TEST(Journal, CompactionDueByRecordsOrBytesAndBacksOffAfterAFailure) {
  auto store = std::make_shared<FailingStore>();
  auto opened = open_catalog(store);
  ASSERT_TRUE(opened);
  JournalState& j = opened->journal;
  // Compaction is due once three ops have been appended since the snapshot.
  j.max_ops = 3;
  ASSERT_TRUE(append_changes(j, {keyword(1), keyword(2)}));
  EXPECT_FALSE(compaction_due(j));
  ASSERT_TRUE(append_changes(j, {keyword(3)}));
  EXPECT_TRUE(compaction_due(j));
  store->fail_write = true;
  ASSERT_FALSE(compact(j, opened->catalog, j.last_seq));
  // The failed snapshot write leaves the journal alone and raises min_ops to 6, so compaction is
  // not due again until six ops have piled up.
  EXPECT_EQ(j.min_ops, 6u);
  EXPECT_EQ(store->text("catalog.log"), rec(1) + rec(2) + rec(3));  // left as it was
  EXPECT_FALSE(compaction_due(j));
  store->fail_write = false;
  ASSERT_TRUE(append_changes(j, {keyword(4), keyword(5), keyword(6)}));
  EXPECT_TRUE(compaction_due(j));
  // A successful compaction empties the journal and resets both the op count and the back-off.
  ASSERT_TRUE(compact(j, opened->catalog, j.last_seq));
  EXPECT_EQ(store->text("catalog.log"), "");
  EXPECT_EQ(j.ops_since_snapshot, 0u);
  EXPECT_EQ(j.min_ops, 0u);

  // A single record is longer than 10 bytes, so the size limit alone makes compaction due.
  j.max_bytes = 10;
  ASSERT_TRUE(append_changes(j, {keyword(7)}));
  EXPECT_TRUE(compaction_due(j));  // by size
}

TEST(Journal, CrashBetweenSnapshotAndEmptiedJournalLosesNothing) {
  Lib lib;
  auto opened = lib.open();
  ASSERT_TRUE(opened);
  Catalog c;
  ASSERT_TRUE(append_changes(opened->journal, {keyword(1), keyword(2)}));
  (void)apply_change(c, keyword(1));
  (void)apply_change(c, keyword(2));
  // The snapshot at seq 2 is written but the journal still holds records 1 and 2, as after a crash
  // between the two steps. On reopen both records are at or below the snapshot seq, so none is
  // replayed and nothing counts as damage.
  ASSERT_TRUE(write_snapshot(*lib.store, c, 2));  // the journal was not emptied yet
  auto again = lib.open();
  ASSERT_TRUE(again);
  EXPECT_EQ(keywords(again->catalog), ks({1, 2}));
  EXPECT_EQ(again->load.replayed, 0u);
  EXPECT_FALSE(again->load.damaged);
}

// Browser storage that keeps what reaches it and fails the write numbered
// `fail_at` (counting from 1 over the backend's life).
class CountingBackend : public BrowserBackend {
 public:
  // Content that reached storage, by full path.
  std::map<std::string, std::string> stored;
  // Paths of successful writes in the order they landed; failed writes are not listed.
  std::vector<std::string> order;
  // writes counts every attempt, including failed ones. The increment comes first, so fail_at 0
  // never matches.
  int writes = 0, fail_at = 0;
  void write(const std::string& path, const WriteBack& entry, std::string bytes,
             std::function<void(Status)> done) override {
    // A failed write stores nothing.
    if (++writes == fail_at) return done(fail("quota exceeded"));
    order.push_back(path);
    std::string& file = stored[path];
    // An append keeps only the first offset bytes, clamped to the file's size, before adding the
    // new ones, so appending behind the end also cuts the file.
    if (entry.append) file = file.substr(0, std::min<size_t>(entry.offset, file.size())) + bytes;
    else file = std::move(bytes);
    done({});
  }
  // The library as a new tab would preload it.
  std::map<std::string, std::string> library() const {
    std::map<std::string, std::string> files;
    // Strips the "lib/" root the BrowserStore was given, leaving names like catalog.snap.
    for (const auto& [path, bytes] : stored) files[path.substr(std::string("lib/").size())] = bytes;
    return files;
  }
};

// With no failure, the snapshot lands before the emptied journal. If the first write fails, the
// old journal still holds k1 to k3, and k4, which never reached storage, is gone. If the second
// write fails, the snapshot already holds all four.
TEST(Journal, BrowserCompactionStoresTheSnapshotBeforeEmptyingTheJournal) {
  // A failure injected at each write of the compaction's flush, then a reopen
  // from what reached browser storage: every flushed change is still there.
  for (int failing : {0, 1, 2}) {
    SCOPED_TRACE("failing write " + std::to_string(failing) + " of the compaction");
    auto backend = std::make_shared<CountingBackend>();
    auto store = std::make_shared<BrowserStore>("opfs", "lib", backend, std::map<std::string, std::string>{});
    auto opened = open_catalog(store);
    ASSERT_TRUE(opened);
    OpenedCatalog& o = opened.value();
    // Each change is applied, journaled, then pumped with rising times until the store is clean,
    // so k1 to k3 are in the backend before compaction.
    for (int n = 1; n <= 3; ++n) {
      ASSERT_TRUE(apply_change(o.catalog, keyword(n)));
      ASSERT_TRUE(append_changes(o.journal, {keyword(n)}));
      int64_t now = 0;
      while (store->status().dirty) store->pump(now += 5000);
    }
    ASSERT_TRUE(append_changes(o.journal, {keyword(4)}));  // journaled, not yet flushed
    ASSERT_TRUE(apply_change(o.catalog, keyword(4)));
    // Compaction writes the snapshot and empties the journal in the store. The backend sees these
    // writes only at the next pump.
    ASSERT_TRUE(compact(o.journal, o.catalog, o.journal.last_seq));
    const int before = backend->writes;
    backend->order.clear();
    // fail_at counts over the backend's whole life, so it is offset by the writes already made.
    if (failing) backend->fail_at = before + failing;
    // The pump reports success even when one backend write fails, so the reopen below decides the
    // outcome.
    ASSERT_TRUE(store->pump(1000000));  // the tab closes after this flush
    if (!failing) {
      EXPECT_EQ(backend->order, (std::vector<std::string>{"lib/catalog.snap", "lib/catalog.log"}));
    }
    // A fresh MemoryStore seeded with the backend's files stands for a new tab.
    auto tab = std::make_shared<MemoryStore>();
    for (const auto& [name, bytes] : backend->library()) tab->put(name, bytes);
    auto reopened = open_catalog(tab);
    ASSERT_TRUE(reopened) << reopened.error().text;
    std::vector<std::string> expected = failing == 1 ? ks({1, 2, 3}) : ks({1, 2, 3, 4});
    EXPECT_EQ(keywords(reopened->catalog), expected);
  }
}

TEST(Snapshot, StreamedTextReadsBack) {
  // Streamed photo by photo, the text is the catalog's JSON dumped whole.
  for (int photos : {0, 1, 3}) {
    SCOPED_TRACE(std::to_string(photos) + " photos");
    Catalog c;
    KeywordInfo big;
    // A 3 MiB synonym makes the snapshot text span several 1 MiB pieces.
    big.synonyms = {std::string(3u << 20, 'x')};  // the text spans several 1 MiB pieces
    c.keyword_list["k"] = big;
    (void)apply_change(c, keyword(1));
    for (int n = 1; n <= photos; ++n) {
      Photo p;
      p.id = static_cast<PhotoId>(n * 10);
      p.file_name = "IMG_" + std::to_string(n) + ".JPG";
      p.develop = new_develop_record();
      p.history.push_back(HistoryStep{"Import", p.develop});
      c.photos[p.id] = p;
    }
    // One past the highest id: 31 for three photos with ids 10, 20 and 30, and 1 for none.
    c.next_photo = static_cast<PhotoId>(photos * 10 + 1);
    MemoryStore store;
    auto bytes = write_snapshot(store, c, 77);
    ASSERT_TRUE(bytes);
    const std::string text = *store.read("catalog.snap").value();
    // write_snapshot returns the number of bytes written, which must equal the stored file's
    // length.
    EXPECT_EQ(bytes.value(), text.size());
    // The streamed text must match the catalog JSON dumped in one piece inside the snapshot line.
    EXPECT_EQ(text, snapshot_text(77, c));
    auto back = read_snapshot(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seq, 77u);
    EXPECT_TRUE(back->catalog.same_content(c));
  }
}

}  // namespace
}  // namespace pm
