// The lens side of the render's geometry: the optics parameters of one render
// (manual and profile distortion, vignetting, lateral chromatic aberration and
// the defringe sliders), the Upright and Transform homography, and the lens
// corrections that move a point of the lens-corrected frame to the oriented
// source per colour plane.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "develop/settings.h"
#include "pipeline/defringe.h"
#include "pipeline/homography.h"

namespace pm {
struct EmbeddedLens;
}

namespace pm::pipeline {

struct OpticsParams {
  double distortion = 0;                  // manual k: p ← c + (p − c)(1 + k r²/R²)
  double vignetting = 0, vignetting_exponent = 4;  // manual v (stops at the corner) and e
  std::array<double, 3> ca_scale{};       // sR, 0, sB
  bool remove_ca = false;                 // sR and sB are to be estimated from the photo
  double profile_distortion = 0;          // amount a of the record's warps
  double profile_vignetting = 0;          // amount b of the record's vignette
  // The camera's corrections turned to the settings' orientation; only with
  // profile corrections on and a record present.
  std::shared_ptr<const EmbeddedLens> lens;
  DefringeParams defringe;

  bool profile_warp() const;      // a record warp applies
  bool profile_vignette() const;  // a record vignette applies
  // Red and blue leave green's position.
  bool per_plane() const;
  // Any lens correction moves a position.
  bool moves() const { return distortion != 0 || ca_scale[0] != 0 || ca_scale[2] != 0 || profile_warp(); }
  bool vignettes() const { return vignetting != 0 || profile_vignette(); }
};

// The optics parameters of a render: neutral when the "optics" section is
// switched off. `lens` is the record in the frame of the picture turned by the
// file's orientation (or none).
OpticsParams optics_params(const develop::DevelopSettings& settings, const std::shared_ptr<const EmbeddedLens>& lens);

// The record in the frame of the picture turned further by EXIF orientation 1 … 8.
EmbeddedLens turn_lens(const EmbeddedLens& lens, int orientation);

// The manual Transform T of `geometry` (perspective, rotate, aspect, scale, offsets).
Homography transform_homography(const develop::Geometry& geometry);

// Guided Upright: U from the guides of a w × h lens-corrected picture, or nothing.
using GuidedUpright =
    std::function<std::optional<Homography>(const std::vector<std::array<develop::Point, 2>>&, double, double)>;

// The Upright correction U of a w × h picture: identity for "off", from the
// guides through `guided` for "guided" (identity without one), the stored
// correction otherwise (identity while none is stored or it is not finite).
Homography upright_homography(const develop::DevelopSettings& settings, double w, double h,
                              const GuidedUpright& guided);

// H = T × U; the identity when the "geometry" section is switched off.
Homography render_homography(const develop::DevelopSettings& settings, double w, double h,
                             const GuidedUpright& guided);

using Point2 = std::array<double, 2>;

// A point of the lens-corrected frame (pixels of a w × h oriented source) to
// the oriented source, per colour plane (red, green, blue).
std::array<Point2, 3> lens_positions(const OpticsParams& optics, double w, double h, Point2 p);

// The gain of manual and profile vignetting at a lens-corrected green position.
double vignetting_gain(const OpticsParams& optics, double w, double h, Point2 green);

}  // namespace pm::pipeline
