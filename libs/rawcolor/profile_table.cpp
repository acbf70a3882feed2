/*
 * Builds a DNG hue/saturation/value table from its tag values, mixes two such tables, and applies
 * one to an RGB colour. The colour is turned into hue, saturation and value, and the table is
 * sampled trilinearly at that point. The sample gives a hue shift and two scale factors, and the
 * adjusted HSV is turned back into RGB. profile_table_from_dng checks the dimensions, the data
 * length and that each value is finite. apply_profile_table checks the grid size against the entry
 * count itself before indexing. Entries are stored value-major, then hue, then saturation.
 */
#include "rawcolor/profile_table.h"

#include <algorithm>
#include <cmath>

#include "color/srgb_transfer.h"

namespace pm {
namespace {

// Far beyond any real profile (DNG profiles use at most a few thousand entries).
constexpr uint64_t kMaxEntries = 1u << 20;

Vec3 entry(const ProfileTable& t, uint32_t hue, uint32_t sat, uint32_t val) {
  // Flat index with value outermost and saturation innermost; e.g. with 90 hue and 30 saturation
  // divisions, (v=1, h=2, s=3) is (1·90+2)·30+3 = 2763.
  return t.entries[(size_t(val) * t.hue_divisions + hue) * t.sat_divisions + sat];
}

Vec3 lerp3(const Vec3& a, const Vec3& b, double f) {
  return {a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2])};
}

// Trilinear lookup; hue wraps around, saturation and value clamp at the ends.
Vec3 lookup(const ProfileTable& t, double hue, double sat, double val) {
  // Hue spreads over hue_divisions cells around the circle; the min keeps hf = divisions (hue at
  // 360) on the last cell, and h1 wraps to 0, e.g. 6 divisions, hue 350: hf 5.833, h0 5, h1 0, hw
  // 0.833.
  const double hf = hue * t.hue_divisions / 360.0;
  const uint32_t h0 = std::min(uint32_t(hf), t.hue_divisions - 1), h1 = (h0 + 1) % t.hue_divisions;
  const double hw = hf - h0;
  const auto axis = [](double x, uint32_t divisions, uint32_t& i0, uint32_t& i1) {
    // A single division has no neighbour to blend with, so both indices are 0 and the weight is 0.
    if (divisions < 2) {
      i0 = i1 = 0;
      return 0.0;
    }
    // x is clamped to [0, 1] and spread over divisions−1 intervals; capping i0 at divisions−2
    // makes x = 1 land on the last node with weight 1, e.g. 3 divisions: f 2, i0 1, i1 2, weight
    // 1.
    const double f = std::clamp(x, 0.0, 1.0) * (divisions - 1);
    i0 = std::min(uint32_t(f), divisions - 2);
    i1 = i0 + 1;
    return f - i0;
  };
  uint32_t s0, s1, v0, v1;
  const double sw = axis(sat, t.sat_divisions, s0, s1), vw = axis(val, t.value_divisions, v0, v1);
  const auto at_value = [&](uint32_t v) {
    // Blends along saturation at both hue nodes, then along hue, for one value row.
    return lerp3(lerp3(entry(t, h0, s0, v), entry(t, h0, s1, v), sw), lerp3(entry(t, h1, s0, v), entry(t, h1, s1, v), sw), hw);
  };
  return lerp3(at_value(v0), at_value(v1), vw);
}

// A NaN scale counts as 1. Values up to 1 are scaled and capped at 1, and values above 1 can only
// be scaled down: x 0.8, scale 1.5 gives 1.0; x 1.2, scale 1.5 stays 1.2; scale 0.5 gives 0.6.
double scale_clamped(double x, double scale) {
  if (std::isnan(scale)) scale = 1;
  return x <= 1 ? std::min(x * scale, 1.0) : x * std::min(scale, 1.0);
}

}  // namespace

std::optional<ProfileTable> profile_table_from_dng(const std::vector<uint32_t>& dimensions,
                                                   const std::vector<double>& data, uint32_t encoding) {
  if (dimensions.size() != 3) return std::nullopt;
  ProfileTable t;
  t.hue_divisions = dimensions[0], t.sat_divisions = dimensions[1], t.value_divisions = dimensions[2];
  // Saturation needs at least two divisions, while hue and value may have one.
  if (t.hue_divisions < 1 || t.sat_divisions < 2 || t.value_divisions < 1) return std::nullopt;
  // The product of three 32-bit values is formed in 64 bits so it cannot wrap before the cap
  // check; data must hold exactly three doubles per entry.
  const uint64_t count = uint64_t(t.hue_divisions) * t.sat_divisions * t.value_divisions;
  if (count > kMaxEntries || data.size() != count * 3) return std::nullopt;
  for (double v : data)
    if (!std::isfinite(v)) return std::nullopt;
  // Only encoding 1 selects the sRGB value axis; every other code is linear.
  t.srgb_encoding = encoding == 1;
  t.entries.resize(count);
  for (size_t i = 0; i < count; ++i) t.entries[i] = {data[3 * i], data[3 * i + 1], data[3 * i + 2]};
  return t;
}

