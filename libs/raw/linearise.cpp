/*
 * Turns a decoded raw into a normalised mosaic of the active area, and separately repairs clipped
 * highlights in the raw beforehand. linearise runs opcode list 1 in raw units and subtracts black
 * per pattern cell plus row and column deltas. It then scales by white minus mean black, rephases
 * the CFA to the active area and runs opcode list 2 on the result. fix_saturation works in place
 * on 16-bit CFA samples: per colour it finds a histogram spike below the declared white and raises
 * the samples at or above it to white.
 */
#include "raw/linearise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "base/log.h"
#include "base/parallel_for.h"
#include "raw/opcode.h"

namespace pm {

namespace {

float mean_black(const BlackLevels& b) {
  if (b.values.empty()) return 0.0f;
  double sum = 0;
  for (float v : b.values) sum += v;
  return float(sum / double(b.values.size()));
}

}  // namespace

RawResult<LinearMosaic> linearise(const RawImage& raw) {
  if (auto st = check_raw(raw, true); !st) return st.error();
  // Opcode list 1 works on the whole sensor in raw units, before the levels.
  std::vector<float> with_list1;
  if (!raw.opcodes1.empty()) {
    // List 1 needs a float copy of every sample, including those outside the active area; the
    // 65535 tells the opcodes the data is in raw units.
    with_list1.resize(raw.sample_count());
    for (size_t i = 0; i < with_list1.size(); ++i) with_list1[i] = raw.sample(i);
    apply_opcodes(raw.opcodes1, with_list1, raw.width, raw.height, raw.samples_per_pixel, raw.cfa, 65535.0f);
  }

  const uint32_t spp = raw.samples_per_pixel;
  const BlackLevels& bl = raw.black;
  const float mean = mean_black(bl);
  std::array<float, 4> scale{};
  for (uint32_t s = 0; s < spp; ++s) {
    if (raw.white.empty()) {
      scale[s] = 1.0f / 65535.0f;
      continue;
    }
    // When there are fewer white values than samples per pixel, the last one is reused. Example:
    // white 16383 and mean black 512 give a scale of 1 / 15871, so 512 maps to 0 and 16383 to 1.
    float white = raw.white[std::min<size_t>(s, raw.white.size() - 1)];
    float range = bl.values.empty() ? white : white - mean;
    // A non-positive or non-finite range leaves the samples unscaled.
    scale[s] = range > 0 && std::isfinite(range) ? 1.0f / range : 1.0f;
  }

  const RawRect a = raw.active_area;
  const uint32_t rows = std::max<uint32_t>(bl.repeat_rows, 1), cols = std::max<uint32_t>(bl.repeat_columns, 1);
  // Black per pattern cell and sample, indexed [(row * cols + col) * spp + s].
  std::vector<float> cell(size_t(rows) * cols * spp, 0.0f);
  // Cells past the stored black values fall back to the first one.
  for (size_t i = 0; i < cell.size(); ++i)
    cell[i] = bl.values.empty() ? 0.0f : (i < bl.values.size() ? bl.values[i] : bl.values[0]);

  LinearMosaic out;
  out.width = a.width;
  out.height = a.height;
  out.samples_per_pixel = spp;
  out.samples.resize(size_t(a.width) * a.height * spp);
  const size_t in_row = size_t(raw.width) * spp, out_row = size_t(a.width) * spp;

  parallel_for(a.height, 64, [&](size_t y0, size_t y1) {
    std::vector<float> row_black(out_row);
    for (size_t y = y0; y < y1; ++y) {
      // Row and column deltas are indexed from the active area's origin, and missing entries add
      // nothing.
      float dv = y < bl.row_delta.size() ? bl.row_delta[y] : 0.0f;
      const float* pattern_row = &cell[(y % rows) * cols * spp];
      for (uint32_t x = 0; x < a.width; ++x) {
        float dh = x < bl.column_delta.size() ? bl.column_delta[x] : 0.0f;
        for (uint32_t s = 0; s < spp; ++s) row_black[size_t(x) * spp + s] = pattern_row[(x % cols) * spp + s] + dh + dv;
      }
      size_t base = (size_t(a.y) + y) * in_row + size_t(a.x) * spp;
      float* o = &out.samples[y * out_row];
      if (raw.is_float || !with_list1.empty()) {
        const float* in = with_list1.empty() ? &raw.samples32[base] : &with_list1[base];
        for (size_t i = 0; i < out_row; ++i) o[i] = (in[i] - row_black[i]) * scale[i % spp];
      } else {
        const uint16_t* in = &raw.samples16[base];
        for (size_t i = 0; i < out_row; ++i) o[i] = (float(in[i]) - row_black[i]) * scale[i % spp];
      }
      // Non-finite results become 0, so later stages see only finite values.
      for (size_t i = 0; i < out_row; ++i)
        if (!std::isfinite(o[i])) o[i] = 0.0f;
    }
  });

  if (raw.cfa) {
    const CfaPattern& p = *raw.cfa;
    CfaPattern q = p;
    // The pattern is re-read from the active area's origin, so cell (0, 0) matches the first
    // output pixel.
    for (uint32_t r = 0; r < p.rows; ++r)
      for (uint32_t c = 0; c < p.columns; ++c) q.cells[r * p.columns + c] = p.at(a.x + c, a.y + r);
    out.cfa = q;
  }
  // List 2 works on the normalised data, hence the scale of 1.
  apply_opcodes(raw.opcodes2, out.samples, out.width, out.height, spp, out.cfa, 1.0f);
  return out;
}

size_t fix_saturation(RawImage& raw) {
  // Only single-sample 16-bit CFA data with a consistent sample count is examined; a return of 0
  // means nothing changed.
  if (raw.is_float || raw.samples_per_pixel != 1 || !raw.cfa) return 0;
  if (uint64_t(raw.width) * raw.height != raw.samples16.size()) return 0;
  if (!check_raw(raw, true)) return 0;
  const float b = mean_black(raw.black);
  if (!std::isfinite(b) || b < 0 || raw.white.empty()) return 0;
  const float w = raw.white[0];
  if (!(b < w) || w > 65535.0f) return 0;

  const RawRect a = raw.active_area;
  const CfaPattern& p = *raw.cfa;
  std::vector<uint32_t> hist(3 * 65536, 0);
  uint64_t count[3] = {0, 0, 0};
  // Colours of one pattern row starting at the active area's left edge, so the
  // inner loops need no division.
  auto row_colours = [&](uint32_t y) {
    std::vector<uint8_t> c(p.columns);
    for (uint32_t i = 0; i < p.columns; ++i) c[i] = p.at(a.x + i, y);
    return c;
  };
  // Builds a histogram per colour of the active area's samples.
  for (uint32_t y = a.y; y < a.y + a.height; ++y) {
    const uint16_t* row = &raw.samples16[size_t(y) * raw.width + a.x];
    const std::vector<uint8_t> colours = row_colours(y);
    for (uint32_t x = 0, k = 0; x < a.width; ++x) {
      uint8_t c = colours[k];
      if (++k == p.columns) k = 0;
      ++hist[size_t(c) * 65536 + row[x]];
    }
  }
  for (int c = 0; c < 3; ++c)
    for (uint32_t v = 0; v < 65536; ++v) count[c] += hist[size_t(c) * 65536 + v];

  const double range = double(w) - double(b);
  // Only the upper half of the black-to-white range is searched. With black 512 and white 16383
  // the range is 15871, lo is 8448 and the margin is 158.
  const int lo = int(std::ceil(double(b) + range / 2)), hi = int(std::min(w, 65535.0f));
  if (!(lo + 64 < hi)) return 0;
  const uint32_t above_margin = std::max<uint32_t>(1, uint32_t(std::floor(0.01 * range)));
  int threshold[3] = {-1, -1, -1};
  for (int c = 0; c < 3; ++c) {
    const uint32_t* h = &hist[size_t(c) * 65536];
    int peak = lo;
    // Using >= keeps the highest of equal bins.
    for (int v = lo; v < hi; ++v)
      if (h[v] >= h[peak]) peak = v;
    // A peak counts as clipping only if it holds at least 100 samples and 0.01% of its colour, and
    // lies more than 3% of the range below white. It must also stand 16 times above the mean of
    // the 64 bins below it, with at most 2% of its count above peak + margin.
    double need = std::max(100.0, 0.0001 * double(count[c]));
    if (double(h[peak]) < need) continue;
    if (!(double(peak) < double(w) - 0.03 * range)) continue;
    double below = 0;
    for (int v = std::max(0, peak - 64); v < peak; ++v) below += h[v];
    if (double(h[peak]) < 16.0 * std::max(1.0, below / 64.0)) continue;
    uint64_t above = 0;
    for (uint32_t v = uint32_t(peak) + above_margin + 1; v < 65536; ++v) above += h[v];
    if (double(above) > 0.02 * double(h[peak])) continue;
    threshold[c] = peak;
  }

  size_t raised = 0;
  if (threshold[0] < 0 && threshold[1] < 0 && threshold[2] < 0) return 0;
  const uint16_t white = uint16_t(w);
  for (uint32_t y = a.y; y < a.y + a.height; ++y) {
    uint16_t* row = &raw.samples16[size_t(y) * raw.width + a.x];
    const std::vector<uint8_t> colours = row_colours(y);
    for (uint32_t x = 0, k = 0; x < a.width; ++x) {
      int t = threshold[colours[k]];
      if (++k == p.columns) k = 0;
      // Samples already at white are left alone and not counted.
      if (t >= 0 && row[x] >= t && row[x] < w) {
        row[x] = white;
        ++raised;
      }
    }
  }
  if (raised)
    log(LogLevel::debug, "photonmill_raw::saturation", "raised " + std::to_string(raised) + " clipped samples to white");
  return raised;
}

}  // namespace pm
