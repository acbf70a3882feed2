/*
 * Keeps the catalog in storage as a snapshot plus a journal holding one record line per change,
 * all coordinated through one JournalState. open_catalog reads both files, replays records newer
 * than the snapshot up to the first damage, and keeps or drops the damaged part. It then settles
 * the files by adding a trailing line feed, writing a first snapshot or compacting. append_changes
 * numbers records on from last_seq and appends them. compaction_due decides when compact
 * (synchronous) or start_compaction followed by finish_compaction (background) writes a new
 * snapshot and shortens the journal. log_length, ops_since_snapshot and min_ops tie appends and
 * compactions together.
 */
#include "catalog/journal.h"

#include <limits>

#include "base/clock.h"
#include "base/log.h"
#include "catalog/journal_record.h"
#include "catalog/snapshot.h"

namespace pm {
namespace {

constexpr const char* kTarget = "photonmill_catalog::journal";
// Every record line starts with this text. Finding it past a line's first byte locates a record
// that a later append wrote onto the end of a partial one.
constexpr std::string_view kRecordStart = "{\"seq\":";

struct Line {
  size_t start = 0;  // offset of the line in the journal
  std::string_view text;  // without line feed and carriage return
};

// Offsets index the original text, so damage can be cut there. A final line without a line feed is
// kept, and a trailing line feed adds no empty line. Example: "a\r\nb" gives {0,"a"} and {3,"b"}.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({pos, line});
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return lines;
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// A line as replay takes it: the record itself, or, when the line is invalid,
// the first complete record with seq > after_seq that follows a partial one.
struct Taken {
  JournalRecord record;
  size_t skipped = 0;  // bytes of a partial record before it
};

Taken take_line(std::string_view line, uint64_t after_seq) {
  Taken t{parse_record(line), 0};
  if (t.record.kind != JournalRecord::Kind::invalid) return t;
  // The search starts at 1 because the record at 0 was just parsed. Only a valid record newer than
  // after_seq is taken, so an old or unknown record found after partial bytes leaves the line
  // invalid.
  for (size_t pos = line.find(kRecordStart, 1); pos != std::string_view::npos; pos = line.find(kRecordStart, pos + 1)) {
    JournalRecord r = parse_record(line.substr(pos));
    if (r.kind == JournalRecord::Kind::valid && r.seq > after_seq) return {std::move(r), pos};
  }
  return t;
}

// Whether a line holds a valid or an unknown record anywhere in it.
JournalRecord::Kind best_kind(std::string_view line) {
  // Unlike take_line, any seq counts here, and the scan stops at the first valid or unknown
  // record. open_catalog uses it to tell a torn end from damage in the middle and to refuse
  // unknown changes.
  JournalRecord::Kind best = parse_record(line).kind;
  for (size_t pos = line.find(kRecordStart, 1); best == JournalRecord::Kind::invalid && pos != std::string_view::npos;
       pos = line.find(kRecordStart, pos + 1))
    best = parse_record(line.substr(pos)).kind;
  return best;
}

Error unknown_record(uint64_t seq) {
  return fail(std::string(kJournalFile) + " record " + std::to_string(seq) +
              " holds a change this version doesn't know" + newest_format_note());
}

// The name a damaged journal is kept under; a different earlier copy with the
// same change number is never overwritten.
Result<std::string> damaged_name(LibraryStore& store, uint64_t seq, std::string_view text) {
  const std::string base = std::string(kJournalFile) + ".damaged-" + std::to_string(seq);
  // Tries catalog.log.damaged-<seq>, then -2, -3 and so on. A name whose file already holds this
  // same text is reused, so reopening one damaged journal doesn't add copies. A read error stops
  // the search.
  for (int n = 1;; ++n) {
    std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    auto existing = store.read(name);
    if (!existing) return existing.error();
    if (!existing.value() || *existing.value() == text) return name;
  }
}

void note_duration(int64_t ms, int64_t& last, int64_t& longest) {
  last = ms;
  if (ms > longest) longest = ms;
}

}  // namespace

Result<OpenedCatalog> open_catalog(std::shared_ptr<LibraryStore> storage) {
  LibraryStore& store = *storage;
  // Both files are read before anything is written, so the early failures below leave storage as
  // it was.
  auto snap_read = store.read(kSnapshotFile);
  if (!snap_read) return snap_read.error();
  auto log_read = store.read(kJournalFile);
  if (!log_read) return log_read.error();
  std::optional<std::string> snap = std::move(snap_read.value());
  // Every snapshot we write holds at least "{...}\n". An empty one is a file
  // whose first write never finished (a browser store creates the file before
  // its content is committed, and a closed tab stops there): nothing was ever
  // in it, so the library is read from its journal alone.
  if (snap && snap->empty()) {
    log(LogLevel::warning, kTarget, std::string(kSnapshotFile) + ": empty (its first write never finished); reading the journal alone");
    snap.reset();
  }
  std::string text = log_read.value().value_or(std::string());

  OpenedCatalog out;
  JournalState& j = out.journal;
  j.storage = storage;
  uint64_t old_version = kCatalogVersion;
  if (snap) {
    auto content = read_snapshot(*snap);
    if (!content) return content.error();
    for (const auto& w : content->warnings) log(LogLevel::warning, kTarget, std::string(kSnapshotFile) + ": " + w);
    out.catalog = std::move(content->catalog);
    j.last_seq = j.snapshot_seq = content->seq;
    old_version = content->version;
  } else {
    // Without a snapshot the version counts as 0. An existing journal with no snapshot, or an
    // empty one, is therefore compacted into a current snapshot at the end, unless the library is
    // new.
    old_version = 0;
  }
  // created only when neither file exists at all; an empty snapshot beside a journal is not a new
  // library.
  out.load.created = !snap && !log_read.value();

  // Replay up to the first damage.
  const std::vector<Line> lines = split_lines(text);
  size_t damage = lines.size();
  bool gap = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (blank(lines[i].text)) continue;
    Taken t = take_line(lines[i].text, j.last_seq);
    // An unknown change fails the open before any file is touched.
    if (t.record.kind == JournalRecord::Kind::unknown) return unknown_record(t.record.seq);
    if (t.record.kind == JournalRecord::Kind::invalid) {
      damage = i;
      break;
    }
    if (t.record.seq <= j.last_seq) continue;  // already in the snapshot
    // A record that skips a number is treated as damage. For example, a snapshot at 10 followed by
    // record 12 stops replay at 10 and marks a gap.
    if (t.record.seq > j.last_seq + 1) {
      damage = i;
      gap = true;
      break;
    }
    if (t.skipped)
      out.warnings.push_back("catalog log: skipped a partial record (" + std::to_string(t.skipped) +
                             " bytes) left by a failed write");
    // A refused record is only counted; last_seq still advances, so the records after it stay in
    // sequence.
    if (apply_change(out.catalog, *t.record.change)) ++out.load.replayed;
    else ++out.load.refused;
    j.last_seq = t.record.seq;
    ++j.ops_since_snapshot;
  }

