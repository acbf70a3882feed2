#include "engine/session/engine.h"

#include "engine/session/photo_preview.h"
#include "engine/session/selection.h"
#include "engine/session/view.h"

namespace pm {

Engine::Engine() { rendered_preview = render_photo_preview; }

void Engine::push_undo(UndoEntry entry) {
  if (undo_stack.size() >= kUndoLimit) undo_stack.pop_front();
  undo_stack.push_back(std::move(entry));
}

void Engine::push_journal(JournalEntry entry) {
  journal.push_back(std::move(entry));
  if (journal.size() > kJournalLimit) journal.erase(journal.begin(), journal.begin() + kJournalTrim);
}

CommandResult<void> Engine::commit(const std::string& label, std::vector<Change> changes) {
  if (changes.empty()) return {};
  Change change = changes.size() == 1 ? std::move(changes.front()) : make_batch(std::move(changes));
  Result<Change> inverse = apply_change(catalog, change);
  if (!inverse) return CommandError::failed(inverse.error().text);
  pending.push_back(std::move(change));
  push_undo({label, std::move(inverse.value())});
  redo_stack.clear();
  return {};
}

CommandResult<void> Engine::apply_untracked(std::vector<Change> changes) {
  if (changes.empty()) return {};
  Change change = changes.size() == 1 ? std::move(changes.front()) : make_batch(std::move(changes));
  Result<Change> inverse = apply_change(catalog, change);
  if (!inverse) return CommandError::failed(inverse.error().text);
  pending.push_back(std::move(change));
  return {};
}

CommandResult<std::string> Engine::undo() {
  if (undo_stack.empty()) return CommandError::failed("nothing to undo");
  UndoEntry entry = std::move(undo_stack.back());
  undo_stack.pop_back();
  Result<Change> inverse = apply_change(catalog, entry.change);
  if (!inverse) {
    undo_stack.push_back(std::move(entry));
    return CommandError::failed(inverse.error().text);
  }
  pending.push_back(entry.change);
  redo_stack.push_back({entry.label, std::move(inverse.value())});
  forget_removed(*this);
  return entry.label;
}

CommandResult<std::string> Engine::redo() {
  if (redo_stack.empty()) return CommandError::failed("nothing to redo");
  UndoEntry entry = std::move(redo_stack.back());
  redo_stack.pop_back();
  Result<Change> inverse = apply_change(catalog, entry.change);
  if (!inverse) {
    redo_stack.push_back(std::move(entry));
    return CommandError::failed(inverse.error().text);
  }
  pending.push_back(entry.change);
  push_undo({entry.label, std::move(inverse.value())});
  forget_removed(*this);
  return entry.label;
}

std::vector<PhotoId> Engine::view_photos() const { return current_view(*this); }

}  // namespace pm
