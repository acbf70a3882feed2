/*
 * Holds a table of the five output spaces' primaries, whites and transfer kinds. For each space it
 * derives the working-to-output RGB matrix and the output luminance weights. Results are kept in
 * function-local statics built on first use. The encode and decode functions dispatch on the
 * transfer kind to the curves in transfer.h.
 */
#include "pipeline/output_space.h"

#include <array>

#include "color/cie.h"
#include "pipeline/transfer.h"

namespace pm::pipeline {
namespace {

struct Primaries {
  Xy red, green, blue, white;
  Transfer transfer;
  double gamma;
};

// Rows follow the numeric order of OutputSpace. gamma is only read for Transfer::gamma, and the
// other rows hold 1.
constexpr std::array<Primaries, 5> kSpaces = {{
    {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, kD65, Transfer::srgb, 1},
    {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, kD65, Transfer::srgb, 1},
    {{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, kD65, Transfer::gamma, 2.19921875},
    {{0.734699, 0.265301}, {0.159597, 0.840403}, {0.036598, 0.000105}, kD50, Transfer::gamma, 1.8},
    {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, kD65, Transfer::rec709, 1},
}};

OutputSpaceInfo make_info(const Primaries& p) {
  const Mat3 to_xyz = rgb_to_xyz(p.red, p.green, p.blue, p.white);
  OutputSpaceInfo info;
  // Bradford adaptation from the working white D65 to the space's white. Only the D50 row differs
  // from D65 in the table.
  const Mat3 adapt = bradford_adaptation(xyz_of(kD65), xyz_of(p.white));
  // Working RGB goes to XYZ under D65, is adapted to the space's white, and then goes to output
  // RGB through the inverse of the space's RGB-to-XYZ matrix.
  info.from_working = mul(*inverse(to_xyz), mul(adapt, rec2020_to_xyz()));
  // The Y row of the space's RGB-to-XYZ matrix.
  info.luminance = to_xyz[1];
  info.transfer = p.transfer;
  info.gamma = p.gamma;
  return info;
}

}  // namespace

const OutputSpaceInfo& output_space_info(OutputSpace space) {
  static const std::array<OutputSpaceInfo, 5> infos = {make_info(kSpaces[0]), make_info(kSpaces[1]),
                                                       make_info(kSpaces[2]), make_info(kSpaces[3]),
                                                       make_info(kSpaces[4])};
  return infos[size_t(space)];
}

const OutputPrimaries& output_primaries(OutputSpace space) {
  static const std::array<OutputPrimaries, 5> primaries = [] {
    std::array<OutputPrimaries, 5> out;
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = {kSpaces[i].red, kSpaces[i].green, kSpaces[i].blue, kSpaces[i].white};
    return out;
  }();
  return primaries[size_t(space)];
}

double encode_transfer(const OutputSpaceInfo& info, double x) {
  switch (info.transfer) {
    case Transfer::srgb: return srgb_encode(x);
    case Transfer::gamma: return gamma_encode(x, info.gamma);
    case Transfer::rec709: return rec709_encode(x);
  }
  // Reached only for a transfer value outside the enum, which leaves the value unchanged.
  return x;
}

double decode_transfer(const OutputSpaceInfo& info, double v) {
  switch (info.transfer) {
    case Transfer::srgb: return srgb_decode(v);
    case Transfer::gamma: return gamma_decode(v, info.gamma);
    case Transfer::rec709: return rec709_decode(v);
  }
  return v;
}

}  // namespace pm::pipeline