  bool damaged_in_middle = false;
  if (damage < lines.size()) {
    const size_t offset = lines[damage].start;
    bool later_valid = false;
    // Lines after the damage are only inspected, never applied. An unknown change among them still
    // fails the open, again before any write.
    for (size_t i = damage + 1; i < lines.size(); ++i) {
      JournalRecord::Kind kind = best_kind(lines[i].text);
      if (kind == JournalRecord::Kind::unknown) return unknown_record(take_line(lines[i].text, 0).record.seq);
      if (kind == JournalRecord::Kind::valid) later_valid = true;
    }
    // A valid record after a gap is not a torn end even when it is the last
    // line: its records must survive in the kept copy.
    if (later_valid || gap) {
      // The copy is named after the last applied seq and holds the whole text, made before the cut
      // below discards the later records.
      auto name = damaged_name(store, j.last_seq, text);
      if (!name) return name.error();
      if (auto kept = store.write(name.value(), text); !kept) return kept.error();
      out.warnings.push_back("catalog log damaged at byte " + std::to_string(offset) + "; kept as " + name.value() +
                             "; state recovered up to op " + std::to_string(j.last_seq));
      out.load.damaged = name.value();
      damaged_in_middle = true;
    } else {
      // A torn end is dropped without a copy; the byte count includes any blank lines after it.
      out.load.torn_bytes = text.size() - offset;
      out.warnings.push_back("catalog log: dropped a torn final record (" + std::to_string(out.load.torn_bytes) +
                             " bytes)");
    }
    // Everything from the damage on is cut (a damaged journal is kept whole first).
    if (auto cut = store.truncate(kJournalFile, offset); !cut) return cut.error();
    text.resize(offset);
  }
  for (const auto& w : out.warnings) log(LogLevel::warning, kTarget, w);

