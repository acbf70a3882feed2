// Raw-kind detection and the DNG/CFA TIFF decoders, then linearisation and a
// fast demosaic of whatever decoded.
#include <cstddef>
#include <cstdint>

#include "raw/develop.h"
#include "raw/raw_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)pm::detect_raw({data, size});
  auto raw = pm::decode_raw({data, size});
  if (!raw) {
    (void)raw.error().text();
    return 0;
  }
  // Small enough to develop within the one second fuzz/run.sh allows a tiny input.
  if (uint64_t(raw->width) * raw->height <= (uint64_t(1) << 20)) (void)pm::develop_mosaic(*raw, 0);
  return 0;
}
