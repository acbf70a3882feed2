/*
 * Reads zip archives held whole in memory, within ZipLimits. read_zip_directory finds the end
 * record, then walks the central directory once, checking every record, size and offset before it
 * returns any entry. read_zip_entry takes one of those entries and rechecks its local header and
 * data range against the archive. It returns the bytes stored or inflated, with the CRC compared.
 */
#include "codecs/zip_reader.h"

#include <zlib.h>

namespace pm::codecs {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50, kCentralSignature = 0x02014b50, kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22, kCentralSize = 46, kLocalSize = 30;
constexpr size_t kMaxComment = 0xffff;

// Little-endian reads with no bounds check of their own; each caller has already checked that the
// 2 or 4 bytes at `at` lie inside the view.
uint16_t u16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
uint32_t u32(std::string_view b, size_t at) { return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16; }

Error bad_directory() { return fail("bad zip central directory"); }

// The end record is the last one whose comment reaches exactly to the end.
Result<size_t> find_end(std::string_view a) {
  if (a.size() < kEndSize) return fail("bad zip");
  // The comment is at most 65535 bytes, so the record starts no earlier than that before the last
  // 22 bytes; a 100-byte archive is searched from offset 78 down to 0.
  const size_t lowest = a.size() - kEndSize > kMaxComment ? a.size() - kEndSize - kMaxComment : 0;
  for (size_t at = a.size() - kEndSize + 1; at-- > lowest;)
    if (u32(a, at) == kEndSignature && at + kEndSize + u16(a, at + 20) == a.size()) return at;
  return fail("bad zip");
}

}  // namespace

Result<std::vector<ZipEntry>> read_zip_directory(std::string_view a, const ZipLimits& limits) {
  auto end = find_end(a);
  if (!end) return end.error();
  const size_t e = end.value();
  const uint16_t disk = u16(a, e + 4), dir_disk = u16(a, e + 6), here = u16(a, e + 8), count = u16(a, e + 10);
  const uint32_t dir_size = u32(a, e + 12), dir_offset = u32(a, e + 16);
  // Split archives and the 64-bit extension (marked by all-ones counts) are not read.
  if (disk != 0 || dir_disk != 0 || here != count || count == 0xffff || dir_offset == 0xffffffffu) return bad_directory();
  if (dir_offset > e || dir_size > e - dir_offset) return bad_directory();
  if (count > limits.max_entries) return fail("zip has more than " + std::to_string(limits.max_entries) + " entries");
  std::vector<ZipEntry> out;
  out.reserve(count);
  uint64_t total = 0;
  size_t at = dir_offset;
  // This sum cannot overflow, because the check above bounds it by e. Each loop step compares
  // dir_end - at with the bytes it reads next, so a count larger than the directory holds fails
  // instead of reading past it.
  const size_t dir_end = dir_offset + size_t{dir_size};
  for (size_t i = 0; i < count; ++i) {
    if (dir_end - at < kCentralSize || u32(a, at) != kCentralSignature) return bad_directory();
    ZipEntry z;
    z.flags = u16(a, at + 8);
    z.method = u16(a, at + 10);
    z.crc = u32(a, at + 16);
    z.compressed = u32(a, at + 20);
    z.size = u32(a, at + 24);
    const size_t name_len = u16(a, at + 28), extra_len = u16(a, at + 30), comment_len = u16(a, at + 32);
    z.local_offset = u32(a, at + 42);
    const size_t record = kCentralSize + name_len + extra_len + comment_len;
    if (dir_end - at < record) return bad_directory();
    if (name_len == 0 || name_len > limits.max_name) return bad_directory();
    z.name.assign(a.substr(at + kCentralSize, name_len));
    if (z.name.find('\0') != std::string::npos) return bad_directory();
    if (z.compressed == 0xffffffffu || z.size == 0xffffffffu || z.local_offset == 0xffffffffu) return bad_directory();
    // Each entry's data must start before the central directory and its compressed bytes must end
    // there too. With the directory at 1000, an entry starting at 900 is refused if it claims more
    // than 100 compressed bytes.
    if (z.local_offset >= dir_offset || z.compressed > dir_offset - z.local_offset) return bad_directory();
    // These limits use the sizes the directory declares, before anything is inflated. With
    // max_ratio 1000, a 1 MiB entry passes only with at least 1048 compressed bytes (integer
    // division).
    if (z.size > limits.max_entry_bytes)
      return fail(z.name + ": larger than " + std::to_string(limits.max_entry_bytes >> 20) + " MiB");
    // Small entries compress well when they are all one byte; only sizeable ones are held to the ratio.
    if (z.size > 64 * 1024 && z.size / limits.max_ratio > z.compressed)
      return fail(z.name + ": compressed more than " + std::to_string(limits.max_ratio) + " to 1");
    total += z.size;
    if (total > limits.max_total_bytes)
      return fail("zip holds more than " + std::to_string(limits.max_total_bytes >> 20) + " MiB");
    out.push_back(std::move(z));
    at += record;
  }
  return out;
}

Result<std::string> read_zip_entry(std::string_view a, const ZipEntry& z) {
  if (z.flags & 1u) return fail(z.name + ": encrypted");
  if (z.method != 0 && z.method != 8) return fail(z.name + ": unsupported compression method " + std::to_string(z.method));
  if (z.local_offset > a.size() || a.size() - z.local_offset < kLocalSize || u32(a, z.local_offset) != kLocalSignature)
    return fail(z.name + ": bad zip");
  // The data follows the 30-byte local header and that header's own name and extra lengths. These
  // can differ from the central directory's, so they are read here.
  const size_t data = z.local_offset + kLocalSize + u16(a, z.local_offset + 26) + u16(a, z.local_offset + 28);
  if (data > a.size() || a.size() - data < z.compressed) return fail(z.name + ": bad zip");
  const std::string_view packed = a.substr(data, z.compressed);
  std::string out;
  if (z.method == 0) {
    if (z.compressed != z.size) return fail(z.name + ": bad zip");
    out.assign(packed);
  } else {
    out.resize(z.size);
    z_stream s{};
    // Negative window bits select raw deflate with no zlib header.
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return fail(z.name + ": can't start inflating");
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    s.avail_in = static_cast<uInt>(packed.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    // One Z_FINISH call inflates into the preallocated buffer and reaches Z_STREAM_END only if the
    // whole stream fits. Data that would inflate past the declared size therefore fails rather
    // than growing the buffer.
    const int rc = inflate(&s, Z_FINISH);
    const uint64_t produced = s.total_out;
    inflateEnd(&s);
    if (rc != Z_STREAM_END || produced != z.size) return fail(z.name + ": damaged compressed data");
  }
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())));
  if (crc != z.crc) return fail(z.name + ": CRC mismatch");
  return out;
}

}  // namespace pm::codecs
