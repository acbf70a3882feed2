/*
 * Converts XYZ to CIELAB and measures CIEDE2000 differences. delta_e_2000 first raises a* for
 * low-chroma colours. It then takes chroma and hue from the adjusted a* and b* and weights the
 * lightness, chroma and hue differences, adding a rotation term centred near hue 275°.
 */
#include "color/lab.h"

#include <cmath>
#include <numbers>

namespace pm {
namespace {

double lab_f(double t) {
  constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
  // Above (6/29)³ the cube root; below it a linear segment that meets the cube root at the
  // threshold, so very dark colours keep a finite slope.
  return t > e ? std::cbrt(t) : (k * t + 16) / 116;
}

double deg(double rad) { return rad * 180 / std::numbers::pi; }
double rad(double deg) { return deg * std::numbers::pi / 180; }

}  // namespace

Vec3 lab_of(const Vec3& xyz, const Vec3& white) {
  const double fx = lab_f(xyz[0] / white[0]), fy = lab_f(xyz[1] / white[1]), fz = lab_f(xyz[2] / white[2]);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// Sharma, Wu and Dalal (2005) formulation.
double delta_e_2000(const Vec3& lab1, const Vec3& lab2) {
  const double c1 = std::hypot(lab1[1], lab1[2]), c2 = std::hypot(lab2[1], lab2[2]);
  const double cm = (c1 + c2) / 2, cm7 = std::pow(cm, 7);
  const double g = 0.5 * (1 - std::sqrt(cm7 / (cm7 + std::pow(25.0, 7))));
  const double a1 = (1 + g) * lab1[1], a2 = (1 + g) * lab2[1];
  const double cp1 = std::hypot(a1, lab1[2]), cp2 = std::hypot(a2, lab2[2]);
  const auto hue = [](double b, double a) {
    // A neutral colour has no hue; 0 keeps the difference and mean below defined.
    if (a == 0 && b == 0) return 0.0;
    const double h = deg(std::atan2(b, a));
    return h < 0 ? h + 360 : h;
  };
  const double h1 = hue(lab1[2], a1), h2 = hue(lab2[2], a2);
  const double dl = lab2[0] - lab1[0], dc = cp2 - cp1;
  double dh = 0;
  // When either chroma is zero, the hue difference stays 0 and the mean hue is the plain sum
  // below.
  if (cp1 * cp2 != 0) {
    dh = h2 - h1;
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
  }
  const double dhh = 2 * std::sqrt(cp1 * cp2) * std::sin(rad(dh / 2));
  const double lm = (lab1[0] + lab2[0]) / 2, cpm = (cp1 + cp2) / 2;
  double hm = h1 + h2;
  if (cp1 * cp2 != 0) {
    // Hues on either side of 0° average across it: 350° and 10° give (360 − 360) / 2 = 0 rather
    // than 180.
    if (std::fabs(h1 - h2) <= 180)
      hm = (h1 + h2) / 2;
    else
      hm = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
  }
  const double t = 1 - 0.17 * std::cos(rad(hm - 30)) + 0.24 * std::cos(rad(2 * hm)) +
                   0.32 * std::cos(rad(3 * hm + 6)) - 0.20 * std::cos(rad(4 * hm - 63));
  const double dtheta = 30 * std::exp(-std::pow((hm - 275) / 25, 2));
  const double cpm7 = std::pow(cpm, 7);
  const double rc = 2 * std::sqrt(cpm7 / (cpm7 + std::pow(25.0, 7)));
  const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
  const double sc = 1 + 0.045 * cpm, sh = 1 + 0.015 * cpm * t;
  const double rt = -std::sin(rad(2 * dtheta)) * rc;
  const double tl = dl / sl, tc = dc / sc, th = dhh / sh;
  return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

}  // namespace pm
