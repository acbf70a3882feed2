// Crafted hostile files, a few hundred bytes each, as a format-aware attacker
// would write them: each once crashed a reader, or cost it minutes or
// gigabytes. Regression fixtures for the readers and the file tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pm::test {

struct HostileFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// 16×16 TIFF with BitsPerSample given twice (48, then 8), float samples, Deflate.
std::vector<uint8_t> tiff_duplicated_bits();
// 16×16 grey TIFF of float samples `bits` wide, uncompressed.
std::vector<uint8_t> tiff_float_samples(uint16_t bits);
// 1×1 RGBA16 TIFF with 65520×65520 tiles.
std::vector<uint8_t> tiff_huge_tile();
// DNG whose IFD0 RGB thumbnail has a LONG8 StripOffsets near 2^64.
std::vector<uint8_t> dng_thumbnail_offset_wraps();
// 16×16 colour-filter DNG, uncompressed; `tag`/`value` an extra LONG entry
// (the interleave factors), `keep` the fraction of the pixel data present.
std::vector<uint8_t> dng_cfa(uint32_t width, uint32_t height, uint16_t tag = 0, uint32_t value = 0,
                             double keep = 1.0);
// Baseline JPEG of `width`×`height` whose scan holds only 16 bytes.
std::vector<uint8_t> jpeg_short_scan(uint16_t width, uint16_t height, bool eoi);
// Progressive 8×8 grey JPEG with `scans` valid scans (DC, then AC refinements).
std::vector<uint8_t> jpeg_many_scans(int scans);
// 35-byte GIF with a 12000×12000 screen and a frame of the given size.
std::vector<uint8_t> gif_huge_screen(uint16_t frame_width, uint16_t frame_height);
// RLE8 BMP of 12000×12000 that ends its bitmap at once.
std::vector<uint8_t> bmp_rle_huge();
// 80-byte PSD header of 10000×10000, four 16-bit channels, no data.
std::vector<uint8_t> psd_header_only();
// 40-byte WebP lossless header of 8000×8000.
std::vector<uint8_t> webp_lossless_header_only();

// Every recipe above, named.
std::vector<HostileFile> hostile_files();

}  // namespace pm::test
