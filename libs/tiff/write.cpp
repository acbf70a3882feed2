// The writer: classic or BigTIFF files from IFD descriptions.
#include <map>

#include "tiff/endian.h"
#include "tiff/tiff.h"

namespace pm::tiff {
namespace {

// The largest offset that a classic file's 32-bit fields can hold.
constexpr uint64_t kClassicLimit = (uint64_t{1} << 32) - 1;

// Variant alternative each field type is written from.
int alternative_for(uint16_t type) {
  // The numbers follow the order of Value's alternatives. IFD shares the u32 list with LONG, and
  // IFD8 shares the u64 list with LONG8. -1 never equals a variant index, so write_ifd rejects
  // unknown types.
  switch (type) {
    case kByte: case kUndefined: return 0;
    case kAscii: return 1;
    case kShort: return 2;
    case kLong: case kIfdType: return 3;
    case kRational: return 4;
    case kSByte: return 5;
    case kSShort: return 6;
    case kSLong: return 7;
    case kSRational: return 8;
    case kFloat: return 9;
    case kDouble: return 10;
    case kLong8: case kIfd8: return 11;
    case kSLong8: return 12;
    default: return -1;
  }
}

// Builds the whole file in one growing buffer, where each offset is a position in out. Chunks and
// out-of-line values are therefore appended before the directory that points to them.
struct Writer {
  ByteOrder order;
  bool big;
  std::vector<uint8_t> out;

  void put(uint64_t v, int size) {
    for (int i = 0; i < size; ++i) {
      // Little-endian puts the lowest byte first: v = 0x0102 with size 2 gives 02 01, and
      // big-endian gives 01 02.
      int shift = order == ByteOrder::Little ? 8 * i : 8 * (size - 1 - i);
      out.push_back(static_cast<uint8_t>(v >> shift));
    }
  }
  // Overwrites bytes already written; write_tiff uses it to fill the first-IFD and next-IFD
  // pointers.
  void patch(uint64_t at, uint64_t v, int size) {
    for (int i = 0; i < size; ++i) {
      int shift = order == ByteOrder::Little ? 8 * i : 8 * (size - 1 - i);
      out[at + i] = static_cast<uint8_t>(v >> shift);
    }
  }
  // Keeps each chunk, value and directory at an even offset.
  void pad_even() {
    if (out.size() % 2) out.push_back(0);
  }
  int offset_size() const { return big ? 8 : 4; }
  bool offset_fits(uint64_t v) const { return big || v <= kClassicLimit; }

