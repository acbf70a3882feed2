// The file-name template's help and the rename preview.
#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/naming/file_name_template.h"
#include "engine/naming/rename_plan.h"
#include "engine/session/selection.h"

namespace pm {
namespace {

CommandResult<Json> photo_renameTokens(Engine&, const Json&) {
  const NamingFacts& sample = sample_photo();
  Json tokens = Json::array();
  for (const TemplateTag& t : template_tags()) {
    Json aliases = Json::array();
    if (t.alias) aliases.push_back(t.shown_alias());
    tokens.push_back({{"tag", t.shown()},
                      {"aliases", aliases},
                      {"meaning", t.meaning},
                      {"example", t.value(sample, 1, t.shown_argument ? t.shown_argument : "")}});
  }
  Json directives = Json::array();
  for (const DateDirective& d : date_directives())
    directives.push_back({{"directive", std::string("%") + d.letter}, {"meaning", d.meaning}});
  Json notes = Json::array();
  for (const char* rule : template_rules()) notes.push_back(rule);
  return Json{{"tokens", tokens}, {"dateDirectives", directives}, {"notes", notes}, {"sample", kSamplePhotoText}};
}

// The face's own listing, else the names the file layer lists.
ListFolder folder_lister(Engine& e) {
  if (e.list_folder || !e.file_system) return e.list_folder;
  files::FileSystem* fs = e.file_system;
  return [fs](const std::string& folder) -> Result<std::vector<std::string>> {
    auto entries = fs->list(folder);
    if (!entries) return entries.error();
    std::vector<std::string> names;
    for (const files::Entry& entry : *entries) names.push_back(entry.name);
    return names;
  };
}

CommandResult<Json> photo_renamePreview(Engine& e, const Json& p) {
  Params params("photo.renamePreview", p);
  auto tmpl = params.text("template");
  if (!tmpl) return tmpl.error();
  auto start = params.opt_int("start");
  if (!start) return start.error();
  auto targets = photo_targets(e, "photo.renamePreview", p);
  if (!targets) return targets.error();
  if (auto ok = require_photos(e, targets.value()); !ok) return ok.error();
  const int64_t first = start.value().value_or(1);
  if (first < 0 || !sequence_fits(static_cast<uint64_t>(first), targets.value().size()))
    return params.invalid("start out of range");
  std::vector<const Photo*> photos;
  for (PhotoId id : targets.value()) photos.push_back(e.catalog.photo(id));
  auto plan = build_rename_plan(photos, tmpl.value(), static_cast<uint64_t>(first), folder_lister(e));
  if (!plan) return CommandError::failed(plan.error().text);
  Json rows = Json::array();
  for (const RenamePlan& row : plan.value()) rows.push_back(to_json(row));
  return rows;
}

}  // namespace

void add_naming_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"photo.renameTokens", "Rename Template Tags", nullptr, "", R"pm({} → {tokens: [{tag, aliases, meaning, example}], dateDirectives: [{directive, meaning}], notes: [..], sample} — the file-name template tags shared by photo.rename, library.import (rename) and app.export (naming); examples are for a sample photo)pm", available::always, photo_renameTokens, kQuery},
    {"photo.renamePreview", "Rename Preview", nullptr, "", R"pm({template: e.g. `{date}_{name}`, `Trip-{seq:3}` (tokens: {name} {num} {seq} {seq:N} {date} {date:%Y%m%d} {folder} {camera} {lens} {iso} {rating} {title} {creator} {ext}; photo.renameTokens explains each), start?: first sequence number (1), ids?} → [{id, from, to, from_path?, to_path?}] — the new names photo.rename would give; nothing changes)pm", available::photos_selected, photo_renamePreview, kQuery},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
