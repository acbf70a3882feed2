// The develop settings record: the complete, non-destructive description of how
// a photo is rendered. A plain value, compared member by member; its JSON form
// (settings_json.h) is what the catalog stores.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/white_balance_mode.h"

namespace pm::develop {

// The default for `version`. The reader accepts any whole number from 1.
inline constexpr int kFormatVersion = 1;
// The default for `process`. A stored record with no `process` member is read as process 1.
inline constexpr int kCurrentProcess = 2;

using pm::WbMode;
using pm::WbScale;
using pm::wb_mode_from_text;
using pm::wb_scale_from_text;
// The stored texts are indexed by this order, so new enumerators must be appended to the name
// table in the same position.
enum class Treatment { color, bw };
enum class VignetteStyle { highlightPriority, colorPriority, paintOverlay };
// The enumerator auto_ is stored as "auto".
enum class Upright { off, auto_, guided, level, vertical, full };
// Its names are stored exactly as these spellings, in this order.
enum class Orientation { Normal, FlipH, Rotate180, FlipV, Transpose, Rotate90, Transverse, Rotate270 };

struct Profile {
  std::string id = "pm.color";
  double amount = 100;
  // Written in the compact form only when true.
  bool camera_local_tone = false;
  bool operator==(const Profile&) const = default;
};

struct WhiteBalance {
  WbMode mode = WbMode::asShot;
  // 6500 matches the slider default. The slider runs from 2000 to 50000 in steps of 50.
  double temp = 6500, tint = 0;
  WbScale scale = WbScale::legacy;
  bool operator==(const WhiteBalance&) const = default;
};

struct Light {
  double exposure = 0, contrast = 0, highlights = 0, shadows = 0, whites = 0, blacks = 0;
  bool operator==(const Light&) const = default;
};

// The whole block is left out of the compact form while it equals Hdr{}. `enabled` has no section,
// so switching off the light section does not drop it.
struct Hdr {
  bool enabled = false;
  double max_ev = 3;
  double sdr_brightness = 0, sdr_contrast = 0, sdr_highlights = 0, sdr_shadows = 0, sdr_whites = 0,
         sdr_clarity = 0;
  bool operator==(const Hdr&) const = default;
};

using CurvePoints = std::vector<std::array<double, 2>>;

struct ToneCurve {
  double highlights = 0, lights = 0, darks = 0, shadows = 0;
  // The three split points have slider ranges of 10–70, 20–80 and 30–90.
  double split_shadows = 25, split_mid = 50, split_highlights = 75;
  // Each list holds at most 256 [x, y] pairs, both clamped to 0..1 when read.
  CurvePoints master, red, green, blue;
  double refine_saturation = 100;
  bool operator==(const ToneCurve&) const = default;
};

struct ColorAdj {
  double vibrance = 0, saturation = 0;
  bool operator==(const ColorAdj&) const = default;
};

struct Hsl {
  double hue = 0, sat = 0, lum = 0;
  bool operator==(const Hsl&) const = default;
};

// Sizes Mixer, BwMix, kBandNames and the panel's band labels alike.
inline constexpr int kBands = 8;
// These names are also the JSON keys, for example "mixer.red" and "bw_mix.red". Index i is band i
// everywhere.
inline constexpr std::array<const char*, kBands> kBandNames = {"red",  "orange", "yellow", "green",
                                                               "aqua", "blue",   "purple", "magenta"};

struct Mixer {
  std::array<Hsl, kBands> bands;  // in kBandNames order
  bool operator==(const Mixer&) const = default;
};

// Stored as one object per entry in the top-level `point_colors` list.
struct PointColor {
  double lum = 0, chroma = 0, hue = 0;
  double hue_shift = 0, sat_shift = 0, lum_shift = 0, variance = 0;
  double range = 50, hue_range = 50, sat_range = 50, lum_range = 50;
  bool operator==(const PointColor&) const = default;
};

struct BwMix {
  // Zero-initialised, so every band starts at 0.
  std::array<double, kBands> bands{};  // in kBandNames order
  bool operator==(const BwMix&) const = default;
};

struct Wheel {
  double hue = 0, sat = 0, lum = 0;
  bool operator==(const Wheel&) const = default;
};

struct ColorGrading {
  Wheel shadows, midtones, highlights, global;
  double blending = 50, balance = 0;
  bool operator==(const ColorGrading&) const = default;
};

struct Effects {
  double texture = 0, clarity = 0, dehaze = 0;
  bool operator==(const Effects&) const = default;
};

struct Vignette {
  double amount = 0, midpoint = 50, roundness = 0, feather = 50, highlights = 0;
  VignetteStyle style = VignetteStyle::highlightPriority;
  bool operator==(const Vignette&) const = default;
};

struct Grain {
  double amount = 0, size = 25, roughness = 50;
  // Read as a whole number from 0. Negative or fractional values are refused.
  uint64_t seed = 0;
  bool operator==(const Grain&) const = default;
};

struct Detail {
  double sharpen_amount = 0, sharpen_radius = 1.0, sharpen_detail = 25, sharpen_masking = 0;
  double nr_luminance = 0, nr_detail = 50, nr_contrast = 0;
  double nr_color = 0, nr_color_detail = 50, nr_color_smoothness = 50;
  bool operator==(const Detail&) const = default;
};

struct Optics {
  bool remove_ca = false, lens_profile = false;
  double profile_distortion = 100, profile_vignetting = 100;
  double defringe_purple_amount = 0, defringe_purple_hue_lo = 30, defringe_purple_hue_hi = 70;
  double defringe_green_amount = 0, defringe_green_hue_lo = 40, defringe_green_hue_hi = 60;
  double distortion = 0, vignetting = 0, vignetting_midpoint = 50, ca_red = 0, ca_blue = 0;
  bool operator==(const Optics&) const = default;
};

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// A stored list with more guides is refused whole.
inline constexpr size_t kMaxGuides = 4;

struct Geometry {
  Upright upright = Upright::off;
  std::vector<std::array<Point, 2>> guides;
  // Nine numbers, or JSON null while unset.
  std::optional<std::array<double, 9>> upright_transform;
  double vertical = 0, horizontal = 0, rotate = 0, aspect = 0, scale = 100, offset_x = 0, offset_y = 0;
  bool constrain_crop = false;
  bool operator==(const Geometry&) const = default;
};

struct CropRect {
  double x0 = 0, y0 = 0, x1 = 1, y1 = 1;
  bool operator==(const CropRect&) const = default;
};

struct Crop {
  CropRect rect;
  double angle = 0;
  // Both parts must be non-zero whole numbers, or the member is null.
  std::optional<std::array<uint64_t, 2>> aspect;
  bool flip_h = false, flip_v = false;
  bool operator==(const Crop&) const = default;
};

struct RedEye {
  Point center;
  double rx = 0, ry = 0, pupil_size = 50, darken = 50;
  bool pet = false;
  std::optional<Point> catchlight;
  bool operator==(const RedEye&) const = default;
};

struct LensBlur {
  bool enabled = false;
  double amount = 0, focal_distance = 0, focal_range = 0;
  bool operator==(const LensBlur&) const = default;
};

struct Enhance {
  double denoise = 0;
  // Unset is distinct from false: it is written as null in the full form and left out of the
  // compact form.
  std::optional<bool> denoise_on;
  bool raw_details = false, super_resolution = false;
  bool operator==(const Enhance&) const = default;
};

struct Calibration {
  double shadows_tint = 0, red_hue = 0, red_sat = 0, green_hue = 0, green_sat = 0, blue_hue = 0, blue_sat = 0;
  bool operator==(const Calibration&) const = default;
};

enum class Section {
  light, curve, color, mixer, bwMix, grading, effects, vignette, grain, detail, optics, geometry, profile,
  calibration, pointColor, redEye
};
// Must equal the number of Section enumerators. The name table's size is asserted against it.
inline constexpr int kSections = 16;

struct DevelopSettings {
  int64_t version = kFormatVersion;
  int64_t process = kCurrentProcess;
  Profile profile;
  Treatment treatment = Treatment::color;
  WhiteBalance wb;
  Light light;
  Hdr hdr;
  ToneCurve curve;
  ColorAdj color;
  Mixer mixer;
  std::vector<PointColor> point_colors;
  BwMix bw_mix;
  ColorGrading grading;
  Effects effects;
  Vignette vignette;
  Grain grain;
  Detail detail;
  Optics optics;
  Geometry geometry;
  Crop crop;
  Orientation orientation = Orientation::Normal;
  // Masks (local adjustments) and retouch spots are owned by their own tools;
  // the record keeps their stored JSON entries as they are.
  std::vector<Json> masks;
  std::vector<Json> spots;
  std::vector<RedEye> red_eye;
  LensBlur lens_blur;
  Enhance enhance;
  Calibration calibration;
  // Duplicates are dropped on reading, keeping the order of first appearance.
  std::vector<Section> disabled_sections;
  bool operator==(const DevelopSettings&) const = default;
};

// Equal to the default in every member: shown as unedited.
bool is_untouched(const DevelopSettings& s);

// Enumeration texts, exactly as stored.
using pm::to_text;
// Each gives "" for a value outside its name table.
const char* to_text(Treatment v);
const char* to_text(VignetteStyle v);
const char* to_text(Upright v);
const char* to_text(Orientation v);
const char* to_text(Section v);
std::optional<Treatment> treatment_from_text(std::string_view s);
std::optional<VignetteStyle> vignette_style_from_text(std::string_view s);
std::optional<Upright> upright_from_text(std::string_view s);
std::optional<Orientation> orientation_from_text(std::string_view s);
std::optional<Section> section_from_text(std::string_view s);

}  // namespace pm::develop
