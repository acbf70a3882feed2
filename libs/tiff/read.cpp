// The IFD reader: bounds-checked, loop-detecting and budgeted.
#include <algorithm>
#include <cstring>
#include <set>

#include "tiff/endian.h"
#include "tiff/tiff.h"
#include "tiff/utf8.h"

namespace pm::tiff {
namespace {

constexpr uint64_t k4GiB = uint64_t{1} << 32;

// Gives the bytes per value of each field type; 0 marks a type the reader skips.
int type_size(uint16_t type) {
  switch (type) {
    case kByte: case kAscii: case kSByte: case kUndefined: return 1;
    case kShort: case kSShort: return 2;
    case kLong: case kSLong: case kFloat: case kIfdType: return 4;
    case kRational: case kSRational: case kDouble: case kLong8: case kSLong8: case kIfd8: return 8;
    default: return 0;
  }
}

template <class T>
std::vector<T> decode_list(const uint8_t* p, uint64_t count, ByteOrder order) {
  std::vector<T> out(count);
  for (uint64_t i = 0; i < count; ++i) {
    // Floats are loaded as raw bit patterns in the file's byte order and then reinterpreted, so no
    // numeric conversion happens.
    uint64_t raw = load(p + i * sizeof(T), sizeof(T), order);
    if constexpr (std::is_same_v<T, float>) out[i] = bits_as<float>(static_cast<uint32_t>(raw));
    else if constexpr (std::is_same_v<T, double>) out[i] = bits_as<double>(raw);
    else out[i] = static_cast<T>(raw);
  }
  return out;
}

Value decode_value(uint16_t type, const uint8_t* p, uint64_t count, ByteOrder order) {
  switch (type) {
    case kByte: case kUndefined: return std::vector<uint8_t>(p, p + count);
    case kAscii: {
      // ASCII text stops at the first NUL within count bytes, or keeps all of them when there is
      // none.
      const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, count));
      size_t n = end ? static_cast<size_t>(end - p) : count;
      return utf8_replacing_invalid(std::string_view(reinterpret_cast<const char*>(p), n));
    }
    case kShort: return decode_list<uint16_t>(p, count, order);
    case kLong: case kIfdType: return decode_list<uint32_t>(p, count, order);
    case kRational: {
      std::vector<Rational> out(count);
      for (uint64_t i = 0; i < count; ++i)
        out[i] = {static_cast<uint32_t>(load(p + 8 * i, 4, order)), static_cast<uint32_t>(load(p + 8 * i + 4, 4, order))};
      return out;
    }
    case kSByte: return decode_list<int8_t>(p, count, order);
    case kSShort: return decode_list<int16_t>(p, count, order);
    case kSLong: return decode_list<int32_t>(p, count, order);
    case kSRational: {
      std::vector<SRational> out(count);
      for (uint64_t i = 0; i < count; ++i)
        out[i] = {static_cast<int32_t>(load(p + 8 * i, 4, order)), static_cast<int32_t>(load(p + 8 * i + 4, 4, order))};
      return out;
    }
    case kFloat: return decode_list<float>(p, count, order);
    case kDouble: return decode_list<double>(p, count, order);
    case kSLong8: return decode_list<int64_t>(p, count, order);
    // Only LONG8 and IFD8 reach this branch, because type_size has already dropped every type the
    // cases above do not handle.
    default: return decode_list<uint64_t>(p, count, order);  // LONG8, IFD8
  }
}

struct Reader {
  Bytes bytes;
  ByteOrder order;
  bool big;
  ReadOptions options;
  // Holds the bytes of out-of-line values still allowed. It is shared by every IFD this reader
  // visits, and inline values never draw on it.
  uint64_t budget;
  uint32_t ifds_read = 0;
  uint64_t entries_read = 0;
  // Holds the offsets of IFDs this reader has already read. A repeat is reported as a loop, even
  // when two different tags point at the same IFD.
  std::set<uint64_t> visited;

