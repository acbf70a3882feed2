// DNG opcode lists: parsing the three lists a DNG may carry and applying the
// opcodes that act on sample values (bad pixels, vignetting, gain maps, maps,
// per-row and per-column deltas and scales). Warps and TrimBounds are parsed
// and kept for the lens-correction stage; unknown or malformed opcodes are kept
// as raw bytes and skipped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "raw/raw_image.h"

namespace pm {

enum class OpcodeId : uint32_t {
  WarpRectilinear = 1,
  WarpFisheye = 2,
  FixVignetteRadial = 3,
  FixBadPixelsConstant = 4,
  FixBadPixelsList = 5,
  TrimBounds = 6,
  MapTable = 7,
  MapPolynomial = 8,
  GainMap = 9,
  DeltaPerRow = 10,
  DeltaPerColumn = 11,
  ScalePerRow = 12,
  ScalePerColumn = 13,
  WarpRectilinear2 = 14,
};

// The rectangle, planes and pitches an area opcode acts on.
struct OpcodeArea {
  uint32_t top = 0, left = 0, bottom = 0, right = 0;
  uint32_t plane = 0, planes = 1;
  uint32_t row_pitch = 1, column_pitch = 1;
};

// WarpRectilinear2 per plane: radial kr0 … kr14, tangential kt0, kt1, then the
// valid radius range (minimum, maximum).
inline constexpr uint32_t kWarp2PerPlane = 19;

struct WarpParams {
  uint32_t planes = 1;
  std::vector<double> coefficients;  // per plane, in the opcode's order
  double center_x = 0.5, center_y = 0.5;
  bool reciprocal = false;  // WarpRectilinear2: divides by the radial polynomial
};
struct FixVignetteRadialParams {
  std::array<double, 5> k{};
  double center_x = 0.5, center_y = 0.5;  // relative to the image, 0–1
};
struct FixBadPixelsConstantParams {
  uint32_t constant = 0, bayer_phase = 0;
};
struct FixBadPixelsListParams {
  uint32_t bayer_phase = 0;
  std::vector<std::array<uint32_t, 2>> points;  // row, column
  std::vector<RawRect> rects;
};
struct TrimBoundsParams {
  uint32_t top = 0, left = 0, bottom = 0, right = 0;
};
struct MapTableParams {
  OpcodeArea area;
  std::vector<uint16_t> table;
};
struct MapPolynomialParams {
  OpcodeArea area;
  std::vector<double> coefficients;  // degree + 1, constant first
};
struct GainMapParams {
  OpcodeArea area;
  uint32_t points_v = 0, points_h = 0;
  double spacing_v = 0, spacing_h = 0, origin_v = 0, origin_h = 0;
  uint32_t map_planes = 1;
  std::vector<float> gains;  // row, then column, then plane
};
// DeltaPerRow/Column and ScalePerRow/Column: one value per row or column the area steps over.
struct PerLineParams {
  OpcodeArea area;
  std::vector<float> values;
};

using OpcodeParams = std::variant<WarpParams, FixVignetteRadialParams, FixBadPixelsConstantParams,
                                  FixBadPixelsListParams, TrimBoundsParams, MapTableParams, MapPolynomialParams,
                                  GainMapParams, PerLineParams>;

// Hostile bytes: at most 4,096 opcodes; parsing stops at the first opcode whose
// header or parameters run past the end, keeping those before it.
OpcodeList parse_opcode_list(std::span<const uint8_t> bytes);

// The parameters of a known opcode, or nothing for unknown ids and parameters
// that do not parse (counts beyond the bytes, non-finite values, bad areas).
std::optional<OpcodeParams> parse_opcode_params(const RawOpcode& op);

// The work one list may do: samples read or written by its opcodes together,
// per sample of the image, plus a floor for small images. Real lists stay far
// below it (a few passes over the image).
inline constexpr uint64_t kOpcodeWorkPerSample = 16;
inline constexpr uint64_t kOpcodeWorkFloor = uint64_t(1) << 24;

// Applies the list in order to `samples` (width × height × spp, interleaved);
// `scale` is the value standing for white (65535 for list 1, 1.0 for lists 2
// and 3). `cfa` (when the data is a mosaic) sets the bad-pixel neighbour step.
// The list stops at the first opcode that would exceed the work budget above.
void apply_opcodes(const OpcodeList& list, std::vector<float>& samples, uint32_t width, uint32_t height, uint32_t spp,
                   const std::optional<CfaPattern>& cfa, float scale);

}  // namespace pm
