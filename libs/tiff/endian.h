// Bounds-checked reads of fixed-size integers in either byte order.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "tiff/tiff.h"

namespace pm::tiff {

// True when [offset, offset + size) lies inside a buffer of `length` bytes.
inline bool in_range(uint64_t offset, uint64_t size, uint64_t length) {
  return offset <= length && size <= length - offset;
}

// std::bit_cast is missing from the page's standard library (libc++ 14).
template <class To, class From>
To bits_as(const From& from) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

inline uint64_t load(const uint8_t* p, int size, ByteOrder order) {
  uint64_t v = 0;
  if (order == ByteOrder::Little)
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | p[i];
  else
    for (int i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

inline std::optional<uint64_t> read_uint(Bytes b, uint64_t offset, int size, ByteOrder order) {
  if (!in_range(offset, static_cast<uint64_t>(size), b.size())) return std::nullopt;
  return load(b.data() + offset, size, order);
}

}  // namespace pm::tiff
