/*
 * Maps the crs properties of an XMP record onto DevelopSettings. map_crs runs one Mapper through
 * tone, white balance, curves, plain sliders, local corrections and retouch spots, in that order.
 * Each lookup through Mapper::get marks the name as used. Names left unused that are not
 * bookkeeping are reported as unmapped, together with values that failed to parse and masks or
 * spots that could not be read. Local masks and spots are built as Json records. The finished
 * settings then go through a to_json and settings_from_json round trip, so the record's own range
 * clamps apply.
 */
#include "xmp/crs_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

#include "develop/local_adjustments.h"
#include "develop/settings_json.h"
#include "meta/xmp_namespaces.h"

namespace pm::xmp {
namespace ns = meta::ns;
using develop::DevelopSettings;

namespace {

using Field = std::function<double&(DevelopSettings&)>;

// Accepts one decimal number with whitespace only around it. For example, " 12.5\n" gives 12.5,
// while "12abc", "", a blank string and any value that parses to infinity or NaN give nothing.
// Requiring strtod's end pointer to reach the terminator is what rejects trailing text.
std::optional<double> number(std::string_view s) {
  std::string t(s);
  size_t b = t.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  t = t.substr(b);
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str()) return std::nullopt;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != 0 || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Only the exact spellings listed are accepted; "TRUE" or "yes" gives nothing.
std::optional<bool> boolean(std::string_view s) {
  if (s == "True" || s == "true" || s == "1") return true;
  if (s == "False" || s == "false" || s == "0") return false;
  return std::nullopt;
}

bool is(const meta::XmlNode& n, const char* ns_uri, std::string_view name) { return n.ns == ns_uri && n.name == name; }

// The rdf:li items of the array inside `element`.
std::vector<const meta::XmlNode*> items(const meta::XmlNode* element) {
  std::vector<const meta::XmlNode*> out;
  if (!element) return out;
  // Items from every Seq, Bag or Alt child are joined in document order; a null element gives an
  // empty list.
  for (const meta::XmlNode& c : element->children)
    if (c.ns == ns::kRdf && (c.name == "Seq" || c.name == "Bag" || c.name == "Alt"))
      for (const meta::XmlNode& li : c.children)
        if (is(li, ns::kRdf, "li")) out.push_back(&li);
  return out;
}

// The crs fields of a structure: its attributes, its inner rdf:Description's,
// and its child elements.
CrsProperties fields(const meta::XmlNode& n) {
  CrsProperties out;
  // Attribute keys hold the namespace URI, a space and the local name. Only crs keys are taken,
  // with the prefix stripped. Their values carry no element, so items() on them is empty.
  std::string prefix = std::string(ns::kCrs) + " ";
  auto take = [&](const meta::XmlNode& node) {
    for (const auto& [k, v] : node.attributes)
      if (k.rfind(prefix, 0) == 0) out.emplace(k.substr(prefix.size()), CrsValue{v, nullptr});
    for (const meta::XmlNode& c : node.children)
      if (c.ns == ns::kCrs) out.emplace(c.name, CrsValue{c.text, &c});
  };
  // emplace keeps the first value for each name. The structure's own attributes therefore win,
  // then its crs child elements, then those of each inner rdf:Description in turn.
  take(n);
  for (const meta::XmlNode& c : n.children)
    if (is(c, ns::kRdf, "Description")) take(c);
  return out;
}

// Carries the properties being mapped, the settings being built from defaults, the names looked up
// and the notes for what could not be mapped. A field is written only when its property is present
// and parses, so an absent property leaves the default.
struct Mapper {
  const CrsProperties& props;
  DevelopSettings s;
  std::set<std::string> used;
  std::vector<std::string> unmapped;

