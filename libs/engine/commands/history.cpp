// History: listing a photo's steps and moving its cursor between them.
#include <algorithm>

#include "base/clock.h"
#include "develop/settings_json.h"
#include "engine/commands/command.h"
#include "engine/commands/develop_edit.h"
#include "engine/commands/params.h"

namespace pm {
namespace {

// The step the settings are at: the stored cursor (never past the last step),
// else the last step; nothing without History.
std::optional<size_t> effective_cursor(const Photo& p) {
  if (p.history.empty()) return std::nullopt;
  const size_t last = p.history.size() - 1;
  // A missing stored cursor means the settings are at the last step, because move_to stores no
  // cursor when it moves to the latest step.
  if (!p.history_cursor) return last;
  // A stored cursor past either end is pulled back into range: with 3 steps, a stored 7 reads as 2
  // and a stored -1 reads as 0.
  return static_cast<size_t>(std::clamp<int64_t>(*p.history_cursor, 0, static_cast<int64_t>(last)));
}

const Photo* active_photo(const Engine& e) { return e.active ? e.catalog.photo(*e.active) : nullptr; }

// Availability check for history.previous: a text names why the command is unavailable, and
// nullopt makes it available.
std::optional<std::string> not_at_first(const Engine& e) {
  const Photo* p = active_photo(e);
  // A changed drag on it will be a step of its own when the move ends it.
  if (p && e.interaction && e.interaction->photo == p->id && e.interaction->changed) return std::nullopt;
  // The empty check comes first, so effective_cursor cannot be nullopt when it is dereferenced.
  if (!p || p->history.empty() || *effective_cursor(*p) == 0) return "at the first History step";
  return std::nullopt;
}

// Availability check for history.next; unlike not_at_first, an open drag does not make it
// available.
std::optional<std::string> not_at_latest(const Engine& e) {
  const Photo* p = active_photo(e);
  if (!p || p->history.empty() || *effective_cursor(*p) == p->history.size() - 1) return "at the latest History step";
  return std::nullopt;
}

// Puts the photo at a History step: its settings and the cursor, as one undo
// entry, without a new step.
CommandResult<Json> move_to(Engine& e, PhotoId id, size_t index) {
  // The open drag is ended before the photo is read, so the history and settings below include the
  // step it makes.
  if (e.interaction) end_interaction(e);
  const Photo& p = *e.catalog.photo(id);
  // history_restore passes any non-negative index, so an index past the last step is rejected
  // here.
  if (index >= p.history.size()) return CommandError::failed("no such step");
  const HistoryStep& step = p.history[index];
  const bool latest = index + 1 == p.history.size();
  std::vector<Change> changes;
  // A SetDevelop change is added only when the step's settings differ from the current ones, so
  // going to a step the photo already matches changes no settings.
  if (step.settings != p.develop) changes.push_back(op::SetDevelop{id, step.settings, step.label, edit_time(p, step.settings)});
  // The cursor is stored only when the target is behind the latest step; for the latest it is
  // cleared. With 4 steps, index 3 stores nothing and index 1 stores 1. This matches how
  // effective_cursor reads a missing cursor.
  std::optional<int64_t> cursor = latest ? std::nullopt : std::optional<int64_t>(static_cast<int64_t>(index));
  if (cursor != p.history_cursor) changes.push_back(op::SetHistoryCursor{id, cursor});
  const std::string label = "History: " + step.label;
  // The settings and cursor changes go into one commit, so they form a single undo entry, and no
  // HistoryStep is added.
  if (auto ok = e.commit(label, std::move(changes)); !ok) return ok.error();
  return Json{{"cursor", index}, {"label", step.label}};
}

CommandResult<Json> history_list(Engine& e, const Json& p) {
  auto id = develop_target(e, "history.list", p);
  if (!id) return id.error();
  const Photo& photo = *e.catalog.photo(id.value());
  Json labels = Json::array();
  for (const auto& s : photo.history) labels.push_back(s.label);
  Json versions = Json::array();
  for (const auto& v : photo.versions) versions.push_back(Json{{"name", v.name}, {"created", v.created}});
  auto cursor = effective_cursor(photo);
  // The cursor is null only when the photo has no History.
  return Json{{"history", labels}, {"cursor", cursor ? Json(*cursor) : Json(nullptr)}, {"versions", versions}};
}

CommandResult<Json> history_clear(Engine& e, const Json& p) {
  if (e.interaction) end_interaction(e);
  auto id = develop_target(e, "history.clear", p);
  if (!id) return id.error();
  const Photo& photo = *e.catalog.photo(id.value());
  // These settings become the only step left.
  auto s = photo_settings(photo);
  if (!s) return s.error();
  auto cursor = effective_cursor(photo);
  // The remaining step keeps the label of the step the settings are at; with a cursor at an
  // "Exposure" step, the single step is "Exposure". With no History it is "Clear History".
  const std::string label = cursor ? photo.history[*cursor].label : "Clear History";
  std::vector<Change> changes{op::SetHistory{photo.id, {HistoryStep{label, develop::to_json(s.value())}}}};
  // One step is also the latest, so any stored cursor is cleared, which effective_cursor reads as
  // the last step.
  if (photo.history_cursor) changes.push_back(op::SetHistoryCursor{photo.id, std::nullopt});
  if (auto ok = e.commit("Clear History", std::move(changes)); !ok) return ok.error();
  return Json{{"history", Json::array({label})}, {"cursor", 0}};
}

CommandResult<Json> history_restore(Engine& e, const Json& p) {
  Params params("history.restore", p);
  // The presence check comes first because opt_int accepts a missing key.
  if (!params.has("index")) return params.invalid("missing `index`");
  auto index = params.opt_int("index");
  if (!index) return index.error();
  auto id = develop_target(e, "history.restore", p);
  if (!id) return id.error();
  // Negative indices are rejected before the cast to size_t; indices past the end are left for
  // move_to to reject.
  if (*index.value() < 0) return CommandError::failed("no such step");
  return move_to(e, id.value(), static_cast<size_t>(*index.value()));
}

CommandResult<Json> history_previous(Engine& e, const Json& p) {
  // The open drag becomes a step first: the move is counted from it.
  if (e.interaction) end_interaction(e);
  auto id = develop_target(e, "history.previous", p);
  if (!id) return id.error();
  auto cursor = effective_cursor(*e.catalog.photo(id.value()));
  if (!cursor || *cursor == 0) return CommandError::failed("at the first History step");
  // With the cursor at 2, this moves to step 1.
  return move_to(e, id.value(), *cursor - 1);
}

CommandResult<Json> history_next(Engine& e, const Json& p) {
  // The open drag becomes a step first: the move is counted from it.
  if (e.interaction) end_interaction(e);
  auto id = develop_target(e, "history.next", p);
  if (!id) return id.error();
  const Photo& photo = *e.catalog.photo(id.value());
  auto cursor = effective_cursor(photo);
  // With 3 steps and the cursor at 2, 2 + 1 >= 3, so there is no next step.
  if (!cursor || *cursor + 1 >= photo.history.size()) return CommandError::failed("at the latest History step");
  return move_to(e, id.value(), *cursor + 1);
}

}  // namespace

// history.list is registered as a query. The other four are journaled, and Previous and Next take
// their availability from not_at_first and not_at_latest.
void add_history_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"history.list", "List History", nullptr, "", R"pm({id?} — returns {history: labels oldest first, cursor: index of the step the settings are at (later steps can be returned to), versions})pm", available::photo_selected, history_list, kQuery},
    {"history.clear", "Clear History", nullptr, "", R"pm({} — keeps the current settings as the only step)pm", available::photo_selected, history_clear, kJournaled},
    {"history.restore", "Go to History Step", nullptr, "", R"pm({index} — loads that step's settings and moves the History cursor there; later steps stay listed until a new edit)pm", available::photo_selected, history_restore, kJournaled},
    {"history.previous", "Previous History Step", nullptr, "", R"pm({} — steps the History cursor back one step)pm", not_at_first, history_previous, kJournaled},
    {"history.next", "Next History Step", nullptr, "", R"pm({} — steps the History cursor forward one step)pm", not_at_latest, history_next, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
