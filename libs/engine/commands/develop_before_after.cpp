// The "before" side of the before/after view: which settings it shows for the
// session, and exchanging settings between the two sides.
#include "develop/settings_json.h"
#include "engine/commands/command.h"
#include "engine/commands/develop_edit.h"
#include "engine/commands/params.h"

namespace pm {

using develop::DevelopSettings;

namespace {

Json side_json(const BeforeSide& b) { return Json{{"source", b.source}, {"settings", b.settings}}; }

// The before side of a photo; the import state until one is chosen.
CommandResult<BeforeSide> before_of(const Engine& e, const Photo& p) {
  // A photo with no entry in the session map falls back to its import state; that fallback is
  // computed on each call and is never stored, so the map only holds sides that some command has
  // set.
  auto it = e.develop.before.find(p.id);
  if (it != e.develop.before.end()) return it->second;
  auto s = import_state(p);
  if (!s) return s.error();
  return BeforeSide{"import", develop::to_json(s.value())};
}

// This overwrites any earlier before side for the photo. The reply is read back from the map
// because `side` has already been moved into it.
CommandResult<Json> set_before(Engine& e, PhotoId id, BeforeSide side) {
  e.develop.before[id] = std::move(side);
  return side_json(e.develop.before[id]);
}

// `source` chooses where the before settings come from. For import and current, the settings are
// converted to JSON. For history and version, the stored settings of that step or version are
// used.
CommandResult<Json> beforeAfter_setBefore(Engine& e, const Json& p) {
  Params params("beforeAfter.setBefore", p);
  auto source = params.text("source");
  if (!source) return source.error();
  auto id = develop_target(e, "beforeAfter.setBefore", p);
  if (!id) return id.error();
  const Photo& photo = *e.catalog.photo(id.value());
  const std::string& src = source.value();
  if (src == "import") {
    auto s = import_state(photo);
    if (!s) return s.error();
    return set_before(e, photo.id, {src, develop::to_json(s.value())});
  }
  if (src == "current") {
    auto s = photo_settings(photo);
    if (!s) return s.error();
    return set_before(e, photo.id, {src, develop::to_json(s.value())});
  }
  if (src == "history") {
    // `index` must be present before `opt_int` is read, because the dereference below relies on it
    // holding a value.
    if (!params.has("index")) return params.invalid("history needs `index`");
    auto index = params.opt_int("index");
    if (!index) return index.error();
    const int64_t i = *index.value();
    // For example, with three history steps only indexes 0, 1 and 2 pass; -1 or 3 fail with "no
    // such step".
    if (i < 0 || i >= static_cast<int64_t>(photo.history.size())) return CommandError::failed("no such step");
    return set_before(e, photo.id, {src, photo.history[static_cast<size_t>(i)].settings});
  }
  if (src == "version") {
    auto name = params.opt_text("name");
    if (!name) return name.error();
    if (!name.value()) return params.invalid("version needs `name`");
    // The first version whose name matches is used, so later versions with the same name are never
    // reached.
    for (const auto& v : photo.versions)
      if (v.name == *name.value()) return set_before(e, photo.id, {src, v.settings});
    return CommandError::failed("no such version");
  }
  // An unknown `source` is reported as invalid parameters, while a missing step or version is
  // reported as a command failure.
  return params.invalid("`source` must be import, current, history or version");
}

// The before side becomes a snapshot of the after settings as they are now, labelled "current".
// Later edits to the photo do not change it.
CommandResult<Json> beforeAfter_copyAfterToBefore(Engine& e, const Json& p) {
  auto id = develop_target(e, "beforeAfter.copyAfterToBefore", p);
  if (!id) return id.error();
  auto s = photo_settings(*e.catalog.photo(id.value()));
  if (!s) return s.error();
  return set_before(e, id.value(), {"current", develop::to_json(s.value())});
}

CommandResult<Json> beforeAfter_copyBeforeToAfter(Engine& e, const Json& p) {
  close_interaction(e);
  auto id = develop_target(e, "beforeAfter.copyBeforeToAfter", p);
  if (!id) return id.error();
  auto before = before_of(e, *e.catalog.photo(id.value()));
  if (!before) return before.error();
  // The before side's JSON is parsed back into settings, and a parse failure becomes a failure
  // carrying its text. The before side itself is left as it was.
  auto s = develop::settings_from_json(before->settings);
  if (!s) return CommandError::failed(s.error().text);
  auto changed = commit_develop(e, "Copy Before's Settings to After", {{id.value(), s.value()}});
  if (!changed) return changed.error();
  return Json{{"changed", changed.value()}};
}

CommandResult<Json> beforeAfter_swap(Engine& e, const Json& p) {
  close_interaction(e);
  auto id = develop_target(e, "beforeAfter.swap", p);
  if (!id) return id.error();
  const Photo& photo = *e.catalog.photo(id.value());
  auto before = before_of(e, photo);
  if (!before) return before.error();
  // The after settings are read before the commit, so the old after can become the new before.
  auto after = photo_settings(photo);
  if (!after) return after.error();
  auto s = develop::settings_from_json(before->settings);
  if (!s) return CommandError::failed(s.error().text);
  auto changed = commit_develop(e, "Swap Before and After Settings", {{id.value(), s.value()}});
  if (!changed) return changed.error();
  // The before side is replaced only once the commit has succeeded, so a failed commit leaves both
  // sides untouched. The entry is labelled "current" even though it holds the previous after
  // settings.
  e.develop.before[id.value()] = {"current", develop::to_json(after.value())};
  return Json{{"changed", changed.value()}, {"before", side_json(e.develop.before[id.value()])}};
}

CommandResult<Json> beforeAfter_resetBefore(Engine& e, const Json& p) {
  auto id = develop_target(e, "beforeAfter.resetBefore", p);
  if (!id) return id.error();
  auto s = import_state(*e.catalog.photo(id.value()));
  if (!s) return s.error();
  // The import state is stored as an explicit entry rather than by erasing the entry. It shows the
  // same settings as the fallback in `before_of`, but the reply reports the stored side.
  return set_before(e, id.value(), {"import", develop::to_json(s.value())});
}

}  // namespace

// Five rows are appended, none with a shortcut. Set Before has an empty menu path, and the other
// four sit under View>Before/After Settings.
void add_before_after_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"beforeAfter.setBefore", "Set Before", nullptr, "", R"pm({source: import|current|history|version, index? (history step), name? (version)} — what the before side shows (this session))pm", available::photo_selected, beforeAfter_setBefore, kJournaled},
    {"beforeAfter.copyAfterToBefore", "Copy After's Settings to Before", nullptr, "View>Before/After Settings", R"pm({})pm", available::photo_selected, beforeAfter_copyAfterToBefore, kJournaled},
    {"beforeAfter.copyBeforeToAfter", "Copy Before's Settings to After", nullptr, "View>Before/After Settings", R"pm({})pm", available::photo_selected, beforeAfter_copyBeforeToAfter, kJournaled},
    {"beforeAfter.swap", "Swap Before and After Settings", nullptr, "View>Before/After Settings", R"pm({})pm", available::photo_selected, beforeAfter_swap, kJournaled},
    {"beforeAfter.resetBefore", "Reset Before to Import State", nullptr, "View>Before/After Settings", R"pm({})pm", available::photo_selected, beforeAfter_resetBefore, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
