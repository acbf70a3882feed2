/*
 * Chooses the colour characterisation of a raw and runs the colour stage on a demosaiced image.
 * choose_color_source prefers the file's colour matrices, then a built-in spectral record, then a
 * neutral fallback, and decides whether temperature is absolute. apply_colour_stage evaluates the
 * camera model at the white, scales each channel by its multiplier and rebuilds clipped
 * highlights. It then maps each pixel through the camera-to-working matrix, and through the
 * profile tables in ProPhoto space when any are present.
 */
#include "rawcolor/colour_stage.h"

#include "base/parallel_for.h"
#include "rawcolor/highlights.h"
#include "rawcolor/preset_scale.h"
#include "rawcolor/spectral_table.h"

namespace pm {
namespace {

// DNG profile tables are defined over linear ProPhoto RGB (D50 white).
const Mat3& working_to_prophoto() {
  // Built once on first use: working Rec. 2020 (D65) to XYZ, Bradford adaptation from D65 to D50,
  // then into ProPhoto RGB built from its primaries at D50.
  static const Mat3 m = mul(*inverse(rgb_to_xyz({0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}, kD50)),
                            mul(bradford_adaptation(xyz_of(kD65), xyz_of(kD50)), rec2020_to_xyz()));
  return m;
}

const Mat3& prophoto_to_working() {
  static const Mat3 m = *inverse(working_to_prophoto());
  return m;
}

}  // namespace

const char* to_text(ColorSourceKind kind) {
  switch (kind) {
    case ColorSourceKind::Dng: return "dng";
    case ColorSourceKind::Spectral: return "spectral";
    case ColorSourceKind::Neutral: break;
  }
  return "neutral";
}

ChosenColorSource choose_color_source(const ColorSource& from_file, std::string_view make, std::string_view model,
                                      std::string_view file_name) {
  ChosenColorSource chosen;
  chosen.source = from_file;
  // Only colour matrices count here; forward matrices alone fall through to the spectral or
  // neutral branch.
  if (from_file.color_matrix1 || from_file.color_matrix2) {
    chosen.kind = ColorSourceKind::Dng;
  } else if (const auto record = spectral_matrices(make, model)) {
    ColorSource s = color_source_of(*record);
    s.as_shot_white = from_file.as_shot_white;
    s.as_shot_neutral = from_file.as_shot_neutral;
    s.maker_multipliers = from_file.maker_multipliers;
    s.baseline_exposure = from_file.baseline_exposure;
    s.white_presets = from_file.white_presets;
    chosen.source = s;
    chosen.kind = ColorSourceKind::Spectral;
  } else {
    // Forward matrices without colour matrices cannot place the white: neutral.
    chosen.source.forward_matrix1.reset();
    chosen.source.forward_matrix2.reset();
    chosen.kind = ColorSourceKind::Neutral;
  }
  chosen.kelvin_presets = has_kelvin_presets(make, model, file_name);
  // Presets only count for the cameras known to store them; others keep the
  // plain neutral answer.
  if (chosen.kind == ColorSourceKind::Neutral && !(chosen.kelvin_presets && has_preset_scale(chosen.source)))
    chosen.source.white_presets.clear();
  // Dng and Spectral always get an absolute scale; Neutral gets one only if it kept its presets,
  // which needs a camera known to store them, no matrices and at least two usable presets.
  chosen.kelvin_scale = chosen.kind != ColorSourceKind::Neutral || !chosen.source.white_presets.empty();
  return chosen;
}

ColourStageResult apply_colour_stage(RgbImage& image, const ColorSource& source, Xy white, const ProfileTables& tables) {
  ColourStageResult result;
  result.model = model_at(source, white);
  const CameraModel& m = result.model;
  const size_t pixels = image.width * image.height;
  // A buffer shorter than width × height × 3 leaves the image untouched but still returns the
  // evaluated model.
  if (image.pixels.size() < pixels * 3) return result;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) image.pixels[i * 3 + c] *= m.multipliers[c];
  // Runs after the multipliers because reconstruction expects white-balanced values, and before
  // the matrix mixes the channels.
  result.highlights_rebuilt = reconstruct_highlights(image, m.multipliers, 0.99f, clip_levels(m.matrix));
  const bool tables_present = tables.hue_sat_map || tables.look_table;
  parallel_for(pixels, 4096, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      float* p = image.pixels.data() + i * 3;
      Vec3 v = mul(m.matrix, Vec3{p[0], p[1], p[2]});
      if (tables_present) {
        v = mul(working_to_prophoto(), v);
        if (tables.hue_sat_map) v = apply_profile_table(*tables.hue_sat_map, v);
        if (tables.look_table) v = apply_profile_table(*tables.look_table, v);
        v = mul(prophoto_to_working(), v);
      }
      for (int c = 0; c < 3; ++c) p[c] = static_cast<float>(v[c]);
    }
  });
  return result;
}

}  // namespace pm
