// The camera colour model: a colour source evaluated at a white point gives
// the camera-to-working matrix and the white-balance multipliers.
#pragma once

#include <array>

#include "rawcolor/color_source.h"

namespace pm {

struct CameraModel {
  Mat3 matrix{};  // white-balanced camera RGB → working RGB
  Xy white;
  std::array<float, 3> multipliers{1, 1, 1};  // smallest is 1
  double baseline_exposure = 0;
  bool no_matrices = false;
};

// Kelvin of an EXIF light-source code; `which` is 1 or 2 (the calibration the
// code belongs to) and picks the reading of unknown codes.
double illuminant_temperature(uint16_t code, int which);

// Weight of calibration 1 at a white (inverse-temperature interpolation, 0 … 1).
double calibration_weight(const ColorSource& source, Xy white);
// The interpolated XYZ → camera matrix at a white (analog balance and
// calibration included); the sRGB primaries for a source without matrices.
Mat3 xyz_to_camera_at(const ColorSource& source, Xy white);
// The white whose camera response is the neutral (DNG's iteration).
Xy neutral_to_white(const ColorSource& source, const Vec3& camera_neutral);
// The white the camera was set to: as-shot xy, neutral, maker multipliers, else D65.
Xy as_shot_white(const ColorSource& source);
CameraModel model_at(const ColorSource& source, Xy white);
// Whether the source characterises the camera well enough for white balance to
// go through its model: colour matrices, or a kelvin scale from its presets.
bool models_white_balance(const ColorSource& source);

}  // namespace pm
