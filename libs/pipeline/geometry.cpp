#include "pipeline/geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/parallel_for.h"

namespace pm::pipeline {
namespace {

using P2 = std::array<double, 2>;

// A point of the picture turned by an EXIF orientation, as the point of the
// picture before turning (coordinates normalised 0 … 1).
P2 unorient(int orientation, P2 p) {
  const double x = p[0], y = p[1];
  switch (orientation) {
    case 2: return {1 - x, y};
    case 3: return {1 - x, 1 - y};
    case 4: return {x, 1 - y};
    case 5: return {y, x};
    case 6: return {y, 1 - x};
    case 7: return {1 - y, 1 - x};
    case 8: return {1 - y, x};
    default: return p;
  }
}

int exif_of(develop::Orientation o) { return int(o) + 1; }
bool swaps(int orientation) { return orientation >= 5 && orientation <= 8; }

develop::CropRect valid_rect(const develop::CropRect& r) {
  develop::CropRect c{std::clamp(r.x0, 0.0, 1.0), std::clamp(r.y0, 0.0, 1.0), std::clamp(r.x1, 0.0, 1.0),
                      std::clamp(r.y1, 0.0, 1.0)};
  if (!(c.x1 - c.x0 > 1e-6) || !(c.y1 - c.y0 > 1e-6)) return {};
  return c;
}

// The whole chain from a point of the cropped frame (normalised) to the
// stored plane (normalised), and to the uncropped frame (normalised).
struct Chain {
  int file = 1, settings = 1;
  double upright_w = 1, upright_h = 1;
  develop::CropRect rect;
  double angle = 0;
  bool flip_h = false, flip_v = false;

