// Point-curve presets and their ".pmcurve" files. A file comes from outside:
// its size, its number of presets, names and points are checked before use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "develop/settings.h"

namespace pm::pipeline {

struct CurvePreset {
  std::string name;
  develop::CurvePoints master, red, green, blue;
  bool builtin = false;
  bool operator==(const CurvePreset&) const = default;
};

inline constexpr const char* kCurvePresetsFormat = "photonmill.curvePresets";
inline constexpr size_t kMaxPmcurveBytes = 4u << 20;
inline constexpr size_t kMaxCurvePresets = 1000;
inline constexpr size_t kMaxPresetCurvePoints = 256;
inline constexpr size_t kMaxPresetName = 256;

// "Linear", "Medium Contrast", "Strong Contrast": listed first, names reserved.
const std::vector<CurvePreset>& builtin_curve_presets();
bool is_builtin_curve_preset(std::string_view name);

Json to_json(const CurvePreset& p);
// One preset object {name, master?, red?, green?, blue?, builtin?}; `builtin`
// is ignored (only the program's own presets are built in).
Result<CurvePreset> curve_preset_from_json(const Json& j);

// A file: {"format", "version", "presets": [...]}, a bare array of presets, or one preset.
Result<std::vector<CurvePreset>> read_pmcurve(std::string_view bytes);
std::string write_pmcurve(const std::vector<CurvePreset>& presets);

// The point curves of a photo as a preset, and the name of the first preset
// (of `presets`) whose four curves are the same.
CurvePreset preset_of(const develop::ToneCurve& curve, std::string name);
std::optional<std::string> matching_preset(const develop::ToneCurve& curve, const std::vector<CurvePreset>& presets);

}  // namespace pm::pipeline
