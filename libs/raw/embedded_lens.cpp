/*
 * Builds the EmbeddedLens record from a decoded raw's opcode list 3 and re-expresses each warp and
 * vignette centre and radius relative to the default crop. It then turns the result into the
 * orientation's frame. frame_of fixes the reference picture, place converts an opcode's centre
 * into crop fractions and a radius, and the stage_of_ and warp_of helpers copy per-plane
 * coefficients into the record's layout. decoder_opcodes3 removes the same vignette the record
 * takes, so the decoder and the optics stage do not both apply it. to_json writes the record out.
 */
#include "raw/embedded_lens.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pm {

namespace {

Json pair_json(const std::array<double, 2>& p) { return Json::array({p[0], p[1]}); }

template <size_t N>
Json array_json(const std::array<double, N>& a) {
  Json out = Json::array();
  for (double v : a) out.push_back(v);
  return out;
}

// The image list 3 addresses (the active area) and the default crop inside it.
struct Frame {
  // W and H size the active area (or the whole image); x0, y0, w and h give the crop within it, in
  // pixels.
  double W = 0, H = 0;
  double x0 = 0, y0 = 0, w = 0, h = 0;
};

std::optional<Frame> frame_of(const RawImage& raw) {
  const bool area = raw.active_area.width && raw.active_area.height;
  const uint32_t W = area ? raw.active_area.width : raw.width, H = area ? raw.active_area.height : raw.height;
  // Below 2 pixels a side, W - 1 or H - 1 in place would be zero.
  if (W < 2 || H < 2) return std::nullopt;
  Frame f{double(W), double(H), 0, 0, double(W), double(H)};
  const RawRect& c = raw.default_crop;
  // A crop that is empty or reaches past the area is ignored, and the whole area stands as the
  // crop; uint64_t keeps x + width from wrapping.
  if (c.width && c.height && uint64_t(c.x) + c.width <= W && uint64_t(c.y) + c.height <= H)
    f.x0 = c.x, f.y0 = c.y, f.w = c.width, f.h = c.height;
  return f;
}

// An opcode's centre and normalising radius in the record's terms.
struct Placement {
  std::array<double, 2> center;
  double radius;
};

Placement place(const Frame& f, double cx, double cy) {
  // The opcode's centre is a fraction of the pixel span W - 1, H - 1, so px and py are pixel
  // coordinates in the area.
  const double px = cx * (f.W - 1), py = cy * (f.H - 1);
  double far = 0;
  // The radius is the distance from the centre to the farthest of the four area corners, later
  // divided by the crop's long side.
  for (double x : {0.0, f.W - 1})
    for (double y : {0.0, f.H - 1}) far = std::max(far, std::hypot(x - px, y - py));
  // Adding 0.5 moves to pixel-centre coordinates before measuring from the crop's origin. Example:
  // a 101 × 101 area with no crop and centre 0.5 gives px = 50, far = hypot(50, 50) ≈ 70.71,
  // centre 50.5 / 101 = 0.5 and radius ≈ 0.700.
  return {{(px + 0.5 - f.x0) / f.w, (py + 0.5 - f.y0) / f.h}, std::max(far, 1e-9) / std::max(f.w, f.h)};
}

// Red, green and blue take planes 0, 1 (when there is one) and the last up to 2.
std::array<uint32_t, 3> plane_choice(uint32_t planes) {
  // One plane gives {0, 0, 0}, two give {0, 1, 1}, and three or more give {0, 1, 2}.
  return {0, planes >= 2 ? 1u : 0u, std::min(2u, planes - 1)};
}

EmbeddedWarpStage stage_of_rectilinear(const WarpParams& w, const Placement& at) {
  EmbeddedWarpStage s;
  s.center = at.center, s.radius = at.radius;
  const auto choice = plane_choice(w.planes);
  for (int c = 0; c < 3; ++c) {
    // WarpRectilinear stores six coefficients per plane: kr0 … kr3, then kt0 and kt1.
    const double* k = &w.coefficients[size_t(choice[size_t(c)]) * 6];
    EmbeddedWarpStagePlane& p = s.planes[size_t(c)];
    p.kr = {};
    // Its radial terms are in r⁰, r², r⁴ and r⁶, so they go to the even slots of the 15-term stage
    // polynomial; the line above zeroes the default so the odd slots stay zero.
    for (int i = 0; i < 4; ++i) p.kr[size_t(2 * i)] = k[i];
    p.kt = {k[4], k[5]};
    // A plain warp has no radius limit, so it takes the stage's default range.
    p.range = {0, 1e6};
  }
  return s;
}

EmbeddedWarpStage stage_of_rectilinear2(const WarpParams& w, const Placement& at) {
  EmbeddedWarpStage s;
  s.center = at.center, s.radius = at.radius, s.reciprocal = w.reciprocal;
  const auto choice = plane_choice(w.planes);
  for (int c = 0; c < 3; ++c) {
    // Each WarpRectilinear2 plane holds 15 radial coefficients, then kt0 and kt1, then the valid
    // radius minimum and maximum.
    const double* k = &w.coefficients[size_t(choice[size_t(c)]) * kWarp2PerPlane];
    EmbeddedWarpStagePlane& p = s.planes[size_t(c)];
    std::copy_n(k, 15, p.kr.begin());
    p.kt = {k[15], k[16]};
    p.range = {k[17], k[18]};
  }
  return s;
}

EmbeddedWarp warp_of(const WarpParams& w, const Placement& at) {
  EmbeddedWarp out;
  out.center = at.center, out.radius = at.radius;
  const auto choice = plane_choice(w.planes);
  for (int c = 0; c < 3; ++c) {
    const double* k = &w.coefficients[size_t(choice[size_t(c)]) * 6];
    out.planes[size_t(c)].kr = {k[0], k[1], k[2], k[3]};
    out.planes[size_t(c)].kt = {k[4], k[5]};
  }
  return out;
}

// Parsed warp parameters with the coefficient count their layout needs.
std::optional<WarpParams> warp_params(const RawOpcode& op, uint32_t per_plane) {
  auto params = parse_opcode_params(op);
  if (!params) return std::nullopt;
  const auto* w = std::get_if<WarpParams>(&*params);
  // Only an exact coefficient count of planes × per_plane is accepted, which keeps the stage
  // builders' indexing inside the vector.
  if (!w || w->coefficients.size() != size_t(w->planes) * per_plane) return std::nullopt;
  return *w;
}

std::optional<FixVignetteRadialParams> vignette_params(const RawOpcode& op) {
  if (OpcodeId(op.id) != OpcodeId::FixVignetteRadial) return std::nullopt;
  auto params = parse_opcode_params(op);
  if (!params) return std::nullopt;
  if (const auto* v = std::get_if<FixVignetteRadialParams>(&*params)) return *v;
  return std::nullopt;
}

// A point of the stored picture (fractions of its width and height) in the
// turned picture: a transpose for orientations 5 … 8, then flips.
struct Turn {
  bool swap = false, flip_x = false, flip_y = false;
};

Turn turn_of(uint16_t orientation) {
  switch (orientation) {
    case 2: return {false, true, false};
    case 3: return {false, true, true};
    case 4: return {false, false, true};
    case 5: return {true, false, false};
    case 6: return {true, true, false};
    case 7: return {true, true, true};
    case 8: return {true, false, true};
    default: return {};
  }
}

// The transpose comes before the flips: orientation 6 maps (0.2, 0.1) to (0.1, 0.2) and then to
// (0.9, 0.2).
std::array<double, 2> turn_point(std::array<double, 2> p, const Turn& t) {
  if (t.swap) std::swap(p[0], p[1]);
  if (t.flip_x) p[0] = 1 - p[0];
  if (t.flip_y) p[1] = 1 - p[1];
  return p;
}

// The tangential terms (2 kt0 x y + kt1 (r² + 2x²), 2 kt1 x y + kt0 (r² + 2y²))
// follow the axes: a transpose exchanges kt0 and kt1, a horizontal flip negates
// kt1 and a vertical flip kt0.
std::array<double, 2> turn_tangential(std::array<double, 2> kt, const Turn& t) {
  if (t.swap) std::swap(kt[0], kt[1]);
  if (t.flip_x) kt[1] = -kt[1];
  if (t.flip_y) kt[0] = -kt[0];
  return kt;
}

}  // namespace

