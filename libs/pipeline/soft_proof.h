// Soft proofing: how a device (a printer, another screen) would show the
// render, built from the device's ICC profile, with its gamut warnings.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "base/result.h"
#include "color/mat3.h"
#include "pipeline/render_types.h"

namespace pm::pipeline {

// A 3-D table indexed by the sRGB-encoded working colour (clamped to 0 … 1):
// each entry is the proofed working colour and its out-of-gamut weight.
struct ProofTable {
  int size = 0;                // grid points per axis
  std::vector<float> entries;  // size³ × 4 (R, G, B, weight), red fastest
};

// For matrix profiles: the proof space by its matrices.
struct ProofMatrices {
  Mat3 working_to_proof{};
  Vec3 proof_luminance{};
  Mat3 proof_to_output{};
};

enum class ProofIntent { perceptual, relative };

struct SoftProof {
  std::variant<ProofTable, ProofMatrices> transform;
  bool destination_warning = false;
  bool display_warning = false;
};

struct ProofOptions {
  ProofIntent intent = ProofIntent::perceptual;
  bool destination_warning = false, display_warning = false;
  bool force_table = false;  // a table even for a matrix profile
};

// From the device profile's bytes, for renders into `space`. Fails with the
// reason when the profile can't be read or is not an RGB or CMYK device.
Result<SoftProof> build_soft_proof(std::span<const uint8_t> icc, OutputSpace space, const ProofOptions& options);

// Proofed working colour and weight at an sRGB-encoded working colour, trilinear.
void proof_lookup(const ProofTable& table, const float* encoded, float* colour, float& weight);

// The warning test: the channels are spread and out of range below 0, or
// above 1 while not all of them are (a colour only too bright is not flagged).
bool out_of_gamut_colour(const float* c);

}  // namespace pm::pipeline
