// Masks: the records of a photo's `masks` list (each an ordered list of
// components combined by add, subtract and intersect, with its own local
// sliders), their JSON form inside the develop record and its validation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "develop/local_adjustments.h"

namespace pm::develop {

// Fixed limits on what one photo's masks may hold, so that hostile records
// cannot ask for unbounded work or memory.
inline constexpr size_t kMaxMasks = 512;
inline constexpr size_t kMaxComponents = 64;
inline constexpr size_t kMaxStrokes = 100000;
inline constexpr size_t kMaxStrokePoints = 100000;
inline constexpr size_t kMaxMaskPoints = 4000000;  // over all strokes of one mask
inline constexpr size_t kMaxColorSamples = 5;
inline constexpr size_t kMaxHintPoints = 256;
inline constexpr uint32_t kMaxSegSide = 4096;
inline constexpr size_t kMaxMaskText = 1024;

struct NormPoint {
  double x = 0, y = 0;
  bool operator==(const NormPoint&) const = default;
};

struct BrushStroke {
  std::vector<NormPoint> points;
  double size = 0.03;  // fraction of the long edge
  double feather = 50, flow = 100, density = 100;
  bool erase = false, auto_mask = false;
  std::vector<double> pressure;  // empty: full pressure
  bool operator==(const BrushStroke&) const = default;
};

// A stored segmentation: `side`² 8-bit coverage samples, base64 in `data`,
// covering the normalised rectangle `rect`.
struct SegMask {
  uint32_t side = 0;
  std::string data;
  double x = 0, y = 0, w = 1, h = 1;
  bool operator==(const SegMask&) const = default;
};
// The coverage samples of a stored segmentation, checked against its side.
Result<std::vector<uint8_t>> decode_seg(const SegMask& seg);
SegMask encode_seg(uint32_t side, const std::vector<uint8_t>& coverage, double x, double y, double w, double h);

struct BrushShape {
  std::vector<BrushStroke> strokes;
  bool operator==(const BrushShape&) const = default;
};
struct LinearShape {
  NormPoint start{0.5, 0}, end{0.5, 1};
  bool operator==(const LinearShape&) const = default;
};
struct RadialShape {
  NormPoint center{0.5, 0.5};
  double rx = 0.25, ry = 0.25, angle = 0, feather = 50;
  bool invert = false;
  bool operator==(const RadialShape&) const = default;
};
struct ColorRangeShape {
  std::vector<std::array<double, 3>> samples;  // Oklab L, a, b
  double refine = 50;
  bool operator==(const ColorRangeShape&) const = default;
};
struct LuminanceRangeShape {
  double lo = 0, hi = 1, lo_feather = 0.1, hi_feather = 0.1;
  bool operator==(const LuminanceRangeShape&) const = default;
};
struct DepthRangeShape {
  double lo = 0, hi = 1, feather = 0;
  bool operator==(const DepthRangeShape&) const = default;
};
struct SubjectShape {
  bool operator==(const SubjectShape&) const = default;
};
struct SkyShape {
  bool operator==(const SkyShape&) const = default;
};
struct BackgroundShape {
  bool operator==(const BackgroundShape&) const = default;
};
struct ObjectShape {
  std::vector<NormPoint> hint, exclude;
  std::optional<SegMask> seg, detail;
  double edge = 0;
  bool operator==(const ObjectShape&) const = default;
};
struct PromptShape {
  std::string text;
  std::optional<SegMask> seg, detail;
  double edge = 0;
  bool operator==(const PromptShape&) const = default;
};
struct PeopleShape {
  std::optional<std::string> person;
  std::vector<std::string> parts;
  bool operator==(const PeopleShape&) const = default;
};
struct LandscapeShape {
  std::string cls;
  bool operator==(const LandscapeShape&) const = default;
};

using MaskShape = std::variant<BrushShape, LinearShape, RadialShape, ColorRangeShape, LuminanceRangeShape,
                               DepthRangeShape, SubjectShape, SkyShape, BackgroundShape, ObjectShape, PromptShape,
                               PeopleShape, LandscapeShape>;

// The `kind` tag of a shape ("brush", "colorRange", …).
std::string_view shape_kind(const MaskShape& s);
bool is_shape_kind(std::string_view kind);

enum class MaskOp { add, subtract, intersect };
std::string_view op_name(MaskOp op);
std::optional<MaskOp> op_from_name(std::string_view name);

struct MaskComponent {
  std::optional<std::string> name;
  MaskOp op = MaskOp::add;
  bool invert = false;
  MaskShape shape;
  bool operator==(const MaskComponent&) const = default;
};

struct Mask {
  uint32_t id = 0;
  std::string name;
  bool visible = true;
  bool invert = false;
  std::vector<MaskComponent> components;
  LocalAdjustments adjust;
  double refine = 0;
  bool operator==(const Mask&) const = default;
};

Json to_json(const NormPoint& p);
Json to_json(const BrushStroke& s);
Json to_json(const SegMask& s);
Json to_json(const MaskShape& s);
Json to_json(const MaskComponent& c);
Json to_json(const Mask& m);

// Strict readers: the first fault is the error, naming the member by its path.
Result<BrushStroke> stroke_from_json(const Json& j, const std::string& where = "");
Result<MaskShape> shape_from_json(const Json& j, const std::string& where = "");
Result<MaskComponent> component_from_json(const Json& j, const std::string& where = "");
Result<Mask> mask_from_json(const Json& j, const std::string& where = "");
// A photo's whole list: also refuses more than kMaxMasks and repeated ids.
Result<std::vector<Mask>> masks_from_json(const std::vector<Json>& list);
std::vector<Json> masks_to_json(const std::vector<Mask>& masks);

// The `id` text every mask command and record uses.
inline constexpr std::string_view kMaskIdText = "`id` must be a non-negative integer that fits in u32";
std::optional<uint32_t> mask_id_of(const Json& j);

}  // namespace pm::develop
