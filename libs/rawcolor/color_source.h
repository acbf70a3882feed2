// The colour characterisation of one raw: what a DNG carries in its colour
// tags, or what the built-in table and the maker notes supply for other raws.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "color/cie.h"

namespace pm {

// A white-balance preset stored by the camera: its temperature and the
// channel multipliers the camera applies under it.
struct WhitePreset {
  double kelvin = 0;
  Vec3 multipliers{};
};

struct ColorSource {
  std::optional<Mat3> color_matrix1, color_matrix2;  // XYZ → camera
  std::optional<Mat3> forward_matrix1, forward_matrix2;  // white-balanced camera → XYZ D50
  std::optional<Mat3> camera_calibration1, camera_calibration2;
  std::optional<Vec3> analog_balance;
  uint16_t calibration_illuminant1 = 0, calibration_illuminant2 = 0;  // EXIF light-source codes
  std::optional<Xy> as_shot_white;
  std::optional<Vec3> as_shot_neutral;  // camera values of a neutral
  std::optional<Vec3> maker_multipliers;  // as-shot channel multipliers from the maker notes
  double baseline_exposure = 0;  // stops, with the DNG offset added
  // Presets read from the file, used only when the camera has no matrices and
  // its presets give it a kelvin scale (see preset_scale.h).
  std::vector<WhitePreset> white_presets;

  bool has_matrices() const { return color_matrix1 || color_matrix2 || forward_matrix1 || forward_matrix2; }
};

// Colour tag values as the DNG reader found them (IFD of the raw image first,
// IFD0 otherwise): counts are kept so malformed tags can be told apart. An
// absent tag is an empty vector.
struct DngColorTags {
  std::optional<uint16_t> calibration_illuminant1, calibration_illuminant2;  // 50778, 50779
  std::vector<double> color_matrix1, color_matrix2;  // 50721, 50722
  std::vector<double> forward_matrix1, forward_matrix2;  // 50964, 50965
  std::vector<double> camera_calibration1, camera_calibration2;  // 50723, 50724
  std::vector<double> analog_balance;  // 50727
  std::vector<double> as_shot_neutral;  // 50728
  std::vector<double> as_shot_white_xy;  // 50729
  std::vector<double> baseline_exposure;  // 50730
  std::vector<double> baseline_exposure_offset;  // 51109
};

// Each malformed tag (wrong count, non-finite value, non-positive white or
// neutral, singular matrix) is dropped on its own; the rest stays.
ColorSource color_source_from_dng(const DngColorTags& tags);

}  // namespace pm
