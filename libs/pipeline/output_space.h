// The output colour spaces: primaries, whites, transfer functions, and the
// working-to-output conversion.
#pragma once

#include "color/cie.h"
#include "color/mat3.h"
#include "pipeline/render_types.h"

namespace pm::pipeline {

enum class Transfer { srgb, gamma, rec709 };

struct OutputSpaceInfo {
  Mat3 from_working;  // working RGB → output RGB (Bradford where the whites differ)
  Vec3 luminance;     // luminance weights of the output primaries
  Transfer transfer = Transfer::srgb;
  double gamma = 1;  // for Transfer::gamma
};

const OutputSpaceInfo& output_space_info(OutputSpace space);

struct OutputPrimaries {
  Xy red, green, blue, white;
};
const OutputPrimaries& output_primaries(OutputSpace space);

// Linear light → encoded value and back, for values in 0 … 1.
double encode_transfer(const OutputSpaceInfo& info, double linear);
double decode_transfer(const OutputSpaceInfo& info, double encoded);

}  // namespace pm::pipeline
