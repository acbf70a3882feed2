// The vendor raw decoders on hostile bytes: detection and the decoder table,
// then every vendor decoder on the same bytes whatever the detected kind, so
// each container walk and coding sees inputs meant for the others too.
#include <cstddef>
#include <cstdint>

#include "raw/raw_decode.h"
#include "raw/vendor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (auto raw = pm::decode_raw(bytes); !raw) (void)raw.error().text();
  for (pm::RawKind kind : {pm::RawKind::Cr2, pm::RawKind::Nef, pm::RawKind::Arw, pm::RawKind::Orf, pm::RawKind::Rw2,
                           pm::RawKind::Pef, pm::RawKind::Raf, pm::RawKind::Srw, pm::RawKind::Mrw, pm::RawKind::KodakDcs,
                           pm::RawKind::Erf, pm::RawKind::Mef}) {
    auto raw = pm::decode_vendor(kind, bytes, false);
    if (raw) (void)pm::check_raw(*raw, true);
    else (void)raw.error().text();
  }
  return 0;
}
