// Sniffing, image_info and the full decode of every standard format.
#include <cstddef>
#include <cstdint>

#include "codecs/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)pm::codecs::sniff(bytes);
  (void)pm::codecs::image_info(bytes);
  pm::codecs::DecodeOptions options;
  options.max_pixels = 1 << 22;  // keep single runs small; the limits themselves are what is tested
  options.max_bytes = 128u << 20;  // half the tiny-input memory limit of fuzz/run.sh
  (void)pm::codecs::decode(bytes, options);
  return 0;
}
