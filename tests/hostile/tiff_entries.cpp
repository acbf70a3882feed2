/*
 * Turns the entries recorded by TiffEntries into a little-endian classic TIFF: the header, one IFD
 * at offset 8, the out-of-line values, then the payload. The builder methods only append entries
 * in call order, with no sorting and no merging of duplicates. write() computes every offset in
 * one pass, so payload-relative offsets resolve against the final layout however many entries
 * follow. dng_entries returns a builder seeded with the DNG tags.
 */
#include "tiff_entries.h"

#include <cstring>

namespace pm::test {
namespace {

// Emits the low `size` bytes of v, least significant first.
void put(std::vector<uint8_t>& out, uint64_t v, int size) {
  for (int i = 0; i < size; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

template <class T>
std::vector<uint8_t> little(const std::vector<T>& values) {
  std::vector<uint8_t> out;
  for (T v : values) put(out, uint64_t(v), int(sizeof(T)));
  return out;
}

}  // namespace

// The count is stored as given and is not checked against the value's length.
TiffEntries& TiffEntries::raw(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> value) {
  entries_.push_back({tag, type, count, std::move(value)});
  return *this;
}
TiffEntries& TiffEntries::shorts(uint16_t tag, std::vector<uint16_t> v) {
  return raw(tag, 3, uint32_t(v.size()), little(v));
}
TiffEntries& TiffEntries::longs(uint16_t tag, std::vector<uint32_t> v) {
  return raw(tag, 4, uint32_t(v.size()), little(v));
}
TiffEntries& TiffEntries::long8s(uint16_t tag, std::vector<uint64_t> v) {
  return raw(tag, 16, uint32_t(v.size()), little(v));
}
TiffEntries& TiffEntries::bytes(uint16_t tag, std::vector<uint8_t> v, uint16_t type) {
  const uint32_t n = uint32_t(v.size());
  return raw(tag, type, n, std::move(v));
}
TiffEntries& TiffEntries::text(uint16_t tag, const char* s) {
  // Keeps the terminating NUL, so "Crafted" becomes 8 ASCII bytes with a count of 8.
  std::vector<uint8_t> v(s, s + std::strlen(s) + 1);
  return bytes(tag, std::move(v), 2);
}
TiffEntries& TiffEntries::payload_offsets(uint16_t tag, std::vector<uint32_t> relative) {
  longs(tag, std::move(relative));
  // Marks the entry that longs() just appended, so this must directly follow that call.
  entries_.back().payload_relative = true;
  return *this;
}
TiffEntries& TiffEntries::payload(std::vector<uint8_t> b) {
  payload_ = std::move(b);
  return *this;
}

std::vector<uint8_t> TiffEntries::write() const {
  // 8-byte header + 2-byte entry count + 12 bytes per entry + 4-byte next-IFD offset; 11 entries
  // end at 146.
  const uint64_t ifd_end = 8 + 2 + 12 * entries_.size() + 4;
  uint64_t values_size = 0;
  for (const Entry& e : entries_)
    if (e.value.size() > 4) values_size += e.value.size() + (e.value.size() & 1);
  const uint64_t payload_at = ifd_end + values_size;

  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  put(out, 8, 4);
  put(out, entries_.size(), 2);
  std::vector<uint8_t> values;
  for (const Entry& e : entries_) {
    // Copied so write() stays const and gives the same bytes each time it is called.
    std::vector<uint8_t> value = e.value;
    if (e.payload_relative)
      for (size_t i = 0; i + 4 <= value.size(); i += 4) {
        uint32_t v = 0;
        std::memcpy(&v, &value[i], 4);
        v += uint32_t(payload_at);
        std::memcpy(&value[i], &v, 4);
      }
    put(out, e.tag, 2);
    put(out, e.type, 2);
    put(out, e.count, 4);
    // Values of up to 4 bytes sit in the entry itself, zero-padded to the full field.
    if (value.size() <= 4) {
      value.resize(4, 0);
      out.insert(out.end(), value.begin(), value.end());
    } else {
      // Points past the IFD by the bytes of values placed so far, which the first pass counted the
      // same way.
      put(out, ifd_end + values.size(), 4);
      values.insert(values.end(), value.begin(), value.end());
      if (values.size() & 1) values.push_back(0);
    }
  }
  // A next-IFD offset of 0 ends the chain after one IFD.
  put(out, 0, 4);
  out.insert(out.end(), values.begin(), values.end());
  out.insert(out.end(), payload_.begin(), payload_.end());
  return out;
}

TiffEntries dng_entries() {
  TiffEntries t;
  t.bytes(50706, {1, 4, 0, 0}).text(271, "Crafted").text(272, "Hostile");
  return t;
}

}  // namespace pm::test
