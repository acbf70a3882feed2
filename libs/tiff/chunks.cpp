// Locating the strips or tiles of an IFD's image.
#include <algorithm>

#include "tiff/tiff.h"

namespace pm::tiff {

TiffResult<std::vector<Chunk>> image_chunks(const Ifd& ifd, uint64_t file_length) {
  auto width = get_u64(ifd, 256);
  auto height = get_u64(ifd, 257);
  if (!width) return TiffError{MissingTag{256}};
  if (!height) return TiffError{MissingTag{257}};
  if (*width == 0 || *height == 0 || *width > UINT32_MAX || *height > UINT32_MAX)
    return TiffError{Invalid{"zero image dimension"}};

  // The presence of tag 324 alone picks the tiled layout. Otherwise the image is read as strips
  // that span the full width, so tile_w stays the image width.
  const bool tiled = find(ifd, 324) != nullptr;
  uint64_t tile_w = *width, tile_h = *height;
  std::vector<uint64_t> offsets, counts;
  if (tiled) {
    auto tw = get_u64(ifd, 322), th = get_u64(ifd, 323);
    if (!tw) return TiffError{MissingTag{322}};
    if (!th) return TiffError{MissingTag{323}};
    if (*tw == 0 || *th == 0) return TiffError{Invalid{"zero tile size"}};
    tile_w = std::min(*tw, uint64_t{UINT32_MAX});
    tile_h = std::min(*th, uint64_t{UINT32_MAX});
    offsets = get_u64_list(ifd, 324);
    counts = get_u64_list(ifd, 325);
  } else {
    if (!find(ifd, 273)) return TiffError{MissingTag{273}};
    uint64_t rows = get_u64(ifd, 278).value_or(*height);
    // A missing or zero row count means one strip for the whole height, and a larger count is
    // capped to the height.
    tile_h = rows == 0 ? *height : std::min(rows, *height);
    offsets = get_u64_list(ifd, 273);
    counts = get_u64_list(ifd, 279);
  }

  // The grid size comes from ceiling division: width 1000 with 256-wide tiles gives 4 across, and
  // the last tile is 232 wide.
  const uint64_t across = (*width + tile_w - 1) / tile_w;
  const uint64_t down = (*height + tile_h - 1) / tile_h;
  const uint64_t per_plane = across * down;  // both at most 2^32, no overflow
  uint64_t planes = 1;
  // Only tag 284 equal to 2 gives one grid per plane, with the plane count taken from tag 277 (at
  // least 1); otherwise every chunk is in plane 0.
  if (get_u64(ifd, 284).value_or(1) == 2) planes = std::max<uint64_t>(1, get_u64(ifd, 277).value_or(1));
  uint64_t n = offsets.size();
  // Fewer offsets than one grid are all kept. Otherwise offsets past the last plane are dropped: 4
  // chunks per plane, 3 planes and 13 offsets give n = 12.
  if (per_plane <= n) n = std::min(n, per_plane * std::min<uint64_t>(planes, n));

  std::vector<uint64_t> sorted(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(n));
  std::sort(sorted.begin(), sorted.end());
  std::vector<Chunk> chunks;
  chunks.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    Chunk c;
    c.offset = offsets[i];
    c.byte_count = i < counts.size() ? counts[i] : 0;
    if (c.byte_count == 0) {
      // Missing length: up to the next chunk, or the end of the file.
      auto next = std::upper_bound(sorted.begin(), sorted.end(), c.offset);
      // The end is the nearest larger offset among the kept chunks, capped at the file length.
      // With offsets 100 and 500 and no count, the first chunk gets 400 bytes.
      uint64_t end = next != sorted.end() ? std::min(*next, file_length) : file_length;
      c.byte_count = end > c.offset ? end - c.offset : 0;
    }
    c.index = static_cast<uint32_t>(i);
    uint64_t in_plane = i % per_plane;
    uint64_t x = (in_plane % across) * tile_w, y = (in_plane / across) * tile_h;
    c.x = static_cast<uint32_t>(x);
    c.y = static_cast<uint32_t>(y);
    c.width = static_cast<uint32_t>(std::min(tile_w, *width - x));
    c.height = static_cast<uint32_t>(std::min(tile_h, *height - y));
    c.plane = static_cast<uint32_t>(i / per_plane);
    chunks.push_back(c);
  }
  return chunks;
}

}  // namespace pm::tiff
