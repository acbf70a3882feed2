/*
 * Turns new develop records into catalog changes. commit_develop reads each photo's current
 * record, skips repeated and unchanged photos, builds one History step for each changed photo
 * through record_step, spreads the active photo's differences to the selection when Auto Sync is
 * on, and hands every change to e.commit together. An open interaction (a drag) is the exception:
 * its photo is only updated for display through show, which bypasses History. end_interaction
 * later puts that photo back to its start record and commits the final record as a normal edit.
 * cancel_interaction only puts it back, and finalize_photo ends a drag still open on a photo that
 * is being left.
 */
#include "engine/commands/develop_edit.h"

#include <algorithm>

#include "base/clock.h"
#include "base/log.h"
#include "develop/groups.h"
#include "develop/settings_json.h"
#include "engine/commands/params.h"
#include "engine/session/selection.h"

namespace pm {

using develop::DevelopSettings;

namespace {

// Applies a change to the catalog for display only: not journaled, not an undo
// step. Used while an interaction is open and to put its photo back.
void show(Engine& e, PhotoId id, const DevelopRecord& settings) {
  const Photo* p = e.catalog.photo(id);
  if (!p) return;
  // The empty label and the photo's current edit time keep this change out of History and leave
  // the edit time as it was; a failure is only logged, never returned.
  auto applied = apply_change(e.catalog, op::SetDevelop{id, settings, "", p->edited});
  if (!applied) log(LogLevel::error, "photonmill_engine::develop", applied.error().text);
}

// The changes that record a new record on a photo with one History step.
void record_step(const Photo& p, const DevelopSettings& s, const std::string& label, std::vector<Change>& out) {
  DevelopRecord stored = develop::to_json(s);
  out.push_back(op::SetDevelop{p.id, stored, label, edit_time(p, s)});
  HistoryStep step{label, stored};
  const int64_t last = static_cast<int64_t>(p.history.size()) - 1;
  // A set cursor is clamped into the history, and no cursor means the latest step. With five steps
  // and the cursor on index 2, the steps after index 2 are cut (three are kept) before the new one
  // is pushed, giving four.
  const int64_t cursor = p.history_cursor ? std::clamp<int64_t>(*p.history_cursor, 0, std::max<int64_t>(last, 0)) : last;
  if (!p.history.empty() && cursor < last) out.push_back(op::TruncateHistory{p.id, static_cast<uint64_t>(cursor + 1)});
  out.push_back(op::PushHistory{p.id, std::move(step)});
  // The cursor is cleared so that the new step is the current one.
  if (p.history_cursor) out.push_back(op::SetHistoryCursor{p.id, std::nullopt});
}

}  // namespace

CommandResult<size_t> commit_develop(Engine& e, const std::string& label, const std::vector<DevelopEdit>& edits) {
  std::vector<Change> changes;
  std::vector<PhotoId> touched;
  auto is_touched = [&](PhotoId id) { return std::find(touched.begin(), touched.end(), id) != touched.end(); };
  size_t changed = 0;
  std::optional<Json> sync;  // what changed on the active photo, for Auto Sync

  for (const auto& edit : edits) {
    const Photo* p = e.catalog.photo(edit.id);
    if (!p) return CommandError::of(CommandError::Kind::not_found, "no photo " + std::to_string(edit.id));
    // Only the first edit for each photo counts; later edits for the same id are skipped.
    if (is_touched(edit.id)) continue;
    auto old = photo_settings(*p);
    if (!old) return old.error();
    // Photos whose record is unchanged are still marked touched, so Auto Sync leaves them alone
    // too.
    touched.push_back(edit.id);
    if (old.value() == edit.settings) continue;
    ++changed;
    // The interaction's photo is only shown and flagged; end_interaction turns its final state
    // into a step later. It still counts toward the returned number.
    if (e.interaction && e.interaction->photo == edit.id) {
      show(e, edit.id, develop::to_json(edit.settings));
      e.interaction->changed = true;
      continue;
    }
    record_step(*p, edit.settings, label, changes);
    // Auto Sync carries only the difference between the active photo's old and new record, and
    // only when that photo was recorded here rather than under an interaction.
    if (e.develop.auto_sync && e.active == edit.id) sync = develop::changed_settings(old.value(), edit.settings);
  }

  if (sync && !sync->empty())
    for (PhotoId id : e.selection) {
      const Photo* p = e.catalog.photo(id);
      if (!p || is_touched(id) || (e.interaction && e.interaction->photo == id)) continue;
      touched.push_back(id);
      auto old = photo_settings(*p);
      if (!old) return old.error();
      auto merged = develop::merge_settings(old.value(), *sync);
      if (!merged) return CommandError::failed(merged.error().text);
      if (merged.value() == old.value()) continue;
      ++changed;
      record_step(*p, merged.value(), label, changes);
    }

  // All steps, synced ones included, go into one commit, so a single undo reverts the whole edit.
  if (auto ok = e.commit(label, std::move(changes)); !ok) return ok.error();
  return changed;
}

CommandResult<PhotoId> develop_target(const Engine& e, std::string_view command, const Json& params) {
  auto id = active_target(e, command, params);
  if (!id) return id.error();
  if (!e.catalog.photo(id.value())) return CommandError::of(CommandError::Kind::not_found, "no photo");
  return id.value();
}

CommandResult<std::vector<PhotoId>> develop_targets(const Engine& e, std::string_view command, const Json& params) {
  auto ids = photo_targets(e, command, params);
  if (!ids) return ids.error();
  if (auto ok = require_photos(e, ids.value()); !ok) return ok.error();
  return ids;
}

void end_interaction(Engine& e) {
  if (!e.interaction) return;
  // The interaction is taken out before commit_develop runs, because while it is open
  // commit_develop would only show the change again instead of recording it.
  Interaction it = std::move(*e.interaction);
  e.interaction.reset();
  const Photo* p = e.catalog.photo(it.photo);
  if (!p) return;
  auto now = photo_settings(*p);
  auto start = develop::settings_from_json(it.start);
  // When either record can't be read, the photo is put back to its start and nothing is recorded.
  if (!now || !start) {
    show(e, it.photo, it.start);
    return;
  }
  // The photo goes back to its start so that the edit's undo entry returns there.
  show(e, it.photo, it.start);
  // A drag that ended where it began records no step.
  if (now.value() == start.value()) return;
  if (auto done = commit_develop(e, it.label, {{it.photo, now.value()}}); !done)
    log(LogLevel::error, "photonmill_engine::develop", "the interaction could not be committed: " + done.error().text());
}

void cancel_interaction(Engine& e) {
  if (!e.interaction) return;
  Interaction it = std::move(*e.interaction);
  // The photo returns to its start record with no step or undo entry made.
  e.interaction.reset();
  show(e, it.photo, it.start);
}

void finalize_photo(Engine& e, PhotoId id) {
  // Only a drag open on this photo is ended; a drag on another photo stays open.
  if (e.interaction && e.interaction->photo == id) end_interaction(e);
}

}  // namespace pm
