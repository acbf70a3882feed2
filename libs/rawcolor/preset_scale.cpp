/*
 * Derives per-channel gains from a camera's white-balance presets when it has no colour matrices.
 * Presets are validated, de-duplicated within one mired and sorted by kelvin. preset_gains finds
 * the pair that brackets the requested temperature in mired and turns each preset into log gains
 * against an sRGB camera's response to the black-body white. It then interpolates those logs
 * linearly and exponentiates them.
 */
#include "rawcolor/preset_scale.h"

#include <algorithm>
#include <cmath>

#include "color/locus.h"

namespace pm {
namespace {

constexpr double kMinKelvin = 1000, kMaxKelvin = 50000;

// Mired is 1,000,000 / kelvin: 5000 K gives 200 and 2500 K gives 400, so mired falls as kelvin
// rises.
double mired(double kelvin) { return 1e6 / kelvin; }

// Gains that turn the sRGB camera's answer to the black-body white into the
// preset's neutral (1 / multipliers), normalised to green 1, as logarithms.
std::optional<Vec3> log_gains(const WhitePreset& p) {
  const Vec3 srgb = mul(xyz_to_srgb(), xyz_of(white_of(p.kelvin, 0)));
  Vec3 g;
  for (int c = 0; c < 3; ++c) {
    if (!(srgb[c] > 0)) return std::nullopt;
    g[c] = std::log(1 / p.multipliers[c] / srgb[c]);
  }
  const double green = g[1];
  // Subtracting green's logarithm makes the green gain exp(0) = 1.
  for (double& v : g) v -= green;
  return g;
}

}  // namespace

std::vector<WhitePreset> usable_white_presets(const std::vector<WhitePreset>& presets) {
  std::vector<WhitePreset> out;
  for (const WhitePreset& p : presets) {
    if (!(p.kelvin >= kMinKelvin && p.kelvin <= kMaxKelvin)) continue;
    if (!all_finite(p.multipliers) || !(p.multipliers[0] > 0 && p.multipliers[1] > 0 && p.multipliers[2] > 0)) continue;
    // Each preset is compared only with those already kept, so the earlier one in input order wins
    // before sorting.
    const bool close = std::any_of(out.begin(), out.end(), [&](const WhitePreset& q) {
      return std::fabs(mired(q.kelvin) - mired(p.kelvin)) < 1;
    });
    if (!close) out.push_back(p);
  }
  std::stable_sort(out.begin(), out.end(), [](const WhitePreset& a, const WhitePreset& b) { return a.kelvin < b.kelvin; });
  return out;
}

std::vector<WhitePreset> white_presets_from_values(const std::vector<double>& values) {
  std::vector<WhitePreset> out;
  for (size_t i = 0; i + 4 <= values.size(); i += 4)
    out.push_back({values[i], Vec3{values[i + 1], values[i + 2], values[i + 3]}});
  return out;
}

bool has_preset_scale(const ColorSource& source) {
  return !source.has_matrices() && usable_white_presets(source.white_presets).size() >= 2;
}

std::optional<Vec3> preset_gains(const ColorSource& source, double temperature) {
  if (source.has_matrices()) return std::nullopt;
  const std::vector<WhitePreset> presets = usable_white_presets(source.white_presets);
  if (presets.size() < 2) return std::nullopt;
  if (!std::isfinite(temperature)) temperature = 6500;
  const double m = mired(std::clamp(temperature, presets.front().kelvin, presets.back().kelvin));
  // Presets are sorted by kelvin, so mired falls along the list.
  size_t hi = 1;
  while (hi + 1 < presets.size() && mired(presets[hi].kelvin) > m) ++hi;
  const auto a = log_gains(presets[hi - 1]);
  const auto b = log_gains(presets[hi]);
  if (!a || !b) return std::nullopt;
  const double ma = mired(presets[hi - 1].kelvin), mb = mired(presets[hi].kelvin);
  const double t = std::clamp((ma - m) / (ma - mb), 0.0, 1.0);
  Vec3 g;
  for (int c = 0; c < 3; ++c) g[c] = std::exp((*a)[c] + t * ((*b)[c] - (*a)[c]));
  return g;
}

}  // namespace pm
