// Canon's CIFF heap (CRW files): nested heaps whose record table sits at the
// offset stored in each heap's last four bytes. Records of the "in record"
// storage class keep their 8 bytes of data in place of size and offset.
#include <cstdio>
#include <cstring>

#include "meta/metadata.h"
#include "tiff/endian.h"

namespace pm::meta {
namespace {

using tiff::ByteOrder;

// The kind bits of a record's type word pick out the sub-heaps; the tag is the type with its top
// two bits cleared.
constexpr uint16_t kInRecord = 0x4000;
constexpr uint16_t kKindMask = 0x3800;
constexpr uint16_t kHeap1 = 0x2800, kHeap2 = 0x3000;
constexpr uint16_t kMakeModel = 0x080A, kFirmware = 0x080B, kCaptureTime = 0x180E, kSerial = 0x180B;
constexpr uint16_t kImageInfo = 0x1810, kFocalLength = 0x1029;
constexpr int kMaxDepth = 8;
constexpr uint32_t kMaxRecords = 1024;

struct Walk {
  Bytes file;
  ByteOrder order = ByteOrder::Little;
  // One budget for all heaps together, so a whole walk reads at most 4096 records.
  uint32_t records_left = 4 * kMaxRecords;
  PhotoMetadata out;

  // Reads a size-byte integer in the file's byte order; a read past the end gives 0 instead of
  // failing.
  uint64_t u(Bytes b, size_t at, int size) const { return at + size <= b.size() ? tiff::load(b.data() + at, size, order) : 0; }

  static std::string text(Bytes b) {
    // Stops at the first NUL or at the end, then drops trailing spaces.
    std::string s(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), b.size()));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  void record(uint16_t tag, Bytes data) {
    switch (tag) {
      case kMakeModel: {
        // Make, NUL, model, NUL.
        std::string make = text(data);
        if (!make.empty()) out.make = make;
        // The model starts after the make's NUL; when the make fills the data, there is no model.
        if (make.size() + 1 < data.size()) {
          std::string model = text(data.subspan(make.size() + 1));
          if (!model.empty()) out.model = model;
        }
        break;
      }
      case kFirmware:
        if (auto t = text(data); !t.empty()) out.software = t;
        break;
      case kSerial:
        if (data.size() >= 4) {
          char s[16];
          // Printed as ten zero-padded digits: 1234 becomes 0000001234.
          std::snprintf(s, sizeof s, "%010u", unsigned(u(data, 0, 4)));
          out.body_serial = s;
        }
        break;
      case kCaptureTime:
        // Seconds since 1970 on the camera's clock (its local time).
        if (data.size() >= 4) out.capture_time = from_seconds(u(data, 0, 4));
        break;
      case kImageInfo:
        // Width, height, pixel aspect (float), rotation in degrees.
        if (data.size() >= 16) {
          if (uint32_t w = uint32_t(u(data, 0, 4)), h = uint32_t(u(data, 4, 4)); w && h) out.width = w, out.height = h;
          // Only the four right angles map to an EXIF orientation (90 degrees to 6, 270 to 8); any
          // other value leaves the orientation unset.
          switch (int32_t(uint32_t(u(data, 12, 4)))) {
            case 0: out.orientation = 1; break;
            case 90: out.orientation = 6; break;
            case 180: out.orientation = 3; break;
            case 270: out.orientation = 8; break;
            default: break;
          }
        }
        break;
      case kFocalLength:
        // Focal type, then the focal length in mm.
        if (data.size() >= 4 && u(data, 2, 2) > 0) out.focal_length = double(u(data, 2, 2));
        break;
      default: break;
    }
  }

  void heap(uint64_t start, uint64_t length, int depth) {
    // A heap must hold at least a 2-byte count and its 4-byte table offset and lie inside the
    // file; recursion stops below depth 8.
    if (depth > kMaxDepth || length < 6 || start > file.size() || length > file.size() - start) return;
    Bytes h = file.subspan(start, length);
    const uint64_t table = u(h, h.size() - 4, 4);
    // The count must end before the heap's last four bytes, which hold the table offset.
    if (table + 2 > h.size() - 4) return;
    const uint64_t count = u(h, table, 2);
    for (uint64_t i = 0; i < count && records_left > 0; ++i, --records_left) {
      // Each record is 10 bytes: a 2-byte type, then 8 bytes that hold either a size and an offset
      // or the data itself.
      const uint64_t at = table + 2 + 10 * i;
      if (at + 10 > h.size()) return;
      const uint16_t type = uint16_t(u(h, at, 2));
      const uint16_t tag = type & 0x3FFF;
      if (type & kInRecord) {
        record(tag, h.subspan(at + 2, 8));
        continue;
      }
      const uint64_t size = u(h, at + 2, 4), offset = u(h, at + 6, 4);
      // A record pointing outside its heap is skipped rather than ending the walk. Offsets are
      // relative to the heap, which is why a sub-heap starts at start + offset.
      if (offset > h.size() || size > h.size() - offset) continue;
      const uint16_t kind = type & kKindMask;
      if (kind == kHeap1 || kind == kHeap2)
        heap(start + offset, size, depth + 1);
      else
        record(tag, h.subspan(offset, size));
    }
  }

  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  static std::optional<CaptureTime> from_seconds(uint64_t seconds) {
    // The seconds are split into days and seconds of the day. The date comes from a day count
    // shifted so that years begin in March, which puts the leap day last.
    const int64_t days = int64_t(seconds / 86400), rest = int64_t(seconds % 86400);
    const int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the following calendar year in that March-based count.
    const int64_t year = yoe + era * 400 + (month <= 2);
    CaptureTime t;
    t.year = uint16_t(year), t.month = uint8_t(month), t.day = uint8_t(day);
    t.hour = uint8_t(rest / 3600), t.minute = uint8_t(rest / 60 % 60), t.second = uint8_t(rest % 60);
    t.source = CaptureSource::DateTimeOriginal;
    return t;
  }
};

}  // namespace

bool is_ciff(Bytes file) {
  return file.size() >= 14 && ((file[0] == 'I' && file[1] == 'I') || (file[0] == 'M' && file[1] == 'M')) &&
         std::memcmp(file.data() + 6, "HEAPCCDR", 8) == 0;
}

PhotoMetadata parse_ciff(Bytes file) {
  if (!is_ciff(file)) return {};
  Walk walk;
  walk.file = file;
  // is_ciff has already checked for II or MM, so the first byte alone decides the byte order.
  walk.order = file[0] == 'I' ? ByteOrder::Little : ByteOrder::Big;
  // Bytes 2 to 5 give the root heap's start, and the root heap runs to the end of the file.
  const uint64_t header = walk.u(file, 2, 4);
  if (header >= 14 && header < file.size()) walk.heap(header, file.size() - header, 0);
  return std::move(walk.out);
}

}  // namespace pm::meta
