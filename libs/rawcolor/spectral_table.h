// The built-in colour matrices of cameras without their own characterisation,
// fitted from measured spectral sensitivities (pair 1 under CIE illuminant A,
// pair 2 under D65), and the cameras whose files carry Kelvin presets.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rawcolor/color_source.h"

namespace pm {

struct SpectralRecord {
  const char* make;
  const char* model;
  Mat3 color_matrix1, color_matrix2;  // XYZ → camera
  Mat3 forward_matrix1, forward_matrix2;  // white-balanced camera → XYZ D50
};

inline constexpr uint16_t kSpectralIlluminant1 = 17;  // CIE illuminant A
inline constexpr uint16_t kSpectralIlluminant2 = 21;  // D65

std::span<const SpectralRecord> spectral_records();
// Aliases first, then the table; makes by first word, models without the make.
std::optional<SpectralRecord> spectral_matrices(std::string_view make, std::string_view model);
// The record as a colour source (no as-shot white: the caller adds the maker-note multipliers).
ColorSource color_source_of(const SpectralRecord& record);

bool has_kelvin_presets(std::string_view make, std::string_view model, std::string_view file_name);

}  // namespace pm