  Reader(Bytes b, ByteOrder o, bool bg, const ReadOptions& opt)
      : bytes(b), order(o), big(bg), options(opt), budget(opt.value_budget) {}

  TiffResult<Ifd> read(uint64_t offset, uint64_t base, uint32_t depth, uint16_t via_tag) {
    if (depth > options.max_depth) return TiffError{LimitExceeded{"IFD nesting depth"}};
    if (ifds_read >= options.max_ifds) return TiffError{LimitExceeded{"IFD count"}};
    if (visited.count(offset)) return TiffError{Invalid{"IFD loop at " + std::to_string(offset)}};
    if (offset >= k4GiB) return TiffError{Truncated{offset}};
    visited.insert(offset);
    // The count includes every IFD started here, even one that later fails as empty or truncated.
    ++ifds_read;

    const int count_size = big ? 8 : 2;
    const uint64_t entry_size = big ? 20 : 12;
    const int inline_size = big ? 8 : 4;
    auto stored = read_uint(bytes, offset, count_size, order);
    if (!stored) return TiffError{Truncated{offset}};
    if (*stored == 0) return TiffError{Invalid{"empty IFD at " + std::to_string(offset)}};
    uint64_t first = offset + count_size;
    // read_uint succeeded, so first lies within the buffer and this cannot underflow. n is the
    // stored count, capped by the entry limit and by the number of whole entries that fit.
    uint64_t fit = (bytes.size() - first) / entry_size;
    uint64_t n = std::min({*stored, options.max_entries_per_ifd, fit});
    // A nonzero stored count with no whole entry in the buffer counts as truncation.
    if (n == 0) return TiffError{Truncated{offset}};
    entries_read += n;
    if (entries_read > options.max_total_entries) return TiffError{LimitExceeded{"entry count"}};

    Ifd ifd;
    ifd.offset = offset;
    ifd.order = order;
    ifd.via_tag = via_tag;
    ifd.entries.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* e = bytes.data() + first + i * entry_size;
      Entry entry;
      entry.tag = static_cast<uint16_t>(load(e, 2, order));
      entry.type = static_cast<uint16_t>(load(e + 2, 2, order));
      entry.count = load(e + 4, big ? 8 : 4, order);
      int size = type_size(entry.type);
      // An entry with an unknown type, or with a count whose byte size would overflow, is dropped
      // without an error.
      if (size == 0) continue;
      if (entry.count > UINT64_MAX / static_cast<uint64_t>(size)) continue;
      uint64_t value_size = entry.count * static_cast<uint64_t>(size);
      uint64_t field = first + i * entry_size + (big ? 12 : 8);
      uint64_t at;
      // Values that fit the inline field (4 bytes classic, 8 big) are read from the entry itself;
      // a classic SHORT with count 2 is 4 bytes and stays inline.
      if (value_size <= static_cast<uint64_t>(inline_size)) {
        at = field;
      } else {
        uint64_t rel = load(bytes.data() + field, inline_size, order);
        // Out-of-line offsets are relative to base. A sum that would overflow, a range outside the
        // buffer or a size above the remaining budget drops the entry.
        if (rel > UINT64_MAX - base) continue;
        at = base + rel;
        if (!in_range(at, value_size, bytes.size()) || value_size > budget) continue;
        budget -= value_size;
      }
      entry.data_offset = at;
      entry.value = decode_value(entry.type, bytes.data() + at, entry.count, order);
      ifd.entries.push_back(std::move(entry));
    }
    // The stable sort keeps entries with the same tag in file order, which find relies on.
    std::stable_sort(ifd.entries.begin(), ifd.entries.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });

    // The next link is read only when every stored entry was read, so an IFD cut short by the
    // entry limit or by the buffer ends the chain.
    if (n == *stored) {
      auto next = read_uint(bytes, first + n * entry_size, big ? 8 : 4, order);
      if (next && *next != 0 && *next <= UINT64_MAX - base) ifd.next = *next + base;
    }

    if (options.follow_sub_ifds) {
      // Children are read depth-first through this same reader, sharing its budget, IFD count and
      // visited set. A child that fails is dropped, and the parent is still returned.
      for (uint64_t sub : get_u64_list(ifd, 330)) {
        if (sub > UINT64_MAX - base) continue;
        auto child = read(base + sub, base, depth + 1, 330);
        if (child) ifd.children.push_back(std::move(child.value()));
      }
      for (uint16_t tag : {uint16_t{34665}, uint16_t{34853}, uint16_t{40965}}) {
        auto at = get_u64(ifd, tag);
        // Each of these three tags gives at most one child, read after all list children, and a
        // zero offset is skipped.
        if (!at || *at == 0 || *at > UINT64_MAX - base) continue;
        auto child = read(base + *at, base, depth + 1, tag);
        if (child) ifd.children.push_back(std::move(child.value()));
      }
    }
    return ifd;
  }
};

}  // namespace

