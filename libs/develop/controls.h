// The slider controls: one static description per control id, the dynamic
// `pointColor.<n>.*` and `redEye.<n>.*` ids, and the one algorithm every
// command uses to set a control.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "develop/settings.h"

namespace pm::develop {

// How a slider's background is drawn.
struct Track {
  enum class Kind { plain, bipolar, temperature, tint, gradient, band, hue };
  Kind kind = Kind::plain;
  const char* from = nullptr;  // gradient: two "#rrggbb" colours
  const char* to = nullptr;
  int band = 0;                // band: mixer band index 0..7
  const char* ramp = nullptr;  // band: "hue", "sat" or "lum"
};

struct ControlSpec {
  std::string id;
  std::string label;
  Section section = Section::light;
  double min = 0, max = 0, def = 0, step = 1;
  int decimals = 0;
  Track track;
};

// The 122 static controls in their table order.
const std::vector<ControlSpec>& static_controls();

// A control id resolved against the tables: its description and, for the dynamic ids,
// the entry index. Whether that entry exists depends on the record.
struct ControlRef {
  const ControlSpec* spec = nullptr;
  enum class List { none, pointColor, redEye } list = List::none;
  size_t index = 0;
};
std::optional<ControlRef> find_control(std::string_view id);

// The field a control sets, or nothing when a dynamic id names an entry the
// record doesn't have.
double* control_field(DevelopSettings& s, const ControlRef& ref);
std::optional<double> control_value(const DevelopSettings& s, std::string_view id);

// What setting a control needs to know about the photo.
struct PhotoFacts {
  std::optional<std::array<double, 2>> as_shot_wb;  // temperature, tint
  double width = 0, height = 0;                     // pixel size of the original, upright
};

// Sets one control: unknown ids (and dynamic ids beyond the record's entries)
// fail with "unknown control `{id}`" and change nothing; a value that is not
// finite becomes the default, others are clamped to the range; Temp and Tint
// turn a preset white balance into numbers first; the crop angle re-fits the crop.
Status set_control(DevelopSettings& s, std::string_view id, double value, const PhotoFacts& facts);

// Puts one control back to its default. Temp and Tint put the whole white
// balance back to the default record ("asShot"): setting them to numbers would
// pin the photo to a custom white it never had. Fails as set_control does.
Status reset_control(DevelopSettings& s, std::string_view id, const PhotoFacts& facts);

// Temperature and tint of a white-balance mode on the kelvin scale ("asShot"
// from the photo; "auto" and "custom" from the record).
std::array<double, 2> wb_numbers(const DevelopSettings& s, const PhotoFacts& facts);

// Brings every control value of a record read from outside into its range.
void clamp_to_controls(DevelopSettings& s);

// The controls of a record with their current values, optionally one section
// (the dynamic ids of its point colours and red-eye corrections included);
// controls that no render reads yet carry `rendered: false`.
Json controls_json(const DevelopSettings& s, std::optional<Section> section);

// Every control id of a section, in table order, for this record.
std::vector<std::string> section_control_ids(const DevelopSettings& s, Section section);

}  // namespace pm::develop
