// Spectral tables on the grid of the measured camera data (380 … 780 nm in
// 5 nm steps), read from the texts of the data files they come in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "color/mat3.h"

namespace pm {

inline constexpr int kSpectralFirstNm = 380, kSpectralLastNm = 780, kSpectralStepNm = 5;
inline constexpr size_t kSpectralSamples = (kSpectralLastNm - kSpectralFirstNm) / kSpectralStepNm + 1;

struct CameraSensitivity {
  std::string make, model;
  std::vector<Vec3> rgb;  // one per sample
};

// A spectral JSON file (header, spectral_data.index.main, spectral_data.data.main).
Result<CameraSensitivity> parse_camera_sensitivity(std::string_view json_text);
// The columns of a spectral JSON file: one vector of samples per column.
Result<std::vector<std::vector<double>>> parse_spectral_columns(std::string_view json_text);
// A CIE CSV table (wavelength, then values): the given column on the grid.
Result<std::vector<double>> parse_cie_csv_column(std::string_view csv_text, size_t column);

}  // namespace pm
