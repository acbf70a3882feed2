// Undo and redo, the command journal and background tasks.
#include "base/clock.h"
#include "engine/commands/command.h"
#include "engine/commands/develop_edit.h"
#include "engine/commands/params.h"

namespace pm {
namespace {

CommandResult<Json> edit_undo(Engine& e, const Json&) {
  // The open drag is committed first, so undo reverts that drag rather than the edit before it.
  close_interaction(e);
  auto label = e.undo();
  if (!label) return label.error();
  return Json{{"undone", label.value()}};
}

CommandResult<Json> edit_redo(Engine& e, const Json&) {
  // As undo does: the open drag is committed first (a changed drag is a new
  // edit, which leaves nothing to redo).
  close_interaction(e);
  auto label = e.redo();
  if (!label) return label.error();
  return Json{{"redone", label.value()}};
}

CommandResult<Json> journal_list(Engine& e, const Json& p) {
  Params params("journal.list", p);
  auto limit = params.opt_int("limit");
  if (!limit) return limit.error();
  // Without `limit` the newest 100 entries are listed; 0 gives an empty list.
  int64_t n = limit.value().value_or(100);
  if (n < 0) return params.invalid("`limit` must be 0 or more");
  size_t count = std::min<size_t>(static_cast<size_t>(n), e.journal.size());
  Json out = Json::array();
  // A limit above the journal's size is cut to it, and entries are listed oldest first: with 250
  // entries and limit 100 this lists entries 150 to 249.
  for (size_t i = e.journal.size() - count; i < e.journal.size(); ++i)
    out.push_back(Json{{"command", e.journal[i].command}, {"params", e.journal[i].params}});
  return out;
}

// Task ages are measured against the current steady clock.
CommandResult<Json> activity_list(Engine& e, const Json&) { return Json{{"tasks", e.tasks.to_json(steady_ms())}}; }

CommandResult<Json> activity_cancel(Engine& e, const Json& p) {
  Params params("activity.cancel", p);
  auto all = params.opt_bool("all");
  if (!all) return all.error();
  // `all: true` asks every cancellable task to stop and reports how many; otherwise `id` is
  // required.
  if (all.value().value_or(false)) return Json{{"cancelled", e.tasks.cancel_all()}};
  if (!params.has("id")) return params.invalid("id or all");
  auto id = params.id("id");
  if (!id) return id.error();
  // An unknown id, or a task that can't be cancelled, becomes a failure.
  if (Status s = e.tasks.cancel(id.value()); !s) return CommandError::failed(s.error().text);
  // A single cancel always reports 1.
  return Json{{"cancelled", 1}};
}

}  // namespace

void add_edit_commands(std::vector<CommandSpec>& out) {
  // Undo and redo are available only through the can_undo and can_redo checks and are journaled;
  // journal.list is always available and only queries.
  const CommandSpec rows[] = {
    {"edit.undo", "Undo", "Cmd+Z", "Edit", R"pm({})pm", available::can_undo, edit_undo, kJournaled},
    {"edit.redo", "Redo", "Cmd+Shift+Z", "Edit", R"pm({})pm", available::can_redo, edit_redo, kJournaled},
    {"journal.list", "Command Journal", nullptr, "", R"pm({limit?})pm", available::always, journal_list, kQuery},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

void add_activity_commands(std::vector<CommandSpec>& out) {
  // Both task commands are always available; listing is a query, while cancelling is journaled.
  const CommandSpec rows[] = {
    {"activity.list", "Background Tasks", nullptr, "", R"pm({} → {tasks: [{id, kind, label, done, total, unit: count|bytes|percent, detail, cancellable, cancelling, ageMs}]} — the long-running tasks in flight (imports, exports, preview builds, downloads, the face scan…), oldest first; total 0 = not known yet)pm", available::always, activity_list, kQuery},
    {"activity.cancel", "Cancel Background Task", nullptr, "", R"pm({id} | {all: true} → {cancelled: n} — ask a task (or every cancellable task) to stop; it stops at its next file or photo (a preview build also stops between a photo's own previews). An unknown id (it may have just finished) or a task that can't be cancelled is an error)pm", available::always, activity_cancel, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
