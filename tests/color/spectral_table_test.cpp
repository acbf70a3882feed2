/*
 * Checks the built-in table of per-camera spectral records: make and model lookup, which files
 * allow kelvin presets, that every record's matrices are normalised, and, when the measured
 * spectra are on disk, that the records can be refitted from them and decode synthetic scenes
 * well. load_all feeds every camera JSON file under kData through read_data into
 * load_spectral_inputs. The two data-driven tests skip instead of failing when that directory is
 * missing or holds no JSON files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "color/lab.h"
#include "color/locus.h"
#include "rawcolor/camera_model.h"
#include "rawcolor/spectral_inputs.h"
#include "rawcolor/spectral_table.h"

namespace pm {
namespace {

// A relative path, resolved against the working directory, so the data-driven tests only run when
// the binary is started from a directory where it points at the data.
const std::filesystem::path kData = "../shared/camera-ssf";

// Reader handed to load_spectral_inputs: returns a file's whole contents, with rel taken relative
// to kData, or nullopt when the file cannot be opened.
std::optional<std::string> read_data(const std::string& rel) {
  std::ifstream f(kData / rel, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::optional<SpectralInputs> load_all() {
  std::vector<std::string> files;
  std::error_code ec;
  // The error_code overload does not throw on a missing directory; the loop then runs zero times
  // and the check below returns nullopt, which the callers turn into a skip.
  for (const auto& e : std::filesystem::directory_iterator(kData / "cameras", ec))
    if (e.path().extension() == ".json") files.push_back("cameras/" + e.path().filename().string());
  if (ec || files.empty()) return std::nullopt;
  auto in = load_spectral_inputs(read_data, files);
  // Files that exist but fail to load are a failure, not a skip; the streamed error text is only
  // evaluated when in holds an error.
  EXPECT_TRUE(in) << in.error().text;
  if (!in) return std::nullopt;
  return std::move(*in);
}

}  // namespace

// Lookups must succeed whether or not the model repeats the make, in any letter case, and for
// variants that resolve to a sibling record, as in NIKON D800 giving D800E.
TEST(SpectralTable, MatchesMakesAndModelsAsFilesSpellThem) {
  struct Case {
    const char *make, *model, *record;
  };
  for (const Case c : {Case{"NIKON CORPORATION", "NIKON D800", "D800E"}, Case{"Canon", "Canon EOS R8", "EOS R6m2"},
                       Case{"FUJIFILM", "X100V", "X-T3"}, Case{"Canon", "Canon EOS 5D Mark III", "EOS 5D Mark III"},
                       Case{"canon", "eos 5d", "EOS 5D"}, Case{"SONY", "ILCE-7RM4A", "ILCE-7RM4"},
                       Case{"Nikon", "Z 6_2", "Z f"}, Case{"Arashi Vision", "Insta360 X5", "Insta360 X5"},
                       Case{"Canon", "Canon EOS Kiss X10", "EOS 200D II"}}) {
    const auto r = spectral_matrices(c.make, c.model);
    ASSERT_TRUE(r) << c.make << " / " << c.model;
    EXPECT_STREQ(r->model, c.record) << c.make << " / " << c.model;
  }
  // Unknown models, a model under the wrong make, an empty make and a model equal to its make must
  // all find nothing.
  for (const Case c : {Case{"Canon", "EOS 5D Mark V", ""}, Case{"Sony", "D800", ""}, Case{"", "D800", ""},
                       Case{"Nikon", "Nikon", ""}}) {
    EXPECT_FALSE(spectral_matrices(c.make, c.model)) << c.make << " / " << c.model;
  }
}

// The extension is matched without regard to case, a name with no dot does not count, and the
// model must match exactly: ILCE-7SM2 is refused though ILCE-7S is accepted.
TEST(SpectralTable, KelvinPresetCameras) {
  EXPECT_TRUE(has_kelvin_presets("SONY", "ILCE-7S", "DSC00001.ARW"));
  EXPECT_TRUE(has_kelvin_presets("NIKON CORPORATION", "NIKON Z 6_2", "a.nef"));
  EXPECT_TRUE(has_kelvin_presets("Canon", "Canon PowerShot G1 X Mark III", "IMG_1.cr3"));
  EXPECT_FALSE(has_kelvin_presets("SONY", "ILCE-7S", "DSC00001.JPG"));
  EXPECT_FALSE(has_kelvin_presets("SONY", "ILCE-7S", "ARW"));
  EXPECT_FALSE(has_kelvin_presets("SONY", "ILCE-7SM2", "x.arw"));
  EXPECT_FALSE(has_kelvin_presets("Nikon", "D800", "x.nef"));
}

TEST(SpectralTable, RecordsAreWellFormed) {
  // The count is fixed, and the data-driven test below also expects one JSON file per record.
  ASSERT_EQ(spectral_records().size(), 52u);
  for (const auto& r : spectral_records()) {
    for (const Mat3* fm : {&r.forward_matrix1, &r.forward_matrix2}) {
      // Equal row sums mean camera neutral (1, 1, 1) maps exactly onto the D50 white.
      const Vec3 s = row_sums(*fm);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(s[i], kD50Xyz[i], 1e-9) << r.make << " " << r.model;
    }
    // Colour matrices are normalised so the illuminant's white has a largest channel of 1.
    for (const auto& [cm, white] : {std::pair{&r.color_matrix1, white_of(2856, 0)}, std::pair{&r.color_matrix2, kD65}}) {
      const Vec3 n = mul(*cm, xyz_of(white));
      EXPECT_NEAR(std::max({n[0], n[1], n[2]}), 1.0, 0.01) << r.make << " " << r.model;
      // Guards against a channel that nearly vanishes under either calibration light.
      EXPECT_GT(std::min({n[0], n[1], n[2]}), 0.05) << r.make << " " << r.model;
    }
  }
}

TEST(SpectralTable, IsReproducibleFromTheMeasuredSpectra) {
  const auto in = load_all();
  if (!in) GTEST_SKIP() << "camera-ssf data not found at " << kData << "; skipping";
  // Each record must come from exactly one measured camera, and each camera must have a record.
  ASSERT_EQ(in->cameras.size(), spectral_records().size());
  for (const auto& cam : in->cameras) {
    const auto rec = spectral_matrices(cam.make, cam.model);
    ASSERT_TRUE(rec) << cam.make << " " << cam.model;
    const SpectralRecordFit fit = fit_spectral_record(cam, *in);
    const std::pair<const Mat3*, const Mat3*> pairs[] = {{&rec->color_matrix1, &fit.under_a.color_matrix},
                                                         {&rec->color_matrix2, &fit.under_d65.color_matrix},
                                                         {&rec->forward_matrix1, &fit.under_a.forward_matrix},
                                                         {&rec->forward_matrix2, &fit.under_d65.forward_matrix}};
    // Stored matrices must match a fresh fit to 1e-6, so any regenerated table has to come from
    // the same fitting procedure.
    for (const auto& [stored, again] : pairs)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR((*stored)[i][j], (*again)[i][j], 1e-6) << cam.make << " " << cam.model;
    EXPECT_LT(fit.under_d65.mean_delta_e, 2.5) << cam.make << " " << cam.model;
  }
}

// A scene of real reflectances photographed by a measured camera under a
// black-body light between the two calibration illuminants, decoded through
// the camera's table record at the as-shot neutral, reproduces the colours the
// standard observer sees (after adaptation to D65).
TEST(SpectralTable, DecodesSpectralScenesUnderOtherLights) {
  const auto in = load_all();
  if (!in) GTEST_SKIP() << "camera-ssf data not found at " << kData << "; skipping";
  std::vector<double> planck(kSpectralSamples);
  const double t = 4200;
  for (size_t i = 0; i < kSpectralSamples; ++i) {
    const double nm = kSpectralFirstNm + double(i) * kSpectralStepNm, m = nm * 1e-9;
    // Planck's law with the second radiation constant in metre kelvin; constant factors are
    // dropped because exposure is normalised against the white below.
    planck[i] = 1 / (std::pow(m, 5) * (std::exp(1.4388e-2 / (m * t)) - 1));
  }
  double worst_mean = 0;
  for (const auto& cam : in->cameras) {
    Vec3 cam_white{0, 0, 0}, xyz_white{0, 0, 0};
    for (size_t i = 0; i < kSpectralSamples; ++i)
      for (int c = 0; c < 3; ++c) cam_white[c] += cam.rgb[i][c] * planck[i], xyz_white[c] += in->observer[i][c] * planck[i];
    ColorSource source = color_source_of(*spectral_matrices(cam.make, cam.model));
    // The unnormalised camera white serves as the as-shot neutral; its recovered temperature must
    // land within 150 K of the 4200 K light.
    source.as_shot_neutral = cam_white;
    const Xy shot = as_shot_white(source);
    const auto shot_tt = temperature_tint_of(shot);
    EXPECT_NEAR(shot_tt->temperature, t, 150) << cam.make << " " << cam.model;
    const CameraModel model = model_at(source, shot);
    // Maps the light's white to D65 with Y = 1, which also normalises exposure.
    const Mat3 to_d65 = bradford_adaptation(xyz_white, xyz_of(kD65));
    double sum = 0, scale = 0;
    for (size_t p = 0; p < in->reflectances.size(); ++p) {
      Vec3 raw{0, 0, 0}, xyz{0, 0, 0};
      for (size_t i = 0; i < kSpectralSamples; ++i)
        for (int c = 0; c < 3; ++c) {
          raw[c] += cam.rgb[i][c] * planck[i] * in->reflectances[p][i];
          xyz[c] += in->observer[i][c] * planck[i] * in->reflectances[p][i];
        }
      for (int c = 0; c < 3; ++c) raw[c] *= model.multipliers[c];
      // Computed once, on the first patch: it sets the decoded white's working luminance to 1,
      // matching the Y = 1 that to_d65 gives the observer's white, so both sides are compared at
      // one exposure.
      if (scale == 0) {
        const Vec3 w = mul(model.matrix, Vec3{cam_white[0] * model.multipliers[0], cam_white[1] * model.multipliers[1],
                                              cam_white[2] * model.multipliers[2]});
        scale = 1 / working_luminance(w[0], w[1], w[2]);
      }
      Vec3 decoded = mul(rec2020_to_xyz(), mul(model.matrix, raw)), expected = mul(to_d65, xyz);
      for (double& v : decoded) v *= scale;
      // Both Lab conversions use the D65 white, since both sides have been adapted to it.
      sum += delta_e_2000(lab_of(decoded, xyz_of(kD65)), lab_of(expected, xyz_of(kD65)));
    }
    const double mean = sum / double(in->reflectances.size());
    worst_mean = std::max(worst_mean, mean);
    EXPECT_LT(mean, 3.0) << cam.make << " " << cam.model;
  }
  // Stores the worst camera's mean difference in the test's XML report.
  RecordProperty("worst_mean_de2000", std::to_string(worst_mean));
}

}  // namespace pm
