/*
 * Engine's change machinery: commit applies changes to the catalog, queues them as pending for the
 * journal and records their inverse as an undo entry. Undo and redo first make the entry's file
 * and folder moves, then apply its catalog change, and move the entry to the other stack holding
 * the new inverse and the reverse moves. A failed step leaves both stacks as they were. Undo depth
 * and journal length are capped by dropping the oldest entries.
 */
#include "engine/session/engine.h"

#include <algorithm>

#include "base/text.h"

#include "engine/session/disk_moves.h"
#include "engine/session/photo_preview.h"
#include "engine/session/selection.h"
#include "engine/session/view.h"

namespace pm {

Engine::Engine() { rendered_preview = render_photo_preview; }

void Engine::push_undo(UndoEntry entry) {
  // At kUndoLimit entries the oldest step is dropped first, so the stack never grows past 1000.
  if (undo_stack.size() >= kUndoLimit) undo_stack.pop_front();
  undo_stack.push_back(std::move(entry));
}

void Engine::push_journal(JournalEntry entry) {
  journal.push_back(std::move(entry));
  // Trims in blocks: at 10001 entries the oldest 1000 go, leaving 9001, so trimming is not done on
  // every push.
  if (journal.size() > kJournalLimit) journal.erase(journal.begin(), journal.begin() + kJournalTrim);
}

CommandResult<void> Engine::commit(const std::string& label, std::vector<Change> changes) {
  return commit(label, std::move(changes), {});
}

CommandResult<void> Engine::commit(const std::string& label, std::vector<Change> changes,
                                   std::vector<files::RenameItem> moves_back) {
  if (changes.empty()) return {};
  // One change is kept as is; several become a batch, so one undo reverses them all.
  Change change = changes.size() == 1 ? std::move(changes.front()) : make_batch(std::move(changes));
  Result<Change> inverse = apply_change(catalog, change);
  if (!inverse) return CommandError::failed(inverse.error().text);
  pending.push_back(std::move(change));
  // The entry stores the inverse apply_change returned, not the change itself; a commit removes or
  // makes no folders.
  push_undo({label, std::move(inverse.value()), std::move(moves_back), {}, {}});
  // Any new step makes the redo stack stale.
  redo_stack.clear();
  return {};
}

namespace {

// Makes a step's file moves; on success gives the moves that reverse them.
CommandResult<std::vector<files::RenameItem>> move_files(Engine& e, const UndoEntry& entry, const char* verb) {
  // A step with nothing on disk succeeds with no reverse moves, even without a file system.
  if (entry.disk.empty() && entry.remove_dirs.empty() && entry.make_dirs.empty()) return std::vector<files::RenameItem>{};
  const std::string step = std::string("can't ") + verb + " \u201c" + entry.label + "\u201d: ";
  if (!e.file_system) return CommandError::failed(step + "its files can't be reached in this session");
  for (const std::string& dir : entry.remove_dirs)
    if (Status removed = e.file_system->remove_dir(dir); !removed) return CommandError::failed(step + removed.error().text);
  for (const std::string& dir : entry.make_dirs)
    if (Status made = e.file_system->make_dir(dir); !made) return CommandError::failed(step + made.error().text);
  // A name taken meanwhile by a file that is not itself moving refuses the step.
  for (const files::RenameItem& item : entry.disk) {
    // A target that another item of the same step moves away from is skipped, since that name
    // frees up during the renames.
    const bool moving = std::any_of(entry.disk.begin(), entry.disk.end(), [&](const files::RenameItem& other) {
      // Letter case aside: on a volume that ignores it, that is the same file (and
      // elsewhere the move itself refuses to replace another file).
      return equals_ignoring_case(other.file.from, item.file.to);
    });
    if (moving) continue;
    auto there = e.file_system->stat(item.file.to);
    // A failed stat refuses the step just as a taken name does.
    if (!there) return CommandError::failed(step + there.error().text);
    if (*there) return CommandError::failed(step + item.file.to + " is taken");
  }
  const files::RenameReport report = files::execute_renames(*e.file_system, entry.disk, temporary_name_number());
  if (!report.ok()) return CommandError::failed(step + report.error);
  return files::moves_back(entry.disk, report);
}

}  // namespace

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
  // Files move while the entry is still on the stack, so a refused move leaves the stacks
  // untouched.
  auto moved = move_files(*this, undo_stack.back(), "undo");
  if (!moved) return moved.error();
  UndoEntry entry = std::move(undo_stack.back());
  undo_stack.pop_back();
  Result<Change> inverse = apply_change(catalog, entry.change);
  if (!inverse) {
    // The files go back where the catalog still expects them.
    if (!moved->empty()) (void)files::execute_renames(*file_system, *moved, temporary_name_number());
    undo_stack.push_back(std::move(entry));
    return CommandError::failed(inverse.error().text);
  }
  pending.push_back(entry.change);
  // The folder lists swap sides: folders this undo removed are made again on redo, and the other
  // way round.
  redo_stack.push_back({entry.label, std::move(inverse.value()), std::move(moved.value()), entry.make_dirs, entry.remove_dirs});
  forget_removed(*this);
  return entry.label;
}

CommandResult<std::string> Engine::redo() {
  if (redo_stack.empty()) return CommandError::failed("nothing to redo");
  auto moved = move_files(*this, redo_stack.back(), "redo");
  if (!moved) return moved.error();
  UndoEntry entry = std::move(redo_stack.back());
  redo_stack.pop_back();
  Result<Change> inverse = apply_change(catalog, entry.change);
  if (!inverse) {
    // The files go back where the catalog still expects them.
    if (!moved->empty()) (void)files::execute_renames(*file_system, *moved, temporary_name_number());
    redo_stack.push_back(std::move(entry));
    return CommandError::failed(inverse.error().text);
  }
  pending.push_back(entry.change);
  // Goes through push_undo so the cap holds, but unlike commit it leaves the rest of the redo
  // stack in place.
  push_undo({entry.label, std::move(inverse.value()), std::move(moved.value()), entry.make_dirs, entry.remove_dirs});
  forget_removed(*this);
  return entry.label;
}

std::vector<PhotoId> Engine::view_photos() const { return current_view(*this); }

}  // namespace pm