  // log_length mirrors the journal's length in storage; append cut-backs and background compaction
  // both rely on it.
  j.log_length = text.size();
  // A last valid line without a line feed gets one now, so the next record starts on its own line.
  // If that fails, newline_needed makes the next append supply it.
  if (!text.empty() && text.back() != '\n') {
    if (auto added = store.append(kJournalFile, "\n"); added) {
      ++j.log_length;
    } else {
      j.newline_needed = true;
      log(LogLevel::warning, kTarget, "catalog: can't end the log's last line: " + added.error().text);
    }
  }

  if (out.load.created) {
    // A new library gets a snapshot at seq 0; a failure is only logged and the open still
    // succeeds.
    if (auto first = write_snapshot(store, out.catalog, 0); !first)
      log(LogLevel::error, kTarget, "catalog: can't write the new library's snapshot: " + first.error().text);
  } else if (damaged_in_middle) {
    // After damage in the middle, the recovered state becomes the snapshot and the journal starts
    // empty; a failure is only logged.
    if (auto compacted = compact(j, out.catalog, j.last_seq); !compacted)
      log(LogLevel::error, kTarget, "library: compaction: " + compacted.error().text);
  } else if (old_version < kCatalogVersion) {
    // A snapshot in an older format, or none, is rewritten in the current format; as above, a
    // failure only logs.
    if (auto compacted = compact(j, out.catalog, j.last_seq); compacted)
      log(LogLevel::info, kTarget,
          "catalog: upgraded from format v" + std::to_string(old_version) + " to v" + std::to_string(kCatalogVersion));
    else
      log(LogLevel::error, kTarget,
          "catalog: can't write the format v" + std::to_string(kCatalogVersion) + " snapshot: " +
              compacted.error().text);
  }
  return out;
}

Status append_changes(JournalState& j, const std::vector<Change>& changes) {
  if (changes.empty()) return {};
  // Refuses changes whose numbers would pass the uint64 maximum, before anything is written.
  if (j.last_seq > std::numeric_limits<uint64_t>::max() - changes.size())
    return fail(std::string(kJournalFile) + ": op counter overflow");
  const int64_t t0 = steady_ms();
  // Records are numbered on from last_seq: with last_seq 7, three changes are written as 8, 9 and
  // 10.
  std::string text = j.newline_needed ? "\n" : "";
  uint64_t seq = j.last_seq;
  for (const Change& c : changes) text += format_record(++seq, dump_compact(to_json(c)));
  LibraryStore& store = *j.storage;
  // Bytes left by an earlier failed append that couldn't be cut away are removed first. If that
  // still fails, nothing is appended.
  if (j.cut_back_needed) {
    if (auto cut = store.truncate(kJournalFile, j.log_length); !cut) return cut;
    j.cut_back_needed = false;
  }
  if (auto appended = store.append(kJournalFile, text); !appended) {
    // A failed append may have written part of the text, and cutting back to log_length removes
    // it. If the cut fails too, cut_back_needed makes the next append retry it.
    if (auto cut = store.truncate(kJournalFile, j.log_length); !cut) {
      log(LogLevel::error, kTarget, "catalog: can't cut the log back after a failed append: " + cut.error().text);
      j.cut_back_needed = true;
    }
    return appended;
  }
  // State and counters change only after a successful append.
  j.last_seq = seq;
  j.ops_since_snapshot += changes.size();
  j.log_length += text.size();
  j.newline_needed = false;
  ++j.stats.appends;
  j.stats.appended_records += changes.size();
  note_duration(steady_ms() - t0, j.stats.last_append_ms, j.stats.longest_append_ms);
  log(LogLevel::debug, kTarget,
      "catalog: append " + std::to_string(changes.size()) + " op(s), " + std::to_string(text.size()) + " B: " +
          std::to_string(j.stats.last_append_ms) + " ms");
  return {};
}

bool compaction_due(const JournalState& j) {
  // Never due while a background snapshot runs, and min_ops holds off retries after a failure.
  // With the defaults and min_ops 0, compaction is due at 2000 records or 16 MiB of journal.
  return !j.background && j.ops_since_snapshot >= j.min_ops &&
         (j.ops_since_snapshot >= j.max_ops || j.log_length >= j.max_bytes);
}