Json to_json(const EmbeddedLens& lens) {
  Json j = Json::object();
  if (lens.warp) {
    Json planes = Json::array();
    for (const EmbeddedWarpPlane& p : lens.warp->planes)
      planes.push_back(Json::array({p.kr[0], p.kr[1], p.kr[2], p.kr[3], p.kt[0], p.kt[1]}));
    j["warp"] = {{"planes", planes}, {"center", pair_json(lens.warp->center)}, {"radius", lens.warp->radius}};
  }
  if (lens.vignette)
    j["vignette"] = {{"k", array_json(lens.vignette->k)},
                     {"center", pair_json(lens.vignette->center)},
                     {"radius", lens.vignette->radius}};
  Json stages = Json::array();
  for (const EmbeddedWarpStage& s : lens.stages) {
    Json planes = Json::array();
    for (const EmbeddedWarpStagePlane& p : s.planes)
      planes.push_back({{"kr", array_json(p.kr)}, {"kt", pair_json(p.kt)}, {"range", pair_json(p.range)}});
    stages.push_back({{"planes", planes},
                      {"center", pair_json(s.center)},
                      {"radius", s.radius},
                      {"reciprocal", s.reciprocal}});
  }
  // stages is always present and is empty when there are none, while warp and vignette appear only
  // when set.
  j["stages"] = stages;
  return j;
}

