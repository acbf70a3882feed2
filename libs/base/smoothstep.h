// Smoothstep: 3x² − 2x³ with x clamped to 0..1, the soft ramp of masks,
// falloffs and tone blends. Float and double overloads so that each caller
// keeps the precision it computes in.
#pragma once

#include <algorithm>

namespace pm {

inline float smoothstep(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return x * x * (3 - 2 * x);
}

inline double smoothstep(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return x * x * (3 - 2 * x);
}

}  // namespace pm
