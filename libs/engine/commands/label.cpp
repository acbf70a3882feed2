// Colour label names and label sets.
#include <algorithm>

#include "engine/commands/command.h"
#include "engine/commands/params.h"

namespace pm {
namespace {

// A fixed set: its name and five label names, where names[i] belongs to kColorLabels[i] in every
// function that walks a set.
struct BuiltinSet {
  const char* name;
  std::array<const char*, 5> names;
};
// Built-in sets always come first in all_sets, and is_builtin matches request names against them
// so that they can't be saved over or deleted.
constexpr BuiltinSet kBuiltinSets[] = {
    {"Colors", {"Red", "Yellow", "Green", "Blue", "Purple"}},
    {"Review", {"Reject", "Needs Work", "Approved", "Retouch", "Print"}},
};

// The name a freshly constructed Catalog gives the label; name_change treats asking for this name
// the same as asking for no custom name.
std::string own_name(ColorLabel l) { return Catalog{}.label_name(l); }

// The five names the catalog shows now, custom or not, in kColorLabels order; label_sets compares
// this whole array against each set, and label_saveSet stores it.
std::array<std::string, 5> current_names(const Catalog& c) {
  std::array<std::string, 5> out;
  for (size_t i = 0; i < 5; ++i) out[i] = c.label_name(kColorLabels[i]);
  return out;
}

// Copies the built-in sets first, then the user's sets from e.label_sets in stored order;
// label_sets and label_applySet both take the first set that matches.
std::vector<LabelSet> all_sets(const Engine& e) {
  std::vector<LabelSet> out;
  for (const auto& b : kBuiltinSets) {
    LabelSet s{b.name, {}};
    for (size_t i = 0; i < 5; ++i) s.names[i] = b.names[i];
    out.push_back(std::move(s));
  }
  out.insert(out.end(), e.label_sets.begin(), e.label_sets.end());
  return out;
}

// Exact, case-sensitive comparison with the built-in set names.
bool is_builtin(const std::string& name) {
  return std::any_of(std::begin(kBuiltinSets), std::end(kBuiltinSets), [&](const auto& b) { return name == b.name; });
}

// Turns a requested name into what label_names should store: nullopt for an empty name or for the
// label's own name, otherwise the name itself; e.g. if own_name(l) is X, then "" → nullopt, "X" →
// nullopt, "Keep" → "Keep".
std::optional<std::string> name_change(const std::string& name, ColorLabel l) {
  if (name.empty() || name == own_name(l)) return std::nullopt;
  return name;
}

// One row per label in kColorLabels order; `name` is whatever the catalog shows, and `custom` is
// true only when label_names holds an entry for the label.
CommandResult<Json> label_names(Engine& e, const Json&) {
  Json out = Json::array();
  for (ColorLabel l : kColorLabels)
    out.push_back(Json{{"label", to_text(l)}, {"name", e.catalog.label_name(l)}, {"custom", e.catalog.label_names.count(l) > 0}});
  return out;
}

// Labels missing from `names` are left as they are; every key is checked before anything is
// committed, so one bad key rejects the whole request and changes nothing.
CommandResult<Json> label_setNames(Engine& e, const Json& p) {
  Params params("label.setNames", p);
  const Json* names = member(p, "names");
  if (!names || !names->is_object()) return params.invalid("`names` must be an object");
  std::vector<Change> changes;
  for (auto it = names->begin(); it != names->end(); ++it) {
    auto l = color_label_from_text(it.key());
    if (!l) return params.invalid("`" + it.key() + "` is not a colour label");
    if (!it->is_null() && !it->is_string()) return params.invalid("`" + it.key() + "` must be a name or null");
    // A JSON null, like an empty name or the label's own name, becomes nullopt, which removes the
    // custom name.
    std::optional<std::string> name = it->is_string() ? name_change(it->get<std::string>(), *l) : std::nullopt;
    auto cur = e.catalog.label_names.find(*l);
    // `now` is the stored custom entry, not the displayed name, so it is in the same form
    // name_change produces and the comparison finds real differences only.
    std::optional<std::string> now = cur == e.catalog.label_names.end() ? std::nullopt : std::optional(cur->second);
    if (name != now) changes.push_back(op::SetLabelName{*l, name});
  }
  // All label changes go through one commit under this title; a commit failure is returned as is,
  // and the reply is read back after the commit.
  if (auto ok = e.commit("Edit Color Label Names", std::move(changes)); !ok) return ok.error();
  return label_names(e, Json::object());
}

// `current` is the first set in all_sets order whose five names equal the displayed names exactly,
// so a built-in set wins over a user set with the same names; it stays null when none match.
CommandResult<Json> label_sets(Engine& e, const Json&) {
  Json sets = Json::array();
  Json current = nullptr;
  const auto names = current_names(e.catalog);
  for (const auto& s : all_sets(e)) {
    sets.push_back(Json{{"name", s.name}, {"names", s.names}, {"builtin", is_builtin(s.name)}});
    if (current.is_null() && s.names == names) current = s.name;
  }
  return Json{{"sets", sets}, {"current", current}};
}

// The first set named `name` is used, so built-ins win over user sets; an unknown name falls
// through the loop to the failure at the end.
CommandResult<Json> label_applySet(Engine& e, const Json& p) {
  Params params("label.applySet", p);
  auto name = params.text("name");
  if (!name) return name.error();
  for (const auto& s : all_sets(e)) {
    if (s.name != name.value()) continue;
    std::vector<Change> changes;
    for (size_t i = 0; i < 5; ++i) {
      ColorLabel l = kColorLabels[i];
      // A set's name passes through name_change, so a set entry equal to a label's own name or
      // empty clears the custom name instead of storing it.
      std::optional<std::string> want = name_change(s.names[i], l);
      auto cur = e.catalog.label_names.find(l);
      std::optional<std::string> now = cur == e.catalog.label_names.end() ? std::nullopt : std::optional(cur->second);
      if (want != now) changes.push_back(op::SetLabelName{l, want});
    }
    if (auto ok = e.commit("Apply Color Label Set", std::move(changes)); !ok) return ok.error();
    // Replies with the set listing; its `current` may name an earlier set whose names equal the
    // applied one.
    return label_sets(e, Json::object());
  }
  return CommandError::failed("no label set " + name.value());
}

// Stores the displayed names, custom or own, so applying the set later reproduces exactly what is
// shown now; it edits e.label_sets directly rather than through commit.
CommandResult<Json> label_saveSet(Engine& e, const Json& p) {
  Params params("label.saveSet", p);
  auto name = params.text("name");
  if (!name) return name.error();
  if (name.value().empty()) return params.invalid("empty name");
  // Built-in names are refused because all_sets lists built-ins first and lookups take the first
  // match, so a user set of that name could never be reached.
  if (is_builtin(name.value())) return CommandError::failed("built-in sets can't be replaced");
  LabelSet set{name.value(), current_names(e.catalog)};
  auto it = std::find_if(e.label_sets.begin(), e.label_sets.end(), [&](const LabelSet& s) { return s.name == set.name; });
  // A user set with the same name is overwritten in place, keeping its position; otherwise the new
  // set goes at the end.
  if (it != e.label_sets.end()) *it = set;
  else e.label_sets.push_back(set);
  // Without a library the change lives only in e.label_sets.
  if (e.library) e.library->preferences_changed(e);
  return label_sets(e, Json::object());
}

CommandResult<Json> label_deleteSet(Engine& e, const Json& p) {
  Params params("label.deleteSet", p);
  auto name = params.text("name");
  if (!name) return name.error();
  if (is_builtin(name.value())) return CommandError::failed("built-in sets can't be deleted");
  auto it = std::find_if(e.label_sets.begin(), e.label_sets.end(),
                         [&](const LabelSet& s) { return s.name == name.value(); });
  if (it == e.label_sets.end()) return CommandError::failed("no label set " + name.value());
  e.label_sets.erase(it);
  if (e.library) e.library->preferences_changed(e);
  return label_sets(e, Json::object());
}

}  // namespace

// Appends the six label commands; each row pairs a command name with its handler, and reads are
// flagged kQuery while changes are flagged kJournaled.
void add_label_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"label.names", "Color Label Names", nullptr, "", R"pm({} → [{label, name, custom}])pm", available::always, label_names, kQuery},
    {"label.setNames", "Edit Color Label Names", nullptr, "", R"pm({names: {red?: name|null, yellow?, green?, blue?, purple?}} — null or empty restores the colour's name)pm", available::always, label_setNames, kJournaled},
    {"label.sets", "Color Label Sets", nullptr, "", R"pm({} → {sets: [{name, names: [red, yellow, green, blue, purple], builtin}], current: name|null})pm", available::always, label_sets, kQuery},
    {"label.applySet", "Apply Color Label Set", nullptr, "", R"pm({name} — use a set's label names (undoable))pm", available::always, label_applySet, kJournaled},
    {"label.saveSet", "Save Color Label Set", nullptr, "", R"pm({name} — save the current label names as a set (replaces a user set of that name))pm", available::always, label_saveSet, kJournaled},
    {"label.deleteSet", "Delete Color Label Set", nullptr, "", R"pm({name} — user sets only)pm", available::always, label_deleteSet, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