std::optional<EmbeddedLens> embedded_lens(const RawImage& raw) {
  const auto frame = frame_of(raw);
  if (!frame) return std::nullopt;
  // This is decided before the main loop: once any usable WarpRectilinear2 exists, every warp
  // becomes a stage, so all of them run in list order.
  const bool has_warp2 = std::any_of(raw.opcodes3.begin(), raw.opcodes3.end(), [](const RawOpcode& op) {
    return OpcodeId(op.id) == OpcodeId::WarpRectilinear2 && warp_params(op, kWarp2PerPlane).has_value();
  });
  EmbeddedLens lens;
  for (const RawOpcode& op : raw.opcodes3) {
    switch (OpcodeId(op.id)) {
      case OpcodeId::FixVignetteRadial: {
        // Only the first usable vignette is kept; decoder_opcodes3 removes that same one.
        if (lens.vignette) break;
        const auto v = vignette_params(op);
        if (!v) break;
        const Placement at = place(*frame, v->center_x, v->center_y);
        lens.vignette = EmbeddedVignette{v->k, at.center, at.radius};
        break;
      }
      case OpcodeId::WarpRectilinear: {
        const auto w = warp_params(op, 6);
        if (!w) break;
        const Placement at = place(*frame, w->center_x, w->center_y);
        // When polynomial stages are present, a plain warp is converted to a stage; otherwise only
        // the first becomes the single warp and later ones are ignored.
        if (has_warp2) {
          if (lens.stages.size() < kMaxWarpStages) lens.stages.push_back(stage_of_rectilinear(*w, at));
        } else if (!lens.warp) {
          lens.warp = warp_of(*w, at);
        }
        break;
      }
      case OpcodeId::WarpRectilinear2: {
        const auto w = warp_params(op, kWarp2PerPlane);
        // Stages past kMaxWarpStages are dropped.
        if (!w || lens.stages.size() >= kMaxWarpStages) break;
        lens.stages.push_back(stage_of_rectilinear2(*w, place(*frame, w->center_x, w->center_y)));
        break;
      }
      default: break;
    }
  }
  if (lens.empty()) return std::nullopt;
  // Centres and tangential terms were computed in the stored picture; turned moves them into the
  // displayed one.
  return turned(lens, uint16_t(raw.orientation));
}

OpcodeList decoder_opcodes3(const RawImage& raw) {
  OpcodeList list = raw.opcodes3;
  // Without a frame, embedded_lens yields nothing, so the vignette must stay in the list for the
  // decoder to apply.
  if (!frame_of(raw)) return list;
  // The first opcode vignette_params accepts is the one embedded_lens chose, since both take the
  // first usable FixVignetteRadial.
  const auto first = std::find_if(list.begin(), list.end(), [](const RawOpcode& op) { return vignette_params(op).has_value(); });
  if (first != list.end()) list.erase(first);
  return list;
}

EmbeddedLens turned(const EmbeddedLens& lens, uint16_t orientation) {
  // Radial terms and radius depend only on distance from the centre, so only centres and
  // tangential terms change; orientation 1 or an unknown value leaves the record as it is.
  const Turn t = turn_of(orientation);
  EmbeddedLens out = lens;
  if (out.warp) {
    out.warp->center = turn_point(out.warp->center, t);
    for (EmbeddedWarpPlane& p : out.warp->planes) p.kt = turn_tangential(p.kt, t);
  }
  if (out.vignette) out.vignette->center = turn_point(out.vignette->center, t);
  for (EmbeddedWarpStage& s : out.stages) {
    s.center = turn_point(s.center, t);
    for (EmbeddedWarpStagePlane& p : s.planes) p.kt = turn_tangential(p.kt, t);
  }
  return out;
}

}  // namespace pm
