// "catalog.snap": the whole catalog as of one change number, one JSON line:
// {"format":"photonmill-catalog","version":9,"seq":<seq>,"catalog":<catalog>}
#pragma once

#include <cstdint>
#include <string_view>

#include "catalog/model.h"
#include "store/library_store.h"

namespace pm {

inline constexpr const char* kSnapshotFile = "catalog.snap";
inline constexpr const char* kSnapshotFormat = "photonmill-catalog";
inline constexpr uint64_t kCatalogVersion = 9;

// Streams the snapshot into the store's writer through a 1 MiB buffer; returns
// the byte count.
Result<uint64_t> write_snapshot(LibraryStore& store, const Catalog& catalog, uint64_t seq);

struct SnapshotContent {
  Catalog catalog;
  uint64_t seq = 0;
  uint64_t version = kCatalogVersion;
  Warnings warnings;
};

// Reads a snapshot's text. Errors name the file ("catalog.snap: ...").
Result<SnapshotContent> read_snapshot(std::string_view text);

// "; this version reads catalog format v9 and older"
std::string newest_format_note();

}  // namespace pm
