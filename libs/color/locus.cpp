/*
 * Models the black-body locus in CIE 1960 uv and converts between white points and
 * temperature/tint. kim_locus gives the curve inside its fitted range, and along_mired extends it
 * linearly in mired beyond. locus_normal differentiates it numerically, and white_of steps off the
 * curve along that normal. temperature_tint_of inverts white_of by searching for the nearest locus
 * point and reading the tint from the offset along the normal.
 */
#include "color/locus.h"

#include <algorithm>
#include <cmath>

namespace pm {
namespace {

// Kim et al. (2002) cubic-spline fit of the Planckian locus, valid 1667 … 25000 K.
Uv kim_locus(double t) {
  const double t2 = t * t, t3 = t2 * t;
  const double x = t <= 4000 ? -0.2661239e9 / t3 - 0.2343589e6 / t2 + 0.8776956e3 / t + 0.179910
                             : -3.0258469e9 / t3 + 2.1070379e6 / t2 + 0.2226347e3 / t + 0.240390;
  const double x2 = x * x, x3 = x2 * x;
  double y;
  if (t <= 2222)
    y = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683;
  else if (t <= 4000)
    y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
  else
    y = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
  return uv_of(Xy{x, y});
}

Uv along_mired(double t, double t_a, double t_b) {
  const Uv a = kim_locus(t_a), b = kim_locus(t_b);
  const double m = 1e6 / t, ma = 1e6 / t_a, mb = 1e6 / t_b;
  // Linear in mired, not kelvin: t = 1000 between 1667 and 1717 K gives f ≈ (1000 − 599.9) /
  // (582.4 − 599.9) ≈ −22.9, an extrapolation far beyond the segment.
  const double f = (m - ma) / (mb - ma);
  return {a.u + f * (b.u - a.u), a.v + f * (b.v - a.v)};
}

double dot(Uv a, Uv b) { return a.u * b.u + a.v * b.v; }

}  // namespace

Uv locus_uv(double temperature) {
  const double t = std::isnan(temperature) || temperature < 1000 ? 1000 : temperature;
  if (t < 1667) return along_mired(t, 1667, 1717);
  if (t > 25000) return along_mired(t, 24500, 25000);
  return kim_locus(t);
}

Uv locus_normal(double temperature) {
  const double t = std::isnan(temperature) || temperature < 1000 ? 1000 : temperature;
  const double m = 1e6 / t;
  // Central difference one mired either side; the max keeps the hotter sample at 1 mired or more
  // at very high temperatures.
  const Uv hi = locus_uv(1e6 / std::max(m - 1, 1.0)), lo = locus_uv(1e6 / (m + 1));
  const Uv d{hi.u - lo.u, hi.v - lo.v};
  const double len = std::max(std::hypot(d.u, d.v), 1e-12);
  Uv n{-d.v / len, d.u / len};
  // Fixing the sign toward larger v gives tint one consistent direction.
  if (n.v < 0) n = {-n.u, -n.v};
  return n;
}

Xy white_of(double temperature, double tint) {
  const Uv p = locus_uv(temperature), n = locus_normal(temperature);
  const double s = tint / 3000;
  return xy_of(Uv{p.u + s * n.u, p.v + s * n.v});
}

std::optional<TempTint> temperature_tint_of(Xy white) {
  if (!std::isfinite(white.x) || !std::isfinite(white.y)) return std::nullopt;
  const Uv target = uv_of(white);
  if (!std::isfinite(target.u) || !std::isfinite(target.v)) return std::nullopt;
  const auto distance = [&](double mired) {
    const Uv p = locus_uv(1e6 / mired);
    return (p.u - target.u) * (p.u - target.u) + (p.v - target.v) * (p.v - target.v);
  };
  // A coarse scan in 5-mired steps over 20 … 1000 mired picks a start. A golden-section search
  // then refines within ±5 mired of it, and 60 steps shrink the bracket by 0.618^60.
  double best = 20, best_d = distance(20);
  for (double m = 25; m <= 1000; m += 5) {
    const double d = distance(m);
    if (d < best_d) best = m, best_d = d;
  }
  constexpr double kGolden = 0.61803398875;
  double lo = std::max(20.0, best - 5), hi = std::min(1000.0, best + 5);
  double a = hi - kGolden * (hi - lo), b = lo + kGolden * (hi - lo);
  double fa = distance(a), fb = distance(b);
  for (int i = 0; i < 60; ++i) {
    if (fa < fb) {
      hi = b, b = a, fb = fa;
      a = hi - kGolden * (hi - lo), fa = distance(a);
    } else {
      lo = a, a = b, fa = fb;
      b = lo + kGolden * (hi - lo), fb = distance(b);
    }
  }
  const double t = 1e6 / ((lo + hi) / 2);
  const Uv p = locus_uv(t), n = locus_normal(t);
  // Tint is the signed distance from the locus along the normal, scaled by 3000 to match white_of.
  return TempTint{t, 3000 * dot(Uv{target.u - p.u, target.v - p.v}, n)};
}

std::optional<Xy> relative_white(double as_shot_temperature, double as_shot_tint, double temperature, double tint) {
  for (double v : {as_shot_temperature, as_shot_tint, temperature, tint})
    if (!std::isfinite(v)) return std::nullopt;
  const Vec3 l0 = mul(bradford(), xyz_of(white_of(as_shot_temperature, as_shot_tint)));
  const Vec3 l65 = mul(bradford(), xyz_of(white_of(6500, 0)));
  const Vec3 l1 = mul(bradford(), xyz_of(white_of(temperature, tint)));
  Vec3 lms;
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(l65[i]) < 1e-12) return std::nullopt;
    // Applies, cone by cone, the shift from 6500/0 to the chosen white on top of the as-shot
    // white; choosing 6500/0 returns the as-shot white.
    lms[i] = l0[i] * l1[i] / l65[i];
  }
  const Vec3 xyz = mul(bradford_inverse(), lms);
  if (!all_finite(xyz)) return std::nullopt;
  // A sum that is not positive falls back to D65.
  return xy_of(xyz).value_or(kD65);
}

}  // namespace pm
