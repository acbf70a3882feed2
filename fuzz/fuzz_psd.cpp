// The PSD/PSB decoder: every input is given a PSD signature so the fuzzer
// spends its time inside the decoder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = {'8', 'B', 'P', 'S', 0, static_cast<uint8_t>(size > 0 && (data[0] & 1) ? 2 : 1)};
  bytes.insert(bytes.end(), data, data + size);
  pm::codecs::DecodeOptions options;
  options.max_pixels = 1 << 22;
  options.max_bytes = 128u << 20;  // half the tiny-input memory limit of fuzz/run.sh
  (void)pm::codecs::decode(bytes, options);
  return 0;
}
