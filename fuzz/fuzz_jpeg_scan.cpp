// The JPEG header scan and the multi-picture index it finds.
#include <cstddef>
#include <cstdint>

#include "codecs/jpeg_scan.h"
#include "codecs/mpf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto header = pm::codecs::scan_jpeg(std::span<const uint8_t>(data, size));
  if (header && header->mpf) (void)pm::codecs::read_mp_index(*header->mpf, header->mpf_offset, size);
  return 0;
}