  // A name is marked used as soon as it exists, even if its value later fails to parse. A bad
  // value is therefore reported once, as not a number, rather than again as unknown.
  const CrsValue* get(const std::string& name) {
    auto it = props.find(name);
    if (it == props.end()) return nullptr;
    used.insert(name);
    return &it->second;
  }
  // A present value that is not a number adds the note "Name (not a number)" and leaves its field
  // unchanged.
  std::optional<double> num(const std::string& name) {
    const CrsValue* v = get(name);
    if (!v) return std::nullopt;
    auto n = number(v->text);
    if (!n) unmapped.push_back(name + " (not a number)");
    return n;
  }
  // An unreadable flag counts as used, yields nothing and adds no note.
  std::optional<bool> flag(const std::string& name) {
    const CrsValue* v = get(name);
    if (!v) return std::nullopt;
    return boolean(v->text);
  }
  // Writes value × scale through the accessor; every call in this file uses the default scale of
  // 1.
  void set(const std::string& name, const Field& field, double scale = 1) {
    if (auto v = num(name)) field(s) = *v * scale;
  }
};

void map_tone(Mapper& m) {
  bool pv2012 = false;
  // Any property whose name ends in "2012", such as Exposure2012 or ToneCurvePV2012, selects the
  // 2012 sliders, which are copied unchanged. In that case the older sliders are never read and
  // end up reported as unmapped. The size check keeps a name that is exactly "2012" from counting.
  for (const auto& [name, value] : m.props)
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "2012") == 0) pv2012 = true;
  if (pv2012) {
    m.set("Exposure2012", [](DevelopSettings& s) -> double& { return s.light.exposure; });
    m.set("Contrast2012", [](DevelopSettings& s) -> double& { return s.light.contrast; });
    m.set("Highlights2012", [](DevelopSettings& s) -> double& { return s.light.highlights; });
    m.set("Shadows2012", [](DevelopSettings& s) -> double& { return s.light.shadows; });
    m.set("Whites2012", [](DevelopSettings& s) -> double& { return s.light.whites; });
    m.set("Blacks2012", [](DevelopSettings& s) -> double& { return s.light.blacks; });
    m.set("Clarity2012", [](DevelopSettings& s) -> double& { return s.effects.clarity; });
    return;
  }
  auto clamp100 = [](double v) { return std::clamp(v, -100.0, 100.0); };
  // Exposure is taken unchanged and unclamped, unlike the sliders below.
  if (auto v = m.num("Exposure")) m.s.light.exposure = *v;
  // Legacy contrast is centred on 25: 25 gives 0 and 75 gives 50.
  if (auto v = m.num("Contrast")) m.s.light.contrast = clamp100(*v - 25);
  // Recovery pulls highlights down: 30 gives −30.
  if (auto v = m.num("HighlightRecovery")) m.s.light.highlights = clamp100(-*v);
  if (auto v = m.num("FillLight")) m.s.light.shadows = clamp100(*v);
  // Legacy Shadows feeds blacks: 5 gives 0, 20 gives −60, and 40 gives −140, which clamps to −100.
  if (auto v = m.num("Shadows")) m.s.light.blacks = clamp100((*v - 5) * -4);
  // Brightness 50 gives 0, and 100 gives 30 for whites.
  if (auto v = m.num("Brightness")) m.s.light.whites = clamp100((*v - 50) * 0.6);
  m.set("Clarity", [](DevelopSettings& s) -> double& { return s.effects.clarity; });
}

// Temperature as a step relative to as shot, for raws: the same step in
// mireds as between the crs Temperature and AsShotTemperature, applied to the
// neutral 6500 K of the relative scale. A warmer crs Temperature (more
// Kelvin) is fewer mireds, so the result is warmer too.
double relative_temperature(double mired_step) { return 1e6 / (1e6 / 6500.0 + mired_step); }

