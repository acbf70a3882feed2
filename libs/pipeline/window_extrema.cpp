#include "pipeline/window_extrema.h"

#include <algorithm>
#include <limits>

#include "base/parallel_for.h"

namespace pm::pipeline {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Columns handled together by the vertical pass: rows of a strip are
// contiguous, so its inner loops run over lanes that vectorise.
constexpr size_t kStrip = 32;

// Prefix and suffix extrema of blocks of the padded line (van Herk and
// Gil-Werman): three comparisons per element and extremum, any radius.
struct LineScratch {
  std::vector<float> gmax, gmin, hmax, hmin;
};

// Two lines of n elements, each `lanes` values wide, element i of lane l at
// [i * stride + l]: `maximum` is replaced by its running maximum and `minimum`
// by its running minimum (both are read whole before either is written, so
// the two inputs may be one line). The lines are padded by r elements at each
// end that never win; blocks of k = 2r + 1 start at the padded line's start,
// so the window [y − r, y + r] is the suffix of one block and the prefix of
// the next. kLanes fixes the width at compile time (0: `lanes` says it).
template <size_t kLanes>
void line_max_min(const float* in_max, const float* in_min, float* maximum, float* minimum, size_t n,
                  size_t stride, size_t lanes_given, size_t r, LineScratch& s) {
  const size_t lanes = kLanes ? kLanes : lanes_given;
  const size_t k = 2 * r + 1, m = n + 2 * r;
  s.gmax.resize(m * lanes);
  s.gmin.resize(m * lanes);
  s.hmax.resize(m * lanes);
  s.hmin.resize(m * lanes);
  float* gmax = s.gmax.data();
  float* gmin = s.gmin.data();
  float* hmax = s.hmax.data();
  float* hmin = s.hmin.data();
  // Padded element j is input element j − r when that lies in 0..n−1.
  auto load = [&](size_t j, float* to_max, float* to_min) {
    if (j < r || j >= r + n) {
      for (size_t l = 0; l < lanes; ++l) {
        to_max[l] = -kInf;
        to_min[l] = kInf;
      }
    } else {
      const float* from_max = in_max + (j - r) * stride;
      const float* from_min = in_min + (j - r) * stride;
      for (size_t l = 0; l < lanes; ++l) {
        to_max[l] = from_max[l];
        to_min[l] = from_min[l];
      }
    }
  };
  for (size_t start = 0; start < m; start += k) {
    const size_t end = std::min(m, start + k);
    load(start, gmax + start * lanes, gmin + start * lanes);
    for (size_t j = start + 1; j < end; ++j) {
      float* gx = gmax + j * lanes;
      float* gn = gmin + j * lanes;
      load(j, gx, gn);
      for (size_t l = 0; l < lanes; ++l) {
        gx[l] = std::max(gx[l], gx[l - lanes]);
        gn[l] = std::min(gn[l], gn[l - lanes]);
      }
    }
    load(end - 1, hmax + (end - 1) * lanes, hmin + (end - 1) * lanes);
    for (size_t j = end - 1; j-- > start;) {
      float* hx = hmax + j * lanes;
      float* hn = hmin + j * lanes;
      load(j, hx, hn);
      for (size_t l = 0; l < lanes; ++l) {
        hx[l] = std::max(hx[l], hx[l + lanes]);
        hn[l] = std::min(hn[l], hn[l + lanes]);
      }
    }
  }
  for (size_t y = 0; y < n; ++y) {
    float* out_max = maximum + y * stride;
    float* out_min = minimum + y * stride;
    const float* hx = hmax + y * lanes;
    const float* hn = hmin + y * lanes;
    const float* gx = gmax + (y + 2 * r) * lanes;
    const float* gn = gmin + (y + 2 * r) * lanes;
    for (size_t l = 0; l < lanes; ++l) {
      out_max[l] = std::max(hx[l], gx[l]);
      out_min[l] = std::min(hn[l], gn[l]);
    }
  }
}

}  // namespace

void square_max_min(std::vector<float>& plane, std::vector<float>& minimum, size_t width, size_t height,
                    size_t radius) {
  minimum.resize(plane.size());
  if (width == 0 || height == 0 || plane.size() != width * height) {
    minimum = plane;
    return;
  }
  // A window reaching past both ends of a line sees the whole line; larger
  // radii would only lengthen the padding.
  const size_t rx = std::min(radius, width - 1), ry = std::min(radius, height - 1);
  float* high = plane.data();
  float* low = minimum.data();
  parallel_for(height, 8, [&](size_t begin, size_t end) {
    LineScratch scratch;
    for (size_t y = begin; y < end; ++y) {
      float* row = high + y * width;
      line_max_min<1>(row, row, row, low + y * width, width, 1, 1, rx, scratch);
    }
  });
  // Columns in strips: the maximum of the row maxima, the minimum of the row minima.
  const size_t strips = (width + kStrip - 1) / kStrip;
  parallel_for(strips, 1, [&](size_t begin, size_t end) {
    LineScratch scratch;
    for (size_t s = begin; s < end; ++s) {
      float* max_col = high + s * kStrip;
      float* min_col = low + s * kStrip;
      const size_t lanes = std::min(kStrip, width - s * kStrip);
      if (lanes == kStrip)
        line_max_min<kStrip>(max_col, min_col, max_col, min_col, height, width, lanes, ry, scratch);
      else
        line_max_min<0>(max_col, min_col, max_col, min_col, height, width, lanes, ry, scratch);
    }
  });
}

}  // namespace pm::pipeline
