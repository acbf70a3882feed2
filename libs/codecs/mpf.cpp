/*
 * Turns a JPEG's multi-picture index into a list of image extents. It parses the index as a TIFF
 * structure and reads only its first IFD. The image count and the entry table come from that IFD's
 * two tags, and each entry is decoded in the index's own byte order. Any inconsistency fails the
 * whole read rather than returning a partial list.
 */
#include "codecs/mpf.h"

#include "tiff/endian.h"
#include "tiff/tiff.h"

namespace pm::codecs {

namespace {
constexpr uint16_t kNumberOfImages = 0xB001, kMpEntry = 0xB002;
constexpr uint64_t kMaxImages = 1024;
}  // namespace

Result<std::vector<MpImage>> read_mp_index(std::span<const uint8_t> index, uint64_t index_offset, uint64_t file_size) {
  tiff::ReadOptions options = tiff::maker_note_options();
  options.vendor_magics = false;
  options.follow_sub_ifds = false;
  auto parsed = tiff::read_tiff(index, options);
  if (!parsed || parsed->ifds.empty()) return fail("MPF: unreadable index");
  const tiff::Ifd& ifd = parsed->ifds[0];
  auto count = tiff::get_u64(ifd, kNumberOfImages);
  auto entries = tiff::get_bytes(ifd, kMpEntry);
  if (!count || !entries) return fail("MPF: index without image entries");
  // Each entry is 16 bytes: attributes, size and offset as 32-bit words, then four bytes this
  // reader skips, so 3 images need exactly 48 entry bytes.
  if (*count == 0 || *count > kMaxImages || entries->size() != *count * 16)
    return fail("MPF: " + std::to_string(*count) + " images in " + std::to_string(entries->size()) + " entry bytes");
  std::vector<MpImage> images;
  for (uint64_t i = 0; i < *count; ++i) {
    const uint8_t* e = entries->data() + i * 16;
    MpImage image;
    image.attributes = uint32_t(tiff::load(e, 4, parsed->header.order));
    image.size = tiff::load(e + 4, 4, parsed->header.order);
    const uint64_t stored = tiff::load(e + 8, 4, parsed->header.order);
    image.offset = i == 0 ? 0 : index_offset + stored;
    if (i > 0 && stored == 0) return fail("MPF: image " + std::to_string(i + 1) + " without an offset");
    if (image.size == 0 || image.offset > file_size || image.size > file_size - image.offset)
      return fail("MPF: image " + std::to_string(i + 1) + " lies outside the file");
    images.push_back(image);
  }
  return images;
}

}  // namespace pm::codecs
