// "develop.auto": automatic light settings from the photo as it is shown.
#include "engine/commands/command.h"
#include "engine/commands/curve.h"
#include "engine/commands/develop_edit.h"
#include "engine/commands/params.h"
#include "pipeline/auto_light.h"

namespace pm {
namespace {

Json light_json(const develop::Light& l) {
  return Json{{"exposure", l.exposure}, {"contrast", l.contrast}, {"highlights", l.highlights},
              {"shadows", l.shadows},   {"whites", l.whites},     {"blacks", l.blacks}};
}

// The photo shown, or each photo named (a script has no selection to point
// with): every photo is measured as it is shown now, and all change in one edit.
CommandResult<Json> develop_auto(Engine& e, const Json& p) {
  constexpr std::string_view kCommand = "develop.auto";
  std::vector<PhotoId> targets;
  if (p.contains("ids") || p.contains("id")) {
    auto named = develop_targets(e, kCommand, p);
    if (!named) return named.error();
    targets = std::move(named.value());
  } else {
    auto active = develop_target(e, kCommand, p);
    if (!active) return active.error();
    targets.push_back(active.value());
  }
  if (targets.empty()) return Json{{"changed", 0}};
  std::vector<DevelopEdit> edits;
  for (PhotoId id : targets) {
    auto preview = photo_preview(e, kCommand, Json{{"id", id}});
    if (!preview) return preview.error();
    auto s = photo_settings(*e.catalog.photo(id));
    if (!s) return s.error();
    s->light = pipeline::auto_light(preview.value(), s->light);
    edits.push_back({id, std::move(s.value())});
  }
  Json reply = light_json(edits.front().settings.light);
  if (auto changed = commit_develop(e, "Auto Settings", edits); !changed) return changed.error();
  return reply;
}

}  // namespace

void add_develop_auto_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
      {"develop.auto", "Auto Settings", "Shift+A", "Photo", R"pm({id?, ids?: [id]} — sets Exposure, Highlights, Shadows, Whites and Blacks from the photo as it is shown (or from each photo named) → {exposure, contrast, highlights, shadows, whites, blacks} of the first)pm", available::photo_selected, develop_auto, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
