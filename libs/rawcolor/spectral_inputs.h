// The inputs of the built-in matrix table, read from the camera-ssf data set
// through a caller-supplied reader (the tool and the tests read files; the core
// never does), and the fit of one table record from them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rawcolor/spectral_data.h"
#include "rawcolor/spectral_fit.h"

namespace pm {

struct SpectralInputs {
  std::vector<CameraSensitivity> cameras;
  std::vector<Vec3> observer;  // CIE 1931 2°
  std::vector<double> illuminant_a, illuminant_d65;
  std::vector<std::vector<double>> reflectances;
};

// Reads a file of the data set by its path relative to the data set's folder.
using ReadDataFile = std::function<std::optional<std::string>(const std::string& relative_path)>;

// `camera_files` are paths relative to the data set (e.g. "cameras/Nikon_D70_380_780_5.json").
Result<SpectralInputs> load_spectral_inputs(const ReadDataFile& read, const std::vector<std::string>& camera_files);

// Pair 1 under CIE illuminant A, pair 2 under D65 (EXIF light sources 17 and 21).
struct SpectralRecordFit {
  std::string make, model;
  IlluminantFit under_a, under_d65;
};
SpectralRecordFit fit_spectral_record(const CameraSensitivity& camera, const SpectralInputs& inputs);

// The generated table's source text: one initializer per record.
std::string format_spectral_table(const std::vector<SpectralRecordFit>& records);

}  // namespace pm
