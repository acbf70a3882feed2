// Geometry from the photo's own lines: auto straighten (the crop angle that
// levels the horizon or the plumb lines) and the Upright corrections, measured
// on the lens-corrected frame; and the guides of Guided Upright.
#include <string>
#include <vector>

#include "develop/crop_fit.h"
#include "engine/commands/command.h"
#include "engine/commands/develop_edit.h"
#include "engine/commands/params.h"
#include "engine/session/photo_preview.h"
#include "pipeline/upright.h"

namespace pm {
namespace {

using develop::DevelopSettings;
using develop::Upright;

// The lens-corrected frame the analyses read: the photo rendered with its own
// settings, but uncropped, unturned, unflipped, with Upright off and the
// Transform neutral; as grey (display-encoded luma) at the pointing edge.
struct AnalysisFrame {
  pipeline::Plane grey;
  std::vector<pipeline::LineSegment> segments;
};

CommandResult<AnalysisFrame> analyse_frame(Engine& e, PhotoId id, const DevelopSettings& s) {
  DevelopSettings plain = s;
  plain.crop.rect = {};
  plain.crop.angle = 0;
  plain.crop.flip_h = plain.crop.flip_v = false;
  const develop::Geometry neutral;
  plain.geometry.upright = Upright::off;
  plain.geometry.vertical = neutral.vertical;
  plain.geometry.horizontal = neutral.horizontal;
  plain.geometry.rotate = neutral.rotate;
  plain.geometry.aspect = neutral.aspect;
  plain.geometry.scale = neutral.scale;
  plain.geometry.offset_x = neutral.offset_x;
  plain.geometry.offset_y = neutral.offset_y;
  plain.geometry.constrain_crop = false;
  auto image = render_photo_preview_with(e, id, &plain);
  if (!image) return CommandError::failed(image.error().text);
  const RgbImage& rgb = image.value();
  AnalysisFrame out;
  out.grey = pipeline::Plane(rgb.width, rgb.height);
  if (rgb.pixels.size() != out.grey.values.size() * 3) return CommandError::failed("the rendered photo has no pixels");
  for (size_t i = 0; i < out.grey.values.size(); ++i) {
    const float* p = rgb.pixels.data() + 3 * i;
    out.grey.values[i] = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
  }
  out.segments = pipeline::detect_segments(out.grey);
  return out;
}

CommandResult<Json> crop_auto_straighten(Engine& e, const Json& params) {
  constexpr std::string_view kCommand = "crop.autoStraighten";
  auto id = develop_target(e, kCommand, params);
  if (!id) return id.error();
  const Photo& photo = *e.catalog.photo(id.value());
  const double width = double(photo.width), height = double(photo.height);
  auto s = photo_settings(photo);
  if (!s) return s.error();
  auto frame = analyse_frame(e, id.value(), s.value());
  if (!frame) return frame.error();
  const auto tilt = pipeline::straighten_tilt(frame->segments);
  // Too few lines agree: nothing changes and no History step is made.
  if (!tilt) return Json{{"changed", false}, {"angle", s->crop.angle}};
  const double angle = std::clamp(-*tilt, -45.0, 45.0);
  // Already at that angle, the crop was fitted to it.
  if (angle == s->crop.angle) return Json{{"changed", false}, {"angle", angle}};
  // The crop is fitted in the photo's own proportions, as crop.straighten does;
  // a photo of unknown size has those of its rendering.
  develop::FrameSize size = develop::oriented_size(s.value(), width, height);
  if (!(width > 0) || !(height > 0)) size = {double(frame->grey.width), double(frame->grey.height)};
  s->crop.rect = develop::refit_crop(s->crop.rect, s->crop.angle, angle, size);
  s->crop.angle = angle;
  close_interaction(e);
  auto changed = commit_develop(e, "Auto Straighten", {{id.value(), s.value()}});
  if (!changed) return changed.error();
  return Json{{"changed", changed.value() > 0}, {"angle", angle}};
}

Json transform_json(const std::optional<std::array<double, 9>>& t) {
  if (!t) return nullptr;
  Json out = Json::array();
  for (double v : *t) out.push_back(v);
  return out;
}

CommandResult<Json> geometry_upright(Engine& e, const Json& params) {
  constexpr std::string_view kCommand = "geometry.upright";
  const Params p(kCommand, params);
  auto text = p.text("mode");
  if (!text) return text.error();
  const auto mode = develop::upright_from_text(text.value());
  if (!mode) return p.invalid("`mode` must be off, auto, guided, level, vertical or full");
  auto id = develop_target(e, kCommand, params);
  if (!id) return id.error();
  auto s = photo_settings(*e.catalog.photo(id.value()));
  if (!s) return s.error();
  s->geometry.upright = *mode;
  if (*mode == Upright::off || *mode == Upright::guided) {
    // Off applies nothing; Guided builds its correction from the guides on every render.
    s->geometry.upright_transform.reset();
  } else {
    auto frame = analyse_frame(e, id.value(), s.value());
    if (!frame) return frame.error();
    const auto u = pipeline::upright_analysis(frame->segments, *mode, double(frame->grey.width),
                                              double(frame->grey.height));
    // The lines don't tell: the settings stay as they are, with no History step.
    if (!u) return Json{{"changed", false}, {"mode", to_text(*mode)}, {"transform", nullptr}};
    s->geometry.upright_transform = *u;
  }
  close_interaction(e);
  auto changed = commit_develop(e, "Upright", {{id.value(), s.value()}});
  if (!changed) return changed.error();
  return Json{{"changed", changed.value() > 0},
              {"mode", to_text(*mode)},
              {"transform", transform_json(s->geometry.upright_transform)}};
}

// One guide [x0, y0, x1, y1]: two different points in 0 … 1.
CommandResult<std::array<develop::Point, 2>> guide_of(const Params& p, const Json& j) {
  const char* kShape = "each guide must be [x0, y0, x1, y1] with numbers from 0 to 1";
  if (!j.is_array() || j.size() != 4) return p.invalid(kShape);
  double v[4];
  for (size_t i = 0; i < 4; ++i) {
    const auto n = as_number(j[i]);
    if (!n || !(*n >= 0 && *n <= 1)) return p.invalid(kShape);
    v[i] = *n;
  }
  if (v[0] == v[2] && v[1] == v[3]) return p.invalid("a guide needs two different points");
  return std::array<develop::Point, 2>{develop::Point{v[0], v[1]}, develop::Point{v[2], v[3]}};
}

Json guides_json(const std::vector<std::array<develop::Point, 2>>& guides) {
  Json out = Json::array();
  for (const auto& g : guides) out.push_back(Json::array({g[0].x, g[0].y, g[1].x, g[1].y}));
  return out;
}

CommandResult<Json> geometry_guides(Engine& e, const Json& params) {
  constexpr std::string_view kCommand = "geometry.guides";
  const Params p(kCommand, params);
  auto add = p.opt_bool("add");
  if (!add) return add.error();
  const Json* given = member(params, "guides");
  if (!given || !given->is_array()) return p.invalid("`guides` must be a list of [x0, y0, x1, y1]");
  std::vector<std::array<develop::Point, 2>> guides;
  // With `add`, one guide: [x0, y0, x1, y1] or a list holding it.
  const bool single = add.value().value_or(false);
  if (single && !given->empty() && !(*given)[0].is_array()) {
    auto g = guide_of(p, *given);
    if (!g) return g.error();
    guides.push_back(g.value());
  } else {
    if (single && given->size() != 1) return p.invalid("`add` appends one guide");
    if (given->size() > develop::kMaxGuides) return p.invalid("at most 4 guides");
    for (const Json& j : *given) {
      auto g = guide_of(p, j);
      if (!g) return g.error();
      guides.push_back(g.value());
    }
  }
  auto id = develop_target(e, kCommand, params);
  if (!id) return id.error();
  auto s = photo_settings(*e.catalog.photo(id.value()));
  if (!s) return s.error();
  if (single) {
    guides.insert(guides.begin(), s->geometry.guides.begin(), s->geometry.guides.end());
    if (guides.size() > develop::kMaxGuides) guides.erase(guides.begin(), guides.end() - develop::kMaxGuides);
  }
  s->geometry.guides = guides;
  s->geometry.upright = Upright::guided;
  s->geometry.upright_transform.reset();
  close_interaction(e);
  auto changed = commit_develop(e, "Guided Upright", {{id.value(), s.value()}});
  if (!changed) return changed.error();
  return Json{{"guides", guides_json(guides)}, {"mode", "guided"}};
}

}  // namespace

void add_geometry_commands(std::vector<CommandSpec>& out) {
  const AvailableFn photo = available::photo_selected;
  const CommandSpec rows[] = {
      {"crop.autoStraighten", "Auto Straighten", nullptr, "", R"pm({} — level the horizon (or plumb lines) with the crop angle)pm", photo, crop_auto_straighten, kJournaled},
      {"geometry.upright", "Upright", nullptr, "", R"pm({mode: off|auto|guided|level|vertical|full} — analyses the photo (line segments → vanishing points) and stores the correction; run again to update after lens changes)pm", photo, geometry_upright, kJournaled},
      {"geometry.guides", "Guided Upright Guides", nullptr, "", R"pm({guides: [[x0,y0,x1,y1], …] (≤ 4, normalized coords of the lens-corrected image), add?: bool (append one guide, dropping the oldest beyond 4)} — switches Upright to Guided)pm", photo, geometry_guides, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
