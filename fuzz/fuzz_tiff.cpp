// The TIFF structure reader: chains, children, chunks and maker notes.
#include <cstddef>
#include <cstdint>

#include "tiff/tiff.h"

namespace {
// The walk recurses into each child IFD. For any entry under 37500, its offset and count are read
// as a maker note in that IFD's byte order.
void walk(std::span<const uint8_t> bytes, const pm::tiff::Ifd& ifd) {
  (void)pm::tiff::image_chunks(ifd, bytes.size());
  if (const pm::tiff::Entry* note = pm::tiff::find(ifd, 37500))
    (void)pm::tiff::read_maker_note(bytes, note->data_offset, note->count, ifd.order);
  for (const auto& c : ifd.children) walk(bytes, c);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  auto tiff = pm::tiff::read_tiff(bytes);
  if (tiff)
    for (const auto& ifd : tiff->ifds) walk(bytes, ifd);
  // Independently of the parse, this reads a maker note in big-endian order at offset data[0],
  // with count size − data[0] % size.
  if (size > 8) (void)pm::tiff::read_maker_note(bytes, data[0], size - data[0] % size, pm::tiff::ByteOrder::Big);
  return 0;
}
