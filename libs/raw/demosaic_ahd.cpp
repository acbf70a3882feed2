// Adaptive Homogeneity-Directed demosaicing for Bayer mosaics: a horizontal and
// a vertical candidate per tile, compared in CIELab, the more homogeneous one
// chosen per pixel.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/parallel_for.h"
#include "raw/demosaic.h"

namespace pm {

namespace {

// Tiles are processed with a 6-pixel margin: green reads two samples each way, red and blue one
// more, homogeneity one more and the 3 × 3 sum one more, so every output pixel has valid inputs.
constexpr int kTile = 128;
constexpr int kMargin = 6;
constexpr int kSpan = kTile + 2 * kMargin;

// The CIELab curve from a table with linear interpolation over 0 … 2 (the
// homogeneity test only compares nearby values, so table accuracy suffices);
// values outside the table take the exact curve.
constexpr int kLabTable = 4096;
// The table spans 0 … 2 in 4096 steps of 1/2048.
constexpr float kLabRange = 2.0f;

// The CIE f curve: cube root above 0.008856, the linear segment below.
float lab_f_exact(float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116.0f; }

const std::vector<float>& lab_table() {
  // A function-local static is initialised once, even when first reached from several threads.
  static const std::vector<float> table = [] {
    std::vector<float> v(kLabTable + 2);
    // Two extra entries keep index i + 1 in range for the largest t below 2.
    for (int i = 0; i < kLabTable + 2; ++i) v[size_t(i)] = lab_f_exact(float(i) * kLabRange / kLabTable);
    return v;
  }();
  return table;
}

float lab_f(float t, const float* table) {
  // NaN fails this comparison too and goes to the exact curve.
  if (!(t >= 0.0f && t < kLabRange)) return lab_f_exact(t);
  // E.g. t = 0.5 gives pos 1024 and frac 0, so the table entry is returned unchanged.
  float pos = t * (kLabTable / kLabRange);
  int i = int(pos);
  float frac = pos - float(i);
  return table[i] + (table[i + 1] - table[i]) * frac;
}

void to_lab(const float* rgb, float* lab, const float* table) {
  // Camera RGB is treated as linear sRGB primaries; X and Z are divided by the D65 white so that
  // white maps to 1, 1, 1.
  float x = (0.4124f * rgb[0] + 0.3576f * rgb[1] + 0.1805f * rgb[2]) / 0.95047f;
  float y = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
  float z = (0.0193f * rgb[0] + 0.1192f * rgb[1] + 0.9505f * rgb[2]) / 1.08883f;
  float fx = lab_f(x, table), fy = lab_f(y, table), fz = lab_f(z, table);
  lab[0] = 116.0f * fy - 16.0f;
  lab[1] = 500.0f * (fx - fy);
  lab[2] = 200.0f * (fy - fz);
}

// Working memory of one tile with its margin, reused across tiles by one worker.
struct TileBuffers {
  // All maps use a row stride of kSpan whatever the actual tile width, so the indices below are
  // the same for edge tiles.
  std::vector<float> mosaic = std::vector<float>(kSpan * kSpan);
  std::vector<uint8_t> colour = std::vector<uint8_t>(kSpan * kSpan);
  std::vector<float> rgb[2] = {std::vector<float>(kSpan * kSpan * 3), std::vector<float>(kSpan * kSpan * 3)};
  std::vector<float> lab[2] = {std::vector<float>(kSpan * kSpan * 3), std::vector<float>(kSpan * kSpan * 3)};
  std::vector<uint8_t> homo[2] = {std::vector<uint8_t>(kSpan * kSpan), std::vector<uint8_t>(kSpan * kSpan)};
};

// One tile: output pixels [ox, ox + tw) × [oy, oy + th) of the image.
void ahd_tile(const LinearMosaic& m, int ox, int oy, int tw, int th, TileBuffers& t, CameraRgb& out, int out_x,
              int out_y) {
  const int W = tw + 2 * kMargin, H = th + 2 * kMargin;
  const CfaPattern& p = *m.cfa;
  const int x0 = ox - kMargin;
  // Tiles clear of the image edges copy whole rows and step the pattern phase;
  // the others mirror pixel by pixel.
  const bool clear_x = x0 >= 0 && int64_t(x0) + W <= int64_t(m.width);
  for (int ly = 0; ly < H; ++ly) {
    const int64_t iy = mirror_index(oy - kMargin + ly, m.height);
    const float* row = &m.samples[size_t(iy) * m.width];
    float* mosaic = &t.mosaic[size_t(ly) * kSpan];
    uint8_t* colour = &t.colour[size_t(ly) * kSpan];
    if (clear_x) {
      std::copy_n(row + x0, W, mosaic);
      const uint8_t* cells = &p.cells[(uint32_t(iy) % p.rows) * p.columns];
      // The pattern column starts at x0 modulo the pattern width and advances one per pixel,
      // wrapping at the period.
      for (int lx = 0, phase = int(uint32_t(x0) % p.columns); lx < W; ++lx) {
        colour[lx] = cells[phase];
        if (++phase == int(p.columns)) phase = 0;
      }
      continue;
    }
    for (int lx = 0; lx < W; ++lx) {
      // Mirrored positions take the colour of the pixel they copy, so colour and value stay
      // paired.
      const int64_t ix = mirror_index(x0 + lx, m.width);
      mosaic[lx] = row[ix];
      colour[lx] = p.at(uint32_t(ix), uint32_t(iy));
    }
  }
  const float* s = t.mosaic.data();
  const uint8_t* col = t.colour.data();

  // Green in both directions.
  for (int d = 0; d < 2; ++d) {
    float* rgb = t.rgb[d].data();
    // d = 0 interpolates along rows (horizontal candidate), d = 1 along columns (vertical
    // candidate).
    const int step = d == 0 ? 1 : kSpan;
    for (int ly = 2; ly < H - 2; ++ly)
      for (int lx = 2; lx < W - 2; ++lx) {
        int i = ly * kSpan + lx;
        float g;
        if (col[i] == 1) {
          g = s[i];
        } else {
          float g1 = s[i - step], g2 = s[i + step];
          // This is the average of the two greens plus a quarter of the centre colour's second
          // difference along the axis; clamping to the two greens stops overshoot at edges.
          g = (g1 + g2) * 0.5f + (2 * s[i] - s[i - 2 * step] - s[i + 2 * step]) * 0.25f;
          g = std::clamp(g, std::min(g1, g2), std::max(g1, g2));
        }
        rgb[i * 3 + 1] = g;
      }
  }

  // Red and blue from colour differences against the interpolated green.
  for (int d = 0; d < 2; ++d) {
    float* rgb = t.rgb[d].data();
    for (int ly = 3; ly < H - 3; ++ly)
      for (int lx = 3; lx < W - 3; ++lx) {
        int i = ly * kSpan + lx;
        float* o = &rgb[i * 3];
        float g = o[1];
        uint8_t c = col[i];
        auto diff = [&](int j) { return s[j] - rgb[j * 3 + 1]; };
        if (c == 1) {
          for (uint8_t x : {uint8_t(0), uint8_t(2)}) {
            int a, b;
            // At a green pixel, the wanted colour lies either left and right or above and below;
            // checking the left neighbour chooses the axis.
            if (col[i - 1] == x) a = i - 1, b = i + 1;
            else a = i - kSpan, b = i + kSpan;
            o[x] = g + (diff(a) + diff(b)) * 0.5f;
          }
        } else {
          o[c] = s[i];
          // 2 − c swaps red (0) and blue (2).
          uint8_t other = uint8_t(2 - c);
          // The missing colour at a red or blue site is taken from the four diagonal neighbours'
          // colour differences, added to this pixel's green.
          o[other] = g + (diff(i - kSpan - 1) + diff(i - kSpan + 1) + diff(i + kSpan - 1) + diff(i + kSpan + 1)) * 0.25f;
        }
      }
  }

  const float* table = lab_table().data();
  for (int d = 0; d < 2; ++d)
    for (int ly = 3; ly < H - 3; ++ly)
      for (int lx = 3; lx < W - 3; ++lx) {
        int i = ly * kSpan + lx;
        to_lab(&t.rgb[d][i * 3], &t.lab[d][i * 3], table);
      }

  // Homogeneity: neighbours within the smaller of the two directions' spreads.
  const int nb[4] = {-1, 1, -kSpan, kSpan};
  for (int ly = 4; ly < H - 4; ++ly)
    for (int lx = 4; lx < W - 4; ++lx) {
      int i = ly * kSpan + lx;
      float dl[2][4], dc[2][4];
      for (int d = 0; d < 2; ++d) {
        const float* L = t.lab[d].data();
        for (int k = 0; k < 4; ++k) {
          int j = i + nb[k];
          dl[d][k] = std::fabs(L[i * 3] - L[j * 3]);
          float da = L[i * 3 + 1] - L[j * 3 + 1], db = L[i * 3 + 2] - L[j * 3 + 2];
          dc[d][k] = da * da + db * db;
        }
      }
      // The thresholds are the smaller of the horizontal candidate's spread along its row and the
      // vertical candidate's spread along its column.
      float eps_l = std::fmin(std::fmax(dl[0][0], dl[0][1]), std::fmax(dl[1][2], dl[1][3]));
      float eps_c = std::fmin(std::fmax(dc[0][0], dc[0][1]), std::fmax(dc[1][2], dc[1][3]));
      for (int d = 0; d < 2; ++d) {
        uint8_t n = 0;
        // Each candidate scores 0 … 4 for how many of its four neighbours lie within both the
        // lightness and the chroma threshold.
        for (int k = 0; k < 4; ++k) n += dl[d][k] <= eps_l && dc[d][k] <= eps_c;
        t.homo[d][i] = n;
      }
    }

  // 3 × 3 sums of the homogeneity maps: column triples first, then across.
  for (int ly = kMargin; ly < kMargin + th; ++ly) {
    int column[2][kSpan];
    for (int d = 0; d < 2; ++d) {
      const uint8_t* hm = t.homo[d].data();
      // Columns run one beyond the output on each side so the three-wide sums at the tile edges
      // have data.
      for (int lx = kMargin - 1; lx <= kMargin + tw; ++lx) {
        const int i = ly * kSpan + lx;
        column[d][lx] = hm[i - kSpan] + hm[i] + hm[i + kSpan];
      }
    }
    for (int lx = kMargin; lx < kMargin + tw; ++lx) {
      int i = ly * kSpan + lx;
      int sum[2];
      for (int d = 0; d < 2; ++d) sum[d] = column[d][lx - 1] + column[d][lx] + column[d][lx + 1];
      // Tile-local coordinates minus the margin, plus the tile origin, minus the region origin
      // give the pixel's place in the output.
      float* o = &out.rgb[(size_t(ly - kMargin + oy - out_y) * out.width + size_t(lx - kMargin + ox - out_x)) * 3];
      const float* h = &t.rgb[0][i * 3];
      const float* v = &t.rgb[1][i * 3];
      // The candidate with the higher 3 × 3 homogeneity sum wins; a tie averages the two.
      for (int c = 0; c < 3; ++c) o[c] = sum[0] > sum[1] ? h[c] : sum[1] > sum[0] ? v[c] : (h[c] + v[c]) * 0.5f;
    }
  }
}

}  // namespace

CameraRgb demosaic_ahd(const LinearMosaic& m, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  // The table's static is forced here so that workers only read it.
  lab_table();  // built before the workers start
  CameraRgb out{width, height, std::vector<float>(size_t(width) * height * 3)};
  const uint32_t tiles_across = (width + kTile - 1) / kTile;
  // Row bands run one after another; the tiles of a band run in parallel, each worker reusing its
  // own TileBuffers for all its tiles.
  for (uint32_t band = 0; band < height; band += kTile) {
    const int th = int(std::min<uint32_t>(kTile, height - band));
    parallel_for(tiles_across, 1, [&](size_t t0, size_t t1) {
      TileBuffers buffers;
      for (size_t t = t0; t < t1; ++t) {
        uint32_t tx = uint32_t(t) * kTile;
        int tw = int(std::min<uint32_t>(kTile, width - tx));
        // Tile positions are passed in image coordinates, with the region origin given separately
        // for placing pixels in the output.
        ahd_tile(m, int(x + tx), int(y + band), tw, th, buffers, out, int(x), int(y));
      }
    });
  }
  return out;
}

}  // namespace pm
