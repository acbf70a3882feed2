// Smart albums: albums whose photos are the matches of their rules (a Filter).
#include "catalog/rules.h"
#include "base/text.h"
#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/session/view.h"

namespace pm {
namespace {

// Reads the optional "parent" member. Without it the result is an empty optional, meaning no
// parent. A given value must name an existing album whose `folder` is set; anything else,
// including a value as_u64 cannot read, fails as invalid.
CommandResult<std::optional<AlbumId>> parent_folder(const Engine& e, const Params& params) {
  const Json* v = member(params.json(), "parent");
  if (!v) return std::optional<AlbumId>();
  auto id = as_u64(*v);
  const Album* a = id ? e.catalog.album(*id) : nullptr;
  if (!a || !a->folder) return params.invalid("parent must be an existing folder");
  return std::optional<AlbumId>(*id);
}

// Creates a smart album in one journaled commit. The name is trimmed first, so "   " is rejected
// as empty. With a "rules" member, that partial filter is merged onto an empty object. Without
// one, the current view (source and filter) becomes the rules. The id is next_album as read before
// the commit, and the reply returns that id.
CommandResult<Json> album_createSmart(Engine& e, const Json& p) {
  Params params("album.createSmart", p);
  auto name = params.text("name");
  if (!name) return name.error();
  const std::string n = trim(name.value());
  if (n.empty()) return params.invalid("empty name");
  auto parent = parent_folder(e, params);
  if (!parent) return parent.error();
  // Starts as a failure so that exactly one of the two branches below supplies the value.
  Result<Json> rules = fail("");
  if (const Json* r = member(p, "rules")) rules = merge_filter(Json::object(), *r);
  else rules = view_as_rules(e);
  if (!rules) return params.invalid(rules.error().text);
  Album a;
  a.id = e.catalog.next_album;
  a.name = n;
  a.parent = parent.value();
  a.smart = rules.value();
  if (auto ok = e.commit("New Smart Album", {op::AddAlbum{a}}); !ok) return ok.error();
  return Json{{"id", a.id}, {"rules", rules.value()}};
}

CommandResult<Json> album_ruleFields(Engine&, const Json&) { return rule_fields_json(); }

// Edits the rules and/or the name as one undo step. The base is the current rules, or an empty
// object with `replace`. With `fromView` the base is the view's rules, which overrides `replace`.
// Given "rules" are merged onto the base. Without them the base is still passed through
// merge_filter onto an empty object, so it comes out in the same form either way.
CommandResult<Json> album_setRules(Engine& e, const Json& p) {
  Params params("album.setRules", p);
  auto id = params.id("id");
  if (!id) return id.error();
  const Album* a = e.catalog.album(id.value());
  if (!a) return CommandError::of(CommandError::Kind::not_found, "no such album");
  if (!a->smart) return CommandError::failed("not a smart album");
  auto replace = params.opt_bool("replace");
  if (!replace) return replace.error();
  auto from_view = params.opt_bool("fromView");
  if (!from_view) return from_view.error();
  auto new_name = params.opt_text("name");
  if (!new_name) return new_name.error();

  Result<Json> base = replace.value().value_or(false) ? Result<Json>(Json::object()) : Result<Json>(*a->smart);
  if (from_view.value().value_or(false)) base = view_as_rules(e);
  if (!base) return params.invalid(base.error().text);
  Result<Json> rules = base;
  if (const Json* r = member(p, "rules")) rules = merge_filter(base.value(), *r);
  else rules = merge_filter(Json::object(), base.value());
  if (!rules) return params.invalid(rules.error().text);

  std::vector<Change> changes;
  // Only a real difference becomes a change. With equal rules and a blank or unchanged name, an
  // empty change list is committed. SetAlbumRules is pushed first, which rules_changed below
  // relies on.
  if (rules.value() != *a->smart) changes.push_back(op::SetAlbumRules{a->id, rules.value()});
  // A missing or all-blank name keeps the current name.
  const std::string renamed = new_name.value() ? trim(*new_name.value()) : "";
  if (!renamed.empty() && renamed != a->name) changes.push_back(op::RenameAlbum{a->id, renamed});
  // The id is saved before the commit. The reply reads the album again afterwards, so it shows the
  // committed name and rules.
  const AlbumId album = a->id;
  const bool rules_changed = !changes.empty() && std::holds_alternative<op::SetAlbumRules>(changes.front());
  if (auto ok = e.commit("Edit Smart Album", std::move(changes)); !ok) return ok.error();
  // New rules on the album shown are another view, even for a held view.
  if (rules_changed && e.view.source.kind == SourceKind::album && e.view.source.album == album) view_inputs_changed(e);
  const Album* now = e.catalog.album(album);
  return Json{{"id", album}, {"name", now->name}, {"rules", *now->smart}};
}

}  // namespace

// Appends the three smart-album rows to the command table. album.ruleFields is registered as
// kQuery; the two editing commands are kJournaled.
void add_smart_album_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"album.createSmart", "New Smart Album…", nullptr, "", R"pm({name, rules?: partial Filter (rating, ratingOp, flag, label, kind, edited, keyword, camera, lens, dateFrom, dateTo, date, text, album, ruleSet: {match: all|any|none, rules: [{field, op, value} | {group: ruleSet}]} — see album.ruleFields), parent?: folderId} — without `rules`, saves the current view (source + filter))pm", available::always, album_createSmart, kJournaled},
    {"album.ruleFields", "Smart Album Rule Fields", nullptr, "", R"pm({} → [{field, label, kind (text|keywords|number|date|choice|bool|album: an album id), group (field-menu submenu, null at the top level), ops: [{op, label}], choices? (ids), choiceLabels? ({id: label})}] for ruleSet rules, in menu order)pm", available::always, album_ruleFields, kQuery},
    {"album.setRules", "Edit Smart Album", nullptr, "", R"pm({id, rules?: partial Filter merged onto the current rules (null clears a field), replace?: bool, fromView?: bool (use the current view), name?: also rename it (blank keeps the name) — one undo step, both or neither})pm", available::always, album_setRules, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
