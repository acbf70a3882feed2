// The JPEG header scan.
#include <cstddef>
#include <cstdint>

#include "codecs/jpeg_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)pm::codecs::scan_jpeg(std::span<const uint8_t>(data, size));
  return 0;
}
