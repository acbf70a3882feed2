/*
 * Wraps Little CMS for the ICC functions in the header. Profiles are opened from memory after a
 * size check, and each profile and transform handle is held in a unique_ptr whose deleter closes
 * it on every return path. parametric_from_icc reduces grey and matrix/shaper RGB profiles to a
 * ColourDescription, and describe turns each of their curves into a gamma, parametric, linear or
 * sampled form. The transform functions instead run samples through the engine into the fixed
 * space built by output_profile, which transformed_description reports.
 */
#include "codecs/icc.h"

#include <cmath>
#include <cstring>
#include <memory>

#include <lcms2.h>

namespace pm::codecs {
namespace {

struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
struct TransformCloser {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Transform = std::unique_ptr<void, TransformCloser>;

Profile open(std::span<const uint8_t> icc) {
  // Under 132 bytes there is no room for the 128-byte header and the tag count, and anything over
  // 64 MiB (64 << 20) is refused too; both give a null Profile.
  if (icc.size() < 132 || icc.size() > (64u << 20)) return nullptr;
  return Profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

// The curve as a parametric or sampled description.
std::optional<TransferCurve> describe(const cmsToneCurve* curve) {
  if (!curve) return std::nullopt;
  int type = cmsGetToneCurveParametricType(curve);
  // Only lcms types 1 to 5 are read as parameters; any other value falls through to the linear and
  // table checks.
  if (type > 0 && type <= 5) {
    const double* p = cmsGetToneCurveParams(curve);
    IccParametricCurve c;
    c.type = type - 1;
    // lcms numbers ICC function types 0–4 as 1–5; type 1 is a pure gamma.
    int n[] = {1, 3, 4, 5, 7};
    for (int i = 0; i < n[type - 1]; ++i) c.params[i] = p[i];
    if (c.type == 0) return GammaCurve{c.params[0]};
    return c;
  }
  if (cmsIsToneCurveLinear(curve)) return LinearCurve{};
  // Other curves use lcms's estimated 16-bit table, normalised so that entry 65535 becomes 1.0;
  // fewer than two entries cannot describe a curve.
  cmsUInt32Number n = cmsGetToneCurveEstimatedTableEntries(curve);
  const cmsUInt16Number* table = cmsGetToneCurveEstimatedTable(curve);
  if (n < 2 || !table) return std::nullopt;
  SampledCurve s;
  s.table.resize(n);
  for (cmsUInt32Number i = 0; i < n; ++i) s.table[i] = static_cast<float>(table[i] / 65535.0);
  return s;
}

// D65 white, Rec.2020 primaries and lcms type 4 with these parameters: x at or above 0.081 decodes
// as ((x + 0.099) / 1.099)^(1/0.45), and smaller x as x / 4.5.
Profile output_profile() {
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
  double params[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Profile p(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  return p;
}

}  // namespace

IccSpace icc_space(std::span<const uint8_t> icc) {
  // The colour space signature sits at bytes 16–19 of the header, so a shorter buffer is Other.
  if (icc.size() < 20) return IccSpace::Other;
  if (std::memcmp(icc.data() + 16, "RGB ", 4) == 0) return IccSpace::Rgb;
  if (std::memcmp(icc.data() + 16, "GRAY", 4) == 0) return IccSpace::Grey;
  if (std::memcmp(icc.data() + 16, "CMYK", 4) == 0) return IccSpace::Cmyk;
  return IccSpace::Other;
}

std::optional<ColourDescription> parametric_from_icc(std::span<const uint8_t> icc) {
  Profile p = open(icc);
  if (!p) return std::nullopt;
  cmsHPROFILE h = p.get();
  ColourDescription d;
  d.name = "ICC";
  cmsColorSpaceSignature space = cmsGetColorSpace(h);
  if (space == cmsSigGrayData) {
    if (!cmsIsTag(h, cmsSigGrayTRCTag)) return std::nullopt;
    auto curve = describe(static_cast<const cmsToneCurve*>(cmsReadTag(h, cmsSigGrayTRCTag)));
    if (!curve) return std::nullopt;
    ColourDescription grey = described(srgb_primaries(), *curve, "ICC");
    return grey;
  }
  // LUT-based profiles and other colour spaces cannot be reduced to primaries plus curves, so they
  // return nullopt.
  if (space != cmsSigRgbData || !cmsIsMatrixShaper(h)) return std::nullopt;
  const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (int c = 0; c < 3; ++c) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, colorants[c]));
    auto curve = describe(static_cast<const cmsToneCurve*>(cmsReadTag(h, trcs[c])));
    if (!xyz || !curve) return std::nullopt;
    // Colorants of a v2/v4 profile are already adapted to the D50 connection space.
    d.to_xyz_d50[0][c] = xyz->X;
    d.to_xyz_d50[1][c] = xyz->Y;
    d.to_xyz_d50[2][c] = xyz->Z;
    d.curves[c] = *curve;
  }
  return d;
}

ColourDescription transformed_description() {
  ColourDescription d = described(rec2020_primaries(), Rec709Curve{}, "Rec.2020");
  d.icc_transformed = true;
  return d;
}

bool icc_transform_rgb(std::span<const uint8_t> icc, std::vector<float>& rgb, bool grey) {
  Profile in = open(icc);
  Profile out = output_profile();
  if (!in || !out) return false;
  size_t pixels = rgb.size() / 3;
  if (grey) {
    // A grey input format reads one packed float per pixel, so the first channel of each triple is
    // copied into g; the output then writes all three channels.
    Transform t(cmsCreateTransform(in.get(), TYPE_GRAY_FLT, out.get(), TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0));
    if (!t) return false;
    std::vector<float> g(pixels);
    for (size_t i = 0; i < pixels; ++i) g[i] = rgb[3 * i];
    cmsDoTransform(t.get(), g.data(), rgb.data(), static_cast<cmsUInt32Number>(pixels));
    return true;
  }
  Transform t(cmsCreateTransform(in.get(), TYPE_RGB_FLT, out.get(), TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0));
  if (!t) return false;
  // Bands of 65536 pixels keep each count within cmsUInt32Number. Input and output share one
  // layout, so the transform runs in place: 100000 pixels make bands of 65536 and 34464.
  constexpr size_t kBand = 1 << 16;
  for (size_t i = 0; i < pixels; i += kBand) {
    size_t n = std::min(kBand, pixels - i);
    cmsDoTransform(t.get(), rgb.data() + 3 * i, rgb.data() + 3 * i, static_cast<cmsUInt32Number>(n));
  }
  return true;
}

bool icc_transform_cmyk(std::span<const uint8_t> icc, const void* cmyk, int depth, size_t pixels,
                        std::vector<float>& rgb) {
  Profile in = open(icc);
  Profile out = output_profile();
  if (!in || !out || cmsGetColorSpace(in.get()) != cmsSigCmykData) return false;
  Transform t(cmsCreateTransform(in.get(), depth == 16 ? TYPE_CMYK_16 : TYPE_CMYK_8, out.get(), TYPE_RGB_FLT,
                                 INTENT_RELATIVE_COLORIMETRIC, 0));
  if (!t) return false;
  rgb.resize(pixels * 3);
  constexpr size_t kBand = 1 << 16;
  // Bytes per input pixel: four one-byte samples, or two-byte samples at depth 16. Any depth other
  // than 16 is read as 8-bit.
  const size_t stride = depth == 16 ? 8 : 4;
  for (size_t i = 0; i < pixels; i += kBand) {
    size_t n = std::min(kBand, pixels - i);
    cmsDoTransform(t.get(), static_cast<const uint8_t*>(cmyk) + i * stride, rgb.data() + 3 * i,
                   static_cast<cmsUInt32Number>(n));
  }
  return true;
}

}  // namespace pm::codecs