  // Serialises the values in the file's byte order and sets count to the TIFF count. For ASCII
  // that is the byte length including the added NUL, so "abc" gives 4. For every other type it is
  // the number of elements.
  static std::vector<uint8_t> encode(const WriteValue& wv, ByteOrder order, uint64_t& count) {
    std::vector<uint8_t> bytes;
    auto put_to = [&](uint64_t v, int size) {
      for (int i = 0; i < size; ++i) {
        int shift = order == ByteOrder::Little ? 8 * i : 8 * (size - 1 - i);
        bytes.push_back(static_cast<uint8_t>(v >> shift));
      }
    };
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) {
            bytes.assign(v.begin(), v.end());
            bytes.push_back(0);
            count = bytes.size();
          } else {
            count = v.size();
            for (const auto& x : v) {
              using T = std::decay_t<decltype(x)>;
              if constexpr (std::is_same_v<T, Rational> || std::is_same_v<T, SRational>) {
                put_to(static_cast<uint32_t>(x.num), 4);
                put_to(static_cast<uint32_t>(x.den), 4);
              } else if constexpr (std::is_same_v<T, float>) {
                put_to(bits_as<uint32_t>(x), 4);
              } else if constexpr (std::is_same_v<T, double>) {
                put_to(bits_as<uint64_t>(x), 8);
              } else {
                // Each integer takes exactly sizeof(T) bytes, so an int16_t of -1 gives FF FF.
                put_to(static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(x)), sizeof(T));
              }
            }
          }
        },
        wv.values);
    return bytes;
  }

  // In a classic file every offset and count has already passed offset_fits, so the narrowing to
  // u32 keeps its value.
  WriteValue offsets_value(const std::vector<uint64_t>& v) const {
    if (big) return {kLong8, v};
    std::vector<uint32_t> narrow(v.begin(), v.end());
    return {kLong, narrow};
  }

  // Writes one IFD and returns the directory's offset. The order is its chunks, then its sub-IFDs
  // and children (recursively, so they come before it), then its out-of-line values, then the
  // directory. The next pointer is written as 0.
  TiffResult<uint64_t> write_ifd(const IfdDesc& desc, int depth) {
    // Caps recursion for deeply nested descriptions.
    if (depth > 16) return TiffError{LimitExceeded{"IFD nesting depth"}};
    std::map<uint16_t, WriteValue> entries;
    // The map keeps the tags in ascending order and lets a later duplicate replace an earlier one.
    // The tags generated below override any caller value for the same tag.
    for (const WriteTag& t : desc.entries) entries[t.tag] = t.value;

    // (a) image chunks
    if (!std::holds_alternative<NoImage>(desc.layout)) {
      std::vector<uint64_t> offsets, counts;
      for (const auto& chunk : desc.chunks) {
        pad_even();
        // Checked before inserting, so both this chunk's offset and its size stay within the
        // classic limit.
        if (!offset_fits(out.size() + chunk.size())) return TiffError{LimitExceeded{"classic TIFF larger than 4 GiB"}};
        offsets.push_back(out.size());
        counts.push_back(chunk.size());
        out.insert(out.end(), chunk.begin(), chunk.end());
      }
      if (const auto* strips = std::get_if<Strips>(&desc.layout)) {
        // RowsPerStrip, StripOffsets and StripByteCounts.
        entries[278] = {kLong, std::vector<uint32_t>{strips->rows_per_strip}};
        entries[273] = offsets_value(offsets);
        entries[279] = offsets_value(counts);
      } else {
        // Any layout that is neither NoImage nor Strips is Tiles.
        const auto& tiles = std::get<Tiles>(desc.layout);
        entries[322] = {kLong, std::vector<uint32_t>{tiles.width}};
        entries[323] = {kLong, std::vector<uint32_t>{tiles.length}};
        entries[324] = offsets_value(offsets);
        entries[325] = offsets_value(counts);
      }
    }
    // (b) sub-IFDs and children
    if (!desc.sub_ifds.empty()) {
      std::vector<uint64_t> subs;
      for (const IfdDesc& sub : desc.sub_ifds) {
        auto at = write_ifd(sub, depth + 1);
        if (!at) return at.error();
        subs.push_back(*at);
      }
      entries[330] = offsets_value(subs);
    }
    for (const IfdDesc& c : desc.children) {
      auto at = write_ifd(c, depth + 1);
      if (!at) return at.error();
      // Each child gets a one-element offset list. If children share a child_tag, only the last
      // one is kept.
      entries[c.child_tag] = offsets_value({*at});
    }
    // (c) values longer than the inline field
    const uint64_t inline_size = big ? 8 : 4;
    struct Encoded {
      uint16_t tag, type;
      uint64_t count;
      std::vector<uint8_t> bytes;
      uint64_t offset = 0;
    };
    std::vector<Encoded> encoded;
    for (const auto& [tag, wv] : entries) {
      // For example, type kShort with a u32 list fails: the expected alternative is 2 but the
      // value's index is 3.
      if (alternative_for(wv.type) != static_cast<int>(wv.values.index()))
        return TiffError{Invalid{"value of tag " + std::to_string(tag) + " does not match its type"}};
      Encoded e{tag, wv.type, 0, {}};
      e.bytes = encode(wv, order, e.count);
      if (e.bytes.size() > inline_size) {
        pad_even();
        e.offset = out.size();
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
        if (!offset_fits(out.size())) return TiffError{LimitExceeded{"classic TIFF larger than 4 GiB"}};
      }
      encoded.push_back(std::move(e));
    }
    // (d) the directory itself
    if (!big && encoded.size() > 65535) return TiffError{LimitExceeded{"more than 65535 entries"}};
    pad_even();
    uint64_t ifd_offset = out.size();
    if (!offset_fits(ifd_offset)) return TiffError{LimitExceeded{"classic TIFF larger than 4 GiB"}};
    put(encoded.size(), big ? 8 : 2);
    for (const Encoded& e : encoded) {
      put(e.tag, 2);
      put(e.type, 2);
      put(e.count, big ? 8 : 4);
      if (e.bytes.size() > inline_size) {
        put(e.offset, offset_size());
      } else {
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
        // Short values are left-justified and zero-padded, so a SHORT of 5 in little-endian
        // classic becomes 05 00 00 00.
        out.insert(out.end(), inline_size - e.bytes.size(), 0);
      }
    }
    // The next-IFD pointer starts as 0. It stays 0 for the last IFD and for sub-IFDs and children.
    put(0, offset_size());
    if (!offset_fits(out.size())) return TiffError{LimitExceeded{"classic TIFF larger than 4 GiB"}};
    return ifd_offset;
  }
};

}  // namespace

// Writes the header, then each top-level IFD. The offset of each IFD is patched into the previous
// pointer: the header's pointer for the first, then the trailing next field of the IFD before it.
TiffResult<std::vector<uint8_t>> write_tiff(ByteOrder order, bool big, const std::vector<IfdDesc>& ifds) {
  if (ifds.empty()) return TiffError{Invalid{"no IFDs to write"}};
  Writer w{order, big, {}};
  w.out.push_back(order == ByteOrder::Little ? 'I' : 'M');
  // Both order bytes are the same: II or MM.
  w.out.push_back(w.out.back());
  uint64_t pointer_at;
  if (big) {
    // BigTIFF header: version 43, offset size 8, a reserved 0, then an 8-byte first-IFD offset,
    // for 16 bytes in all. The classic header is 8 bytes.
    w.put(43, 2);
    w.put(8, 2);
    w.put(0, 2);
    pointer_at = w.out.size();
    w.put(0, 8);
  } else {
    w.put(42, 2);
    pointer_at = w.out.size();
    w.put(0, 4);
  }
  for (const IfdDesc& desc : ifds) {
    auto at = w.write_ifd(desc, 0);
    if (!at) return at.error();
    w.patch(pointer_at, *at, w.offset_size());
    // write_ifd ends with the next pointer, so it is the last offset_size bytes of out. Later data
    // is only appended after it, so this position stays valid.
    pointer_at = w.out.size() - static_cast<uint64_t>(w.offset_size());
  }
  return std::move(w.out);
}

}  // namespace pm::tiff
