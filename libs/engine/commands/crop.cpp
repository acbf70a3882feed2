// The crop family: setting, dragging, straightening and shaping the crop of the
// active photo, each change one develop edit (the front end wraps a drag in an
// interaction, so a whole drag is one step). The crop maths is in
// develop/crop_fit.h. Auto straighten is with the geometry commands.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "develop/crop_fit.h"
#include "engine/commands/command.h"
#include "engine/commands/develop_edit.h"
#include "engine/commands/params.h"

namespace pm {
namespace {

using develop::CropRect;
using develop::FrameSize;

// Angles are clamped to ±45 degrees, so 60 becomes 45.
constexpr double kMaxAngle = 45;
// Coordinates far outside the frame mean no more than ones at its edge;
// bounding them keeps the arithmetic finite.
constexpr double kFarOutside = 1e6;
// A side of a `WxH` text: digits with at most one decimal point.
constexpr size_t kMaxSideText = 16;

// The photo a crop command edits, its record and the frame the crop is measured in.
struct CropTarget {
  // The photo being edited; crop commands never take it from their parameters.
  PhotoId id = 0;
  // A copy of the photo's develop record; handlers edit its crop and commit_crop writes it back.
  develop::DevelopSettings settings;
  // The photo's size with the record's orientation applied, which is the frame crop coordinates
  // are measured in.
  FrameSize frame;
  // False when the stored width or height is 0; only the "original" aspect needs it.
  bool size_known = false;
};

CommandResult<CropTarget> crop_target(const Engine& e, std::string_view command) {
  // Crop commands act on the active photo only.
  auto id = develop_target(e, command, Json::object());
  if (!id) return id.error();
  const Photo& photo = *e.catalog.photo(id.value());
  auto s = photo_settings(photo);
  if (!s) return s.error();
  const develop::PhotoFacts facts = photo_facts(photo);
  CropTarget t{id.value(), std::move(s.value()), {}, facts.width > 0 && facts.height > 0};
  // Computed from t.settings, after the record has been moved into it.
  t.frame = develop::oriented_size(t.settings, facts.width, facts.height);
  return t;
}

Json crop_json(const develop::Crop& c) {
  // A crop with no aspect lock reports its aspect as null.
  Json aspect = c.aspect ? Json::array({(*c.aspect)[0], (*c.aspect)[1]}) : Json(nullptr);
  return Json{{"rect", Json::array({c.rect.x0, c.rect.y0, c.rect.x1, c.rect.y1})}, {"angle", c.angle},
              {"aspect", std::move(aspect)}};
}

// Commits the target's new record and answers with the crop it now has.
CommandResult<Json> commit_crop(Engine& e, const std::string& label, const CropTarget& t) {
  // The answer carries the crop as now set plus whether commit_develop reported a change; a commit
  // error is returned as is.
  auto changed = commit_develop(e, label, {{t.id, t.settings}});
  if (!changed) return changed.error();
  Json out = crop_json(t.settings.crop);
  out["changed"] = changed.value();
  return out;
}

// `n` numbers, each bounded; nothing when the value is anything else.
std::optional<std::vector<double>> numbers(const Json& v, size_t n) {
  // Wrong length, a non-number or NaN rejects the whole value; infinities and huge values are
  // clamped, so [0, 0, 1e9, 1] keeps 1e6 as its third number.
  if (!v.is_array() || v.size() != n) return std::nullopt;
  std::vector<double> out;
  for (const auto& x : v) {
    if (!x.is_number() || std::isnan(x.get<double>())) return std::nullopt;
    out.push_back(std::clamp(x.get<double>(), -kFarOutside, kFarOutside));
  }
  return out;
}

// Four numbers as a rectangle, each axis sorted.
CropRect rect_of(const std::vector<double>& v) {
  // Corners may come in any order: [0.8, 0.2, 0.1, 0.9] becomes {0.1, 0.2, 0.8, 0.9}.
  return {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

CommandResult<std::optional<double>> angle_param(const Params& params, bool required) {
  const Json* v = member(params.json(), "angle");
  if (!v) {
    if (required) return params.invalid("missing `angle`");
    // Absent but optional yields an empty value rather than an error, so callers test the inner
    // optional.
    return std::optional<double>();
  }
  if (!v->is_number() || std::isnan(v->get<double>())) return params.invalid("`angle` must be a number");
  // Infinite angles pass the NaN test and clamp to ±45.
  return std::optional<double>(std::clamp(v->get<double>(), -kMaxAngle, kMaxAngle));
}

std::string smallest_crop_text() {
  char percent[32];
  // %g prints the percentage without trailing zeros.
  std::snprintf(percent, sizeof percent, "%g", develop::kSmallestCropPercent);
  return std::string("rect is smaller than the smallest crop (") + percent + " % of the shorter side)";
}

// ---- crop.set, crop.straighten ----

CommandResult<Json> crop_set(Engine& e, const Json& p) {
  Params params("crop.set", p);
  std::optional<CropRect> rect;
  if (const Json* r = member(p, "rect")) {
    auto v = numbers(*r, 4);
    if (!v) return params.invalid("rect needs 4 numbers");
    rect = rect_of(*v);
  }
  auto angle = angle_param(params, false);
  if (!angle) return angle.error();
  // angle.value() is the inner optional, empty when no angle was given, so at least one of the two
  // is needed.
  if (!rect && !angle.value()) return params.invalid("give `rect` or `angle`");
  auto t = crop_target(e, "crop.set");
  if (!t) return t.error();
  // The size limit is checked before any fitting and before anything changes.
  if (rect && develop::below_smallest_crop(*rect, t->frame)) return params.invalid(smallest_crop_text());
  develop::Crop& c = t->settings.crop;
  // The old angle is kept because refitting the existing rect needs both the angle it was fitted
  // at and the new one.
  const double before = c.angle;
  if (angle.value()) c.angle = *angle.value();
  // A given rect is fitted at the possibly new angle; with only an angle, the existing rect is
  // refitted from the old angle to the new one.
  c.rect = rect ? develop::fit_crop(*rect, c.angle, t->frame) : develop::refit_crop(c.rect, before, c.angle, t->frame);
  return commit_crop(e, "Set Crop", t.value());
}

CommandResult<Json> crop_straighten(Engine& e, const Json& p) {
  Params params("crop.straighten", p);
  auto angle = angle_param(params, true);
  if (!angle) return angle.error();
  auto t = crop_target(e, "crop.straighten");
  if (!t) return t.error();
  develop::Crop& c = t->settings.crop;
  // refit_crop takes c.angle as the old angle, so the rect must be refitted before the angle is
  // overwritten.
  c.rect = develop::refit_crop(c.rect, c.angle, *angle.value(), t->frame);
  c.angle = *angle.value();
  return commit_crop(e, "Straighten", t.value());
}

// ---- crop.drag ----

CommandResult<develop::CropHandle> handle_param(const Params& params) {
  const Json* h = member(params.json(), "handle");
  if (!h) return params.invalid("missing `handle`");
  std::optional<develop::CropHandle> handle;
  if (h->is_string()) {
    handle = develop::crop_handle_from_text(h->get<std::string>());
  } else if (h->is_number()) {
    const double i = h->get<double>();
    // A number must be a whole value from 0 to 8 and is cast to the handle enum; 3.5 or 9 is
    // refused.
    if (i >= 0 && i <= 8 && i == std::floor(i)) handle = static_cast<develop::CropHandle>(static_cast<int>(i));
  }
  if (!handle) return params.invalid("unknown handle");
  return *handle;
}

CommandResult<develop::Point> point_param(const Params& params, const char* name) {
  const Json* v = member(params.json(), name);
  if (!v) return params.invalid(std::string("missing `") + name + "`");
  auto xy = numbers(*v, 2);
  if (!xy) return params.invalid(std::string("`") + name + "` needs 2 numbers");
  // The coordinates come through numbers(), so they are bounded and never NaN.
  return develop::Point{(*xy)[0], (*xy)[1]};
}

CommandResult<Json> crop_drag(Engine& e, const Json& p) {
  Params params("crop.drag", p);
  auto handle = handle_param(params);
  if (!handle) return handle.error();
  auto from = point_param(params, "from");
  if (!from) return from.error();
  auto to = point_param(params, "to");
  if (!to) return to.error();
  std::optional<CropRect> start;
  if (const Json* s = member(p, "start")) {
    auto v = numbers(*s, 4);
    if (!v) return params.invalid("`start` needs 4 numbers");
    start = rect_of(*v);
  }
  auto keep_ratio = params.opt_bool("keepRatio");
  if (!keep_ratio) return keep_ratio.error();
  auto t = crop_target(e, "crop.drag");
  if (!t) return t.error();
  develop::Crop& c = t->settings.crop;
  // Without `start`, the drag begins from the crop as it is now.
  const CropRect from_rect = start.value_or(c.rect);
  develop::CropDrag drag{handle.value(), from.value(), to.value(), std::nullopt};
  // An aspect lock wins over keepRatio, so a lock of {4, 5} gives a ratio of 0.8; keepRatio
  // without a lock holds the ratio of the starting rect in the frame.
  if (c.aspect) drag.ratio = double((*c.aspect)[0]) / double((*c.aspect)[1]);
  else if (keep_ratio.value().value_or(false)) drag.ratio = develop::crop_ratio(from_rect, t->frame);
  c.rect = develop::drag_crop(from_rect, c.angle, drag, t->frame);
  return commit_crop(e, "Drag Crop Handle", t.value());
}

// ---- crop.aspect, crop.rotateAspect, crop.reset ----

// What `aspect` asks for: a word, or proportions (named: from a `WxH` text).
struct AspectChoice {
  // kind defaults to free; w and h matter only for ratio and for original, which fills them in.
  enum Kind { free, current, toggle, original, ratio } kind = free;
  double w = 0, h = 0;
  // True for a WxH text and false for a [w, h] array; it decides whether the ratio is turned to
  // match the crop's orientation.
  bool named = true;
};

// A positive decimal number: digits with at most one point.
std::optional<double> side_of(std::string_view s) {
  // Empty text, or text longer than kMaxSideText characters, is refused.
  if (s.empty() || s.size() > kMaxSideText) return std::nullopt;
  double value = 0, scale = 1;
  bool point = false, digit = false;
  for (char ch : s) {
    // A second point falls through to the else branch and is refused.
    if (ch == '.' && !point) {
      point = true;
    } else if (ch >= '0' && ch <= '9') {
      digit = true;
      if (point) scale /= 10;
      // Digits build a whole number while scale records how many follow the point: "8.5" gives
      // value 85 and scale 0.1, so 8.5.
      value = value * 10 + (ch - '0');
    } else {
      return std::nullopt;
    }
  }
  // At least one digit and a value above 0 are needed, so ".", "0" and "0.0" are refused.
  if (!digit || !(value > 0)) return std::nullopt;
  return value * scale;
}

CommandResult<AspectChoice> aspect_param(const Params& params) {
  const Json* a = member(params.json(), "aspect");
  if (!a) return params.invalid("missing aspect");
  if (a->is_array()) {
    if (a->size() != 2 || !(*a)[0].is_number() || !(*a)[1].is_number())
      return params.invalid("use [w, h] with two numbers");
    const double w = (*a)[0].get<double>(), h = (*a)[1].get<double>();
    // !(w > 0 && h > 0) also rejects NaN.
    if (!(w > 0 && h > 0) || !std::isfinite(w) || !std::isfinite(h)) return params.invalid("bad number");
    return AspectChoice{AspectChoice::ratio, w, h, false};
  }
  if (!a->is_string()) return params.invalid("use WxH");
  const std::string& text = a->get_ref<const std::string&>();
  if (text == "free") return AspectChoice{AspectChoice::free};
  if (text == "current") return AspectChoice{AspectChoice::current};
  if (text == "toggle") return AspectChoice{AspectChoice::toggle};
  if (text == "original") return AspectChoice{AspectChoice::original};
  // The text splits at the first 'x': "16x9" gives 16 and 9, while "4x5x6" fails because "5x6" is
  // not a number.
  const size_t x = text.find('x');
  if (x == std::string::npos) return params.invalid("use WxH");
  auto w = side_of(std::string_view(text).substr(0, x));
  auto h = side_of(std::string_view(text).substr(x + 1));
  if (!w || !h) return params.invalid("bad number");
  return AspectChoice{AspectChoice::ratio, *w, *h, true};
}

// Locks the crop to w:h and gives the crop those proportions.
void lock_aspect(develop::Crop& c, double w, double h, FrameSize f) {
  // The lock is stored as whole numbers, and the rect is reshaped to that whole ratio rather than
  // to w/h, so the lock and the rect agree.
  const auto whole = develop::whole_ratio(w / h);
  c.aspect = whole;
  c.rect = develop::reshape_crop(c.rect, c.angle, double(whole[0]) / double(whole[1]), f);
}

CommandResult<Json> crop_aspect(Engine& e, const Json& p) {
  close_interaction(e);
  Params params("crop.aspect", p);
  auto choice = aspect_param(params);
  if (!choice) return choice.error();
  std::optional<bool> given;
  if (const Json* o = member(p, "orientation")) {
    // Only the strings "crop" and "given" are accepted; any other value, including a non-string,
    // is refused.
    const bool known = o->is_string() && (*o == "crop" || *o == "given");
    if (!known) return params.invalid(R"(orientation must be "crop" or "given")");
    given = *o == "given";
  }
  auto t = crop_target(e, "crop.aspect");
  if (!t) return t.error();
  develop::Crop& c = t->settings.crop;
  const FrameSize f = t->frame;
  // The crop's present width-to-height ratio in the frame, used both to lock "current" and to
  // choose portrait or landscape.
  const double present = develop::crop_ratio(c.rect, f);
  AspectChoice a = choice.value();
  std::string label = "Crop Aspect";
  // toggle is resolved before the switch: a locked crop is freed, and an unlocked one locks its
  // present shape.
  if (a.kind == AspectChoice::toggle) a.kind = c.aspect ? AspectChoice::free : AspectChoice::current;
  switch (a.kind) {
    case AspectChoice::free:
      c.aspect.reset();
      break;
    case AspectChoice::current:
    case AspectChoice::toggle:
      // !(present > 0) also catches NaN.
      if (!(present > 0)) return CommandError::failed("the crop has no shape to lock");
      label = "Lock Crop Aspect";
      // Locks present:1, for example 1.5:1, which lock_aspect turns into whole numbers.
      lock_aspect(c, present, 1, f);
      break;
    case AspectChoice::original:
    case AspectChoice::ratio: {
      if (a.kind == AspectChoice::original) {
        if (!t->size_known) return CommandError::failed("the photo's size is not known");
        // "original" takes the oriented frame size and then goes through the same orientation step
        // as any other ratio.
        a.w = f.w;
        a.h = f.h;
      }
      // A named ratio takes the crop's present orientation; proportions are used as given.
      if (!given.value_or(!a.named)) {
        const double longer = std::max(a.w, a.h), shorter = std::min(a.w, a.h);
        const bool portrait = present > 0 && present < 1;
        a.w = portrait ? shorter : longer;
        a.h = portrait ? longer : shorter;
      }
      lock_aspect(c, a.w, a.h, f);
      break;
    }
  }
  return commit_crop(e, label, t.value());
}

CommandResult<Json> crop_rotateAspect(Engine& e, const Json&) {
  close_interaction(e);
  auto t = crop_target(e, "crop.rotateAspect");
  if (!t) return t.error();
  develop::Crop& c = t->settings.crop;
  double ratio = 0;
  if (c.aspect) {
    // With a lock, its two numbers swap, so {16, 9} becomes {9, 16} and the ratio 0.5625.
    std::swap((*c.aspect)[0], (*c.aspect)[1]);
    ratio = double((*c.aspect)[0]) / double((*c.aspect)[1]);
  } else if (const double present = develop::crop_ratio(c.rect, t->frame); present > 0) {
    // Without a lock, the crop takes the inverse of its present shape, so 1.5 becomes about 0.667.
    ratio = 1 / present;
  }
  c.rect = develop::reshape_crop(c.rect, c.angle, ratio, t->frame);
  return commit_crop(e, "Rotate Crop", t.value());
}

CommandResult<Json> crop_reset(Engine& e, const Json&) {
  close_interaction(e);
  auto t = crop_target(e, "crop.reset");
  if (!t) return t.error();
  develop::Crop& c = t->settings.crop;
  // The rect, angle and flips return to their defaults; the aspect lock is left as it is.
  c.rect = CropRect{};
  c.angle = 0;
  c.flip_h = c.flip_v = false;
  return commit_crop(e, "Reset Crop", t.value());
}

}  // namespace

void add_crop_commands(std::vector<CommandSpec>& out) {
  // Every row requires a selected photo and is journaled; only the rotate and reset rows have
  // shortcuts.
  const CommandSpec rows[] = {
    {"crop.set", "Set Crop", nullptr, "", R"pm({rect?: [x0,y0,x1,y1] normalized in the straightened frame, angle?: degrees})pm", available::photo_selected, crop_set, kJournaled},
    {"crop.drag", "Drag Crop Handle", nullptr, "", R"pm({handle: topLeft|topRight|bottomRight|bottomLeft|top|right|bottom|left|move | 0..8, from: [x,y], to: [x,y] (normalized, straightened frame), start?: [x0,y0,x1,y1] (default: the current crop), keepRatio?: bool (default false)} — drags a crop handle; stops at the image edge, keeps the opposite edges, honours the aspect lock; keepRatio holds the frame's current proportions for this drag even with the lock off (the UI sends it while Shift is held))pm", available::photo_selected, crop_drag, kJournaled},
    {"crop.straighten", "Straighten", nullptr, "", R"pm({angle: degrees -45..45} — keeps the crop if it still fits, else shrinks it about its centre (the largest crop of its aspect stays the largest))pm", available::photo_selected, crop_straighten, kJournaled},
    {"crop.aspect", "Crop Aspect", nullptr, "", R"pm({aspect: "original"|"free"|"current" (lock the crop's present shape)|"toggle" (lock ↔ free)|"1x1"|"4x5"|"8.5x11"|"5x7"|"2x3"|"4x3"|"16x9"|"16x10"|[w,h], orientation?: "crop"|"given"} — a named ratio takes the crop's present orientation (landscape, or portrait after X); [w,h] is used as given (taller than wide → portrait); `orientation` overrides either)pm", available::photo_selected, crop_aspect, kJournaled},
    {"crop.rotateAspect", "Rotate Crop Aspect", "X", "", R"pm({})pm", available::photo_selected, crop_rotateAspect, kJournaled},
    {"crop.reset", "Reset Crop", "Cmd+Alt+R", "", R"pm({})pm", available::photo_selected, crop_reset, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
