// Versions: named snapshots of a photo's settings.
#include "base/clock.h"
#include "develop/settings_json.h"
#include "engine/commands/command.h"
#include "engine/commands/develop_edit.h"
#include "engine/commands/params.h"

namespace pm {
namespace {

// The same 256 is spelled out in name_param's error text, so both change together.
constexpr size_t kMaxVersionName = 256;

// `name` is required here. Empty text, or text whose size() exceeds kMaxVersionName, is invalid.
CommandResult<std::string> name_param(const Params& params) {
  auto name = params.text("name");
  if (!name) return name.error();
  if (name.value().empty() || name.value().size() > kMaxVersionName)
    return params.invalid("`name` must be a text of 1 to 256 characters");
  return name;
}

// The version an `index` names on the target photo.
CommandResult<std::pair<PhotoId, size_t>> version_at(const Engine& e, const char* command, const Json& p) {
  Params params(command, p);
  // Presence is checked first because opt_int gives an empty optional for a missing member, and
  // that optional is dereferenced below.
  if (!params.has("index")) return params.invalid("missing `index`");
  auto index = params.opt_int("index");
  if (!index) return index.error();
  auto id = develop_target(e, command, p);
  if (!id) return id.error();
  // Dereferenced without a check, so this relies on develop_target failing for ids that are not
  // catalog photos.
  const Photo& photo = *e.catalog.photo(id.value());
  const int64_t i = *index.value();
  // Valid indexes run from 0 to size()-1. With 3 versions, index 3 or -1 is "no such version".
  if (i < 0 || i >= static_cast<int64_t>(photo.versions.size())) return CommandError::failed("no such version");
  return std::make_pair(id.value(), static_cast<size_t>(i));
}

// Replaces the whole version list with one SetVersions change and reports the new count.
CommandResult<Json> set_versions(Engine& e, const char* label, PhotoId id, std::vector<Version> versions) {
  if (auto ok = e.commit(label, {op::SetVersions{id, std::move(versions)}}); !ok) return ok.error();
  return Json{{"versions", e.catalog.photo(id)->versions.size()}};
}

// The default name numbers from the current count: with 2 versions it is "Version 3". A present
// `name` must pass name_param and replaces the default. The snapshot holds the photo's current
// settings as JSON, stamped with now_text(). It is appended last, so its index is the old count.
CommandResult<Json> version_create(Engine& e, const Json& p) {
  Params params("version.create", p);
  auto id = develop_target(e, "version.create", p);
  if (!id) return id.error();
  const Photo& photo = *e.catalog.photo(id.value());
  std::string name = "Version " + std::to_string(photo.versions.size() + 1);
  if (params.has("name")) {
    auto given = name_param(params);
    if (!given) return given.error();
    name = given.value();
  }
  auto s = photo_settings(photo);
  if (!s) return s.error();
  std::vector<Version> versions = photo.versions;
  versions.push_back(Version{name, now_text(), develop::to_json(s.value()), false});
  const size_t index = versions.size() - 1;
  if (auto ok = e.commit("Create Version", {op::SetVersions{photo.id, std::move(versions)}}); !ok) return ok.error();
  return Json{{"index", index}, {"name", name}};
}

CommandResult<Json> version_restore(Engine& e, const Json& p) {
  // Runs before the index is checked, so it happens even when the restore then fails.
  close_interaction(e);
  auto at = version_at(e, "version.restore", p);
  if (!at) return at.error();
  auto [id, index] = at.value();
  const Version& v = e.catalog.photo(id)->versions[index];
  // Stored settings that no longer parse fail the command without changing the photo. Otherwise
  // the result is applied through commit_develop, labelled with the version's name.
  auto s = develop::settings_from_json(v.settings);
  if (!s) return CommandError::failed(s.error().text);
  auto changed = commit_develop(e, "Version: " + v.name, {{id, s.value()}});
  if (!changed) return changed.error();
  return Json{{"changed", changed.value()}};
}

// Later versions shift down by one. Deleting index 0 of [A,B,C] leaves B at index 0.
CommandResult<Json> version_delete(Engine& e, const Json& p) {
  auto at = version_at(e, "version.delete", p);
  if (!at) return at.error();
  auto [id, index] = at.value();
  std::vector<Version> versions = e.catalog.photo(id)->versions;
  versions.erase(versions.begin() + static_cast<std::ptrdiff_t>(index));
  return set_versions(e, "Delete Version", id, std::move(versions));
}

CommandResult<Json> version_rename(Engine& e, const Json& p) {
  Params params("version.rename", p);
  // The name is checked before the index, so a bad name is reported even when the index is bad
  // too.
  auto name = name_param(params);
  if (!name) return name.error();
  auto at = version_at(e, "version.rename", p);
  if (!at) return at.error();
  auto [id, index] = at.value();
  std::vector<Version> versions = e.catalog.photo(id)->versions;
  versions[index].name = name.value();
  return set_versions(e, "Rename Version", id, std::move(versions));
}

// Overwrites only the settings of the chosen version, from the photo's current settings. Its name
// and time stay.
CommandResult<Json> version_update(Engine& e, const Json& p) {
  auto at = version_at(e, "version.update", p);
  if (!at) return at.error();
  auto [id, index] = at.value();
  const Photo& photo = *e.catalog.photo(id);
  auto s = photo_settings(photo);
  if (!s) return s.error();
  std::vector<Version> versions = photo.versions;
  versions[index].settings = develop::to_json(s.value());
  return set_versions(e, "Update Version with Current Settings", id, std::move(versions));
}

}  // namespace

// Only version.create has a shortcut and a menu; the others have empty menu paths.
void add_version_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"version.create", "Create Version", "Cmd+Shift+S", "Photo", R"pm({name?})pm", available::photo_selected, version_create, kJournaled},
    {"version.restore", "Restore Version", nullptr, "", R"pm({index})pm", available::photo_selected, version_restore, kJournaled},
    {"version.delete", "Delete Version", nullptr, "", R"pm({index})pm", available::photo_selected, version_delete, kJournaled},
    {"version.rename", "Rename Version", nullptr, "", R"pm({index, name})pm", available::photo_selected, version_rename, kJournaled},
    {"version.update", "Update Version with Current Settings", nullptr, "", R"pm({index})pm", available::photo_selected, version_update, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
