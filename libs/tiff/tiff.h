// TIFF structures: a defensive reader that turns bytes into a tree of IFDs with
// typed values, maker-note dialects, image chunk location, and a writer for
// classic and BigTIFF files. Every offset is bounds-checked and the work a
// hostile file can cause is capped by the read options.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace pm::tiff {

enum class ByteOrder : uint8_t { Little, Big };

struct Header {
  ByteOrder order = ByteOrder::Little;
  bool big = false;  // BigTIFF: 64-bit offsets, 20-byte entries
  uint16_t magic = 42;
  uint64_t first_ifd = 0;
};

struct Rational {
  uint32_t num = 0, den = 0;
};
struct SRational {
  int32_t num = 0, den = 0;
};

// Decoded value of an entry. BYTE and UNDEFINED give bytes, ASCII gives text,
// IFD gives u32 and IFD8 gives u64 lists; Entry::type tells them apart.
using Value = std::variant<std::vector<uint8_t>, std::string, std::vector<uint16_t>, std::vector<uint32_t>,
                           std::vector<Rational>, std::vector<int8_t>, std::vector<int16_t>, std::vector<int32_t>,
                           std::vector<SRational>, std::vector<float>, std::vector<double>, std::vector<uint64_t>,
                           std::vector<int64_t>>;

// Field types.
enum : uint16_t {
  kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSByte = 6, kUndefined = 7, kSShort = 8,
  kSLong = 9, kSRational = 10, kFloat = 11, kDouble = 12, kIfdType = 13, kLong8 = 16, kSLong8 = 17, kIfd8 = 18,
};

struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint64_t count = 0;
  uint64_t data_offset = 0;  // where the value's bytes start in the buffer
  Value value;
};

struct Ifd {
  uint64_t offset = 0;
  ByteOrder order = ByteOrder::Little;
  uint16_t via_tag = 0;        // tag that led here: 330, 34665, 34853, 40965; 0 in a chain
  std::vector<Entry> entries;  // stably sorted by tag
  uint64_t next = 0;           // next IFD in the chain, 0 = none
  std::vector<Ifd> children;   // sub-IFDs (330) first, then the EXIF, GPS and Interop IFDs
};

struct ReadOptions {
  uint64_t value_budget = 1 << 20;  // bytes of out-of-line values, all IFDs together
  uint32_t max_ifds = 256;
  uint32_t max_depth = 10;
  uint64_t max_entries_per_ifd = 8192;
  uint64_t max_total_entries = 65536;
  bool follow_sub_ifds = true;
  bool vendor_magics = true;  // Olympus "RO"/"RS" and Panasonic 0x55 magics
};
// Defaults for a whole file of `length` bytes, and for maker notes.
ReadOptions file_options(uint64_t length);
ReadOptions maker_note_options();

struct NotTiff {};
struct Truncated {
  uint64_t offset = 0;
};
struct Invalid {
  std::string text;
};
struct LimitExceeded {
  std::string what;
};
struct MissingTag {
  uint16_t tag = 0;
};
using TiffError = std::variant<NotTiff, Truncated, Invalid, LimitExceeded, MissingTag>;
std::string message(const TiffError& error);

struct Tiff {
  Header header;
  std::vector<Ifd> ifds;                 // the chain from the first IFD
  std::optional<TiffError> chain_error;  // why the chain stopped early, when it did
};

template <class T>
using TiffResult = Result<T, TiffError>;

using Bytes = std::span<const uint8_t>;

TiffResult<Header> read_header(Bytes bytes, bool vendor_magics = true);
TiffResult<Tiff> read_tiff(Bytes bytes, const ReadOptions& options);
inline TiffResult<Tiff> read_tiff(Bytes bytes) { return read_tiff(bytes, file_options(bytes.size())); }
// One IFD (and its children) at `offset`; out-of-line value offsets are relative to `base`.
TiffResult<Ifd> read_ifd(Bytes bytes, uint64_t offset, uint64_t base, uint32_t depth, ByteOrder order, bool big,
                         const ReadOptions& options);

// Lookups. Numeric getters accept any integer or rational type; rationals with a
// zero denominator have no value.
const Entry* find(const Ifd& ifd, uint16_t tag);
const Ifd* child(const Ifd& ifd, uint16_t via_tag);  // the EXIF (34665), GPS (34853) or Interop (40965) IFD
std::optional<uint32_t> get_u32(const Ifd& ifd, uint16_t tag);
std::optional<uint64_t> get_u64(const Ifd& ifd, uint16_t tag);
std::optional<double> get_f64(const Ifd& ifd, uint16_t tag);
std::vector<uint64_t> get_u64_list(const Ifd& ifd, uint16_t tag);
std::vector<double> get_f64_list(const Ifd& ifd, uint16_t tag);
std::optional<std::string> get_text(const Ifd& ifd, uint16_t tag);
std::optional<std::span<const uint8_t>> get_bytes(const Ifd& ifd, uint16_t tag);  // BYTE/UNDEFINED values
size_t value_count(const Entry& entry);
std::optional<double> value_f64(const Entry& entry, size_t index);

struct MakerNote {
  int dialect = 0;
  ByteOrder order = ByteOrder::Little;
  uint64_t base = 0;  // what out-of-line offsets in the note are relative to
  Ifd ifd;
};
std::optional<MakerNote> read_maker_note(Bytes bytes, uint64_t offset, uint64_t length, ByteOrder enclosing);

struct Chunk {
  uint64_t offset = 0, byte_count = 0;
  uint32_t index = 0;
  uint32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t plane = 0;
};
TiffResult<std::vector<Chunk>> image_chunks(const Ifd& ifd, uint64_t file_length);

// Writing.
struct WriteValue {
  uint16_t type = kLong;
  Value values;
};
struct WriteTag {
  uint16_t tag = 0;
  WriteValue value;
};
struct NoImage {};
struct Strips {
  uint32_t rows_per_strip = 0;
};
struct Tiles {
  uint32_t width = 0, length = 0;
};
using Layout = std::variant<NoImage, Strips, Tiles>;
struct IfdDesc {
  std::vector<WriteTag> entries;  // any order; a later duplicate tag replaces an earlier one
  Layout layout;
  std::vector<std::vector<uint8_t>> chunks;  // already-encoded strips or tiles
  std::vector<IfdDesc> sub_ifds;             // written under tag 330
  uint16_t child_tag = 0;                    // for a child: the tag that points to it (34665, 34853, …)
  std::vector<IfdDesc> children;             // each with child_tag set
};
TiffResult<std::vector<uint8_t>> write_tiff(ByteOrder order, bool big, const std::vector<IfdDesc>& ifds);

}  // namespace pm::tiff
