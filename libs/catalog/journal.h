// The catalog's persistence: open (snapshot plus journal replay with its
// repair rules), append, compaction. "catalog.log" holds one record per change
// since the snapshot.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/change.h"
#include "store/background_task.h"
#include "store/library_store.h"

namespace pm {

inline constexpr const char* kJournalFile = "catalog.log";

struct JournalStats {
  uint64_t appends = 0, appended_records = 0, compactions = 0;
  int64_t last_append_ms = 0, longest_append_ms = 0;
  int64_t last_compaction_ms = 0, longest_compaction_ms = 0;
};

// A snapshot being written from a background thread.
struct BackgroundCompaction {
  std::unique_ptr<BackgroundTask> task;
  uint64_t seq = 0;         // the snapshot's change number
  uint64_t log_length = 0;  // journal bytes it covers
  uint64_t records = 0;     // journal records it covers
  int64_t started_ms = 0;
};

struct JournalState {
  std::shared_ptr<LibraryStore> storage;
  uint64_t last_seq = 0;
  uint64_t snapshot_seq = 0;
  uint64_t ops_since_snapshot = 0;
  uint64_t log_length = 0;
  uint64_t max_ops = 2000;
  uint64_t max_bytes = 16u << 20;
  uint64_t min_ops = 0;
  bool cut_back_needed = false;
  // The journal's last line lacks its line feed and adding it failed: the next
  // append starts with one.
  bool newline_needed = false;
  std::unique_ptr<BackgroundCompaction> background;
  JournalStats stats;
};

// What opening found.
struct LoadReport {
  bool created = false;
  uint64_t replayed = 0;  // records applied
  uint64_t refused = 0;   // records the catalog refused (skipped)
  uint64_t torn_bytes = 0;
  std::optional<std::string> damaged;  // the kept copy of a damaged journal
};

struct OpenedCatalog {
  Catalog catalog;
  JournalState journal;
  LoadReport load;
  std::vector<std::string> warnings;
};

// Reads the snapshot and replays the journal. Fails, leaving every file as it
// was, on unreadable files, a newer format, a change this version doesn't know
// or a file that isn't a catalog.
Result<OpenedCatalog> open_catalog(std::shared_ptr<LibraryStore> storage);

// Writes the changes as one append (one record each). On failure the journal is
// cut back to its last good length and nothing is counted.
Status append_changes(JournalState& journal, const std::vector<Change>& changes);

bool compaction_due(const JournalState& journal);

// Writes a new snapshot holding `catalog` as of change `seq` (normally
// last_seq) and empties the journal. On a failed snapshot the journal stays and
// the next attempt waits for another max_ops records.
Status compact(JournalState& journal, const Catalog& catalog, uint64_t seq);

// Starts writing the snapshot from a background thread when the storage has a
// background handle; otherwise (or when no thread starts) compacts at once.
Status start_compaction(JournalState& journal, const Catalog& catalog);

// Finishes a background compaction that is done (or, with `wait`, waits for it):
// the journal keeps only the records written since it started. Nothing when none
// is running or it is still going.
std::optional<Status> finish_compaction(JournalState& journal, bool wait);

}  // namespace pm
