// The camera's own lens corrections as one record: the warps and the radial
// vignette a DNG carries in opcode list 3, and the tables of Fujifilm and Sony
// maker notes after they are fitted into the same opcodes. The optics stage of
// the render applies the record when profile corrections are on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "raw/opcode.h"

namespace pm {

// Centres are fractions of the cropped image's width and height; radii are
// fractions of its long side.
struct EmbeddedWarpPlane {
  std::array<double, 4> kr{1, 0, 0, 0};  // radial kr0 … kr3
  std::array<double, 2> kt{0, 0};        // tangential kt0, kt1
  bool operator==(const EmbeddedWarpPlane&) const = default;
};

// One rectilinear warp (DNG WarpRectilinear): planes red, green, blue.
struct EmbeddedWarp {
  std::array<EmbeddedWarpPlane, 3> planes{};
  std::array<double, 2> center{0.5, 0.5};
  double radius = 1;
  bool operator==(const EmbeddedWarp&) const = default;
};

struct EmbeddedWarpStagePlane {
  std::array<double, 15> kr{1};          // radial coefficients of r^0 … r^14
  std::array<double, 2> kt{0, 0};        // tangential kt0, kt1
  std::array<double, 2> range{0, 1e6};   // valid radius, minimum and maximum
  bool operator==(const EmbeddedWarpStagePlane&) const = default;
};

// One polynomial warp (DNG WarpRectilinear2).
struct EmbeddedWarpStage {
  std::array<EmbeddedWarpStagePlane, 3> planes{};
  std::array<double, 2> center{0.5, 0.5};
  double radius = 1;
  bool reciprocal = false;  // divides by the radial polynomial instead of multiplying
  bool operator==(const EmbeddedWarpStage&) const = default;
};

// A radial vignette (DNG FixVignetteRadial): gain 1 + k0 r² + … + k4 r¹⁰.
struct EmbeddedVignette {
  std::array<double, 5> k{};
  std::array<double, 2> center{0.5, 0.5};
  double radius = 1;
  bool operator==(const EmbeddedVignette&) const = default;
};

inline constexpr size_t kMaxWarpStages = 3;

struct EmbeddedLens {
  std::optional<EmbeddedWarp> warp;
  std::optional<EmbeddedVignette> vignette;
  std::vector<EmbeddedWarpStage> stages;  // at most kMaxWarpStages, applied in the order stored
  bool empty() const { return !warp && !vignette && stages.empty(); }
  bool operator==(const EmbeddedLens&) const = default;
};

Json to_json(const EmbeddedLens& lens);

// The record of a decoded raw: from opcode list 3 (with the vendors' tables
// already appended to it), the default crop and the orientation. Nothing when
// the list holds no usable correction or the image is smaller than 2 × 2.
std::optional<EmbeddedLens> embedded_lens(const RawImage& raw);

// Opcode list 3 as the decoder applies it: without the FixVignetteRadial that
// the record carries as its vignette, which the optics stage applies.
OpcodeList decoder_opcodes3(const RawImage& raw);

// The record in the frame of the picture turned by EXIF orientation 1 … 8.
EmbeddedLens turned(const EmbeddedLens& lens, uint16_t orientation);

}  // namespace pm
