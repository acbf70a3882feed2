#include "pipeline/srgb.h"

#include <array>
#include <cstddef>

#include "pipeline/transfer.h"

namespace pm::pipeline {

const float* srgb_table() {
  static const std::array<float, 4098> table = [] {
    std::array<float, 4098> t{};
    for (int i = 0; i <= 4096; ++i) t[std::size_t(i)] = float(srgb_encode(i / 4096.0));
    t[4097] = t[4096];  // lets the interpolation read one past x = 1
    return t;
  }();
  return table.data();
}

}  // namespace pm::pipeline
