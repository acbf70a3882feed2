// The vendor raw decoders on hostile bytes: detection and the format table,
// then every row's decoder on the same bytes whatever the detected kind, so
// each container walk and coding sees inputs meant for the others too.
#include <cstddef>
#include <cstdint>

#include "raw/raw_decode.h"
#include "raw/raw_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (auto raw = pm::decode_raw(bytes); !raw) (void)raw.error().text();
  for (const pm::RawFormat* format : pm::raw_formats()) {
    if (!format->decode) continue;
    auto raw = format->decode(bytes, false);
    if (raw) (void)pm::check_raw(*raw, true);
    else (void)raw.error().text();
  }
  return 0;
}
