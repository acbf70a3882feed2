/*
 * Estimates a white balance from a rendered picture. The picture is shrunk to at most 256 pixels
 * on its longer side, then its pixels are averaged with weights favouring grey, mid-toned pixels.
 * neutral_white_balance turns that mean into temperature and tint, through the camera model for
 * raws that can model white balance, else through Bradford adaptation. Any failure along the way
 * returns the current setting unchanged.
 */
#include "rawcolor/auto_white_balance.h"

#include <algorithm>
#include <cmath>

#include "rawcolor/camera_model.h"

namespace pm {
namespace {

// Box-averaged copy whose longer side is at most 256 pixels.
RgbImage reduce(const RgbImage& in) {
  const size_t longer = std::max(in.width, in.height);
  if (longer <= 256) return in;
  RgbImage out;
  // Scales both sides by 256 over the longer; e.g. 4000x3000 becomes 256x192, each output pixel
  // averaging a block about 15.6 pixels wide.
  out.width = std::max<size_t>(1, in.width * 256 / longer);
  out.height = std::max<size_t>(1, in.height * 256 / longer);
  out.pixels.assign(out.width * out.height * 3, 0.0f);
  for (size_t oy = 0; oy < out.height; ++oy) {
    // Integer block bounds cover the whole input without gaps, and the max keeps every block at
    // least one pixel.
    const size_t y0 = oy * in.height / out.height, y1 = std::max(y0 + 1, (oy + 1) * in.height / out.height);
    for (size_t ox = 0; ox < out.width; ++ox) {
      const size_t x0 = ox * in.width / out.width, x1 = std::max(x0 + 1, (ox + 1) * in.width / out.width);
      double sum[3] = {0, 0, 0};
      for (size_t y = y0; y < y1; ++y)
        for (size_t x = x0; x < x1; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += in.at(x, y)[c];
      const double n = double((y1 - y0) * (x1 - x0));
      for (int c = 0; c < 3; ++c) out.at(ox, oy)[c] = static_cast<float>(sum[c] / n);
    }
  }
  return out;
}

}  // namespace

TempTint auto_white_balance(const RgbImage& picture, const WhiteBalanceSource& photo, TempTint current) {
  if (picture.width == 0 || picture.height == 0 || picture.pixels.size() < picture.width * picture.height * 3)
    return current;
  const RgbImage small = reduce(picture);
  double acc[3] = {0, 0, 0}, total = 0;
  for (size_t i = 0; i < small.width * small.height; ++i) {
    const float* p = small.pixels.data() + i * 3;
    const double r = p[0], g = p[1], b = p[2];
    const double y = working_luminance(r, g, b);
    // Skips very dark or very bright pixels; the negated test also skips NaN.
    if (!(y >= 0.01 && y <= 2.0)) continue;
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    // s is near 1 for grey pixels and near 0 for saturated ones.
    const double s = 1 - (hi - lo) / (hi + 1e-6);
    // e is 0 at luminance 2^-2.5 (about 0.18) and reaches 1 four stops away. At y = 1, e = 0.625,
    // leaving a tonal factor of 0.375.
    const double e = std::min(1.0, std::fabs((std::log2(y) + 2.5) * 0.25));
    const double w = s * s * (1 - e);
    if (!(w > 0)) continue;
    acc[0] += w * r, acc[1] += w * g, acc[2] += w * b, total += w;
  }
  if (!(total > 0)) return current;
  return neutral_white_balance(Vec3{acc[0] / total, acc[1] / total, acc[2] / total}, photo, current);
}

TempTint neutral_white_balance(const Vec3& mean, const WhiteBalanceSource& photo, TempTint current) {
  if (!all_finite(mean) || !(mean[0] + mean[1] + mean[2] > 0)) return current;
  const Xy current_white = white_of(current.temperature, current.tint);
  std::optional<Xy> white;
  // The camera path is used only for raw sensor data whose balance is not relative, and only when
  // the camera can model white balance.
  if (photo.raw_sensor && !photo.relative_wb && photo.camera && models_white_balance(*photo.camera)) {
    const CameraModel model = model_at(*photo.camera, current_white);
    if (const auto inv = inverse(model.matrix, 1e-12)) {
      Vec3 neutral = mul(*inv, mean);
      // Dividing by the model's multipliers undoes the current balance, giving the raw camera
      // response to the mean.
      for (int c = 0; c < 3; ++c) neutral[c] /= model.multipliers[c];
      if (all_finite(neutral)) white = neutral_to_white(*photo.camera, neutral);
    }
  }
  if (!white) white = xy_of(mul(bradford_adaptation(xyz_of(kD65), xyz_of(current_white)), mul(rec2020_to_xyz(), mean)));
  if (!white) return current;
  const auto tt = temperature_tint_of(*white);
  if (!tt) return current;
  // Results are clamped to temperature 2000–50000 and tint −150–150, then rounded.
  return TempTint{std::round(std::clamp(tt->temperature, 2000.0, 50000.0)), std::round(std::clamp(tt->tint, -150.0, 150.0))};
}

}  // namespace pm