void map_white_balance(Mapper& m) {
  if (const CrsValue* wb = m.get("WhiteBalance")) {
    static const std::pair<const char*, WbMode> kModes[] = {
        {"As Shot", WbMode::asShot},     {"Auto", WbMode::auto_},         {"Daylight", WbMode::daylight},
        {"Cloudy", WbMode::cloudy},      {"Shade", WbMode::shade},        {"Tungsten", WbMode::tungsten},
        {"Fluorescent", WbMode::fluorescent}, {"Flash", WbMode::flash}};
    // Any text outside the list, such as "Custom", leaves the mode as custom.
    m.s.wb.mode = WbMode::custom;
    for (auto [text, mode] : kModes)
      if (wb->text == text) m.s.wb.mode = mode;
  }
  // The legacy scale is set even when the record has no white balance property at all.
  m.s.wb.scale = WbScale::legacy;
  auto inc_t = m.num("IncrementalTemperature"), inc_tint = m.num("IncrementalTint");
  if (inc_t || inc_tint) {
    // 153.846… equals 1e6/6500, so 0 gives 6500 K, and each step moves 0.8 mired. +100 gives
    // 1e6/73.85 ≈ 13541 K; −100 gives 1e6/233.85 ≈ 4276 K.
    if (inc_t) m.s.wb.temp = 1e6 / (153.84615384615384 - 0.8 * std::clamp(*inc_t, -100.0, 100.0));
    if (inc_tint) m.s.wb.tint = *inc_tint;
  }
  auto t = m.num("Temperature"), tint = m.num("Tint");
  auto as_t = m.num("AsShotTemperature"), as_tint = m.num("AsShotTint");
  // Temperature, Tint and the as-shot pair are all read, and so marked used, before any of the
  // exits below.
  if (!t && !tint) return;
  // An As Shot mode ignores Temperature and Tint, whatever they hold.
  if (m.s.wb.mode == WbMode::asShot) return;
  // Without a positive AsShotTemperature the mired step cannot be formed, so the mode falls back
  // to As Shot with a note. A non-positive Temperature does the same.
  if (!as_t || *as_t <= 0 || (t && *t <= 0)) {
    m.unmapped.push_back("Temperature, Tint (custom white balance without AsShotTemperature: kept As Shot)");
    m.s.wb.mode = WbMode::asShot;
    return;
  }
  // Example: Temperature 5500 against AsShotTemperature 5000 is a step of 181.82 − 200 = −18.18
  // mired. Applied to 153.85 this gives 135.66, that is about 7371 K.
  if (t) m.s.wb.temp = relative_temperature(1e6 / *t - 1e6 / *as_t);
  // Tint becomes relative too: Tint 10 with AsShotTint 4 gives 6. A missing AsShotTint counts as
  // 0.
  if (tint) m.s.wb.tint = *tint - as_tint.value_or(0);
}

// "x, y" pairs of 0..255 as points of 0..1; NaN or infinite points are dropped.
develop::CurvePoints curve_points(const CrsValue& v) {
  // Items without a comma, or with a side that is not a number, are skipped. "64, 128" gives
  // (0.251, 0.502), and values above 255 clamp to 1.
  develop::CurvePoints out;
  for (const meta::XmlNode* li : items(v.element)) {
    std::string_view t = li->text;
    size_t comma = t.find(',');
    if (comma == std::string_view::npos) continue;
    auto x = number(t.substr(0, comma)), y = number(t.substr(comma + 1));
    if (!x || !y) continue;
    out.push_back({std::clamp(*x / 255, 0.0, 1.0), std::clamp(*y / 255, 0.0, 1.0)});
  }
  return out;
}

void map_curves(Mapper& m) {
  const CrsValue* master = m.get("ToneCurvePV2012");
  // ToneCurve is looked up in the init-statement whether or not the 2012 curve exists. It is
  // therefore marked used either way, and it only replaces a missing ToneCurvePV2012.
  if (const CrsValue* legacy = m.get("ToneCurve"); !master) master = legacy;
  if (master) m.s.curve.master = curve_points(*master);
  if (const CrsValue* v = m.get("ToneCurvePV2012Red")) m.s.curve.red = curve_points(*v);
  if (const CrsValue* v = m.get("ToneCurvePV2012Green")) m.s.curve.green = curve_points(*v);
  if (const CrsValue* v = m.get("ToneCurvePV2012Blue")) m.s.curve.blue = curve_points(*v);
  // The names of the curves' presets carry nothing the points do not.
  for (const char* name : {"ToneCurveName", "ToneCurveName2012"}) m.get(name);
}

