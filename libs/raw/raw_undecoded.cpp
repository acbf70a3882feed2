// Raw kinds this build recognises but does not decode: detection alone lets
// reports name them and keeps them out of the image decoders.
#include <algorithm>
#include <cstring>

#include "raw/raw_format.h"

namespace pm {

extern const RawFormat kCr3Format{.kind = RawKind::Cr3,
                                  .name = "Cr3",
                                  .container = RawContainer::Other,
                                  .signature =
                                      [](std::span<const uint8_t> b) {
                                        const auto brands = ftyp_brands(b);
                                        return std::find(brands.begin(), brands.end(), "crx ") != brands.end();
                                      }};
extern const RawFormat kCrwFormat{.kind = RawKind::Crw,
                                  .name = "Crw",
                                  .container = RawContainer::Other,
                                  .signature =
                                      [](std::span<const uint8_t> b) {
                                        return b.size() >= 14 && std::memcmp(b.data(), "II", 2) == 0 &&
                                               std::memcmp(b.data() + 6, "HEAPCCDR", 8) == 0;
                                      }};
extern const RawFormat kX3fFormat{
    .kind = RawKind::X3f,
    .name = "X3f",
    .container = RawContainer::Other,
    .signature = [](std::span<const uint8_t> b) { return b.size() >= 4 && std::memcmp(b.data(), "FOVb", 4) == 0; }};
// The last row: a colour-filter image or raw signs no row above claimed.
extern const RawFormat kOtherTiffFormat{.kind = RawKind::OtherTiff,
                                        .name = "OtherTiff",
                                        .tiff_match = [](const RawClues& c) { return c.cfa || c.raw_looking; }};

}  // namespace pm
