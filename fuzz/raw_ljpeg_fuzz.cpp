// Lossless JPEG decoder on arbitrary bytes: must answer with a value or an error text.
#include <cstddef>
#include <cstdint>

#include "raw/lossless_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto frame = pm::decode_lossless_jpeg({data, size}, uint64_t(1) << 24);
  if (!frame) (void)frame.error().text();
  return 0;
}