ProfileTable blend_profile_tables(const ProfileTable& first, const ProfileTable& second, double g) {
  // On differing grids the first table comes back unchanged; g is not clamped (1 gives the first,
  // 0 the second).
  if (first.hue_divisions != second.hue_divisions || first.sat_divisions != second.sat_divisions ||
      first.value_divisions != second.value_divisions || first.entries.size() != second.entries.size())
    return first;
  ProfileTable t = first;
  for (size_t i = 0; i < t.entries.size(); ++i)
    for (int c = 0; c < 3; ++c) t.entries[i][c] = g * first.entries[i][c] + (1 - g) * second.entries[i][c];
  return t;
}

Vec3 apply_profile_table(const ProfileTable& t, const Vec3& rgb) {
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  const double hi = std::max({r, g, b});
  // Black, negative and non-finite colours pass through untouched, which also keeps the division
  // by hi below from meeting zero.
  if (!std::isfinite(hi) || hi <= 0) return rgb;
  // Guards the indexing in entry() for tables not built by profile_table_from_dng.
  if (t.hue_divisions == 0 || t.sat_divisions == 0 || t.value_divisions == 0 ||
      t.entries.size() != size_t(t.hue_divisions) * t.sat_divisions * t.value_divisions)
    return rgb;
  const double lo = std::min({r, g, b}), range = hi - lo;
  double hue = 0;
  // Standard HSV hue, e.g. (1, 0.5, 0): hi is r, range 1, hue 60·0.5 = 30; negatives wrap by +360
  // and a rounded 360 folds to 0.
  if (range > 0) {
    if (hi == r)
      hue = 60 * (g - b) / range;
    else if (hi == g)
      hue = 60 * ((b - r) / range + 2);
    else
      hue = 60 * ((r - g) / range + 4);
    hue = std::fmod(hue, 360.0);
    if (hue < 0) hue += 360;
    if (hue >= 360) hue = 0;
  }
  double sat = range / hi, val = hi;
  // An sRGB table is indexed by the encoded value capped at 1, so over-range colours read the top
  // value row.
  const double lookup_val = t.srgb_encoding ? std::min(srgb_encode(val), 1.0) : val;
  const Vec3 e = lookup(t, hue, sat, lookup_val);

  // In sRGB mode the value scale acts on the encoded value for in-range values; a scale of exactly
  // 1 skips the encode/decode round trip, and over-range values are multiplied by the decoded
  // scale capped at 1.
  sat = scale_clamped(sat, e[1]);
  const double vs = std::isnan(e[2]) ? 1.0 : e[2];
  if (!t.srgb_encoding)
    val = scale_clamped(val, vs);
  else if (val <= 1)
    val = vs == 1 ? val : srgb_decode(std::min(srgb_encode(val) * vs, 1.0));
  else
    val *= srgb_decode(std::min(vs, 1.0));
  // The entry's first component is a hue shift in degrees; a non-finite shift is ignored.
  hue = std::fmod(hue + (std::isfinite(e[0]) ? e[0] : 0.0), 360.0);
  if (hue < 0) hue += 360;

  // Back to RGB through the six 60° sectors.
  const double h6 = hue / 60;
  // int(h6) is capped at 5 so a hue just under 360 stays in the last sector.
  const int sector = std::min(int(h6), 5);
  const double f = h6 - sector;
  // E.g. val 1, sat 1, hue 30: h6 0.5, sector 0, f 0.5, p 0, u 0.5, giving (1, 0.5, 0), the colour
  // the hue example started from.
  const double p = val * (1 - sat), q = val * (1 - sat * f), u = val * (1 - sat * (1 - f));
  switch (sector) {
    case 0: return {val, u, p};
    case 1: return {q, val, p};
    case 2: return {p, val, u};
    case 3: return {p, q, val};
    case 4: return {u, p, val};
    default: return {val, p, q};
  }
}

}  // namespace pm
