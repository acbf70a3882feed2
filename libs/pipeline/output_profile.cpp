#include "pipeline/output_profile.h"

#include <lcms2.h>

#include <array>
#include <mutex>
#include <string>

#include "pipeline/output_space.h"

namespace pm::pipeline {
namespace {

// Indexed by the numeric value of OutputSpace, in the same order as the table in output_space.cpp.
const char* const kNames[] = {"sRGB", "Display P3", "Adobe RGB", "ProPhoto RGB", "Rec. 2020"};

// Little CMS parametric type 4 takes {g, a, b, c, d}: Y = (aX + b)^g for X ≥ d, else cX. The sRGB
// and Rec. 709 rows fill it from their standard constants. An unknown transfer gives null.
cmsToneCurve* transfer_curve(const OutputSpaceInfo& info) {
  switch (info.transfer) {
    case Transfer::srgb: {
      const cmsFloat64Number p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
      return cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    case Transfer::rec709: {
      const cmsFloat64Number p[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
      return cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    case Transfer::gamma: return cmsBuildGamma(nullptr, info.gamma);
  }
  return nullptr;
}

std::vector<uint8_t> build(OutputSpace space, bool linear) {
  const OutputPrimaries& p = output_primaries(space);
  const cmsCIExyY white{p.white.x, p.white.y, 1};
  const cmsCIExyYTRIPLE primaries{{p.red.x, p.red.y, 1}, {p.green.x, p.green.y, 1}, {p.blue.x, p.blue.y, 1}};
  cmsToneCurve* curve = linear ? cmsBuildGamma(nullptr, 1.0) : transfer_curve(output_space_info(space));
  // One curve serves all three channels.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  std::vector<uint8_t> bytes;
  if (!profile) return bytes;
  cmsSetProfileVersion(profile, 4.3);
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  const std::string name = std::string(kNames[size_t(space)]) + (linear ? " (linear)" : "");
  cmsMLUsetASCII(description, "en", "US", name.c_str());
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
  cmsMLU* copyright = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(copyright, "en", "US", "No copyright, use freely");
  cmsWriteTag(profile, cmsSigCopyrightTag, copyright);
  cmsMLUfree(copyright);
  cmsUInt32Number size = 0;
  // Two passes: a null buffer first asks for the size, then the second call writes the bytes. A
  // failed write clears the vector.
  if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  cmsCloseProfile(profile);
  return bytes;
}

}  // namespace

const std::vector<uint8_t>& output_profile(OutputSpace space) {
  static std::array<std::vector<uint8_t>, 5> profiles;
  static std::once_flag once;
  std::call_once(once, [] {
    // All five spaces are built together on the first call, and the references returned stay valid
    // for the life of the program.
    for (size_t i = 0; i < profiles.size(); ++i) profiles[i] = build(OutputSpace(i), false);
  });
  return profiles[size_t(space)];
}

const std::vector<uint8_t>& linear_output_profile(OutputSpace space) {
  static std::array<std::vector<uint8_t>, 5> profiles;
  static std::once_flag once;
  std::call_once(once, [] {
    for (size_t i = 0; i < profiles.size(); ++i) profiles[i] = build(OutputSpace(i), true);
  });
  return profiles[size_t(space)];
}

}  // namespace pm::pipeline
