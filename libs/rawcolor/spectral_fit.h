// Fitting a camera's colour matrices from its measured spectral sensitivity:
// training reflectances lit by an illuminant are seen by the camera and by the
// standard observer, and a 3 × 3 matrix that maps the one to the other, exact
// for the illuminant's white, is fitted in CIELAB.
#pragma once

#include <vector>

#include "color/mat3.h"

namespace pm {

struct IlluminantFit {
  Mat3 color_matrix{};  // XYZ → camera; the illuminant's white (Y = 1) gives a largest channel of 1
  Mat3 forward_matrix{};  // white-balanced camera → XYZ D50; rows sum to the D50 white
  double mean_delta_e = 0, max_delta_e = 0;  // CIEDE2000 over the training set
};

// All spectra on the same wavelength grid: camera and observer as RGB and XYZ
// per sample, the illuminant's power per sample, each reflectance per sample.
IlluminantFit fit_camera_matrices(const std::vector<Vec3>& camera, const std::vector<Vec3>& observer,
                                  const std::vector<double>& illuminant,
                                  const std::vector<std::vector<double>>& reflectances);

}  // namespace pm
