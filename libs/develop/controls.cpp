/*
 * Describes every slider control and resolves a text id to the number it sets in a DevelopSettings
 * record. The static controls come from control_fields(), and the point-colour and red-eye
 * controls are added once for each list entry. find_control turns an id into a ControlRef, which
 * is a spec pointer plus an entry index for list ids, and control_field turns that ref into a
 * pointer into one record. The set, reset, read and clamp operations all go through that pair.
 * Every spec lives in a function-local static built on first use, so spec addresses stay fixed and
 * serve as keys.
 */
#include "develop/controls.h"

#include <algorithm>
#include <cmath>

#include "develop/crop_fit.h"
#include "develop/settings_fields.h"

namespace pm::develop {
namespace {

using Field = std::function<double&(DevelopSettings&)>;

// specs[i] and fields[i] describe the same control; static_index relies on this pairing to find a
// spec's accessor.
struct Table {
  std::vector<ControlSpec> specs;
  std::vector<Field> fields;  // parallel to specs
};

// A range that runs below zero with a default of zero gives bipolar, e.g. −100..100 with default
// 0; 0..100 with default 50 gives plain.
Track bipolar_or_plain(double min, double def) {
  return Track{min < 0 && def == 0 ? Track::Kind::bipolar : Track::Kind::plain};
}

// f->control is dereferenced without a test, so each entry control_fields() returns must carry a
// control; table order follows that list.
Table build() {
  Table t;
  for (const SettingsField* f : control_fields()) {
    t.specs.push_back(*f->control);
    t.fields.push_back(f->number);
  }
  return t;
}

const Table& table() {
  // Built on the first call and never changed afterwards, so the spec pointers held in ControlRef
  // stay valid for the whole run.
  static const Table t = build();
  return t;
}

// The dynamic controls: the control description and the field of one list entry.
struct PointColorSpec {
  ControlSpec spec;
  // A pointer to member, applied to whichever entry an index selects, so one spec serves every
  // entry of the list.
  double PointColor::*field;
};
struct RedEyeSpec {
  ControlSpec spec;
  double RedEye::*field;
};

// Every dynamic control steps by 1 and shows 0 decimals.
ControlSpec dyn(const char* id, const char* label, Section sec, double min, double max, double def) {
  return ControlSpec{id, label, sec, min, max, def, 1, 0, bipolar_or_plain(min, def)};
}

// The ids here carry no index; find_control rebuilds this form from an indexed id so that it can
// match them.
const std::vector<PointColorSpec>& point_color_specs() {
  static const std::vector<PointColorSpec> v = {
      {dyn("pointColor.hueShift", "Hue", Section::pointColor, -100, 100, 0), &PointColor::hue_shift},
      {dyn("pointColor.satShift", "Saturation", Section::pointColor, -100, 100, 0), &PointColor::sat_shift},
      {dyn("pointColor.lumShift", "Luminance", Section::pointColor, -100, 100, 0), &PointColor::lum_shift},
      {dyn("pointColor.variance", "Variance", Section::pointColor, -100, 100, 0), &PointColor::variance},
      {dyn("pointColor.range", "Range", Section::pointColor, 0, 100, 50), &PointColor::range},
      {dyn("pointColor.hueRange", "Hue Range", Section::pointColor, 0, 100, 50), &PointColor::hue_range},
      {dyn("pointColor.satRange", "Saturation Range", Section::pointColor, 0, 100, 50), &PointColor::sat_range},
      {dyn("pointColor.lumRange", "Luminance Range", Section::pointColor, 0, 100, 50), &PointColor::lum_range},
  };
  return v;
}

const std::vector<RedEyeSpec>& red_eye_specs() {
  static const std::vector<RedEyeSpec> v = {
      {dyn("redEye.pupilSize", "Pupil Size", Section::redEye, 0, 100, 50), &RedEye::pupil_size},
      {dyn("redEye.darken", "Darken", Section::redEye, 0, 100, 50), &RedEye::darken},
  };
  return v;
}

// A pointer difference, meaningful only when is_static holds for the same spec.
size_t static_index(const ControlSpec* spec) { return static_cast<size_t>(spec - table().specs.data()); }

// An address-range test that tells static specs apart from the dynamic ones in the other two
// tables.
bool is_static(const ControlSpec* spec) {
  const auto& specs = table().specs;
  return spec >= specs.data() && spec < specs.data() + specs.size();
}

// NaN or ±infinity becomes the default; on a 0..100 range, 150 becomes 100.
double clamp_value(const ControlSpec& spec, double v) {
  if (!std::isfinite(v)) return spec.def;
  return std::clamp(v, spec.min, spec.max);
}

// Entry indices are short decimal numbers; anything else is not a control id.
std::optional<size_t> parse_index(std::string_view s) {
  // At most six digits keeps n at or below 999999. "" and "1a" are rejected, while "007" is read
  // as 7.
  if (s.empty() || s.size() > 6) return std::nullopt;
  size_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

struct WbPreset {
  WbMode mode;
  double temp, tint;
};
// The fixed temperature and tint of each preset mode, as returned by wb_numbers.
constexpr WbPreset kWbPresets[] = {
    {WbMode::daylight, 5500, 10}, {WbMode::cloudy, 6500, 10},      {WbMode::shade, 7500, 10},
    {WbMode::tungsten, 2850, 0},  {WbMode::fluorescent, 3800, 21}, {WbMode::flash, 5500, 0},
};

// The final return is reached only when kind holds a value outside the listed enumerators.
Json track_json(const Track& t) {
  switch (t.kind) {
    case Track::Kind::plain: return "plain";
    case Track::Kind::bipolar: return "bipolar";
    case Track::Kind::temperature: return "temperature";
    case Track::Kind::tint: return "tint";
    case Track::Kind::hue: return "hue";
    case Track::Kind::gradient: return Json{{"gradient", Json::array({t.from, t.to})}};
    case Track::Kind::band: return Json{{"band", t.band}, {"ramp", t.ramp}};
  }
  return "plain";
}

// Controls that are stored, copied and synced but that no render reads yet
// (lens corrections, upright, retouch, looks and parts of sharpening): the
// panel marks them so that nobody moves a slider that silently does nothing.
// An entry goes when its stage lands.
bool rendered(std::string_view id) {
  constexpr std::string_view kNotYet[] = {"optics.", "geometry.", "redEye.", "enhance.denoise", "profile.amount",
                                          "detail.sharpenRadius", "detail.sharpenDetail", "detail.nrContrast"};
  for (std::string_view prefix : kNotYet)
    if (id.starts_with(prefix)) return false;
  return true;
}

Json control_json(const ControlSpec& spec, const std::string& id, double value) {
  Json j{{"id", id},           {"label", spec.label},     {"section", to_text(spec.section)},
         {"min", spec.min},    {"max", spec.max},         {"default", spec.def},
         {"step", spec.step},  {"decimals", spec.decimals}, {"track", track_json(spec.track)},
         {"value", value}};
  // The key appears only for controls no render reads; rendered ones omit it.
  if (!rendered(id)) j["rendered"] = false;
  return j;
}

}  // namespace

const std::vector<ControlSpec>& static_controls() { return table().specs; }

// Static ids are tried first by exact match. For "pointColor.3.hueShift" the split gives list
// "pointColor", index 3 and spec id "pointColor.hueShift". The index is not checked against any
// record here, and other list names give nothing.
std::optional<ControlRef> find_control(std::string_view id) {
  for (const auto& spec : table().specs)
    if (spec.id == id) return ControlRef{&spec};
  // "<list>.<n>.<field>": split at the first two dots.
  size_t first = id.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = id.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view list = id.substr(0, first), field = id.substr(second + 1);
  auto index = parse_index(id.substr(first + 1, second - first - 1));
  if (!index) return std::nullopt;
  const std::string spec_id = std::string(list) + "." + std::string(field);
  if (list == "pointColor")
    for (const auto& d : point_color_specs())
      if (d.spec.id == spec_id) return ControlRef{&d.spec, ControlRef::List::pointColor, *index};
  if (list == "redEye")
    for (const auto& d : red_eye_specs())
      if (d.spec.id == spec_id) return ControlRef{&d.spec, ControlRef::List::redEye, *index};
  return std::nullopt;
}

// Static refs go through their accessor. List refs first check the index against the record's
// entries, then pick the member pointer whose spec has the same address.
double* control_field(DevelopSettings& s, const ControlRef& ref) {
  switch (ref.list) {
    case ControlRef::List::none:
      return is_static(ref.spec) ? &table().fields[static_index(ref.spec)](s) : nullptr;
    case ControlRef::List::pointColor:
      if (ref.index >= s.point_colors.size()) return nullptr;
      for (const auto& d : point_color_specs())
        if (&d.spec == ref.spec) return &(s.point_colors[ref.index].*d.field);
      return nullptr;
    case ControlRef::List::redEye:
      if (ref.index >= s.red_eye.size()) return nullptr;
      for (const auto& d : red_eye_specs())
        if (&d.spec == ref.spec) return &(s.red_eye[ref.index].*d.field);
      return nullptr;
  }
  return nullptr;
}

std::optional<double> control_value(const DevelopSettings& s, std::string_view id) {
  auto ref = find_control(id);
  if (!ref) return std::nullopt;
  DevelopSettings copy = s;  // the field accessors are shared with the setters
  const double* f = control_field(copy, *ref);
  if (!f) return std::nullopt;
  return *f;
}

// asShot falls back to 6500 and 0 when the photo has no as-shot values; preset modes come from the
// table; any other mode, such as auto or custom, uses the record's own numbers.
std::array<double, 2> wb_numbers(const DevelopSettings& s, const PhotoFacts& facts) {
  if (s.wb.mode == WbMode::asShot) return facts.as_shot_wb.value_or(std::array<double, 2>{6500, 0});
  for (const auto& p : kWbPresets)
    if (p.mode == s.wb.mode) return {p.temp, p.tint};
  return {s.wb.temp, s.wb.tint};
}

Status set_control(DevelopSettings& s, std::string_view id, double value, const PhotoFacts& facts) {
  auto ref = find_control(id);
  if (!ref || !control_field(s, *ref)) return fail("unknown control `" + std::string(id) + "`");
  const double v = clamp_value(*ref->spec, value);
  // Before Temp or Tint is written in a non-custom mode, the current mode's numbers are stored and
  // the mode becomes custom. The other member of the pair then keeps the white the photo showed:
  // in shade mode, 7500 and 10 are stored, then one of them is overwritten.
  if ((id == "wb.temp" || id == "wb.tint") && s.wb.mode != WbMode::custom) {
    auto [temp, tint] = wb_numbers(s, facts);
    s.wb.temp = std::clamp(temp, 2000.0, 50000.0);
    s.wb.tint = std::clamp(tint, -150.0, 150.0);
    s.wb.mode = WbMode::custom;
  }
  // The angle is read before the write so that refit_crop can compare the old angle with the new
  // one.
  const double before = s.crop.angle;
  *control_field(s, *ref) = v;
  if (id == "crop.angle") s.crop.rect = refit_crop(s.crop.rect, before, v, oriented_size(s, facts.width, facts.height));
  return {};
}

Status reset_control(DevelopSettings& s, std::string_view id, const PhotoFacts& facts) {
  auto ref = find_control(id);
  if (!ref || !control_field(s, *ref)) return fail("unknown control `" + std::string(id) + "`");
  // Replaces the whole white-balance struct, mode included, with a default-constructed one and
  // skips set_control.
  if (id == "wb.temp" || id == "wb.tint") {
    s.wb = DevelopSettings{}.wb;
    return {};
  }
  // Going through set_control means resetting crop.angle also re-fits the crop.
  return set_control(s, id, ref->spec->def, facts);
}

// Covers every static field and every entry of both lists, so a record read from outside leaves
// with no value out of range and no non-finite value.
void clamp_to_controls(DevelopSettings& s) {
  const Table& t = table();
  for (size_t i = 0; i < t.specs.size(); ++i) {
    double& f = t.fields[i](s);
    f = clamp_value(t.specs[i], f);
  }
  for (auto& pc : s.point_colors)
    for (const auto& d : point_color_specs()) pc.*d.field = clamp_value(d.spec, pc.*d.field);
  for (auto& re : s.red_eye)
    for (const auto& d : red_eye_specs()) re.*d.field = clamp_value(d.spec, re.*d.field);
}

// Indexed ids are built by inserting the index after the list name: "pointColor.hueShift" at entry
// 0 becomes "pointColor.0.hueShift".
std::vector<std::string> section_control_ids(const DevelopSettings& s, Section section) {
  std::vector<std::string> out;
  for (const auto& spec : table().specs)
    if (spec.section == section) out.push_back(spec.id);
  if (section == Section::pointColor)
    for (size_t i = 0; i < s.point_colors.size(); ++i)
      for (const auto& d : point_color_specs())
        out.push_back("pointColor." + std::to_string(i) + d.spec.id.substr(d.spec.id.find('.')));
  if (section == Section::redEye)
    for (size_t i = 0; i < s.red_eye.size(); ++i)
      for (const auto& d : red_eye_specs())
        out.push_back("redEye." + std::to_string(i) + d.spec.id.substr(d.spec.id.find('.')));
  return out;
}

// The copy exists because the static accessors take a non-const record; list entries are read
// directly from s. With no section given, every control is listed.
Json controls_json(const DevelopSettings& s, std::optional<Section> section) {
  Json out = Json::array();
  DevelopSettings copy = s;
  const Table& t = table();
  for (size_t i = 0; i < t.specs.size(); ++i)
    if (!section || t.specs[i].section == *section) out.push_back(control_json(t.specs[i], t.specs[i].id, t.fields[i](copy)));
  for (size_t i = 0; i < s.point_colors.size(); ++i)
    for (const auto& d : point_color_specs())
      if (!section || *section == Section::pointColor)
        out.push_back(control_json(d.spec, "pointColor." + std::to_string(i) + d.spec.id.substr(d.spec.id.find('.')),
                                   s.point_colors[i].*d.field));
  for (size_t i = 0; i < s.red_eye.size(); ++i)
    for (const auto& d : red_eye_specs())
      if (!section || *section == Section::redEye)
        out.push_back(control_json(d.spec, "redEye." + std::to_string(i) + d.spec.id.substr(d.spec.id.find('.')),
                                   s.red_eye[i].*d.field));
  return out;
}

}  // namespace pm::develop
