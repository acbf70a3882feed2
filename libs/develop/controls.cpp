#include "develop/controls.h"

#include <algorithm>
#include <cmath>

#include "develop/crop_fit.h"

namespace pm::develop {
namespace {

using Field = std::function<double&(DevelopSettings&)>;

struct Table {
  std::vector<ControlSpec> specs;
  std::vector<Field> fields;  // parallel to specs
};

Track bipolar_or_plain(double min, double def) {
  return Track{min < 0 && def == 0 ? Track::Kind::bipolar : Track::Kind::plain};
}

const char* kBandLabels[kBands] = {"Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"};

Table build() {
  Table t;
  auto add = [&](std::string id, std::string label, Section sec, double min, double max, double def, double step,
                 int decimals, Field f, std::optional<Track> track = std::nullopt) {
    t.specs.push_back(ControlSpec{std::move(id), std::move(label), sec, min, max, def, step, decimals,
                                  track ? *track : bipolar_or_plain(min, def)});
    t.fields.push_back(std::move(f));
  };
#define FIELD(expr) [](DevelopSettings& s) -> double& { return s.expr; }
  using S = Section;
  add("profile.amount", "Amount", S::profile, 0, 200, 100, 1, 0, FIELD(profile.amount));
  add("wb.temp", "Temp", S::color, 2000, 50000, 6500, 50, 0, FIELD(wb.temp), Track{Track::Kind::temperature});
  add("wb.tint", "Tint", S::color, -150, 150, 0, 1, 0, FIELD(wb.tint), Track{Track::Kind::tint});
  add("light.exposure", "Exposure", S::light, -5, 5, 0, 0.01, 2, FIELD(light.exposure));
  add("light.contrast", "Contrast", S::light, -100, 100, 0, 1, 0, FIELD(light.contrast));
  add("light.highlights", "Highlights", S::light, -100, 100, 0, 1, 0, FIELD(light.highlights));
  add("light.shadows", "Shadows", S::light, -100, 100, 0, 1, 0, FIELD(light.shadows));
  add("light.whites", "Whites", S::light, -100, 100, 0, 1, 0, FIELD(light.whites));
  add("light.blacks", "Blacks", S::light, -100, 100, 0, 1, 0, FIELD(light.blacks));
  add("hdr.maxEv", "HDR Headroom", S::light, 0, 5, 3, 0.1, 1, FIELD(hdr.max_ev));
  add("hdr.sdrBrightness", "SDR Brightness", S::light, -100, 100, 0, 1, 0, FIELD(hdr.sdr_brightness));
  add("hdr.sdrContrast", "SDR Contrast", S::light, -100, 100, 0, 1, 0, FIELD(hdr.sdr_contrast));
  add("hdr.sdrHighlights", "SDR Highlights", S::light, -100, 100, 0, 1, 0, FIELD(hdr.sdr_highlights));
  add("hdr.sdrShadows", "SDR Shadows", S::light, -100, 100, 0, 1, 0, FIELD(hdr.sdr_shadows));
  add("hdr.sdrWhites", "SDR Whites", S::light, -100, 100, 0, 1, 0, FIELD(hdr.sdr_whites));
  add("hdr.sdrClarity", "SDR Clarity", S::light, -100, 100, 0, 1, 0, FIELD(hdr.sdr_clarity));
  add("curve.highlights", "Highlights", S::curve, -100, 100, 0, 1, 0, FIELD(curve.highlights));
  add("curve.lights", "Lights", S::curve, -100, 100, 0, 1, 0, FIELD(curve.lights));
  add("curve.darks", "Darks", S::curve, -100, 100, 0, 1, 0, FIELD(curve.darks));
  add("curve.shadows", "Shadows", S::curve, -100, 100, 0, 1, 0, FIELD(curve.shadows));
  add("curve.splitShadows", "Shadows split", S::curve, 10, 70, 25, 1, 0, FIELD(curve.split_shadows));
  add("curve.splitMid", "Midtones split", S::curve, 20, 80, 50, 1, 0, FIELD(curve.split_mid));
  add("curve.splitHighlights", "Highlights split", S::curve, 30, 90, 75, 1, 0, FIELD(curve.split_highlights));
  add("curve.refineSaturation", "Refine Saturation", S::curve, 0, 100, 100, 1, 0, FIELD(curve.refine_saturation));
  add("color.vibrance", "Vibrance", S::color, -100, 100, 0, 1, 0, FIELD(color.vibrance));
  add("color.saturation", "Saturation", S::color, -100, 100, 0, 1, 0, FIELD(color.saturation));
  for (int b = 0; b < kBands; ++b) {
    const std::string band = kBandNames[b], label = kBandLabels[b];
    add("mixer." + band + ".hue", label + " Hue", S::mixer, -100, 100, 0, 1, 0,
        [b](DevelopSettings& s) -> double& { return s.mixer.bands[b].hue; }, Track{Track::Kind::band, nullptr, nullptr, b, "hue"});
    add("mixer." + band + ".sat", label + " Saturation", S::mixer, -100, 100, 0, 1, 0,
        [b](DevelopSettings& s) -> double& { return s.mixer.bands[b].sat; }, Track{Track::Kind::band, nullptr, nullptr, b, "sat"});
    add("mixer." + band + ".lum", label + " Luminance", S::mixer, -100, 100, 0, 1, 0,
        [b](DevelopSettings& s) -> double& { return s.mixer.bands[b].lum; }, Track{Track::Kind::band, nullptr, nullptr, b, "lum"});
  }
  for (int b = 0; b < kBands; ++b)
    add(std::string("bw.") + kBandNames[b], kBandLabels[b], S::bwMix, -100, 100, 0, 1, 0,
        [b](DevelopSettings& s) -> double& { return s.bw_mix.bands[b]; });
  struct WheelName {
    const char* id;
    const char* label;
    Wheel ColorGrading::*wheel;
  };
  const WheelName wheels[] = {{"shadows", "Shadows", &ColorGrading::shadows},
                              {"midtones", "Midtones", &ColorGrading::midtones},
                              {"highlights", "Highlights", &ColorGrading::highlights},
                              {"global", "Global", &ColorGrading::global}};
  for (const auto& w : wheels) {
    auto m = w.wheel;
    add(std::string("grading.") + w.id + ".hue", std::string(w.label) + " Hue", S::grading, 0, 360, 0, 1, 0,
        [m](DevelopSettings& s) -> double& { return (s.grading.*m).hue; }, Track{Track::Kind::hue});
    add(std::string("grading.") + w.id + ".sat", std::string(w.label) + " Saturation", S::grading, 0, 100, 0, 1, 0,
        [m](DevelopSettings& s) -> double& { return (s.grading.*m).sat; });
    add(std::string("grading.") + w.id + ".lum", std::string(w.label) + " Luminance", S::grading, -100, 100, 0, 1,
        0, [m](DevelopSettings& s) -> double& { return (s.grading.*m).lum; });
  }
  add("grading.blending", "Blending", S::grading, 0, 100, 50, 1, 0, FIELD(grading.blending));
  add("grading.balance", "Balance", S::grading, -100, 100, 0, 1, 0, FIELD(grading.balance));
  add("effects.texture", "Texture", S::effects, -100, 100, 0, 1, 0, FIELD(effects.texture));
  add("effects.clarity", "Clarity", S::effects, -100, 100, 0, 1, 0, FIELD(effects.clarity));
  add("effects.dehaze", "Dehaze", S::effects, -100, 100, 0, 1, 0, FIELD(effects.dehaze));
  add("vignette.amount", "Vignette", S::vignette, -100, 100, 0, 1, 0, FIELD(vignette.amount));
  add("vignette.midpoint", "Midpoint", S::vignette, 0, 100, 50, 1, 0, FIELD(vignette.midpoint));
  add("vignette.roundness", "Roundness", S::vignette, -100, 100, 0, 1, 0, FIELD(vignette.roundness));
  add("vignette.feather", "Feather", S::vignette, 0, 100, 50, 1, 0, FIELD(vignette.feather));
  add("vignette.highlights", "Highlights", S::vignette, 0, 100, 0, 1, 0, FIELD(vignette.highlights));
  add("grain.amount", "Grain", S::grain, 0, 100, 0, 1, 0, FIELD(grain.amount));
  add("grain.size", "Size", S::grain, 0, 100, 25, 1, 0, FIELD(grain.size));
  add("grain.roughness", "Roughness", S::grain, 0, 100, 50, 1, 0, FIELD(grain.roughness));
  add("enhance.denoise", "Amount", S::detail, 0, 100, 0, 1, 0, FIELD(enhance.denoise));
  add("detail.sharpenAmount", "Sharpening", S::detail, 0, 150, 0, 1, 0, FIELD(detail.sharpen_amount));
  add("detail.sharpenRadius", "Radius", S::detail, 0.5, 3, 1, 0.1, 1, FIELD(detail.sharpen_radius));
  add("detail.sharpenDetail", "Detail", S::detail, 0, 100, 25, 1, 0, FIELD(detail.sharpen_detail));
  add("detail.sharpenMasking", "Masking", S::detail, 0, 100, 0, 1, 0, FIELD(detail.sharpen_masking));
  add("detail.nrLuminance", "Noise Reduction", S::detail, 0, 100, 0, 1, 0, FIELD(detail.nr_luminance));
  add("detail.nrDetail", "Detail", S::detail, 0, 100, 50, 1, 0, FIELD(detail.nr_detail));
  add("detail.nrContrast", "Contrast", S::detail, 0, 100, 0, 1, 0, FIELD(detail.nr_contrast));
  add("detail.nrColor", "Color Noise Reduction", S::detail, 0, 100, 0, 1, 0, FIELD(detail.nr_color));
  add("detail.nrColorDetail", "Detail", S::detail, 0, 100, 50, 1, 0, FIELD(detail.nr_color_detail));
  add("detail.nrColorSmoothness", "Smoothness", S::detail, 0, 100, 50, 1, 0, FIELD(detail.nr_color_smoothness));
  add("optics.distortion", "Distortion", S::optics, -100, 100, 0, 1, 0, FIELD(optics.distortion));
  add("optics.vignetting", "Vignetting", S::optics, -100, 100, 0, 1, 0, FIELD(optics.vignetting));
  add("optics.vignettingMidpoint", "Midpoint", S::optics, 0, 100, 50, 1, 0, FIELD(optics.vignetting_midpoint));
  add("optics.profileDistortion", "Profile Distortion", S::optics, 0, 200, 100, 1, 0,
      FIELD(optics.profile_distortion));
  add("optics.profileVignetting", "Profile Vignetting", S::optics, 0, 200, 100, 1, 0,
      FIELD(optics.profile_vignetting));
  add("optics.defringePurple", "Purple Amount", S::optics, 0, 20, 0, 1, 0, FIELD(optics.defringe_purple_amount));
  add("optics.defringePurpleHueLo", "Purple Hue Low", S::optics, 0, 90, 30, 1, 0,
      FIELD(optics.defringe_purple_hue_lo));
  add("optics.defringePurpleHueHi", "Purple Hue High", S::optics, 10, 100, 70, 1, 0,
      FIELD(optics.defringe_purple_hue_hi));
  add("optics.defringeGreen", "Green Amount", S::optics, 0, 20, 0, 1, 0, FIELD(optics.defringe_green_amount));
  add("optics.defringeGreenHueLo", "Green Hue Low", S::optics, 0, 90, 40, 1, 0,
      FIELD(optics.defringe_green_hue_lo));
  add("optics.defringeGreenHueHi", "Green Hue High", S::optics, 10, 100, 60, 1, 0,
      FIELD(optics.defringe_green_hue_hi));
  add("optics.caRed", "Red/Cyan Fringe", S::optics, -100, 100, 0, 1, 0, FIELD(optics.ca_red));
  add("optics.caBlue", "Blue/Yellow Fringe", S::optics, -100, 100, 0, 1, 0, FIELD(optics.ca_blue));
  add("geometry.vertical", "Vertical", S::geometry, -100, 100, 0, 1, 0, FIELD(geometry.vertical));
  add("geometry.horizontal", "Horizontal", S::geometry, -100, 100, 0, 1, 0, FIELD(geometry.horizontal));
  add("geometry.rotate", "Rotate", S::geometry, -10, 10, 0, 0.1, 1, FIELD(geometry.rotate));
  add("geometry.aspect", "Aspect", S::geometry, -100, 100, 0, 1, 0, FIELD(geometry.aspect));
  add("geometry.scale", "Scale", S::geometry, 50, 150, 100, 1, 0, FIELD(geometry.scale));
  add("geometry.offsetX", "Offset X", S::geometry, -100, 100, 0, 0.1, 1, FIELD(geometry.offset_x));
  add("geometry.offsetY", "Offset Y", S::geometry, -100, 100, 0, 0.1, 1, FIELD(geometry.offset_y));
  add("calibration.shadowsTint", "Shadows Tint", S::calibration, -100, 100, 0, 1, 0,
      FIELD(calibration.shadows_tint));
  add("calibration.redHue", "Red Hue", S::calibration, -100, 100, 0, 1, 0, FIELD(calibration.red_hue));
  add("calibration.redSat", "Red Saturation", S::calibration, -100, 100, 0, 1, 0, FIELD(calibration.red_sat));
  add("calibration.greenHue", "Green Hue", S::calibration, -100, 100, 0, 1, 0, FIELD(calibration.green_hue));
  add("calibration.greenSat", "Green Saturation", S::calibration, -100, 100, 0, 1, 0, FIELD(calibration.green_sat));
  add("calibration.blueHue", "Blue Hue", S::calibration, -100, 100, 0, 1, 0, FIELD(calibration.blue_hue));
  add("calibration.blueSat", "Blue Saturation", S::calibration, -100, 100, 0, 1, 0, FIELD(calibration.blue_sat));
  add("crop.angle", "Straighten", S::geometry, -45, 45, 0, 0.01, 2, FIELD(crop.angle));
#undef FIELD
  return t;
}

const Table& table() {
  static const Table t = build();
  return t;
}

// The dynamic controls: the control description and the field of one list entry.
struct PointColorSpec {
  ControlSpec spec;
  double PointColor::*field;
};
struct RedEyeSpec {
  ControlSpec spec;
  double RedEye::*field;
};

ControlSpec dyn(const char* id, const char* label, Section sec, double min, double max, double def) {
  return ControlSpec{id, label, sec, min, max, def, 1, 0, bipolar_or_plain(min, def)};
}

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

size_t static_index(const ControlSpec* spec) { return static_cast<size_t>(spec - table().specs.data()); }

bool is_static(const ControlSpec* spec) {
  const auto& specs = table().specs;
  return spec >= specs.data() && spec < specs.data() + specs.size();
}

double clamp_value(const ControlSpec& spec, double v) {
  if (!std::isfinite(v)) return spec.def;
  return std::clamp(v, spec.min, spec.max);
}

// Entry indices are short decimal numbers; anything else is not a control id.
std::optional<size_t> parse_index(std::string_view s) {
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
constexpr WbPreset kWbPresets[] = {
    {WbMode::daylight, 5500, 10}, {WbMode::cloudy, 6500, 10},      {WbMode::shade, 7500, 10},
    {WbMode::tungsten, 2850, 0},  {WbMode::fluorescent, 3800, 21}, {WbMode::flash, 5500, 0},
};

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
  if (!rendered(id)) j["rendered"] = false;
  return j;
}

}  // namespace

const std::vector<ControlSpec>& static_controls() { return table().specs; }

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
  if ((id == "wb.temp" || id == "wb.tint") && s.wb.mode != WbMode::custom) {
    auto [temp, tint] = wb_numbers(s, facts);
    s.wb.temp = std::clamp(temp, 2000.0, 50000.0);
    s.wb.tint = std::clamp(tint, -150.0, 150.0);
    s.wb.mode = WbMode::custom;
  }
  const double before = s.crop.angle;
  *control_field(s, *ref) = v;
  if (id == "crop.angle") s.crop.rect = refit_crop(s.crop.rect, before, v, oriented_size(s, facts.width, facts.height));
  return {};
}

Status reset_control(DevelopSettings& s, std::string_view id, const PhotoFacts& facts) {
  auto ref = find_control(id);
  if (!ref || !control_field(s, *ref)) return fail("unknown control `" + std::string(id) + "`");
  if (id == "wb.temp" || id == "wb.tint") {
    s.wb = DevelopSettings{}.wb;
    return {};
  }
  return set_control(s, id, ref->spec->def, facts);
}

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
