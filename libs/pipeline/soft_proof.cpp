/*
 * Builds a soft proof from a device ICC profile using lcms. An RGB matrix-shaper profile becomes a
 * set of three matrices, and any other profile, or a forced table, becomes a 33³ table made by
 * sending every grid colour to the device and back. proof_lookup samples that table trilinearly,
 * and out_of_gamut_colour is the per-pixel warning test.
 */
#include "pipeline/soft_proof.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "color/cie.h"
#include "pipeline/output_space.h"
#include "pipeline/transfer.h"

namespace pm::pipeline {
namespace {

// These deleters let unique_ptr close lcms profiles and delete lcms transforms on every return
// path.
struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformCloser {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformCloser>;

// The working space with linear channels, as lcms sees it.
Profile working_profile() {
  // D65 white with the Rec. 2020 primaries and linear curves, matching the rec2020_to_xyz working
  // space that matrices_of assumes.
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  Profile p(cmsCreateRGBProfile(&white, &primaries, curves));
  // The profile keeps its own copy of the curves, so the shared curve can be freed here.
  cmsFreeToneCurve(linear);
  return p;
}

Vec3 xyz_tag(cmsHPROFILE h, cmsTagSignature sig) {
  const auto* v = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, sig));
  // A missing colorant tag reads as zeros, which makes the matrix singular, so the inverse fails
  // and matrices_of returns nullopt.
  return v ? Vec3{v->X, v->Y, v->Z} : Vec3{0, 0, 0};
}

// A matrix/TRC RGB profile: its colorants give the proof space's matrices
// (D50 colorants, adapted to the working D65).
std::optional<ProofMatrices> matrices_of(cmsHPROFILE h, OutputSpace space) {
  if (cmsGetColorSpace(h) != cmsSigRgbData || !cmsIsMatrixShaper(h)) return std::nullopt;
  const Vec3 r = xyz_tag(h, cmsSigRedColorantTag), g = xyz_tag(h, cmsSigGreenColorantTag),
             b = xyz_tag(h, cmsSigBlueColorantTag);
  // The colorants form the columns, so this matrix maps proof RGB to D50 XYZ.
  const Mat3 proof_to_xyz50 = {{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
  const auto xyz50_to_proof = inverse(proof_to_xyz50, 1e-12);
  if (!xyz50_to_proof) return std::nullopt;
  ProofMatrices m;
  const Mat3 d65_to_d50 = bradford_adaptation(xyz_of(kD65), kD50Xyz);
  // Working RGB goes to D65 XYZ, is Bradford-adapted to D50, and then enters proof RGB.
  m.working_to_proof = mul(*xyz50_to_proof, mul(d65_to_d50, rec2020_to_xyz()));
  // White Y is the luminance of proof RGB (1, 1, 1); dividing each colorant's Y by it gives
  // luminance weights that sum to 1.
  const double white_y = proof_to_xyz50[1][0] + proof_to_xyz50[1][1] + proof_to_xyz50[1][2];
  if (!(white_y > 0)) return std::nullopt;
  m.proof_luminance = {proof_to_xyz50[1][0] / white_y, proof_to_xyz50[1][1] / white_y, proof_to_xyz50[1][2] / white_y};
  const auto proof_to_working = inverse(m.working_to_proof, 1e-12);
  if (!proof_to_working) return std::nullopt;
  // To return to the output space, the proof colour goes back through the working space and then
  // through the output space's own matrix.
  m.proof_to_output = mul(output_space_info(space).from_working, *proof_to_working);
  if (!all_finite(m.working_to_proof) || !all_finite(m.proof_to_output)) return std::nullopt;
  return m;
}

// Round trip through the device at every grid point: the proofed colour, and
// the weight from how far the device moved it (in Lab, 10 ΔE → 1).
Result<ProofTable> table_of(cmsHPROFILE device, ProofIntent intent) {
  Profile working = working_profile();
  Profile lab(cmsCreateLab4Profile(nullptr));
  if (!working || !lab) return fail("soft proof: the colour engine could not start");
  const cmsUInt32Number device_format =
      cmsGetColorSpace(device) == cmsSigCmykData ? TYPE_CMYK_DBL : TYPE_RGB_DBL;
  const cmsUInt32Number flags = cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;
  const bool cmyk = device_format == TYPE_CMYK_DBL;
  const int channels = cmyk ? 4 : 3;
  // lcms holds CMYK doubles as percentages from 0 to 100 and RGB doubles from 0 to 1.
  const double device_max = cmyk ? 100.0 : 1.0;
  const int to_device_intent = intent == ProofIntent::perceptual ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC;
  Transform to_device(cmsCreateTransform(working.get(), TYPE_RGB_DBL, device, device_format, to_device_intent, flags));
  // Only the outbound transform uses the chosen intent; the return trip and the Lab measure are
  // always relative colorimetric.
  Transform back(cmsCreateTransform(device, device_format, working.get(), TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, flags));
  Transform to_lab(cmsCreateTransform(working.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, flags));
  if (!to_device || !back || !to_lab) return fail("soft proof: the profile can't be used for proofing");
  ProofTable t;
  t.size = 33;
  const int n = t.size;
  // 33 points per axis give 35,937 entries of four floats, with blue outermost and red fastest,
  // matching proof_lookup.
  t.entries.resize(size_t(n) * n * n * 4);
  for (int bi = 0; bi < n; ++bi)
    for (int gi = 0; gi < n; ++gi)
      for (int ri = 0; ri < n; ++ri) {
        // Grid points are evenly spaced in sRGB encoding and decoded to linear, since the table is
        // indexed by the encoded colour.
        const double in[3] = {srgb_decode(ri / double(n - 1)), srgb_decode(gi / double(n - 1)),
                              srgb_decode(bi / double(n - 1))};
        double dev[4] = {0, 0, 0, 0}, out[3] = {0, 0, 0}, lab_in[3], lab_out[3];
        cmsDoTransform(to_device.get(), in, dev, 1);
        // Floating-point transforms are unbounded: the device's own range is what it can show.
        for (int c = 0; c < channels; ++c) dev[c] = std::clamp(dev[c], 0.0, device_max);
        cmsDoTransform(back.get(), dev, out, 1);
        cmsDoTransform(to_lab.get(), in, lab_in, 1);
        cmsDoTransform(to_lab.get(), out, lab_out, 1);
        // The shift is the Euclidean Lab distance between the colour before and after the device
        // round trip.
        const double de = std::sqrt((lab_in[0] - lab_out[0]) * (lab_in[0] - lab_out[0]) +
                                    (lab_in[1] - lab_out[1]) * (lab_in[1] - lab_out[1]) +
                                    (lab_in[2] - lab_out[2]) * (lab_in[2] - lab_out[2]));
        float* e = t.entries.data() + ((size_t(bi) * n + gi) * n + ri) * 4;
        for (int c = 0; c < 3; ++c) e[c] = std::isfinite(out[c]) ? float(std::max(out[c], 0.0)) : 0.0f;
        // Weight is ΔE divided by 10 and held to 0 … 1, so ΔE 4 gives 0.4; a non-finite ΔE is
        // flagged fully with 1.
        e[3] = std::isfinite(de) ? float(std::clamp(de / 10, 0.0, 1.0)) : 1.0f;
      }
  return t;
}

}  // namespace

Result<SoftProof> build_soft_proof(std::span<const uint8_t> icc, OutputSpace space, const ProofOptions& options) {
  // Empty input and input over 64 MiB are refused before lcms parses anything.
  if (icc.empty() || icc.size() > (64u << 20)) return fail("soft proof: no usable profile");
  Profile device(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
  if (!device) return fail("soft proof: the profile can't be read");
  const cmsColorSpaceSignature cs = cmsGetColorSpace(device.get());
  if (cs != cmsSigRgbData && cs != cmsSigCmykData) return fail("soft proof: the profile is not an RGB or CMYK device");
  SoftProof proof;
  proof.destination_warning = options.destination_warning;
  proof.display_warning = options.display_warning;
  // The matrix form is tried first unless a table is forced; a CMYK or LUT-based profile, or a
  // singular or non-finite matrix set, falls through to the table.
  if (!options.force_table)
    if (auto m = matrices_of(device.get(), space)) {
      proof.transform = *m;
      return proof;
    }
  auto table = table_of(device.get(), options.intent);
  if (!table) return table.error();
  proof.transform = std::move(table.value());
  return proof;
}

void proof_lookup(const ProofTable& t, const float* e, float* colour, float& weight) {
  const int n = t.size;
  int i0[3];
  float f[3];
  for (int c = 0; c < 3; ++c) {
    // With 33 points, e = 0.5 gives x = 16, so i0 is 16 and f is 0. e = 1 gives x = 32, and i0 is
    // capped at 31 with f = 1, so the last cell is read without going past the grid.
    const float x = std::clamp(e[c], 0.0f, 1.0f) * float(n - 1);
    i0[c] = std::min(int(x), n - 2);
    f[c] = x - float(i0[c]);
  }
  float acc[4] = {0, 0, 0, 0};
  // The corner bits pick +1 along red, green and blue; the eight trilinear weights sum to 1, and
  // the weight channel is blended the same way as the colour.
  for (int corner = 0; corner < 8; ++corner) {
    const int dr = corner & 1, dg = (corner >> 1) & 1, db = (corner >> 2) & 1;
    const float w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
    const float* v = t.entries.data() + ((size_t(i0[2] + db) * n + size_t(i0[1] + dg)) * n + size_t(i0[0] + dr)) * 4;
    for (int k = 0; k < 4; ++k) acc[k] += w * v[k];
  }
  for (int k = 0; k < 3; ++k) colour[k] = acc[k];
  weight = acc[3];
}

bool out_of_gamut_colour(const float* c) {
  const float hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
  const float spread = hi - lo;
  // Near-greys are never flagged: the spread must exceed 0.001 and 2 % of the brightest channel.
  if (!(spread > 0.001f) || !(spread > 0.02f * std::max(std::abs(hi), 0.001f))) return false;
  // A colour such as (1.2, 1.1, 1.05) is only too bright, so it passes, while (1.2, 0.5, 0.3) is
  // flagged.
  return lo < -0.001f || (hi > 1 && lo < 1);
}

}  // namespace pm::pipeline
