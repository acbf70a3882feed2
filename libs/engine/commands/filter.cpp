// Filter presets: named filter bars saved with the library preferences.
#include <algorithm>

#include "base/text.h"
#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/session/view.h"

namespace pm {
namespace {

CommandResult<std::string> preset_name(const char* command, const Json& p) {
  Params params(command, p);
  auto name = params.text("name");
  if (!name) return name.error();
  // Names are trimmed, so " Portraits " and "Portraits" are the same preset; a name of only spaces
  // is refused.
  std::string n = trim(name.value());
  if (n.empty()) return params.invalid("empty name");
  return n;
}

std::vector<FilterPreset>::iterator find_preset(Engine& e, const std::string& name) {
  // Returns the first preset with exactly this name, or the end of the list.
  return std::find_if(e.view.presets.begin(), e.view.presets.end(), [&](const auto& x) { return x.name == name; });
}

CommandError no_preset(const std::string& name) {
  return CommandError::of(CommandError::Kind::not_found, "no filter preset `" + name + "`");
}

void presets_changed(Engine& e) {
  // Preferences are saved only when a library is open.
  if (e.library) e.library->preferences_changed(e);
}

CommandResult<Json> filter_presets(Engine& e, const Json&) {
  Json out = Json::array();
  for (const auto& x : e.view.presets) out.push_back(Json{{"name", x.name}, {"filter", x.filter}});
  return out;
}

CommandResult<Json> filter_savePreset(Engine& e, const Json& p) {
  auto name = preset_name("filter.savePreset", p);
  if (!name) return name.error();
  // An existing name has its filter replaced in place; a new name is appended with the current
  // filter.
  if (auto it = find_preset(e, name.value()); it != e.view.presets.end()) it->filter = e.view.filter;
  else e.view.presets.push_back({name.value(), e.view.filter});
  presets_changed(e);
  return Json{{"name", name.value()}, {"filter", e.view.filter}};
}

CommandResult<Json> filter_applyPreset(Engine& e, const Json& p) {
  auto name = preset_name("filter.applyPreset", p);
  if (!name) return name.error();
  auto it = find_preset(e, name.value());
  if (it == e.view.presets.end()) return no_preset(name.value());
  // A preset saved by another version may not read here: refuse it rather than half-apply it.
  auto filter = merge_filter(Json::object(), it->filter);
  if (!filter) return CommandError::failed("filter preset `" + name.value() + "`: " + filter.error().text);
  // The view changes only after the whole stored filter has been read onto an empty one, so a
  // preset that fails to read leaves the current filter untouched.
  e.view.filter = std::move(filter.value());
  // The put-aside entry is cleared and the view inputs marked changed before the view's size is
  // reported.
  e.view.put_aside.reset();
  view_inputs_changed(e);
  return Json{{"photos", current_view(e).size()}};
}

CommandResult<Json> filter_deletePreset(Engine& e, const Json& p) {
  auto name = preset_name("filter.deletePreset", p);
  if (!name) return name.error();
  auto it = find_preset(e, name.value());
  if (it == e.view.presets.end()) return no_preset(name.value());
  // Only the preset is removed; the current filter stays as it is.
  e.view.presets.erase(it);
  presets_changed(e);
  return Json{{"deleted", name.value()}};
}

}  // namespace

void add_filter_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"filter.presets", "Filter Presets", nullptr, "", R"pm({} → [{name, filter}])pm", available::always, filter_presets, kQuery},
    {"filter.savePreset", "Save Filter Preset", nullptr, "", R"pm({name} — the current filter (library.filter), saved with the library)pm", available::always, filter_savePreset, kJournaled},
    {"filter.applyPreset", "Apply Filter Preset", nullptr, "", R"pm({name} — replaces the current filter → {photos})pm", available::always, filter_applyPreset, kJournaled},
    {"filter.deletePreset", "Delete Filter Preset", nullptr, "", R"pm({name})pm", available::always, filter_deletePreset, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