  P2 to_frame(P2 u) const { return {rect.x0 + u[0] * (rect.x1 - rect.x0), rect.y0 + u[1] * (rect.y1 - rect.y0)}; }
  P2 to_stored(P2 u) const {
    P2 s = to_frame(u);
    if (flip_h) s[0] = 1 - s[0];
    if (flip_v) s[1] = 1 - s[1];
    if (angle != 0) {
      // Straightening turns the picture by `angle` degrees about its centre;
      // a frame point looks up the picture point turned back.
      const double a = angle * std::numbers::pi / 180, ca = std::cos(a), sa = std::sin(a);
      const double dx = (s[0] - 0.5) * upright_w, dy = (s[1] - 0.5) * upright_h;
      s = {0.5 + (ca * dx + sa * dy) / upright_w, 0.5 + (-sa * dx + ca * dy) / upright_h};
    }
    return unorient(file, unorient(settings, s));
  }
};

Chain make_chain(uint32_t sw, uint32_t sh, uint16_t file_orientation, const develop::DevelopSettings& s) {
  Chain c;
  c.file = file_orientation >= 1 && file_orientation <= 8 ? file_orientation : 1;
  c.settings = exif_of(s.orientation);
  const bool swapped = swaps(c.file) != swaps(c.settings);
  c.upright_w = swapped ? sh : sw;
  c.upright_h = swapped ? sw : sh;
  c.rect = valid_rect(s.crop.rect);
  c.angle = std::isfinite(s.crop.angle) ? std::clamp(s.crop.angle, -45.0, 45.0) : 0;
  c.flip_h = s.crop.flip_h;
  c.flip_v = s.crop.flip_v;
  return c;
}

inline float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Area average over k × k blocks (partial blocks at the edges average what they hold).
RgbImage reduce(const RgbImage& in, size_t k) {
  RgbImage out;
  out.width = (in.width + k - 1) / k;
  out.height = (in.height + k - 1) / k;
  out.pixels.resize(out.width * out.height * 3);
  parallel_for(out.height, 4, [&](size_t begin, size_t end) {
    std::vector<double> acc(out.width * 3);
    std::vector<uint32_t> count(out.width);
    for (size_t oy = begin; oy < end; ++oy) {
      std::fill(acc.begin(), acc.end(), 0.0);
      std::fill(count.begin(), count.end(), 0u);
      const size_t y_end = std::min(in.height, (oy + 1) * k);
      for (size_t y = oy * k; y < y_end; ++y) {
        const float* row = in.at(0, y);
        for (size_t x = 0; x < in.width; ++x) {
          const size_t ox = x / k;
          for (int c = 0; c < 3; ++c) acc[ox * 3 + size_t(c)] += finite_or_zero(row[x * 3 + size_t(c)]);
          ++count[ox];
        }
      }
      float* dst = out.at(0, oy);
      for (size_t ox = 0; ox < out.width; ++ox)
        for (int c = 0; c < 3; ++c) dst[ox * 3 + size_t(c)] = float(acc[ox * 3 + size_t(c)] / count[ox]);
    }
  });
  return out;
}

}  // namespace

Result<FrameMap> plan_frame(uint32_t sw, uint32_t sh, uint16_t file_orientation,
                            const develop::DevelopSettings& settings, const RenderRequest& request) {
  if (sw == 0 || sh == 0) return fail("the picture is empty");
  const Chain chain = make_chain(sw, sh, file_orientation, settings);
  const double cw = (chain.rect.x1 - chain.rect.x0) * chain.upright_w;
  const double ch = (chain.rect.y1 - chain.rect.y0) * chain.upright_h;
  double scale;
  if (request.width > 0 && request.height > 0) scale = std::min(request.width / cw, request.height / ch);
  else if (request.width > 0) scale = request.width / cw;
  else if (request.height > 0) scale = request.height / ch;
  else scale = 1;
  // Sizes are checked as doubles: a crop a few millionths wide asked for by
  // width alone scales its height past what 32 bits hold.
  double out_w = std::max(1.0, std::round(cw * scale)), out_h = std::max(1.0, std::round(ch * scale));
  if (request.width > 0 && request.height > 0) {
    out_w = std::min(out_w, double(request.width));
    out_h = std::min(out_h, double(request.height));
  }
  constexpr double kMaxPixels = double(uint64_t{1} << 30);
  if (!std::isfinite(out_w) || !std::isfinite(out_h) || out_w > kMaxPixels || out_h > kMaxPixels ||
      out_w * out_h > kMaxPixels)
    return fail("the render is too large");
  FrameMap f;
  f.crop_width = uint32_t(out_w);
  f.crop_height = uint32_t(out_h);
  f.scale = scale;
  Region r = request.region.value_or(Region{});
  r = {std::clamp(r.x0, 0.0, 1.0), std::clamp(r.y0, 0.0, 1.0), std::clamp(r.x1, 0.0, 1.0), std::clamp(r.y1, 0.0, 1.0)};
  f.x0 = uint32_t(std::floor(r.x0 * f.crop_width));
  f.y0 = uint32_t(std::floor(r.y0 * f.crop_height));
  const uint32_t x1 = std::min(f.crop_width, uint32_t(std::ceil(r.x1 * f.crop_width)));
  const uint32_t y1 = std::min(f.crop_height, uint32_t(std::ceil(r.y1 * f.crop_height)));
  if (x1 <= f.x0 || y1 <= f.y0) return fail("the region of interest is empty");
  f.width = x1 - f.x0;
  f.height = y1 - f.y0;
  f.frame_width = chain.upright_w * scale;
  f.frame_height = chain.upright_h * scale;
  // Output pixel → uncropped frame, in render pixels (flips and the turn are
  // left out: grain and masks stay with the frame the user sees).
  auto frame_at = [&](double i, double j) {
    const P2 s = chain.to_frame({(f.x0 + i) / f.crop_width, (f.y0 + j) / f.crop_height});
    return P2{s[0] * f.frame_width, s[1] * f.frame_height};
  };
  const P2 o = frame_at(0, 0), ex = frame_at(1, 0), ey = frame_at(0, 1);
  f.frame_origin = o;
  f.frame_dx = {ex[0] - o[0], ex[1] - o[1]};
  f.frame_dy = {ey[0] - o[0], ey[1] - o[1]};
  return f;
}

RgbImage resample_frame(const RgbImage& source, uint16_t file_orientation, const develop::DevelopSettings& settings,
                        const FrameMap& f, const std::optional<Mat3>& correction) {
  const Chain chain = make_chain(uint32_t(source.width), uint32_t(source.height), file_orientation, settings);
  const size_t k = f.scale < 1 ? std::max<size_t>(1, size_t(std::floor(1 / f.scale + 1e-9))) : 1;
  RgbImage reduced;
  const RgbImage& src = k > 1 ? (reduced = reduce(source, k)) : source;
  // Output pixel centre → continuous index in `src` (pixel centres at integers).
  const double sw = double(source.width), sh = double(source.height);
  auto at = [&](double i, double j) {
    const P2 s = chain.to_stored({(f.x0 + i) / f.crop_width, (f.y0 + j) / f.crop_height});
    return P2{s[0] * sw / double(k) - 0.5, s[1] * sh / double(k) - 0.5};
  };
  const P2 o = at(0.5, 0.5), ax = at(1.5, 0.5), ay = at(0.5, 1.5);
  const P2 dx{ax[0] - o[0], ax[1] - o[1]}, dy{ay[0] - o[0], ay[1] - o[1]};
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (correction)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m[r * 3 + c] = float((*correction)[size_t(r)][size_t(c)]);

  RgbImage out;
  out.width = f.width;
  out.height = f.height;
  out.pixels.resize(out.width * out.height * 3);
  const long w = long(src.width), h = long(src.height);
  parallel_for(out.height, 4, [&](size_t begin, size_t end) {
    for (size_t j = begin; j < end; ++j) {
      float* dst = out.at(0, j);
      for (size_t i = 0; i < out.width; ++i) {
        const double x = o[0] + double(i) * dx[0] + double(j) * dy[0];
        const double y = o[1] + double(i) * dx[1] + double(j) * dy[1];
        const double fx = std::floor(x), fy = std::floor(y);
        const float tx = float(x - fx), ty = float(y - fy);
        const long x0 = std::clamp(long(fx), 0L, w - 1), x1 = std::clamp(long(fx) + 1, 0L, w - 1);
        const long y0 = std::clamp(long(fy), 0L, h - 1), y1 = std::clamp(long(fy) + 1, 0L, h - 1);
        const float* p00 = src.at(size_t(x0), size_t(y0));
        const float* p10 = src.at(size_t(x1), size_t(y0));
        const float* p01 = src.at(size_t(x0), size_t(y1));
        const float* p11 = src.at(size_t(x1), size_t(y1));
        float v[3];
        for (int c = 0; c < 3; ++c) {
          const float top = finite_or_zero(p00[c]) + (finite_or_zero(p10[c]) - finite_or_zero(p00[c])) * tx;
          const float bottom = finite_or_zero(p01[c]) + (finite_or_zero(p11[c]) - finite_or_zero(p01[c])) * tx;
          v[c] = top + (bottom - top) * ty;
        }
        for (int r = 0; r < 3; ++r)
          dst[i * 3 + size_t(r)] = finite_or_zero(m[r * 3] * v[0] + m[r * 3 + 1] * v[1] + m[r * 3 + 2] * v[2]);
      }
    }
  });
  return out;
}

}  // namespace pm::pipeline