void map_plain(Mapper& m) {
  using S = DevelopSettings;
  struct Row {
    const char* crs;
    Field field;
  };
  const Row rows[] = {
      {"Texture", [](S& s) -> double& { return s.effects.texture; }},
      {"Dehaze", [](S& s) -> double& { return s.effects.dehaze; }},
      {"Vibrance", [](S& s) -> double& { return s.color.vibrance; }},
      {"Saturation", [](S& s) -> double& { return s.color.saturation; }},
      {"ParametricShadows", [](S& s) -> double& { return s.curve.shadows; }},
      {"ParametricDarks", [](S& s) -> double& { return s.curve.darks; }},
      {"ParametricLights", [](S& s) -> double& { return s.curve.lights; }},
      {"ParametricHighlights", [](S& s) -> double& { return s.curve.highlights; }},
      {"ParametricShadowSplit", [](S& s) -> double& { return s.curve.split_shadows; }},
      {"ParametricMidtoneSplit", [](S& s) -> double& { return s.curve.split_mid; }},
      {"ParametricHighlightSplit", [](S& s) -> double& { return s.curve.split_highlights; }},
      {"CurveRefineSaturation", [](S& s) -> double& { return s.curve.refine_saturation; }},
      {"SplitToningShadowHue", [](S& s) -> double& { return s.grading.shadows.hue; }},
      {"SplitToningShadowSaturation", [](S& s) -> double& { return s.grading.shadows.sat; }},
      {"ColorGradeShadowLum", [](S& s) -> double& { return s.grading.shadows.lum; }},
      {"SplitToningHighlightHue", [](S& s) -> double& { return s.grading.highlights.hue; }},
      {"SplitToningHighlightSaturation", [](S& s) -> double& { return s.grading.highlights.sat; }},
      {"ColorGradeHighlightLum", [](S& s) -> double& { return s.grading.highlights.lum; }},
      {"ColorGradeMidtoneHue", [](S& s) -> double& { return s.grading.midtones.hue; }},
      {"ColorGradeMidtoneSat", [](S& s) -> double& { return s.grading.midtones.sat; }},
      {"ColorGradeMidtoneLum", [](S& s) -> double& { return s.grading.midtones.lum; }},
      {"ColorGradeGlobalHue", [](S& s) -> double& { return s.grading.global.hue; }},
      {"ColorGradeGlobalSat", [](S& s) -> double& { return s.grading.global.sat; }},
      {"ColorGradeGlobalLum", [](S& s) -> double& { return s.grading.global.lum; }},
      {"ColorGradeBlending", [](S& s) -> double& { return s.grading.blending; }},
      {"SplitToningBalance", [](S& s) -> double& { return s.grading.balance; }},
      {"Sharpness", [](S& s) -> double& { return s.detail.sharpen_amount; }},
      {"SharpenRadius", [](S& s) -> double& { return s.detail.sharpen_radius; }},
      {"SharpenDetail", [](S& s) -> double& { return s.detail.sharpen_detail; }},
      {"SharpenEdgeMasking", [](S& s) -> double& { return s.detail.sharpen_masking; }},
      {"LuminanceSmoothing", [](S& s) -> double& { return s.detail.nr_luminance; }},
      {"LuminanceNoiseReductionDetail", [](S& s) -> double& { return s.detail.nr_detail; }},
      {"LuminanceNoiseReductionContrast", [](S& s) -> double& { return s.detail.nr_contrast; }},
      {"ColorNoiseReduction", [](S& s) -> double& { return s.detail.nr_color; }},
      {"ColorNoiseReductionDetail", [](S& s) -> double& { return s.detail.nr_color_detail; }},
      {"ColorNoiseReductionSmoothness", [](S& s) -> double& { return s.detail.nr_color_smoothness; }},
      {"PostCropVignetteAmount", [](S& s) -> double& { return s.vignette.amount; }},
      {"PostCropVignetteMidpoint", [](S& s) -> double& { return s.vignette.midpoint; }},
      {"PostCropVignetteRoundness", [](S& s) -> double& { return s.vignette.roundness; }},
      {"PostCropVignetteFeather", [](S& s) -> double& { return s.vignette.feather; }},
      {"PostCropVignetteHighlightContrast", [](S& s) -> double& { return s.vignette.highlights; }},
      {"GrainAmount", [](S& s) -> double& { return s.grain.amount; }},
      {"GrainSize", [](S& s) -> double& { return s.grain.size; }},
      {"GrainFrequency", [](S& s) -> double& { return s.grain.roughness; }},
      {"LensManualDistortionAmount", [](S& s) -> double& { return s.optics.distortion; }},
      {"VignetteAmount", [](S& s) -> double& { return s.optics.vignetting; }},
      {"VignetteMidpoint", [](S& s) -> double& { return s.optics.vignetting_midpoint; }},
      {"DefringePurpleAmount", [](S& s) -> double& { return s.optics.defringe_purple_amount; }},
      {"DefringePurpleHueLo", [](S& s) -> double& { return s.optics.defringe_purple_hue_lo; }},
      {"DefringePurpleHueHi", [](S& s) -> double& { return s.optics.defringe_purple_hue_hi; }},
      {"DefringeGreenAmount", [](S& s) -> double& { return s.optics.defringe_green_amount; }},
      {"DefringeGreenHueLo", [](S& s) -> double& { return s.optics.defringe_green_hue_lo; }},
      {"DefringeGreenHueHi", [](S& s) -> double& { return s.optics.defringe_green_hue_hi; }},
      {"ShadowTint", [](S& s) -> double& { return s.calibration.shadows_tint; }},
      {"RedHue", [](S& s) -> double& { return s.calibration.red_hue; }},
      {"RedSaturation", [](S& s) -> double& { return s.calibration.red_sat; }},
      {"GreenHue", [](S& s) -> double& { return s.calibration.green_hue; }},
      {"GreenSaturation", [](S& s) -> double& { return s.calibration.green_sat; }},
      {"BlueHue", [](S& s) -> double& { return s.calibration.blue_hue; }},
      {"BlueSaturation", [](S& s) -> double& { return s.calibration.blue_sat; }},
      {"PerspectiveVertical", [](S& s) -> double& { return s.geometry.vertical; }},
      {"PerspectiveHorizontal", [](S& s) -> double& { return s.geometry.horizontal; }},
      {"PerspectiveRotate", [](S& s) -> double& { return s.geometry.rotate; }},
      {"PerspectiveScale", [](S& s) -> double& { return s.geometry.scale; }},
      {"PerspectiveAspect", [](S& s) -> double& { return s.geometry.aspect; }},
      {"PerspectiveX", [](S& s) -> double& { return s.geometry.offset_x; }},
      {"PerspectiveY", [](S& s) -> double& { return s.geometry.offset_y; }},
  };
  // Each row copies its property unchanged into its field.
  for (const Row& r : rows) m.set(r.crs, r.field);

  static const char* kBands[] = {"Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"};
  // Band b reads four names built from its colour. For example, band 0 reads HueAdjustmentRed,
  // SaturationAdjustmentRed, LuminanceAdjustmentRed and GrayMixerRed. b is captured by value, so
  // each accessor keeps its own band.
  for (size_t b = 0; b < develop::kBands; ++b) {
    std::string band = kBands[b];
    m.set("HueAdjustment" + band, [b](S& s) -> double& { return s.mixer.bands[b].hue; });
    m.set("SaturationAdjustment" + band, [b](S& s) -> double& { return s.mixer.bands[b].sat; });
    m.set("LuminanceAdjustment" + band, [b](S& s) -> double& { return s.mixer.bands[b].lum; });
    m.set("GrayMixer" + band, [b](S& s) -> double& { return s.bw_mix.bands[b]; });
  }

  if (auto v = m.flag("HDREditMode")) m.s.hdr.enabled = *v;
  // Only a true value switches to black and white; False leaves the treatment as it was.
  if (auto v = m.flag("ConvertToGrayscale"); v && *v) m.s.treatment = develop::Treatment::bw;
  if (auto v = m.flag("LensProfileEnable")) m.s.optics.lens_profile = *v;
  if (auto v = m.flag("AutoLateralCA")) m.s.optics.remove_ca = *v;
  // Styles 2 and 3 pick their own styles; every other number, including 1, gives highlight
  // priority.
  if (auto v = m.num("PostCropVignetteStyle"))
    m.s.vignette.style = *v == 2   ? develop::VignetteStyle::colorPriority
                         : *v == 3 ? develop::VignetteStyle::paintOverlay
                                   : develop::VignetteStyle::highlightPriority;
  if (auto v = m.num("PerspectiveUpright")) {
    using U = develop::Upright;
    static const U kCodes[] = {U::off, U::auto_, U::level, U::vertical, U::full, U::guided};
    int code = static_cast<int>(*v);
    // Only whole codes from 1 to 5 pick a mode. 0, 6, 2.5 or a negative number give off, because
    // the int conversion must equal the original value.
    m.s.geometry.upright = code >= 1 && code <= 5 && code == *v ? kCodes[code] : U::off;
  }
  if (m.flag("HasCrop").value_or(false)) {
    auto edge = [&](const char* name, double fallback) { return std::clamp(m.num(name).value_or(fallback), 0.0, 1.0); };
    // Missing edges default to the full frame (left and top 0, right and bottom 1), and each edge
    // is clamped to 0…1.
    m.s.crop.rect = {edge("CropLeft", 0), edge("CropTop", 0), edge("CropRight", 1), edge("CropBottom", 1)};
    // The angle clamps to ±45, so CropAngle 60 becomes 45.
    m.s.crop.angle = std::clamp(m.num("CropAngle").value_or(0), -45.0, 45.0);
  } else {
    // Without HasCrop the edges describe no crop.
    for (const char* name : {"CropLeft", "CropTop", "CropRight", "CropBottom", "CropAngle"}) m.get(name);
  }
}

