// An open library: the engine's catalog kept in a library store (snapshot and
// journal), its side files ("prefs.json", "presets.json", "view.json") and its
// lock. Installed in the engine as its LibraryHooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "catalog/journal.h"
#include "engine/session/engine.h"
#include "store/library_lock.h"
#include "store/library_store.h"

namespace pm {

inline constexpr const char* kPrefsFile = "prefs.json";
inline constexpr const char* kPresetsFile = "presets.json";
inline constexpr const char* kViewFile = "view.json";

struct LibraryOptions {
  // Seeds the demonstration set into a library this open creates.
  bool demo = false;
  // Takes the library lock; absent where files can't be locked (the page).
  std::function<LockResult()> lock;
  // Compaction thresholds (records, journal bytes).
  uint64_t max_ops = 2000;
  uint64_t max_bytes = 16u << 20;
};

// Opens the library into the engine, replacing its catalog and library state.
// On failure the engine and every library file stay as they were.
Result<LoadReport> open_library(Engine& engine, std::shared_ptr<LibraryStore> store, LibraryOptions options);

// Closes the engine's library: persist, "view.json", the closing snapshot, the
// lock. Nothing happens in an in-memory session.
Status close_library(Engine& engine);

// The page's frame hook: writes "view.json" when it changed, at most once per second.
void library_frame(Engine& engine, int64_t now_ms);

}  // namespace pm
