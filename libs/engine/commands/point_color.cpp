// The point-colour family and the automatic black-and-white mix: edits that
// take their colours from the rendered photo.
#include "engine/commands/command.h"
#include "engine/commands/curve.h"
#include "engine/commands/params.h"
#include "pipeline/targeted.h"

namespace pm {
namespace {

// Cap on samples per photo. It is checked inside the edit, against the settings the edit is about
// to change. The error text and the command's help both repeat the number 8, so the three must
// change together.
constexpr size_t kMaxPointColors = 8;

// Samples the rendered photo at the requested point before any edit opens. A failed sample
// therefore returns its error without touching the settings.
CommandResult<Json> pointColor_pick(Engine& e, const Json& p) {
  constexpr std::string_view kCommand = "pointColor.pick";
  auto sample = sample_photo_at(e, kCommand, p);
  if (!sample) return sample.error();
  return edit_active_photo(e, kCommand, p, "Add Point Color Sample",
                           [&](develop::DevelopSettings& s, std::string&) -> CommandResult<Json> {
                             // The cap is tested here, not before sampling, so it sees the
                             // settings this edit holds. A ninth pick fails and leaves the list
                             // unchanged.
                             if (s.point_colors.size() >= kMaxPointColors)
                               return CommandError::failed("a photo holds at most 8 point color samples");
                             const develop::PointColor pc = pipeline::point_colour_of(sample.value());
                             s.point_colors.push_back(pc);
                             // The new sample always goes at the end, so its index is the new size
                             // minus one. With three samples already present, the pick returns
                             // index 3.
                             return Json{{"index", s.point_colors.size() - 1},
                                         {"lum", pc.lum},
                                         {"chroma", pc.chroma},
                                         {"hue", pc.hue}};
                           });
}

// Removes one sample by its position. Later samples move down one place, so after deleting index 1
// the sample at index 2 becomes index 1.
CommandResult<Json> pointColor_delete(Engine& e, const Json& p) {
  Params params("pointColor.delete", p);
  const Json* index = member(p, "index");
  if (!index) return params.invalid("missing `index`");
  // The index's type is checked here, before the edit. Its range is checked inside the edit,
  // against the current list, and a missing sample fails as not_found.
  const auto i = as_u64(*index);
  if (!i) return params.invalid("`index` must be a whole number");
  return edit_active_photo(e, "pointColor.delete", p, "Delete Point Color Sample",
                           [&](develop::DevelopSettings& s, std::string&) -> CommandResult<Json> {
                             if (*i >= s.point_colors.size())
                               return CommandError::of(CommandError::Kind::not_found, "no such sample");
                             s.point_colors.erase(s.point_colors.begin() + static_cast<std::ptrdiff_t>(*i));
                             return Json{{"count", s.point_colors.size()}};
                           });
}

CommandResult<Json> develop_autoBwMix(Engine& e, const Json& p) {
  constexpr std::string_view kCommand = "develop.autoBwMix";
  auto preview = photo_preview(e, kCommand, p);
  if (!preview) return preview.error();
  // The mix is computed from the photo's preview before the edit opens, so a missing preview fails
  // the command with no edit made.
  const std::array<double, 8> mix = pipeline::auto_bw_mix(preview.value());
  return edit_active_photo(e, kCommand, p, "Auto B&W Mix",
                           [&](develop::DevelopSettings& s, std::string&) -> CommandResult<Json> {
                             // The B&W treatment and every band are set in the same edit, so the
                             // new mix is never applied under a colour treatment.
                             s.treatment = develop::Treatment::bw;
                             s.bw_mix.bands = mix;
                             Json out = Json::object();
                             for (size_t b = 0; b < develop::kBands; ++b)
                               out[std::string("bw.") + develop::kBandNames[b]] = mix[b];
                             return Json{{"changed", std::move(out)}};
                           });
}

}  // namespace

// Appends the three commands to the registry list in table order.
void add_point_color_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"develop.autoBwMix", "Auto B&W Mix", nullptr, "", R"pm({} — sets the black & white mix from the photo's colours (and switches to B&W))pm", available::photo_selected, develop_autoBwMix, kJournaled},
    {"pointColor.pick", "Add Point Color Sample", nullptr, "", R"pm({x, y} normalized image coords — samples the colour there (max 8); returns {index, lum, chroma, hue})pm", available::photo_selected, pointColor_pick, kJournaled},
    {"pointColor.delete", "Delete Point Color Sample", nullptr, "", R"pm({index})pm", available::photo_selected, pointColor_delete, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
