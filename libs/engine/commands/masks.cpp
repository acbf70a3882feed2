// The mask family: masks and their components on the active photo, each
// change one develop edit; the selected mask is view state kept per photo.
// `id` names a mask here, never a photo. The segmentation rows answer that
// this build has no segmentation model.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "develop/masks.h"
#include "engine/commands/command.h"
#include "engine/commands/curve.h"
#include "engine/commands/develop_edit.h"
#include "engine/commands/params.h"
#include "engine/mask_effects/new_mask_sliders.h"
#include "pipeline/mask_planes.h"

namespace pm {
namespace {

using develop::Mask;
using develop::MaskComponent;
using develop::MaskOp;
using develop::MaskShape;

// Reason returned by every segmentation row and by segmented_only, and reported as the download
// error in segment.model.status.
constexpr const char* kNoModel = "no segmentation model is available in this build";
// Returned by checked_shape when an Object or Prompt shape carries neither `seg` nor `detail`;
// either one is enough to pass.
constexpr const char* kNeedsSeg =
    "no segmentation model is available in this build: an Object or Describe mask needs a stored segmentation (`seg`)";
// Returned by target_mask when the params carry no `id` and the photo has no selected mask.
constexpr const char* kNoMask = "no mask selected (give `id`)";
// A photo without a known size is checked as a large one.
constexpr double kUnknownLongSide = 16384;

using MaskEdit = std::function<CommandResult<Json>(std::vector<Mask>&, MaskSelection&, std::string& label)>;

// Reads the active photo's masks, lets `edit` change them and the selection,
// and commits the result as one develop edit labelled `label`.
CommandResult<Json> edit_masks(Engine& e, std::string_view command, std::string label, const MaskEdit& edit) {
  // The photo is resolved from an empty object rather than the command's params, because in this
  // family `id` names a mask and must not be taken as a photo.
  auto photo = develop_target(e, command, Json::object());
  if (!photo) return photo.error();
  const Photo* p = e.catalog.photo(photo.value());
  auto s = photo_settings(*p);
  if (!s) return s.error();
  auto masks = develop::masks_from_json(s->masks);
  if (!masks) return CommandError::failed("the photo's masks can't be read: " + masks.error().text);
  // The selection is copied, so changes the edit makes to it reach the engine only after the
  // commit succeeds; a failing edit or commit leaves the stored selection as it was.
  MaskSelection sel = e.develop.masks[photo.value()];
  // The edit may rewrite the label through its reference, though every edit in this file leaves it
  // unchanged.
  auto reply = edit(masks.value(), sel, label);
  // On an edit error nothing is written: the parsed masks and the settings copy are simply
  // dropped.
  if (!reply) return reply.error();
  // The whole list is serialised back and committed for this one photo, so one command is always
  // one develop edit.
  s->masks = develop::masks_to_json(masks.value());
  if (auto done = commit_develop(e, label, {{photo.value(), s.value()}}); !done) return done.error();
  // Stored only after the commit, so selection and masks stay in step.
  e.develop.masks[photo.value()] = sel;
  return reply;
}

// Uses the active photo, not develop_target's result; a 6000x4000 photo gives 6000, and no active
// photo or a zero width or height gives kUnknownLongSide.
double photo_long_side(const Engine& e) {
  const Photo* p = e.active ? e.catalog.photo(*e.active) : nullptr;
  return p && p->width && p->height ? double(std::max(p->width, p->height)) : kUnknownLongSide;
}

// The mask `id` names, else the selected one.
CommandResult<size_t> target_mask(const Params& p, const std::vector<Mask>& masks, const MaskSelection& sel) {
  // Starts from the selection; a given `id` then overrides it.
  std::optional<uint32_t> id = sel.mask;
  if (const Json* given = member(p.json(), "id")) {
    // An `id` that can't be read is refused even when a mask is selected; the selection is never
    // used as a fallback for a bad value.
    id = develop::mask_id_of(*given);
    if (!id) return p.invalid(std::string(develop::kMaskIdText));
  } else if (!id) {
    return p.invalid(kNoMask);
  }
  // Linear search by id; the result is the position in the list, which callers use as the index.
  for (size_t i = 0; i < masks.size(); ++i)
    if (masks[i].id == *id) return i;
  // Reached when the id, given or selected, names no mask in the list.
  return CommandError::of(CommandError::Kind::not_found, "no mask with id " + std::to_string(*id));
}

// Reads `component` as an index into m.components. When it is absent the result is an error if
// `required`, else index 0; a given value must be a whole number below the count, so with 3
// components, 3 is not_found.
CommandResult<size_t> component_index(const Params& p, const Mask& m, bool required) {
  const Json* c = member(p.json(), "component");
  if (!c) {
    if (required) return p.invalid("missing `component`");
    return size_t(0);
  }
  const auto i = as_u64(*c);
  if (!i) return p.invalid("`component` must be a whole number");
  if (*i >= m.components.size()) return CommandError::of(CommandError::Kind::not_found, "no such component");
  return size_t(*i);
}

// True for Object and Prompt shapes, the two kinds that need a stored segmentation.
bool is_segmented_kind(const MaskShape& s) {
  return std::holds_alternative<develop::ObjectShape>(s) || std::holds_alternative<develop::PromptShape>(s);
}

// Object and prompt shapes render only from a stored segmentation, and this
// build cannot make one: without `seg` they are refused, never created empty.
CommandResult<MaskShape> checked_shape(const Params& p, const Json& j, const std::string& where) {
  // `where` is passed through as the context for parse errors.
  auto shape = develop::shape_from_json(j, where);
  if (!shape) return p.invalid(shape.error().text);
  // The shape is refused only when both `seg` and `detail` are absent.
  if (const auto* o = std::get_if<develop::ObjectShape>(&shape.value()); o && !o->seg && !o->detail)
    return CommandError::failed(kNeedsSeg);
  if (const auto* o = std::get_if<develop::PromptShape>(&shape.value()); o && !o->seg && !o->detail)
    return CommandError::failed(kNeedsSeg);
  return std::move(shape.value());
}

// The shape given as flat parameters (`kind` and its members).
CommandResult<MaskShape> shape_from_params(const Params& p) {
  // Copies every param except the command-level keys (id, name, op, component), leaving the
  // shape's own keys in one object.
  Json j = Json::object();
  for (const auto& [key, value] : p.json().items())
    if (key != "id" && key != "name" && key != "op" && key != "component") j[key] = value;
  // An object shape's clicks arrive as `points` but are stored as `hint`: {kind:"object",
  // points:[[0.1,0.2]]} becomes {kind:"object", hint:[[0.1,0.2]]}.
  if (const Json* kind = member(j, "kind"); kind && *kind == "object" && j.contains("points")) {
    j["hint"] = j["points"];
    j.erase("points");
  }
  // Empty `where`, since the shape keys sit at the top level of the params.
  return checked_shape(p, j, "");
}

// One more than the largest id: ids {1, 4, 2} give 5 and an empty list gives 1. A gap left by a
// deleted mask is not filled, but deleting the highest id lets it be issued again.
uint32_t next_id(const std::vector<Mask>& masks) {
  uint32_t id = 0;
  for (const Mask& m : masks) id = std::max(id, m.id);
  return id + 1;
}

// `op` is required and must be a string naming a known op; a non-string fails the same way as an
// unknown name.
CommandResult<MaskOp> op_param(const Params& p) {
  const Json* op = member(p.json(), "op");
  if (!op) return p.invalid("missing `op`");
  const auto v = op->is_string() ? develop::op_from_name(op->get<std::string>()) : std::nullopt;
  if (!v) return p.invalid("`op` must be add, subtract or intersect");
  return *v;
}

// Reply shared by add and duplicate: the mask's id, its position in the list, and its full JSON.
Json mask_reply(const std::vector<Mask>& masks, size_t i) {
  return Json{{"id", masks[i].id}, {"index", i}, {"mask", develop::to_json(masks[i])}};
}

// Shape and name are validated before edit_masks, so bad input fails before the photo's masks are
// read.
CommandResult<Json> mask_add(Engine& e, const Json& params) {
  Params p("mask.add", params);
  auto shape = shape_from_params(p);
  if (!shape) return shape.error();
  auto name = p.opt_text("name");
  if (!name) return name.error();
  return edit_masks(e, "mask.add", "Create New Mask", [&](std::vector<Mask>& masks, MaskSelection& sel, std::string&) -> CommandResult<Json> {
    // Checked before anything is appended, so a full photo gets no partial mask.
    if (masks.size() >= develop::kMaxMasks) return CommandError::failed("a photo holds at most 512 masks");
    Mask m;
    m.id = next_id(masks);
    // The default name counts masks, not ids: with 2 masks the new one is "Mask 3". After
    // deletions, names can therefore repeat.
    m.name = name.value().value_or("Mask " + std::to_string(masks.size() + 1));
    // A new mask starts with the effect chosen for its kind, if any.
    const Json* kind = member(params, "kind");
    // The kind is read from the raw params; an absent or non-string kind passes an empty string.
    m.adjust = effects::new_mask_sliders(e, kind && kind->is_string() ? kind->get<std::string>() : "");
    // The first component is unnamed, uses the add op, is not inverted, and holds the validated
    // shape.
    m.components.push_back({std::nullopt, MaskOp::add, false, shape.value()});
    masks.push_back(std::move(m));
    // The new mask and its only component become the selection.
    sel = {masks.back().id, 0};
    return mask_reply(masks, masks.size() - 1);
  });
}

// Adds one component with the given op to the named or selected mask; op and shape are checked
// before the photo is read.
CommandResult<Json> mask_addComponent(Engine& e, const Json& params) {
  Params p("mask.addComponent", params);
  auto op = op_param(p);
  if (!op) return op.error();
  auto shape = shape_from_params(p);
  if (!shape) return shape.error();
  // The history label follows the op; any op other than add or subtract gets the intersect label.
  std::string label = op.value() == MaskOp::add ? "Add to Mask" : op.value() == MaskOp::subtract ? "Subtract from Mask" : "Intersect Mask";
  return edit_masks(e, "mask.addComponent", label, [&](std::vector<Mask>& masks, MaskSelection& sel, std::string&) -> CommandResult<Json> {
    auto i = target_mask(p, masks, sel);
    if (!i) return i.error();
    Mask& m = masks[i.value()];
    // Checked before the push, so a full mask is left as it was.
    if (m.components.size() >= develop::kMaxComponents) return CommandError::failed("a mask holds at most 64 components");
    m.components.push_back({std::nullopt, op.value(), false, shape.value()});
    // The new component, the last one, becomes the selection.
    sel = {m.id, m.components.size() - 1};
    return Json{{"id", m.id}, {"component", m.components.size() - 1}};
  });
}

// Builds the stroke JSON from a fixed list of param keys, with `autoMask` renamed to `auto_mask`;
// any other key is ignored.
CommandResult<Json> mask_brushStroke(Engine& e, const Json& params) {
  Params p("mask.brushStroke", params);
  Json j = Json::object();
  for (const char* name : {"points", "size", "feather", "flow", "density", "erase", "pressure"})
    if (const Json* v = member(params, name)) j[name] = *v;
  if (const Json* v = member(params, "autoMask")) j["auto_mask"] = *v;
  // Only the presence of `points` is checked here; every value is left to stroke_from_json.
  if (!member(params, "points")) return p.invalid("missing `points`");
  auto stroke = develop::stroke_from_json(j);
  if (!stroke) return p.invalid(stroke.error().text);
  auto connect = p.opt_bool("connect");
  if (!connect) return connect.error();
  // Computed before the edit runs, from the active photo.
  const double long_side = photo_long_side(e);
  return edit_masks(e, "mask.brushStroke", "Brush Stroke", [&](std::vector<Mask>& masks, MaskSelection& sel, std::string&) -> CommandResult<Json> {
    size_t index;
    // A new brush mask is made only when no `id` is given and nothing is selected; otherwise
    // target_mask resolves the mask and may fail.
    if (!member(params, "id") && !sel.mask) {
      // Painting with nothing selected starts a new brush mask.
      if (masks.size() >= develop::kMaxMasks) return CommandError::failed("a photo holds at most 512 masks");
      Mask m;
      m.id = next_id(masks);
      m.name = "Mask " + std::to_string(masks.size() + 1);
      m.adjust = effects::new_mask_sliders(e, "brush");
      // The new mask starts with an empty brush component, which the search below then finds.
      m.components.push_back({std::nullopt, MaskOp::add, false, develop::BrushShape{}});
      masks.push_back(std::move(m));
      index = masks.size() - 1;
    } else {
      auto i = target_mask(p, masks, sel);
      if (!i) return i.error();
      index = i.value();
    }
    Mask& m = masks[index];
    develop::BrushShape* brush = nullptr;
    // Searches from the back, so strokes go to the mask's last brush component.
    for (auto it = m.components.rbegin(); it != m.components.rend() && !brush; ++it)
      brush = std::get_if<develop::BrushShape>(&it->shape);
    // A mask with no brush component, such as a radial mask, gets a new one with the add op.
    if (!brush) {
      if (m.components.size() >= develop::kMaxComponents) return CommandError::failed("a mask holds at most 64 components");
      m.components.push_back({std::nullopt, MaskOp::add, false, develop::BrushShape{}});
      brush = &std::get<develop::BrushShape>(m.components.back().shape);
    }
    develop::BrushStroke st = stroke.value();
    bool connected = false;
    // Connecting needs the flag, a previous stroke, and at least one point in that stroke;
    // otherwise the stroke is stored as given and `connected` stays false.
    if (connect.value().value_or(false) && !brush->strokes.empty() && !brush->strokes.back().points.empty()) {
      // The joining segment tapers from the last stroke's size to this one's:
      // the stroke takes the larger size and per-point pressure scales it down
      // (pressure also scales flow, so flow tapers with it).
      const develop::BrushStroke& last = brush->strokes.back();
      // Example: last size 0.05 and new size 0.02 give size 0.05, from 1 and to 0.4, so the
      // pressures are [1, 0.4*p0, 0.4*p1, ...]. A point without a given pressure counts as 1.0.
      const double size = std::max(last.size, st.size);
      const double from = size > 0 ? last.size / size : 1, to = size > 0 ? st.size / size : 1;
      // The first entry is for the joined point prepended below, which keeps pressure the same
      // length as points.
      std::vector<double> pressure{from};
      for (size_t k = 0; k < st.points.size(); ++k) pressure.push_back(to * (k < st.pressure.size() ? st.pressure[k] : 1.0));
      // The previous stroke's last point opens this stroke, which makes the two strokes meet.
      st.points.insert(st.points.begin(), last.points.back());
      st.pressure = std::move(pressure);
      st.size = size;
      connected = true;
    }
    // Checked after the join; an error here also drops a mask or component made earlier in this
    // call, since nothing is committed.
    if (brush->strokes.size() >= develop::kMaxStrokes) return CommandError::failed("a brush holds at most 100000 strokes");
    // The dab check is scaled by the photo's long side; a failure rejects the whole stroke and
    // commits nothing.
    if (auto ok = pipeline::check_stroke_dabs(st, long_side); !ok) return CommandError::failed(ok.error().text);
    brush->strokes.push_back(std::move(st));
    // Only the mask is selected; the selected component index is left as it was.
    sel.mask = m.id;
    return Json{{"activeMask", m.id}, {"connected", connected}};
  });
}

// Replaces one component's shape; unlike add, the shape is nested under `shape`, and that key
// names the parse context.
CommandResult<Json> mask_update(Engine& e, const Json& params) {
  Params p("mask.update", params);
  const Json* shape_json = member(params, "shape");
  if (!shape_json) return p.invalid("missing `shape`");
  auto shape = checked_shape(p, *shape_json, "shape");
  if (!shape) return shape.error();
  return edit_masks(e, "mask.update", "Update Mask Shape", [&](std::vector<Mask>& masks, MaskSelection& sel, std::string&) -> CommandResult<Json> {
    auto i = target_mask(p, masks, sel);
    if (!i) return i.error();
    // Without `component`, the first component is replaced.
    auto c = component_index(p, masks[i.value()], false);
    if (!c) return c.error();
    masks[i.value()].components[c.value()].shape = shape.value();
    return Json{{"id", masks[i.value()].id}, {"component", c.value()}};
  });
}

// Samples the active photo at `x`, `y`, then stores the sample in a Color Range component of the
// named or selected mask.
CommandResult<Json> mask_sampleColor(Engine& e, const Json& params) {
  Params p("mask.sampleColor", params);
  auto add = p.opt_bool("add");
  if (!add) return add.error();
  // The picker reads the active photo: `id` names the mask.
  auto sample = sample_photo_at(e, "mask.sampleColor", Json{{"x", params.value("x", Json())}, {"y", params.value("y", Json())}});
  if (!sample) return sample.error();
  // Sampling happens before the masks are read, so a bad point fails before any edit.
  const auto lab = pipeline::colour_range_sample(sample.value());
  return edit_masks(e, "mask.sampleColor", "Sample Mask Color", [&](std::vector<Mask>& masks, MaskSelection& sel, std::string&) -> CommandResult<Json> {
    auto i = target_mask(p, masks, sel);
    if (!i) return i.error();
    Mask& m = masks[i.value()];
    develop::ColorRangeShape* range = nullptr;
    // An explicit component must itself be a Color Range; otherwise the mask's first Color Range
    // component is used.
    if (member(params, "component")) {
      auto c = component_index(p, m, true);
      if (!c) return c.error();
      range = std::get_if<develop::ColorRangeShape>(&m.components[c.value()].shape);
      if (!range) return CommandError::failed("not a Color Range component");
    } else {
      for (MaskComponent& c : m.components)
        if ((range = std::get_if<develop::ColorRangeShape>(&c.shape))) break;
      if (!range) return CommandError::failed("the mask has no Color Range component");
    }
    // Without `add`, the samples are replaced, so the range ends with this one sample.
    if (!add.value().value_or(false)) range->samples.clear();
    // Checked after the clear, so only adding can reach the limit.
    if (range->samples.size() >= develop::kMaxColorSamples) return CommandError::failed("a colour range holds at most 5 samples");
    range->samples.push_back(lab);
    return Json{{"samples", range->samples}};
  });
}

// The object clicks and the detail pass need the model to re-segment.
CommandResult<Json> segmented_only(Engine& e, std::string_view command, const Json& params, bool prompt_too) {
  Params p(command, params);
  auto photo = develop_target(e, command, Json::object());
  if (!photo) return photo.error();
  auto s = photo_settings(*e.catalog.photo(photo.value()));
  if (!s) return s.error();
  auto masks = develop::masks_from_json(s->masks);
  if (!masks) return CommandError::failed("the photo's masks can't be read: " + masks.error().text);
  // Reads the stored selection directly and never changes it.
  auto i = target_mask(p, masks.value(), e.develop.masks[photo.value()]);
  if (!i) return i.error();
  const Mask& m = masks.value()[i.value()];
  std::optional<size_t> found;
  if (member(params, "component")) {
    auto c = component_index(p, m, true);
    if (!c) return c.error();
    found = c.value();
  } else {
    // Without `component`, scans from the last component down for an Object shape, or a Prompt
    // shape when `prompt_too`.
    for (size_t c = m.components.size(); c-- > 0 && !found;)
      if (std::holds_alternative<develop::ObjectShape>(m.components[c].shape) ||
          (prompt_too && std::holds_alternative<develop::PromptShape>(m.components[c].shape)))
        found = c;
  }
  const MaskShape* shape = found ? &m.components[*found].shape : nullptr;
  // An explicit component of the wrong kind is refused here too; the message says Object even when
  // a Prompt would have passed.
  if (!shape || !(std::holds_alternative<develop::ObjectShape>(*shape) || (prompt_too && is_segmented_kind(*shape))))
    return CommandError::failed("not an Object component");
  // Every valid target ends here, since this build has no model.
  return CommandError::failed(kNoModel);
}

// `x` and `y` must be numbers before the target is checked.
CommandResult<Json> mask_objectPoint(Engine& e, const Json& params) {
  Params p("mask.objectPoint", params);
  for (const char* n : {"x", "y"})
    if (auto v = required_number("mask.objectPoint", params, n); !v) return v.error();
  return segmented_only(e, "mask.objectPoint", params, false);
}

// Also accepts Prompt components, unlike mask_objectPoint.
CommandResult<Json> mask_refineDetail(Engine& e, const Json& params) {
  return segmented_only(e, "mask.refineDetail", params, true);
}

CommandResult<Json> mask_refine(Engine& e, const Json& params) {
  Params p("mask.refine", params);
  auto v = required_number("mask.refine", params, "value");
  if (!v) return v.error();
  // Both ends are inclusive, so 0 and 100 are accepted.
  if (v.value() < 0 || v.value() > 100) return p.invalid("`value` must be a number 0..100");
  return edit_masks(e, "mask.refine", "Refine Mask Edges", [&](std::vector<Mask>& masks, MaskSelection& sel, std::string&) -> CommandResult<Json> {
    auto i = target_mask(p, masks, sel);
    if (!i) return i.error();
    masks[i.value()].refine = v.value();
    return Json{{"id", masks[i.value()].id}, {"refine", v.value()}};
  });
}

// Merges `values` into the mask's adjustments through local_adjustments_from_json, which is given
// the current adjustments as its starting point.
CommandResult<Json> mask_adjust(Engine& e, const Json& params) {
  Params p("mask.adjust", params);
  const Json* values = member(params, "values");
  if (!values) return p.invalid("missing `values`");
  return edit_masks(e, "mask.adjust", "Set Mask Adjustments", [&](std::vector<Mask>& masks, MaskSelection& sel, std::string&) -> CommandResult<Json> {
    auto i = target_mask(p, masks, sel);
    if (!i) return i.error();
    auto a = develop::local_adjustments_from_json(*values, masks[i.value()].adjust);
    // A bad value fails the whole edit, so no adjustment changes.
    if (!a) return p.invalid(a.error().text);
    masks[i.value()].adjust = a.value();
    return Json{{"id", masks[i.value()].id}, {"adjust", develop::to_json(a.value())}};
  });
}

// Changes only the stored selection, by reference, and commits no develop edit.
CommandResult<Json> mask_select(Engine& e, const Json& params) {
  Params p("mask.select", params);
  auto photo = develop_target(e, "mask.select", Json::object());
  if (!photo) return photo.error();
  MaskSelection& sel = e.develop.masks[photo.value()];
  const Json* id = member(params, "id");
  // Without `id`, the selection is cleared.
  if (!id) {
    sel = {};
    return Json{{"selected", nullptr}};
  }
  auto s = photo_settings(*e.catalog.photo(photo.value()));
  if (!s) return s.error();
  auto masks = develop::masks_from_json(s->masks);
  if (!masks) return CommandError::failed("the photo's masks can't be read: " + masks.error().text);
  // `id` is present here, so target_mask uses it rather than the current selection.
  auto i = target_mask(p, masks.value(), sel);
  if (!i) return i.error();
  // Selecting a mask always selects its first component.
  sel = {masks.value()[i.value()].id, 0};
  return Json{{"selected", *sel.mask}};
}

// The edits that act on one whole mask.
template <class F>
CommandResult<Json> on_mask(Engine& e, std::string_view command, const Json& params, std::string label, F change) {
  Params p(command, params);
  return edit_masks(e, command, std::move(label), [&](std::vector<Mask>& masks, MaskSelection& sel, std::string&) -> CommandResult<Json> {
    auto i = target_mask(p, masks, sel);
    if (!i) return i.error();
    return change(p, masks, i.value(), sel);
  });
}

// Clears the selection only when it pointed at the removed mask; the reply carries the number of
// masks left.
CommandResult<Json> remove_mask(std::vector<Mask>& masks, size_t i, MaskSelection& sel) {
  const uint32_t id = masks[i].id;
  masks.erase(masks.begin() + std::ptrdiff_t(i));
  if (sel.mask == id) sel = {};
  return Json{{"deleted", id}, {"count", masks.size()}};
}

CommandResult<Json> mask_delete(Engine& e, const Json& params) {
  return on_mask(e, "mask.delete", params, "Delete Mask", [](const Params&, std::vector<Mask>& masks, size_t i, MaskSelection& sel) {
    return remove_mask(masks, i, sel);
  });
}

// Succeeds on a photo with no masks, reporting 0, and still commits a develop edit.
CommandResult<Json> mask_deleteAll(Engine& e, const Json&) {
  return edit_masks(e, "mask.deleteAll", "Delete All Masks", [](std::vector<Mask>& masks, MaskSelection& sel, std::string&) -> CommandResult<Json> {
    const size_t n = masks.size();
    masks.clear();
    sel = {};
    return Json{{"deleted", n}};
  });
}

CommandResult<Json> mask_rename(Engine& e, const Json& params) {
  Params p("mask.rename", params);
  // `name` is required; its length is checked in bytes before any mask is read.
  auto name = p.text("name");
  if (!name) return name.error();
  if (name.value().size() > develop::kMaxMaskText) return p.invalid("`name` is longer than 1024 bytes");
  return on_mask(e, "mask.rename", params, "Rename Mask", [&](const Params&, std::vector<Mask>& masks, size_t i, MaskSelection&) -> CommandResult<Json> {
    masks[i].name = name.value();
    return Json{{"id", masks[i].id}, {"name", masks[i].name}};
  });
}

CommandResult<Json> mask_invert(Engine& e, const Json& params) {
  return on_mask(e, "mask.invert", params, "Invert Mask", [](const Params&, std::vector<Mask>& masks, size_t i, MaskSelection&) -> CommandResult<Json> {
    masks[i].invert = !masks[i].invert;
    return Json{{"id", masks[i].id}, {"invert", masks[i].invert}};
  });
}

CommandResult<Json> mask_visible(Engine& e, const Json& params) {
  Params p("mask.visible", params);
  auto visible = p.opt_bool("visible");
  if (!visible) return visible.error();
  return on_mask(e, "mask.visible", params, "Show/Hide Mask", [&](const Params&, std::vector<Mask>& masks, size_t i, MaskSelection&) -> CommandResult<Json> {
    // Without `visible`, the current visibility is toggled.
    masks[i].visible = visible.value().value_or(!masks[i].visible);
    return Json{{"id", masks[i].id}, {"visible", masks[i].visible}};
  });
}

// The copy gets a fresh id, " copy" appended to its name, and the opposite invert when `invert` is
// set. It goes right after the original: ids [1, 2, 3] with the first duplicated become [1, 4, 2,
// 3].
CommandResult<Json> mask_duplicate(Engine& e, const Json& params) {
  Params p("mask.duplicate", params);
  auto invert = p.opt_bool("invert");
  if (!invert) return invert.error();
  const bool inv = invert.value().value_or(false);
  return on_mask(e, "mask.duplicate", params, inv ? "Duplicate and Invert Mask" : "Duplicate Mask",
                 [&](const Params&, std::vector<Mask>& masks, size_t i, MaskSelection& sel) -> CommandResult<Json> {
                   // Checked before copying, so a full photo is left as it was.
                   if (masks.size() >= develop::kMaxMasks) return CommandError::failed("a photo holds at most 512 masks");
                   Mask copy = masks[i];
                   // Taken before the insert, so the copy is not yet counted.
                   copy.id = next_id(masks);
                   copy.name += " copy";
                   if (inv) copy.invert = !copy.invert;
                   masks.insert(masks.begin() + std::ptrdiff_t(i) + 1, std::move(copy));
                   sel = {masks[i + 1].id, 0};
                   return mask_reply(masks, i + 1);
                 });
}

// The action is checked, and an op read when needed, before the masks are read. `name` is parsed
// for every action but used only by rename.
CommandResult<Json> mask_component(Engine& e, const Json& params) {
  Params p("mask.component", params);
  auto action = p.text("action");
  if (!action) return action.error();
  const std::string& a = action.value();
  if (a != "invert" && a != "duplicate" && a != "delete" && a != "rename" && a != "op")
    return p.invalid("`action` must be invert, duplicate, delete, rename or op");
  auto name = p.opt_text("name");
  if (!name) return name.error();
  std::optional<MaskOp> op;
  if (a == "op") {
    auto o = op_param(p);
    if (!o) return o.error();
    op = o.value();
  }
  return on_mask(e, "mask.component", params, "Edit Mask Component",
                 [&](const Params&, std::vector<Mask>& masks, size_t i, MaskSelection& sel) -> CommandResult<Json> {
                   Mask& m = masks[i];
                   auto c = component_index(p, m, true);
                   if (!c) return c.error();
                   const size_t k = c.value();
                   if (a == "delete") {
                     // A mask lives only while it has a component.
                     if (m.components.size() == 1) return remove_mask(masks, i, sel);
                     m.components.erase(m.components.begin() + std::ptrdiff_t(k));
                     // Keeps the selected index in range: with 3 components and index 2 selected,
                     // deleting any one leaves index 1.
                     if (sel.mask == m.id) sel.component = std::min(sel.component, m.components.size() - 1);
                   } else if (a == "invert") {
                     m.components[k].invert = !m.components[k].invert;
                   } else if (a == "duplicate") {
                     if (m.components.size() >= develop::kMaxComponents)
                       return CommandError::failed("a mask holds at most 64 components");
                     // The copy goes right after its source and becomes the selection.
                     m.components.insert(m.components.begin() + std::ptrdiff_t(k) + 1, m.components[k]);
                     sel = {m.id, k + 1};
                   } else if (a == "rename") {
                     const std::string n = name.value().value_or("");
                     if (n.size() > develop::kMaxMaskText) return p.invalid("`name` is longer than 1024 bytes");
                     // An empty name, or no name, clears the component's name.
                     m.components[k].name = n.empty() ? std::nullopt : std::optional<std::string>(n);
                   } else {
                     m.components[k].op = *op;
                   }
                   // The reply is the whole mask; the delete case that removes the mask has
                   // already returned.
                   return mask_reply(masks, i);
                 });
}

// Reorders the list; `to` wins over `delta` when both are given.
CommandResult<Json> mask_move(Engine& e, const Json& params) {
  Params p("mask.move", params);
  auto to = p.opt_int("to");
  if (!to) return to.error();
  auto delta = p.opt_int("delta");
  if (!delta) return delta.error();
  // A given value of 0 counts as present; only two absent keys are refused.
  if (!to.value() && !delta.value()) return p.invalid("missing `to` or `delta`");
  return on_mask(e, "mask.move", params, "Move Mask", [&](const Params&, std::vector<Mask>& masks, size_t i, MaskSelection&) -> CommandResult<Json> {
    const int64_t last = int64_t(masks.size()) - 1;
    const int64_t want = to.value() ? *to.value() : int64_t(i) + *delta.value();
    // Both forms are clamped to the list: with 4 masks, index 1 and delta -5 give 0, and to 10
    // gives 3.
    const size_t dest = size_t(std::clamp<int64_t>(want, 0, last));
    // The mask is removed and then reinserted, so `dest` is its final position: [A, B, C, D] with
    // A moved to 2 becomes [B, C, A, D]. The selection holds an id, so it follows the mask.
    Mask m = std::move(masks[i]);
    masks.erase(masks.begin() + std::ptrdiff_t(i));
    masks.insert(masks.begin() + std::ptrdiff_t(dest), std::move(m));
    return Json{{"id", masks[dest].id}, {"index", dest}};
  });
}

// The rows that would run the model are never available in this build.
std::optional<std::string> model_available(const Engine&) { return kNoModel; }
// A missing photo is reported first; otherwise the no-model reason is returned, so this check
// never passes.
std::optional<std::string> photo_and_model(const Engine& e) {
  if (auto reason = available::photo_selected(e)) return reason;
  return model_available(e);
}

// Both always fail with the no-model reason; neither changes the engine.
CommandResult<Json> segment_prepare(Engine&, const Json&) { return CommandError::failed(kNoModel); }
CommandResult<Json> segment_model_download(Engine&, const Json&) { return CommandError::failed(kNoModel); }
// Nothing is ever running, so nothing is cancelled.
CommandResult<Json> segment_model_cancel(Engine&, const Json&) { return Json{{"cancelled", false}}; }

// A fixed reply in the documented shape, reporting no model, no download, and the no-model reason
// as the download error.
CommandResult<Json> segment_model_status(Engine&, const Json&) {
  return Json{{"available", false},
              {"installed", false},
              {"dir", nullptr},
              {"loaded", false},
              {"busy", false},
              {"analyzing", false},
              {"sizeBytes", 0},
              {"license", nullptr},
              {"licenseUrl", nullptr},
              {"mirrors", Json::array()},
              {"download", Json{{"running", false},
                                {"done", 0},
                                {"total", 0},
                                {"file", nullptr},
                                {"error", kNoModel},
                                {"finished", false}}}};
}

}  // namespace

// Appends the mask and segmentation command rows. Mask rows need a selected photo; mask.select is
// not journaled and skips the target check; segmentation rows are queries, with status and cancel
// always available and prepare and download gated on the model.
void add_mask_commands(std::vector<CommandSpec>& out) {
  const AvailableFn photo = available::photo_selected;
  const CommandSpec rows[] = {
    {"mask.add", "Create New Mask", nullptr, "", R"pm({kind: brush|linear|radial|sky|subject|background|luminanceRange|colorRange|object|prompt, ...shape params (start/end, center/rx/ry/angle/feather, lo/hi…; object: points/exclude [[x,y],…]; prompt: text; object/prompt: seg? a stored segmentation, no model needed), name?} — AI kinds need the SAM 3 model; in the app a prompt returns {pending} and the mask appears when found)pm", photo, mask_add, kHandlerChecksTargets},
    {"mask.addComponent", "Add/Subtract/Intersect Mask", nullptr, "", R"pm({id?: maskId, op: add|subtract|intersect, kind, ...shape params})pm", photo, mask_addComponent, kHandlerChecksTargets},
    {"mask.brushStroke", "Brush Stroke", nullptr, "", R"pm({id?: maskId, points: [[x,y],…] normalized, size?: fraction of long edge (0.03), feather?, flow?, density?, erase?: bool, autoMask?: bool, pressure?: [p,…] pen pressure 0..1 per point (scales each dab's size and flow; omitted: full), connect?: bool — start from the last point of the mask's last stroke (⇧-click), size / feather / flow tapering from that stroke's to these} → {activeMask, connected})pm", photo, mask_brushStroke, kHandlerChecksTargets},
    {"mask.update", "Update Mask Shape", nullptr, "", R"pm({id?, component?: index (0), shape: MaskShape JSON})pm", photo, mask_update, kHandlerChecksTargets},
    {"mask.sampleColor", "Sample Mask Color", nullptr, "", R"pm({x, y: normalized image point, add?: bool (⇧: add to the samples, max 5), id?, component?} — the colour range of the selected mask (its first colour-range component) samples the colour there → {samples})pm", photo, mask_sampleColor, kHandlerChecksTargets},
    {"mask.objectPoint", "Add Object Click", nullptr, "", R"pm({x, y: normalized image point, exclude?: bool (⌥-click: leave this part out), id?: maskId} — a click on the selected mask's Object selection (its last Object component); SAM 3 re-segments the object → {include, exclude})pm", photo, mask_objectPoint, kHandlerChecksTargets},
    {"mask.refineDetail", "Refine AI Mask Detail", nullptr, "", R"pm({id?: maskId, component?} — a zoomed-in SAM 3 pass over an Object/Describe selection (default: the mask's last one): the photo around it is analyzed again at a higher resolution, in the background; the mask updates when it's done → {started})pm", photo, mask_refineDetail, kHandlerChecksTargets},
    {"mask.refine", "Refine Mask Edges", nullptr, "", R"pm({id?, value: 0..100} — the mask's edges snap to the photo's (guided filter; rendered on the CPU))pm", photo, mask_refine, kHandlerChecksTargets},
    {"mask.adjust", "Set Mask Adjustments", nullptr, "", R"pm({id?, values: {exposure, contrast, highlights, shadows, whites, blacks, temp, tint, texture, clarity, dehaze, hue, saturation, sharpness, noise, moire, defringe, color_hue, color_sat, amount}})pm", photo, mask_adjust, kHandlerChecksTargets},
    {"mask.select", "Select Mask", nullptr, "", R"pm({id|null})pm", photo, mask_select, {.journaled = false, .targets_skip_check = true}},
    {"mask.delete", "Delete Mask", nullptr, "", R"pm({id?})pm", photo, mask_delete, kHandlerChecksTargets},
    {"mask.deleteAll", "Delete All Masks", nullptr, "", R"pm({})pm", photo, mask_deleteAll, kHandlerChecksTargets},
    {"mask.rename", "Rename Mask", nullptr, "", R"pm({id?, name})pm", photo, mask_rename, kHandlerChecksTargets},
    {"mask.invert", "Invert Mask", nullptr, "", R"pm({id?})pm", photo, mask_invert, kHandlerChecksTargets},
    {"mask.visible", "Show/Hide Mask", nullptr, "", R"pm({id?, visible?: bool})pm", photo, mask_visible, kHandlerChecksTargets},
    {"mask.duplicate", "Duplicate Mask", nullptr, "", R"pm({id?, invert?: bool (Duplicate and Invert)} — the copy goes right after the original and is selected)pm", photo, mask_duplicate, kHandlerChecksTargets},
    {"mask.component", "Edit Mask Component", nullptr, "", R"pm({id?, component: index, action: invert|duplicate|delete|rename|op, name? (rename; empty clears), op?: add|subtract|intersect} — one component of a mask (deleting the last one deletes the mask))pm", photo, mask_component, kHandlerChecksTargets},
    {"mask.move", "Move Mask", nullptr, "", R"pm({id?, to?: index (0 = top), delta?: ±n} — reorder the masks list)pm", photo, mask_move, kHandlerChecksTargets},
    {"segment.prepare", "Prepare AI Masks", nullptr, "", R"pm({} — load SAM 3 and analyze the active photo in the background, so Object clicks are instant → {busy})pm", photo_and_model, segment_prepare, kQuery},
    {"segment.model.status", "AI Mask Model Status", nullptr, "", R"pm({} — whether this build has AI masks, whether the SAM 3 model is installed (and where), loaded, busy, and the download's progress → {available, installed, dir, loaded, busy, analyzing, sizeBytes, license, licenseUrl, mirrors, download: {running, done, total, file, error, finished}})pm", available::always, segment_model_status, kQuery},
    {"segment.model.download", "Download AI Mask Model", nullptr, "", R"pm({acknowledged: true} — download the SAM 3 model (about 3.4 GB, Meta's SAM License, not Velkor Pellatra's) in the background, from the configured mirrors; only after the user agreed to it. Watch segment.model.status; segment.model.cancel stops it (it resumes later) → {started, installed, downloading})pm", model_available, segment_model_download, kQuery},
    {"segment.model.cancel", "Cancel AI Mask Model Download", nullptr, "", R"pm({} — stop the SAM 3 download (what has arrived is kept, and a new download resumes from it) → {cancelled})pm", available::always, segment_model_cancel, kQuery},
  };
  // Appended in the order listed, after any rows already in `out`.
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
