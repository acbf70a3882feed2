// The embedded lens record: from opcode list 3 and the Fujifilm tables to the
// record, its turning with the picture, and the decoder leaving the record's
// vignette to the optics stage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "dng_writer.h"
#include "raw/develop.h"
#include "raw/embedded_lens.h"
#include "raw/opcode.h"
#include "raw/raw_decode.h"
#include "raw/vendor_lens.h"
#include "vendor_writers.h"

namespace pm {
namespace {

// Big-endian opcode parameters and lists, as DNG stores them.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
    return *this;
  }
  Bytes& f64(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int s = 56; s >= 0; s -= 8) b.push_back(uint8_t(u >> s));
    return *this;
  }
  Bytes& f64s(const std::vector<double>& v) {
    for (double d : v) f64(d);
    return *this;
  }
};

RawOpcode op(OpcodeId id, const Bytes& params) { return {uint32_t(id), 0x01030000, 1, params.b}; }

std::vector<uint8_t> list_bytes(const OpcodeList& ops) {
  Bytes out;
  out.u32(uint32_t(ops.size()));
  for (const RawOpcode& o : ops) {
    out.u32(o.id).u32(o.version).u32(o.flags).u32(uint32_t(o.params.size()));
    out.b.insert(out.b.end(), o.params.begin(), o.params.end());
  }
  return out.b;
}

// WarpRectilinear with one set of six coefficients per plane.
RawOpcode rectilinear(const std::vector<std::vector<double>>& planes, double cx = 0.5, double cy = 0.5) {
  Bytes p;
  p.u32(uint32_t(planes.size()));
  for (const auto& k : planes) p.f64s(k);
  return op(OpcodeId::WarpRectilinear, p.f64(cx).f64(cy));
}

RawOpcode rectilinear2(double kr0, bool reciprocal) {
  Bytes p;
  p.u32(1).f64(kr0);
  for (int i = 1; i < 15; ++i) p.f64(0.001 * i);
  p.f64s({0.01, 0.02, 0.1, 1.5, 0.5, 0.5}).u32(reciprocal ? 1 : 0);
  return op(OpcodeId::WarpRectilinear2, p);
}

RawOpcode vignette(double k0, double cx = 0.5, double cy = 0.5) {
  return op(OpcodeId::FixVignetteRadial, Bytes().f64s({k0, 0, 0, 0, 0, cx, cy}));
}

RawImage image(uint32_t w, uint32_t h, OpcodeList list3) {
  RawImage raw;
  raw.width = w, raw.height = h;
  raw.active_area = {0, 0, w, h};
  raw.opcodes3 = std::move(list3);
  return raw;
}

