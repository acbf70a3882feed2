// The record of changes to the open library, and the session's command record.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "base/json.h"
#include "catalog/change.h"
#include "files/rename_executor.h"

namespace pm {

// One entry of the undo or redo stack: applying `change` takes the catalog back.
// Steps that moved files on disk carry the moves that take the files back
// first; when those can't be made the step is refused and nothing changes.
struct UndoEntry {
  std::string label;
  Change change;
  std::vector<files::RenameItem> disk;
  // Folders the step removes (empty ones only) or makes again, before `disk`.
  std::vector<std::string> remove_dirs, make_dirs;
};

// Changes to the open library; they mean nothing to another library.
struct ChangeState {
  std::vector<Change> pending;  // applied, not yet written to the journal
  std::deque<UndoEntry> undo_stack;
  std::deque<UndoEntry> redo_stack;
};

struct JournalEntry {
  std::string command;
  Json params;
};

// The commands of the session; kept when another library opens.
struct CommandState {
  std::deque<JournalEntry> journal;
  int depth = 0;  // commands running inside one another
};

}  // namespace pm