Json point(double x, double y) { return Json{{"x", x}, {"y", y}}; }

// Builds one mask component from a mask's crs fields, with missing numbers taking the fallbacks
// shown. Linear gradients take FullX/FullY as start and ZeroX/ZeroY as end. Circular ones become a
// radial ellipse centred between the edges: Left 0.2 and Right 0.6 give centre x 0.4 and rx 0.2.
// Range masks, unknown kinds and image masks outside the listed subtypes give nothing.
std::optional<Json> mask_component(const CrsProperties& f) {
  auto text = [&](const char* name) -> std::string {
    auto it = f.find(name);
    return it == f.end() ? std::string() : it->second.text;
  };
  auto num = [&](const char* name, double fallback) { return number(text(name)).value_or(fallback); };
  std::string what = text("What");
  Json shape;
  if (what == "Mask/Gradient") {
    shape = {{"kind", "linear"}, {"start", point(num("FullX", 0), num("FullY", 0))},
             {"end", point(num("ZeroX", 1), num("ZeroY", 1))}};
  } else if (what == "Mask/CircularGradient") {
    double l = num("Left", 0), t = num("Top", 0), r = num("Right", 1), b = num("Bottom", 1);
    shape = {{"kind", "radial"}, {"center", point((l + r) / 2, (t + b) / 2)}, {"rx", std::abs(r - l) / 2},
             {"ry", std::abs(b - t) / 2}, {"angle", num("Angle", 0)}, {"feather", std::clamp(num("Feather", 50), 0.0, 100.0)},
             {"invert", boolean(text("Flipped")).value_or(false)}};
  } else if (what == "Mask/RangeMask" || what == "Mask/Range") {
    return std::nullopt;
  } else if (what == "Mask/Image") {
    static const std::pair<int, const char*> kSubjects[] = {{1, "subject"}, {2, "sky"}, {3, "background"}};
    auto sub = number(text("MaskSubType"));
    for (auto [code, kind] : kSubjects)
      if (sub && *sub == code) shape = {{"kind", kind}};
    // A subtype outside 1–3, or a missing one, leaves the shape null, and no component is made.
    if (shape.is_null()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  std::string mode = text("MaskBlendMode");
  // MaskBlendMode "1" subtracts and "2" intersects; anything else, including an absent mode, adds.
  const char* op = mode == "1" ? "subtract" : mode == "2" ? "intersect" : "add";
  return Json{{"op", op}, {"invert", boolean(text("MaskInverted")).value_or(false)}, {"shape", shape}};
}

void map_local(Mapper& m) {
  // Ids count up across all four lists in the order they are read, so each kept mask gets a
  // distinct id.
  uint32_t next_id = 1;
  for (const char* list : {"MaskGroupBasedCorrections", "GradientBasedCorrections",
                           "CircularGradientBasedCorrections", "PaintBasedCorrections"}) {
    const CrsValue* v = m.get(list);
    if (!v) continue;
    for (const meta::XmlNode* li : items(v->element)) {
      CrsProperties f = fields(*li);
      Json adjust = Json::object();
      // When two table rows set the same slider, the first present row wins, because later rows
      // find the key already set.
      for (const develop::CrsLocal& row : develop::crs_local_table()) {
        const std::string field(row.slider);
        if (auto it = f.find(std::string(row.crs)); it != f.end())
          if (auto n = number(it->second.text); n && !adjust.contains(field)) adjust[field] = *n * row.scale;
      }
      // CorrectionAmount is a 0…1 share turned into 0…100 and clamped, so 0.35 becomes 35.
      if (auto it = f.find("CorrectionAmount"); it != f.end())
        if (auto n = number(it->second.text)) adjust["amount"] = std::clamp(*n * 100, 0.0, 100.0);
      Json components = Json::array();
      bool unknown = false;
      auto masks = f.find("CorrectionMasks");
      // With a CorrectionMasks list, each mask item is tried on its own. Without the list, the
      // correction's own fields are tried as a single mask.
      if (masks != f.end()) {
        for (const meta::XmlNode* mask : items(masks->second.element)) {
          if (auto c = mask_component(fields(*mask))) components.push_back(*c);
          else unknown = true;
        }
      } else if (auto c = mask_component(f)) {
        components.push_back(*c);  // older lists put the single mask's fields on the correction
      } else {
        unknown = true;
      }
      // A correction adds one note however many of its masks are unknown, and its known components
      // are still kept.
      if (unknown) m.unmapped.push_back(std::string(list) + " (unknown mask)");
      // A correction with no usable component is dropped and takes no id.
      if (components.empty()) continue;
      // An unnamed correction is called after its id, e.g. "Mask 3". A missing or unreadable
      // CorrectionActive counts as visible.
      std::string name = f.count("CorrectionName") ? f.at("CorrectionName").text : "Mask " + std::to_string(next_id);
      Json mask = {{"id", next_id++},
                   {"name", name},
                   {"visible", boolean(f.count("CorrectionActive") ? f.at("CorrectionActive").text : "true").value_or(true)},
                   {"invert", false},
                   {"components", components},
                   {"adjust", adjust},
                   {"refine", 0}};
      m.s.masks.push_back(std::move(mask));
    }
  }
}

// A 0..1 share as the record's 0..100, leaving values already on that scale.
double percent(double v) { return std::clamp(v <= 1 ? v * 100 : v, 0.0, 100.0); }

// One retouch spot. The source is read from SourceX/SourceY (an absolute
// point) or OffsetX/OffsetY (relative to the spot), whichever is given.
std::optional<Json> spot(const std::map<std::string, std::string>& f, const std::vector<std::array<double, 2>>& points) {
  // A spot needs at least one point, and the first point anchors an absolute source position. With
  // SourceState "sourceAutoComputed" the offset stays null. Otherwise OffsetX/OffsetY win over
  // SourceX/SourceY: SourceX 0.6 with a first point at x 0.5 gives an x offset of 0.1.
  if (points.empty()) return std::nullopt;
  auto num = [&](const char* name) -> std::optional<double> {
    auto it = f.find(name);
    return it == f.end() ? std::nullopt : number(it->second);
  };
  auto text = [&](const char* name) {
    auto it = f.find(name);
    return it == f.end() ? std::string() : it->second;
  };
  Json offset = nullptr;
  if (text("SourceState") != "sourceAutoComputed") {
    if (auto ox = num("OffsetX"), oy = num("OffsetY"); ox && oy) offset = Json::array({*ox, *oy});
    else if (auto sx = num("SourceX"), sy = num("SourceY"); sx && sy)
      offset = Json::array({*sx - points[0][0], *sy - points[0][1]});
  }
  Json pts = Json::array();
  for (const auto& p : points) pts.push_back(Json::array({p[0], p[1]}));
  // The defaults are radius 0.02, feather 0.5 and opacity 1, which percent turns into 50 and 100.
  // Values already given as 40 stay 40. Any SpotType other than "clone" heals.
  return Json{{"mode", text("SpotType") == "clone" ? "clone" : "heal"},
              {"points", pts},
              {"size", std::clamp(num("Radius").value_or(0.02), 0.0, 1.0)},
              {"feather", percent(num("Feather").value_or(0.5))},
              {"opacity", percent(num("Opacity").value_or(1))},
              {"source_offset", offset}};
}

// Keeps only each field's text and drops its element.
std::map<std::string, std::string> texts(const CrsProperties& f) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : f) out[k] = v.text;
  return out;
}

