// The engine: the open library's catalog and everything a command sees while
// it runs (pending changes, undo and redo, selection, journal, tasks).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/change.h"
#include "color/rgb_image.h"
#include "engine/session/command_error.h"
#include "engine/session/tasks.h"
#include "engine/session/view_state.h"

namespace pm {

class Engine;

// One entry of the undo or redo stack: applying `change` takes the catalog back.
struct UndoEntry {
  std::string label;
  Change change;
};

struct JournalEntry {
  std::string command;
  Json params;
};

// An open gesture that becomes one History step and one undo entry.
struct Interaction {
  PhotoId photo = 0;
  std::string label = "Edit";
  DevelopRecord start;
  bool changed = false;
};

// The "before" side of the before/after view of one photo.
struct BeforeSide {
  std::string source;  // "import", "current", "history" or "version"
  DevelopRecord settings;
};

// Develop state that lives as long as the open library and is not stored.
struct DevelopSession {
  std::optional<Json> clipboard;  // a partial develop record
  bool auto_sync = false;
  std::optional<PhotoId> previous_active;  // the photo that was active before the active one
  std::map<PhotoId, BeforeSide> before;
};

struct LabelSet {
  std::string name;
  std::array<std::string, 5> names;  // red, yellow, green, blue, purple
};

// What an open library provides to the engine; absent in an in-memory session.
class LibraryHooks {
 public:
  virtual ~LibraryHooks() = default;
  // Writes the pending changes (and whatever else is due) after a top-level command.
  virtual Status persist(Engine& engine) = 0;
  // The `persistence` (and `load`) members of "library.info".
  virtual Json info(const Engine& engine) const = 0;
  // "library.compact".
  virtual Status compact(Engine& engine) = 0;
  // Side files changed by a command (e.g. the library preferences).
  virtual void preferences_changed(Engine&) {}
};

class Engine {
 public:
  static constexpr size_t kUndoLimit = 1000;
  static constexpr size_t kJournalLimit = 10000;
  static constexpr size_t kJournalTrim = 1000;

  Engine();

  Catalog catalog;
  std::vector<Change> pending;  // applied, not yet written to the journal
  std::deque<UndoEntry> undo_stack;
  std::deque<UndoEntry> redo_stack;
  std::deque<JournalEntry> journal;
  std::vector<PhotoId> selection;
  std::optional<PhotoId> active;
  std::set<PhotoId> loaded;  // photos whose develop state is loaded (the loupe)
  std::optional<Interaction> interaction;
  DevelopSession develop;
  TaskRegistry tasks;
  int depth = 0;
  bool auto_write_xmp = false;
  bool suppress_sidecars = false;
  std::optional<AlbumId> target_album;
  std::optional<AlbumId> shown_album;  // the album the view shows, if any
  ViewState view;                      // source, filter bar, sort, hold (view.h)
  Json view_browse = nullptr;          // the folder being browsed, as kept in "view.json"
  std::vector<LabelSet> label_sets;  // the user's; saved with the library preferences
  struct KeywordSet {
    std::string name;
    std::array<std::string, 9> keywords;
  };
  std::vector<KeywordSet> keyword_sets;      // the user's; saved with the library preferences
  std::string current_keyword_set = "Recent Keywords";
  std::deque<std::string> recent_keywords;   // newest first, at most nine
  std::vector<Json> curve_presets;  // the user's point-curve presets; saved with the library preferences
  void note_recent_keyword(const std::string& path);
  std::unique_ptr<LibraryHooks> library;
  std::string save_error;  // the last persisting failure, kept for the status surfaces
  // Finishes a photo that stops being the active loaded one (its pending History,
  // its sidecar).
  std::function<void(Engine&, PhotoId)> finalize_photo;
  // Closes an open interaction, committing it (the develop model provides it).
  std::function<void(Engine&)> end_interaction;
  // Writes sidecars of photos that a top-level command changed.
  std::function<void(Engine&, const std::vector<PhotoId>&)> write_sidecars;
  // Files the user names outside the library (preset files); absent where the
  // platform gives no such access.
  std::function<Result<std::string>(const std::string& path)> read_outside_file;
  std::function<Status(const std::string& path, std::string_view bytes)> write_outside_file;
  // The photo as it is shown (sRGB-encoded floats), for commands that point at it.
  std::function<Result<RgbImage>(Engine&, PhotoId)> rendered_preview;

  // Applies changes as one step: one pending record (a batch for several), one
  // undo entry labelled `label`, and an empty redo stack. Nothing is recorded
  // for an empty list. A refused change leaves everything as it was.
  CommandResult<void> commit(const std::string& label, std::vector<Change> changes);
  // Applies changes that are journaled but are not an undo step.
  CommandResult<void> apply_untracked(std::vector<Change> changes);

  CommandResult<std::string> undo();
  CommandResult<std::string> redo();

  void push_undo(UndoEntry entry);
  void push_journal(JournalEntry entry);

  // The photos the view shows, in view order.
  std::vector<PhotoId> view_photos() const;
};

}  // namespace pm

