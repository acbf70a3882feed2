// "develop.targeted": dragging on the photo moves the curve region or the
// colour-mixer bands of the colour under the pointer.
#include "engine/commands/command.h"
#include "engine/commands/curve.h"
#include "engine/commands/params.h"
#include "pipeline/targeted.h"

namespace pm {

CommandResult<Json> develop_targeted(Engine& e, const Json& p) {
  constexpr std::string_view kCommand = "develop.targeted";
  Params params(kCommand, p);
  auto target = params.text("target");
  if (!target) return target.error();
  const std::string& t = target.value();
  if (t != "curve" && t != "hue" && t != "sat" && t != "lum") return CommandError::failed("target must be curve, hue, sat or lum");
  auto channel = params.opt_text("channel");
  if (!channel) return channel.error();
  const std::string ch = channel.value().value_or("parametric");
  if (t == "curve" && ch != "parametric" && ch != "master" && ch != "red" && ch != "green" && ch != "blue")
    return params.invalid("`channel` must be parametric, master, red, green or blue");
  auto delta = required_number(kCommand, p, "delta");
  if (!delta) return delta.error();
  auto sample = sample_photo_at(e, kCommand, p);
  if (!sample) return sample.error();

  // The History step is named after what the point selected (curve, mixer or B&W mix).
  return edit_active_photo(e, kCommand, p, "Targeted Adjustment",
                           [&](develop::DevelopSettings& s, std::string& label) -> CommandResult<Json> {
                             auto r = pipeline::targeted_adjustment(s, t, ch, delta.value(), sample.value());
                             if (!r) return CommandError::failed(r.error().text);
                             label = r.value().label;
                             return Json{{"label", r.value().label}, {"changed", r.value().changed}};
                           });
}

}  // namespace pm