TEST(EmbeddedLens, OpcodesBecomeTheRecord) {
  const std::vector<double> r = {1, -0.1, 0.02, 0, 0.001, -0.002}, g = {1.001, -0.1, 0.02, 0, 0, 0},
                            b = {1.002, -0.1, 0.02, 0, 0, 0};
  // Three planes give red, green and blue in order; one plane is shared by all.
  auto three = embedded_lens(image(100, 80, {rectilinear({r, g, b})}));
  ASSERT_TRUE(three && three->warp);
  EXPECT_EQ(three->warp->planes[0].kr, (std::array<double, 4>{1, -0.1, 0.02, 0}));
  EXPECT_EQ(three->warp->planes[0].kt, (std::array<double, 2>{0.001, -0.002}));
  EXPECT_EQ(three->warp->planes[1].kr[0], 1.001);
  EXPECT_EQ(three->warp->planes[2].kr[0], 1.002);
  EXPECT_TRUE(three->stages.empty() && !three->vignette);
  auto one = embedded_lens(image(100, 80, {rectilinear({g})}));
  ASSERT_TRUE(one && one->warp);
  for (const EmbeddedWarpPlane& p : one->warp->planes) EXPECT_EQ(p, one->warp->planes[1]);
  // Two planes: green takes the second, blue the last.
  auto two = embedded_lens(image(100, 80, {rectilinear({r, b})}));
  ASSERT_TRUE(two && two->warp);
  EXPECT_EQ(two->warp->planes[1].kr[0], 1.002);
  EXPECT_EQ(two->warp->planes[2].kr[0], 1.002);

  // A WarpRectilinear2 anywhere in the list turns every warp into a stage.
  auto staged = embedded_lens(image(100, 80, {rectilinear({r}), vignette(0.3), rectilinear2(0.97, true), vignette(0.9)}));
  ASSERT_TRUE(staged);
  EXPECT_FALSE(staged->warp);
  ASSERT_EQ(staged->stages.size(), 2u);
  const EmbeddedWarpStagePlane& first = staged->stages[0].planes[2];
  EXPECT_EQ(first.kr, (std::array<double, 15>{1, 0, -0.1, 0, 0.02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(first.kt, (std::array<double, 2>{0.001, -0.002}));
  EXPECT_EQ(first.range, (std::array<double, 2>{0, 1e6}));
  EXPECT_FALSE(staged->stages[0].reciprocal);
  const EmbeddedWarpStagePlane& second = staged->stages[1].planes[0];
  EXPECT_EQ(second.kr[0], 0.97);
  EXPECT_DOUBLE_EQ(second.kr[14], 0.014);
  EXPECT_EQ(second.kt, (std::array<double, 2>{0.01, 0.02}));
  EXPECT_EQ(second.range, (std::array<double, 2>{0.1, 1.5}));
  EXPECT_TRUE(staged->stages[1].reciprocal);
  ASSERT_TRUE(staged->vignette);
  EXPECT_EQ(staged->vignette->k[0], 0.3);  // the first one; later ones are ignored

  // At most three stages; nothing usable is no record; nor is an image below 2 × 2.
  EXPECT_EQ(embedded_lens(image(100, 80, OpcodeList(5, rectilinear2(1, false))))->stages.size(), kMaxWarpStages);
  EXPECT_FALSE(embedded_lens(image(100, 80, {})));
  EXPECT_FALSE(embedded_lens(image(100, 80, {op(OpcodeId::WarpFisheye, Bytes().u32(1).f64s({1, 0, 0, 0, 0.5, 0.5})),
                                             op(OpcodeId::WarpRectilinear, Bytes().u32(9))})));
  EXPECT_FALSE(embedded_lens(image(1, 80, {vignette(0.3)})));

  const Json j = to_json(*staged);
  EXPECT_EQ(j["vignette"]["k"][0], 0.3);
  EXPECT_EQ(j["stages"][1]["planes"][0]["range"][1], 1.5);
  EXPECT_EQ(j["stages"][1]["reciprocal"], true);
  EXPECT_EQ(to_json(*three)["warp"]["planes"][0][5], -0.002);
}

TEST(EmbeddedLens, CentreAndRadiusFollowTheDefaultCrop) {
  RawImage raw = image(6000, 4000, {rectilinear({{1, 0, 0, 0, 0, 0}}), vignette(0.2, 0.25, 0.5)});
  raw.default_crop = {12, 8, 5976, 3984};
  auto lens = embedded_lens(raw);
  ASSERT_TRUE(lens && lens->warp && lens->vignette);
  EXPECT_DOUBLE_EQ(lens->warp->center[0], (2999.5 + 0.5 - 12) / 5976);
  EXPECT_DOUBLE_EQ(lens->warp->center[1], (1999.5 + 0.5 - 8) / 3984);
  EXPECT_DOUBLE_EQ(lens->warp->radius, std::hypot(2999.5, 1999.5) / 5976);
  // An off-centre vignette: the farthest corner is on the right.
  const double px = 0.25 * 5999;
  EXPECT_DOUBLE_EQ(lens->vignette->center[0], (px + 0.5 - 12) / 5976);
  EXPECT_DOUBLE_EQ(lens->vignette->radius, std::hypot(5999 - px, 1999.5) / 5976);
}

// A warp as the optics stage reads it: the source point of an output point,
// in pixels of a w × h picture.
std::array<double, 2> warp_point(const EmbeddedWarp& warp, int plane, double w, double h, std::array<double, 2> p) {
  const double cx = warp.center[0] * w, cy = warp.center[1] * h, R = warp.radius * std::max(w, h);
  const double dx = (p[0] - cx) / R, dy = (p[1] - cy) / R, r2 = dx * dx + dy * dy;
  const auto& k = warp.planes[size_t(plane)];
  const double f = k.kr[0] + r2 * (k.kr[1] + r2 * (k.kr[2] + r2 * k.kr[3]));
  return {cx + R * (dx * f + 2 * k.kt[0] * dx * dy + k.kt[1] * (r2 + 2 * dx * dx)),
          cy + R * (dy * f + 2 * k.kt[1] * dx * dy + k.kt[0] * (r2 + 2 * dy * dy))};
}

TEST(EmbeddedLens, TurnedRecordMapsPointsAsTheTurnedPicture) {
  // The stored pixel shown at upright pixel (x, y), for each EXIF orientation
  // of a stored w × h picture; affine, so it also maps pixel-centre coordinates.
  using Index = std::function<std::array<double, 2>(double, double, double, double)>;
  const Index stored_of[9] = {
      nullptr,
      [](double x, double y, double, double) { return std::array<double, 2>{x, y}; },
      [](double x, double y, double w, double) { return std::array<double, 2>{w - 1 - x, y}; },
      [](double x, double y, double w, double h) { return std::array<double, 2>{w - 1 - x, h - 1 - y}; },
      [](double x, double y, double, double h) { return std::array<double, 2>{x, h - 1 - y}; },
      [](double x, double y, double, double) { return std::array<double, 2>{y, x}; },
      [](double x, double y, double, double h) { return std::array<double, 2>{y, h - 1 - x}; },
      [](double x, double y, double w, double h) { return std::array<double, 2>{w - 1 - y, h - 1 - x}; },
      [](double x, double y, double w, double) { return std::array<double, 2>{w - 1 - y, x}; },
  };
  EmbeddedLens lens;
  lens.warp = EmbeddedWarp{};
  lens.warp->center = {0.41, 0.57};
  lens.warp->radius = 0.66;
  lens.warp->planes[0] = {{1.01, -0.05, 0.02, -0.003}, {0.004, -0.007}};
  lens.warp->planes[2] = {{0.99, 0.03, 0, 0}, {-0.002, 0.005}};
  lens.vignette = EmbeddedVignette{{0.1, 0, 0, 0, 0}, {0.41, 0.57}, 0.66};
  EmbeddedWarpStage stage;
  stage.center = lens.warp->center;
  for (int c = 0; c < 3; ++c) stage.planes[size_t(c)].kt = lens.warp->planes[size_t(c)].kt;
  lens.stages = {stage};

  const double w = 60, h = 40;
  for (uint16_t o = 1; o <= 8; ++o) {
    const EmbeddedLens t = turned(lens, o);
    const double tw = o >= 5 ? h : w, th = o >= 5 ? w : h;
    // Continuous coordinates: pixel (i, j) covers [i, i + 1) × [j, j + 1).
    const auto to_stored = [&](std::array<double, 2> p) {
      const auto s = stored_of[o](p[0] - 0.5, p[1] - 0.5, w, h);
      return std::array<double, 2>{s[0] + 0.5, s[1] + 0.5};
    };
    const std::vector<std::array<double, 2>> points = {{3.2, 7.9}, {tw - 2.5, 1.0}, {tw / 2, th - 4}, {tw * 0.7, th * 0.3}};
    for (int plane : {0, 2})
      for (const std::array<double, 2>& p : points) {
        const auto expected = warp_point(*lens.warp, plane, w, h, to_stored(p));
        const auto got = to_stored(warp_point(*t.warp, plane, tw, th, p));
        EXPECT_NEAR(got[0], expected[0], 1e-9) << "orientation " << o << " plane " << plane;
        EXPECT_NEAR(got[1], expected[1], 1e-9) << "orientation " << o << " plane " << plane;
      }
    // The centre and the tangential terms of the vignette and stages turn alike.
    EXPECT_EQ(t.vignette->center, t.warp->center);
    EXPECT_EQ(t.stages[0].center, t.warp->center);
    EXPECT_EQ(t.stages[0].planes[2].kt, t.warp->planes[2].kt);
    EXPECT_EQ(t.warp->radius, lens.warp->radius);
  }
  // The record of a raw comes turned to its orientation.
  RawImage raw = image(60, 40, {rectilinear({{1, 0, 0, 0, 0.004, 0}}, 0.2, 0.5)});
  raw.orientation = 6;
  auto record = embedded_lens(raw);
  raw.orientation = 1;
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, turned(*embedded_lens(raw), 6));
  EXPECT_NE(record->warp->center, embedded_lens(raw)->warp->center);
}

TEST(EmbeddedLens, DecoderLeavesTheRecordsVignetteToTheOpticsStage) {
  test::DngSpec d;
  d.width = 8, d.height = 6, d.rows_per_strip = 6;
  d.white = {4095};
  std::vector<uint16_t> s(48, 1000);
  const auto develop = [&](const OpcodeList& list3) {
    d.opcodes3 = list_bytes(list3);
    auto raw = decode_raw(test::write_dng(d, s));
    EXPECT_TRUE(raw.ok());
    auto rgb = develop_mosaic(*raw, 0);
    EXPECT_TRUE(rgb.ok());
    return rgb->rgb;
  };
  const std::vector<float> plain = develop({});
  // The first vignette is the record's: not applied here.
  EXPECT_EQ(develop({vignette(2.0)}), plain);
  // A later one is still applied by the decoder: corners brighten, the centre hardly.
  const std::vector<float> second = develop({vignette(2.0), vignette(1.0)});
  EXPECT_NEAR(second[0] / plain[0], 1.0 + 1.0 * std::pow(std::hypot(3.5, 2.5) / std::hypot(4.0, 3.0), 2), 1e-4);
}

TEST(EmbeddedLens, DngCarriesTheRecord) {
  test::DngSpec d;
  d.width = 8, d.height = 6, d.rows_per_strip = 6;
  d.orientation = 8;
  d.crop = {1, 1, 6, 4};
  d.opcodes3 = list_bytes({rectilinear({{0.98, 0.01, 0, 0, 0.001, 0}}, 0.5, 0.5), vignette(0.4)});
  auto raw = decode_raw(test::write_dng(d, std::vector<uint16_t>(48, 500)));
  ASSERT_TRUE(raw.ok()) << raw.error().text();
  auto lens = embedded_lens(*raw);
  ASSERT_TRUE(lens && lens->warp && lens->vignette);
  EXPECT_EQ(lens->warp->planes[1].kr[0], 0.98);
  // Orientation 8 turns the stored (0.5, 0.5) centre of the 6 × 4 crop to (0.5, 0.5) and moves kt0 to kt1.
  EXPECT_DOUBLE_EQ(lens->warp->center[0], 0.5);
  EXPECT_DOUBLE_EQ(lens->warp->center[1], 0.5);
  EXPECT_DOUBLE_EQ(lens->warp->radius, std::hypot(3.5, 2.5) / 6);
  EXPECT_EQ(lens->warp->planes[0].kt, (std::array<double, 2>{0, 0.001}));
}

// --- Fujifilm tables -------------------------------------------------------

// A table of m knots over radii 1.2 i / m, values from `f`.
std::vector<double> fuji_table(double half_diagonal, int m, const std::function<double(double)>& f) {
  std::vector<double> t = {half_diagonal / m};
  for (int i = 1; i <= m; ++i) t.push_back(1.2 * i / m);
  for (int i = 1; i <= m; ++i) t.push_back(f(1.2 * i / m));
  return t;
}

std::optional<WarpParams> warp_of(const OpcodeList& list) {
  for (const RawOpcode& o : list)
    if (OpcodeId(o.id) == OpcodeId::WarpRectilinear) return std::get<WarpParams>(*parse_opcode_params(o));
  return std::nullopt;
}
std::optional<FixVignetteRadialParams> vignette_of(const OpcodeList& list) {
  for (const RawOpcode& o : list)
    if (OpcodeId(o.id) == OpcodeId::FixVignetteRadial) return std::get<FixVignetteRadialParams>(*parse_opcode_params(o));
  return std::nullopt;
}

TEST(FujiLens, TablesAreFittedBack) {
  const uint32_t W = 6240, H = 4160;
  const double hd = std::hypot(double(W), double(H)) / 2;
  const auto D = [](double x) { return -4 * x * x + 1.0 * x * x * x * x; };  // barrel distortion in percent
  const auto V = [](double x) { return 100 / (1 + 0.3 * x * x + 0.1 * x * x * x * x); };
  const auto dist = fuji_table(hd, 40, D), vig = fuji_table(hd, 40, V);
  const OpcodeList ops = fuji_lens_opcodes("X-T3", dist, vig, W, H);
  ASSERT_EQ(ops.size(), 2u);
  const auto warp = warp_of(ops);
  ASSERT_TRUE(warp);
  EXPECT_EQ(warp->planes, 1u);
  EXPECT_EQ(warp->center_x, 0.5);
  const auto& c = warp->coefficients;
  EXPECT_EQ(c[4], 0.0);
  // The fitted mapping x(r) solves x = s r (1 + D(x) / 100) for one scale s
  // (the table is linear between knots, so D is close, not exact).
  const auto x_of = [&](double r) { return r * (c[0] + r * r * (c[1] + r * r * (c[2] + r * r * c[3]))); };
  const double s = x_of(1.0) / (1 + D(x_of(1.0)) / 100);
  for (double r = 0.05; r <= 1.0; r += 0.05) EXPECT_NEAR(x_of(r), s * r * (1 + D(x_of(r)) / 100), 2e-3) << r;
  // The scale keeps the picture filled: the largest factor over the edge-to-corner range is 1 / s.
  const double rho = double(H - 1) / std::hypot(double(W - 1), double(H - 1));
  double largest = 0;
  for (double r = rho; r <= 1.0; r += 0.001) largest = std::max(largest, 1 + D(x_of(r)) / 100);
  EXPECT_NEAR(largest, 1 / s, 2e-3);

  const auto vign = vignette_of(ops);
  ASSERT_TRUE(vign);
  for (double r = 0; r <= 1.0; r += 0.05) {
    const double r2 = r * r, gain = 1 + r2 * (vign->k[0] + r2 * (vign->k[1] + r2 * (vign->k[2] + r2 * (vign->k[3] + r2 * vign->k[4]))));
    EXPECT_NEAR(gain, 100 / V(r), 0.01) << r;
  }

  // Through the RAF decoder into the record.
  test::RafSpec spec;
  spec.width = 64, spec.height = 48;
  const double small_hd = std::hypot(64.0, 48.0) / 2;
  spec.distortion = fuji_table(small_hd, 40, D);
  spec.vignetting = fuji_table(small_hd, 40, V);
  auto raf = decode_raw(test::write_raf(spec, std::vector<uint16_t>(64 * 48, 1000)));
  ASSERT_TRUE(raf.ok()) << raf.error().text();
  ASSERT_EQ(raf->opcodes3.size(), 2u);
  auto lens = embedded_lens(*raf);
  ASSERT_TRUE(lens && lens->warp && lens->vignette);
  spec.model = "X-T3 Mark";  // compared exactly
  raf = decode_raw(test::write_raf(spec, std::vector<uint16_t>(64 * 48, 1000)));
  ASSERT_TRUE(raf.ok());
  EXPECT_TRUE(raf->opcodes3.empty());
}

TEST(FujiLens, TablesThatBreakARuleAreIgnored) {
  const uint32_t W = 6000, H = 4000;
  const double hd = std::hypot(double(W), double(H)) / 2;
  const auto D = [](double x) { return -3 * x * x; };
  const auto V = [](double x) { return 100 - 30 * x * x; };
  const auto dist = fuji_table(hd, 10, D), vig = fuji_table(hd, 10, V);
  ASSERT_EQ(fuji_lens_opcodes("GFX100S II", dist, vig, W, H).size(), 2u);
  EXPECT_TRUE(fuji_lens_opcodes("X-T6", dist, vig, W, H).empty());
  EXPECT_TRUE(fuji_lens_opcodes("x-t3", dist, vig, W, H).empty());
  EXPECT_TRUE(fuji_lens_opcodes("X-T3", dist, vig, 1, H).empty());

  struct Case {
    const char* name;
    std::function<void(std::vector<double>&)> damage;
  };
  const Case distortion_cases[] = {
      {"a value of -31 %", [](std::vector<double>& t) { t[15] = -31; }},
      {"all values 0", [](std::vector<double>& t) { std::fill(t.begin() + 11, t.end(), 0.0); }},
      {"a step that misses half the diagonal", [](std::vector<double>& t) { t[0] *= 1.006; }},
      {"radii that do not increase", [](std::vector<double>& t) { t[4] = t[3]; }},
      {"a negative first radius", [](std::vector<double>& t) { t[1] = -0.01; }},
      {"a last radius past 2", [](std::vector<double>& t) { t[10] = 2.01; }},
      {"a value that is not finite", [](std::vector<double>& t) { t[12] = NAN; }},
      {"an even count", [](std::vector<double>& t) { t.push_back(0); }},
      {"fewer than seven values", [](std::vector<double>& t) { t = {t[0], 0.5, 1, -1, -2}; }},
  };
  for (const Case& c : distortion_cases) {
    auto t = dist;
    c.damage(t);
    const OpcodeList ops = fuji_lens_opcodes("X-T3", t, vig, W, H);
    EXPECT_FALSE(warp_of(ops)) << c.name;
    EXPECT_TRUE(vignette_of(ops)) << c.name;
  }
  // A step just within 0.5 % is kept.
  auto near = dist;
  near[0] *= 1.004;
  EXPECT_TRUE(warp_of(fuji_lens_opcodes("X-T3", near, {}, W, H)));

  const Case vignetting_cases[] = {
      {"a value below 10", [](std::vector<double>& t) { t[20] = 9; }},
      {"a value above 130", [](std::vector<double>& t) { t[12] = 131; }},
      {"a flat table", [](std::vector<double>& t) { std::fill(t.begin() + 11, t.end(), 100.0); }},
  };
  for (const Case& c : vignetting_cases) {
    auto t = vig;
    c.damage(t);
    EXPECT_FALSE(vignette_of(fuji_lens_opcodes("X-T3", dist, t, W, H))) << c.name;
  }
  // A table that jumps cannot be followed by the polynomials within the limits.
  auto jumpy = vig;
  for (size_t i = 11; i < jumpy.size(); i += 2) jumpy[i] = 40;
  EXPECT_FALSE(vignette_of(fuji_lens_opcodes("X-T3", dist, jumpy, W, H)));
}

}  // namespace
}  // namespace pm
