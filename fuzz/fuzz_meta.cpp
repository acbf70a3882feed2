// The metadata walk: containers, EXIF, IPTC, XMP, CIFF heaps and gain maps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "meta/gain_map.h"
#include "meta/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)pm::meta::read_metadata(bytes);
  (void)pm::meta::parse_iptc(bytes);
  (void)pm::meta::read_gain_map(bytes);
  (void)pm::meta::parse_xmp(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