void map_retouch(Mapper& m) {
  // Each area takes its points from the dabs of all its masks, in order.
  if (const CrsValue* areas = m.get("RetouchAreas")) {
    for (const meta::XmlNode* li : items(areas->element)) {
      CrsProperties f = fields(*li);
      std::map<std::string, std::string> values = texts(f);
      std::vector<std::array<double, 2>> points;
      if (auto masks = f.find("Masks"); masks != f.end())
        for (const meta::XmlNode* mask : items(masks->second.element)) {
          CrsProperties mf = fields(*mask);
          for (const char* name : {"Radius", "Feather", "Opacity"})
            if (auto it = mf.find(name); it != mf.end() && !values.count(name)) values[name] = it->second.text;
          if (auto dabs = mf.find("Dabs"); dabs != mf.end())
            for (const meta::XmlNode* dab : items(dabs->second.element)) {
              // "d X Y": a dab's centre.
              std::string_view t = dab->text;
              // The last two space-separated words are read as x and y, so "d 0.42 0.37" gives
              // (0.42, 0.37). A text without two spaces is skipped.
              size_t last = t.find_last_of(' '), before = last == std::string_view::npos ? last : t.find_last_of(' ', last - 1);
              if (before == std::string_view::npos) continue;
              auto x = number(t.substr(before + 1, last - before - 1)), y = number(t.substr(last + 1));
              if (x && y) points.push_back({*x, *y});
            }
        }
      // An area whose masks give no dab centre yields no spot, only a note.
      if (auto s = spot(values, points)) m.s.spots.push_back(*s);
      else m.unmapped.push_back("RetouchAreas (unknown spot)");
    }
  }
  // Older items are read as plain text rather than crs fields, and each becomes at most one spot.
  if (const CrsValue* info = m.get("RetouchInfo")) {
    // Older spots: "centerX = 0.5, centerY = 0.4, radius = 0.02, sourceX = ..." per item.
    for (const meta::XmlNode* li : items(info->element)) {
      std::map<std::string, std::string> values;
      std::string_view t = li->text;
      for (size_t pos = 0; pos < t.size();) {
        // A missing comma takes the rest of the text; pos then moves past the end, which ends the
        // loop.
        size_t comma = std::min(t.find(',', pos), t.size());
        std::string_view pair = t.substr(pos, comma - pos);
        if (size_t eq = pair.find('='); eq != std::string_view::npos) {
          auto trim = [](std::string_view v) {
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
            return std::string(v);
          };
          std::string key = trim(pair.substr(0, eq));
          // Upper-casing the first letter lets "centerX" match CenterX below and "radius" match
          // Radius in spot.
          if (!key.empty()) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
          values[key] = trim(pair.substr(eq + 1));
        }
        pos = comma + 1;
      }
      // operator[] inserts an empty text for a missing key, and number gives nothing for it, so an
      // item without a centre yields no point and is reported.
      auto cx = number(values["CenterX"]), cy = number(values["CenterY"]);
      std::vector<std::array<double, 2>> points;
      if (cx && cy) points.push_back({*cx, *cy});
      if (auto s = spot(values, points)) m.s.spots.push_back(*s);
      else m.unmapped.push_back("RetouchInfo (unknown spot)");
    }
  }
}

}  // namespace

