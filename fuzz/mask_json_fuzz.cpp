// Mask records from outside (stored settings, pasted JSON, command shapes):
// any text either fails to read with a message or reads into a mask that
// writes and reads back to itself and renders its weights on a small frame.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "develop/masks.h"
#include "pipeline/aux_planes.h"
#include "pipeline/mask_planes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pm;
  Json j = Json::parse(data, data + size, nullptr, false);
  if (j.is_discarded()) return 0;
  auto read = develop::mask_from_json(j);
  if (!read) {
    if (read.error().text.empty()) std::abort();
    return 0;
  }
  auto again = develop::mask_from_json(Json::parse(dump_compact(develop::to_json(read.value()))));
  if (!again || !(again.value() == read.value())) std::abort();

  RgbImage image{12, 8, std::vector<float>(12 * 8 * 3)};
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = float(i % 7) / 6;
  pipeline::FrameMap frame;
  frame.width = frame.crop_width = 12;
  frame.height = frame.crop_height = 8;
  frame.frame_width = 12, frame.frame_height = 8;
  frame.frame_dx = {1, 0}, frame.frame_dy = {0, 1};
  if (!pipeline::check_mask(read.value(), frame)) return 0;
  const pipeline::Plane l0 = pipeline::log_luminance(image);
  auto w = pipeline::mask_weights(read.value(), {frame, image, l0, 0.5});
  if (!w) return 0;
  for (float v : w->values)
    if (!std::isfinite(v)) std::abort();
  return 0;
}
