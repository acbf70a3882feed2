// "develop.auto": automatic light settings from the photo as it is shown.
#include "engine/commands/command.h"
#include "engine/commands/curve.h"
#include "engine/commands/params.h"
#include "pipeline/auto_light.h"

namespace pm {
namespace {

CommandResult<Json> develop_auto(Engine& e, const Json& p) {
  constexpr std::string_view kCommand = "develop.auto";
  auto preview = photo_preview(e, kCommand, p);
  if (!preview) return preview.error();
  return edit_active_photo(e, kCommand, p, "Auto Settings",
                           [&](develop::DevelopSettings& s, std::string&) -> CommandResult<Json> {
                             s.light = pipeline::auto_light(preview.value(), s.light);
                             const develop::Light& l = s.light;
                             return Json{{"exposure", l.exposure}, {"contrast", l.contrast},
                                         {"highlights", l.highlights}, {"shadows", l.shadows},
                                         {"whites", l.whites}, {"blacks", l.blacks}};
                           });
}

}  // namespace

void add_develop_auto_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
      {"develop.auto", "Auto Settings", "Shift+A", "Photo", R"pm({} — sets Exposure, Highlights, Shadows, Whites and Blacks from the photo as it is shown → {exposure, contrast, highlights, shadows, whites, blacks})pm", available::photo_selected, develop_auto, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