Status compact(JournalState& j, const Catalog& catalog, uint64_t seq) {
  const int64_t t0 = steady_ms();
  auto written = write_snapshot(*j.storage, catalog, seq);
  if (!written) {
    // Backs off: failing with 2000 records pending sets min_ops to 4000, so compaction_due waits
    // for another max_ops records.
    j.min_ops = j.ops_since_snapshot + j.max_ops;
    return written.error();
  }
  // The snapshot is complete; every journal record now has seq <= snapshot_seq.
  j.snapshot_seq = seq;
  // last_seq follows a larger seq, so later records are numbered after the snapshot.
  if (seq > j.last_seq) j.last_seq = seq;
  const uint64_t records = j.ops_since_snapshot;
  j.ops_since_snapshot = 0;
  // If emptying fails, the journal keeps records whose seq is at most snapshot_seq, and
  // open_catalog skips those on replay. With ops_since_snapshot already 0, the next try waits for
  // max_ops new records.
  if (auto emptied = j.storage->write(kJournalFile, ""); !emptied) {
    j.min_ops = j.max_ops;
    return emptied;
  }
  j.log_length = 0;
  j.min_ops = 0;
  // The journal was rewritten whole, so no stray bytes or missing line feed remain.
  j.cut_back_needed = false;
  j.newline_needed = false;
  ++j.stats.compactions;
  note_duration(steady_ms() - t0, j.stats.last_compaction_ms, j.stats.longest_compaction_ms);
  log(LogLevel::debug, kTarget,
      "catalog: compaction of " + std::to_string(records) + " op(s), " + std::to_string(written.value()) + " B: " +
          std::to_string(j.stats.last_compaction_ms) + " ms");
  return {};
}

Status start_compaction(JournalState& j, const Catalog& catalog) {
  // With no background handle, or below when no thread starts, compaction runs synchronously
  // instead.
  std::shared_ptr<LibraryStore> second = j.storage->background();
  if (!second) return compact(j, catalog, j.last_seq);
  // The thread writes a frozen copy through the second handle, so the caller can keep applying and
  // appending changes meanwhile.
  auto copy = std::make_shared<const Catalog>(catalog);
  const uint64_t seq = j.last_seq;
  auto task = start_background([second, copy, seq]() -> Status {
    auto written = write_snapshot(*second, *copy, seq);
    if (!written) return written.error();
    return {};
  });
  if (!task) {
    log(LogLevel::warning, kTarget, "catalog: can't start a snapshot thread (" + task.error().text + ")");
    return compact(j, catalog, j.last_seq);
  }
  // The journal length and record count at the start mark what the snapshot covers, and
  // finish_compaction keeps only what follows. While background is set, compaction_due stays
  // false.
  j.background = std::make_unique<BackgroundCompaction>(
      BackgroundCompaction{std::move(task.value()), seq, j.log_length, j.ops_since_snapshot, steady_ms()});
  return {};
}

std::optional<Status> finish_compaction(JournalState& j, bool wait) {
  if (!j.background || (!wait && !j.background->task->done())) return std::nullopt;
  // Moving the task out clears background even when it failed, so a later compaction can start.
  std::unique_ptr<BackgroundCompaction> done = std::move(j.background);
  if (Status written = done->task->wait(); !written) {
    j.min_ops = j.ops_since_snapshot + j.max_ops;
    return written;
  }
  j.snapshot_seq = done->seq;
  // Records appended during the write stay counted toward the next compaction.
  j.ops_since_snapshot -= done->records;
  // Keep the records appended while the snapshot was being written.
  auto current = j.storage->read(kJournalFile);
  if (!current) return Status(current.error());
  const std::string whole = current.value().value_or(std::string());
  if (whole.size() < j.log_length) return Status(fail(std::string(kJournalFile) + " is shorter than expected"));
  // The bytes from the start's log_length to the current one are the records appended meanwhile: a
  // compaction started at 5000 bytes, with the journal now at 5600, keeps the last 600.
  const std::string tail = whole.substr(done->log_length, j.log_length - done->log_length);
  if (auto rewritten = j.storage->write(kJournalFile, tail); !rewritten) {
    j.min_ops = j.ops_since_snapshot + j.max_ops;
    return rewritten;
  }
  j.log_length = tail.size();
  j.min_ops = 0;
  j.cut_back_needed = false;
  // A non-empty tail still ends with the journal's last line, so newline_needed is left as it was.
  if (tail.empty()) j.newline_needed = false;
  ++j.stats.compactions;
  note_duration(steady_ms() - done->started_ms, j.stats.last_compaction_ms, j.stats.longest_compaction_ms);
  return Status();
}

}  // namespace pm