// Names that carry no setting to map. They are never reported as unmapped, even when no mapper
// reads them.
bool is_bookkeeping(std::string_view name) {
  static const std::set<std::string_view> kNames = {
      "Version", "ProcessVersion", "Name", "ShortName", "Group", "UUID", "PresetType", "SupportsAmount",
      "SupportsColor", "SupportsMonochrome", "SupportsHighDynamicRange", "SupportsNormalDynamicRange",
      "SupportsSceneReferred", "SupportsOutputReferred", "CameraModelRestriction", "Copyright", "ContactInfo",
      "HasSettings", "AlreadyApplied", "RawFileName", "HasCrop", "Cluster", "SupportsAmount2",
      "RequiresRGBTables", "SortName", "Description", "CropConstrainToWarp", "OverrideLookVignette",
      "AsShotTemperature", "AsShotTint", "CompatibleVersion", "CameraProfileDigest", "LensProfileDigest",
      "LensProfileName", "LensProfileFilename", "LensProfileIsEmbedded", "LensProfileSetup",
      "CropConstrainToUnitSquare"};
  return kNames.count(name) > 0;
}

CrsResult map_crs(const CrsProperties& props) {
  // The Mapper starts from default DevelopSettings, so every setting that is not mapped keeps its
  // default.
  Mapper m{props, {}, {}, {}};
  map_tone(m);
  map_white_balance(m);
  map_curves(m);
  map_plain(m);
  map_local(m);
  map_retouch(m);
  // Names no mapper looked up are reported after the mappers' own notes, in the properties'
  // iteration order, unless they are bookkeeping.
  for (const auto& [name, value] : props)
    if (!m.used.count(name) && !is_bookkeeping(name)) m.unmapped.push_back(name);
  // The range clamps of the record's controls.
  auto clamped = develop::settings_from_json(develop::to_json(m.s));
  // If the round trip fails, the unclamped settings are kept as they were mapped.
  if (clamped) m.s = std::move(clamped.value());
  return {std::move(m.s), std::move(m.unmapped)};
}

}  // namespace pm::xmp