TiffResult<Header> read_header(Bytes b, bool vendor_magics) {
  if (b.size() < 4) return TiffError{Truncated{4}};
  Header h;
  if (b[0] == 'I' && b[1] == 'I') h.order = ByteOrder::Little;
  else if (b[0] == 'M' && b[1] == 'M') h.order = ByteOrder::Big;
  else return TiffError{NotTiff{}};
  h.magic = static_cast<uint16_t>(load(b.data() + 2, 2, h.order));
  // Magic 43 marks BigTIFF. It needs the 16-bit values 8 and 0 right after the magic and a 16-byte
  // header that holds an 8-byte first-IFD offset.
  if (h.magic == 43) {
    if (b.size() < 8) return TiffError{Truncated{8}};
    if (load(b.data() + 4, 2, h.order) != 8 || load(b.data() + 6, 2, h.order) != 0) return TiffError{NotTiff{}};
    if (b.size() < 16) return TiffError{Truncated{16}};
    h.big = true;
    h.first_ifd = load(b.data() + 8, 8, h.order);
    return h;
  }
  bool vendor = h.magic == 0x4F52 || h.magic == 0x5352 || h.magic == 0x55;
  // The listed vendor magics are accepted only when the caller asks for them; any other value is
  // not TIFF.
  if (h.magic != 42 && !(vendor_magics && vendor)) return TiffError{NotTiff{}};
  if (b.size() < 8) return TiffError{Truncated{8}};
  h.first_ifd = load(b.data() + 4, 4, h.order);
  return h;
}

TiffResult<Tiff> read_tiff(Bytes bytes, const ReadOptions& options) {
  auto header = read_header(bytes, options.vendor_magics);
  if (!header) return header.error();
  Tiff tiff;
  tiff.header = *header;
  // A zero first offset would end the chain before any IFD is read, so it is rejected outright.
  if (header->first_ifd == 0) return TiffError{Invalid{"no IFDs"}};
  Reader reader(bytes, header->order, header->big, options);
  uint64_t offset = header->first_ifd;
  // One reader serves the whole chain, so a next link back to an earlier IFD stops the chain with
  // a loop error.
  while (offset != 0) {
    auto ifd = reader.read(offset, 0, 0, 0);
    if (!ifd) {
      // Only a failing first IFD fails the whole read; a later failure is kept in chain_error.
      if (tiff.ifds.empty()) return ifd.error();
      tiff.chain_error = ifd.error();
      break;  // a damaged later IFD keeps the ones read so far
    }
    offset = ifd->next;
    tiff.ifds.push_back(std::move(ifd.value()));
  }
  return tiff;
}

TiffResult<Ifd> read_ifd(Bytes bytes, uint64_t offset, uint64_t base, uint32_t depth, ByteOrder order, bool big,
                         const ReadOptions& options) {
  // Each call builds a fresh reader, so the budget, the IFD count and loop detection start anew
  // and know nothing of any enclosing read.
  Reader reader(bytes, order, big, options);
  return reader.read(offset, base, depth, 0);
}

}  // namespace pm::tiff
