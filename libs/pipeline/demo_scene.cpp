/*
 * Renders one of kDemoSceneCount synthetic landscapes as a linear RGB image. The scene number
 * seeds a linear congruential generator whose draws fix the sky, ground, sun and hill values of a
 * Layout. Each pixel then becomes sky (or its reflection in water), far hills or near ground by
 * comparing its height with two ridge lines. Rows are filled in parallel, and each pixel depends
 * only on its coordinates and the layout, so the result does not depend on how rows are split.
 */
#include "pipeline/demo_scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/parallel_for.h"

namespace pm::pipeline {
namespace {

// A small deterministic generator of the scene's choices.
struct Dice {
  uint32_t state;
  double next() {
    // The state wraps modulo 2³² in unsigned arithmetic; its top 24 bits give a double in [0, 1).
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / double(1u << 24);
  }
};

struct Layout {
  double sky_top[3], sky_horizon[3], ground[3], far_hills[3];
  double sun_x, sun_y, sun_size, sun_level;
  double hill_phase[3], hill_height, horizon;
  bool water;
};

Layout make_layout(int scene) {
  // The scene number times a large odd constant gives each scene its own seed.
  Dice d{uint32_t(scene) * 2654435761u};
  for (int i = 0; i < 4; ++i) d.next();
  Layout l{};
  const double dusk = d.next();  // 0: midday blue, 1: sunset orange
  const double top[2][3] = {{0.10, 0.22, 0.60}, {0.25, 0.12, 0.30}};
  const double horizon[2][3] = {{0.55, 0.70, 0.95}, {1.40, 0.60, 0.25}};
  for (int c = 0; c < 3; ++c) {
    l.sky_top[c] = top[0][c] + (top[1][c] - top[0][c]) * dusk;
    l.sky_horizon[c] = horizon[0][c] + (horizon[1][c] - horizon[0][c]) * dusk;
  }
  const double green = d.next();
  const double ground[2][3] = {{0.05, 0.12, 0.03}, {0.16, 0.10, 0.05}};
  for (int c = 0; c < 3; ++c) {
    l.ground[c] = (ground[0][c] + (ground[1][c] - ground[0][c]) * green) * (1 - 0.5 * dusk);
    // One draw per channel is taken inside this loop, so changing the order or number of draws
    // changes every later value and thus every scene.
    l.far_hills[c] = 0.5 * l.sky_horizon[c] * (0.4 + 0.3 * d.next());
  }
  l.sun_x = 0.15 + 0.7 * d.next();
  l.sun_y = 0.1 + 0.3 * d.next() + 0.2 * dusk;
  l.sun_size = 0.02 + 0.03 * d.next();
  l.sun_level = 6 + 20 * d.next();
  for (double& p : l.hill_phase) p = 2 * std::numbers::pi * d.next();
  l.hill_height = 0.05 + 0.12 * d.next();
  l.horizon = 0.5 + 0.15 * d.next();
  // With a draw uniform in [0, 1), about 40% of scenes get water.
  l.water = d.next() < 0.4;
  return l;
}

// A sum of three sines, the third using the next ridge's phase; the result is a vertical offset in
// image-height units.
double ridge(const Layout& l, double x, double scale, int k) {
  return l.hill_height * scale *
         (0.6 * std::sin(3 * x + l.hill_phase[k]) + 0.3 * std::sin(7.3 * x + 2 * l.hill_phase[k]) +
          0.1 * std::sin(23 * x + l.hill_phase[(k + 1) % 3]));
}

}  // namespace

Result<RgbImage> demo_scene(int scene, uint32_t long_edge) {
  if (scene < 1 || scene > kDemoSceneCount) return fail("`scene` must be 1 to 24");
  if (long_edge < 16 || long_edge > 8192) return fail("the long edge must be 16 to 8192 pixels");
  // Every fourth scene is portrait; the short edge is 2/3 of the long one, e.g. 3000 gives 3000 ×
  // 2000 or 2000 × 3000.
  const bool portrait = scene % 4 == 0;
  RgbImage img;
  const auto short_edge = size_t(std::lround(long_edge * 2.0 / 3.0));
  img.width = portrait ? short_edge : long_edge;
  img.height = portrait ? long_edge : short_edge;
  img.pixels.resize(img.width * img.height * 3);
  const Layout l = make_layout(scene);
  const double aspect = double(img.width) / double(img.height);
  parallel_for(img.height, 8, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) {
      // Pixel centres sample at (i + 0.5)/size, so u and v lie strictly inside (0, 1).
      const double v = (double(y) + 0.5) / double(img.height);
      for (size_t x = 0; x < img.width; ++x) {
        const double u = (double(x) + 0.5) / double(img.width);
        double c[3];
        // v grows downwards, so a pixel is sky while v is smaller than the far ridge line.
        const double far = l.horizon - 0.08 + ridge(l, u * aspect, 0.5, 0);
        const double near = l.horizon + 0.05 + ridge(l, u * aspect, 1.0, 1);
        double sky_v = v;
        bool reflected = false;
        if (l.water && v > l.horizon + 0.12) {  // a lake mirrors the sky, darker
          // Below the shoreline v is mirrored about it, so the sky colour and sun are read at the
          // reflected height.
          sky_v = 2 * (l.horizon + 0.12) - v;
          reflected = true;
        }
        if (reflected || v < far) {
          // The sky blends from the top colour to the horizon colour with t², staying close to the
          // top colour high up.
          const double t = std::clamp(sky_v / l.horizon, 0.0, 1.0);
          for (int k = 0; k < 3; ++k) c[k] = l.sky_top[k] + (l.sky_horizon[k] - l.sky_top[k]) * t * t;
          const double dx = (u - l.sun_x) * aspect, dy = sky_v - l.sun_y;
          const double r = std::sqrt(dx * dx + dy * dy);
          // Inside the sun disc the level is sun_level, between 6 and 26; outside a glow decays
          // from 0.6, and blue gets only 0.8 of it.
          const double glow = r < l.sun_size ? l.sun_level : 0.6 * std::exp(-(r - l.sun_size) * 12);
          for (int k = 0; k < 3; ++k) c[k] += glow * (k == 2 ? 0.8 : 1.0);
          if (reflected) {
            const double ripple = 0.85 + 0.1 * std::sin(v * 900 + 3 * std::sin(u * 40));
            for (double& k : c) k *= 0.45 * ripple;
          }
        } else if (v < near) {
          // Far hills brighten below their ridge line, 0.4 per 0.2 of height.
          for (int k = 0; k < 3; ++k) c[k] = l.far_hills[k] * (0.8 + 0.4 * (v - far) / 0.2);
        } else {
          // Near ground: light falls off towards the bottom, with grass texture.
          const double shade = 0.6 + 0.5 * (1 - v) + 0.15 * std::sin(u * 310 + 17 * std::sin(v * 53));
          for (int k = 0; k < 3; ++k) c[k] = l.ground[k] * shade;
        }
        float* p = img.at(x, y);
        // Shading can go negative, so each channel is clipped at 0.
        for (int k = 0; k < 3; ++k) p[k] = float(std::max(c[k], 0.0));
      }
    }
  });
  return img;
}

}  // namespace pm::pipeline
