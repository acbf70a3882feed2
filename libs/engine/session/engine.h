// The engine: the open library's catalog and everything a command sees while
// it runs (pending changes, undo and redo, selection, journal, tasks).
#pragma once

#include <vector>

#include "catalog/change.h"
#include "engine/session/changes.h"
#include "engine/session/command_error.h"
#include "engine/session/develop_state.h"
#include "engine/session/face_access.h"
#include "engine/session/media_state.h"
#include "engine/session/persistence_state.h"
#include "engine/session/preferences.h"
#include "engine/session/selection_state.h"
#include "engine/session/tasks.h"
#include "engine/session/view_state.h"

namespace pm {

// The engine's state is one record per subsystem that owns it; a new subsystem
// adds its record here. The records' members are the engine's members, so a
// command reads `e.selection` whichever record holds it.
class Engine : public ChangeState,
               public CommandState,
               public SelectionState,
               public DevelopState,
               public ViewSession,
               public LibraryPreferences,
               public PersistenceState,
               public FaceAccess,
               public MediaState {
 public:
  static constexpr size_t kUndoLimit = 1000;
  static constexpr size_t kJournalLimit = 10000;
  static constexpr size_t kJournalTrim = 1000;

  Engine();

  Catalog catalog;
  TaskRegistry tasks;

  // Applies changes as one step: one pending record (a batch for several), one
  // undo entry labelled `label`, and an empty redo stack. Nothing is recorded
  // for an empty list. A refused change leaves everything as it was.
  CommandResult<void> commit(const std::string& label, std::vector<Change> changes);
  // commit() for a step that moved files: `moves_back` takes them back to
  // where they were, and is made before the catalog goes back on undo.
  CommandResult<void> commit(const std::string& label, std::vector<Change> changes,
                             std::vector<files::RenameItem> moves_back);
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

