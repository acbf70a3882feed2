// A bounded reader of .zip archives (stored and deflated entries): preset
// bundles and other small collections of files the user hands over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pm::codecs {

struct ZipLimits {
  size_t max_entries = 4096;
  size_t max_name = 1024;
  uint64_t max_entry_bytes = 64ull << 20;  // one entry, uncompressed
  uint64_t max_total_bytes = 256ull << 20;  // all entries, uncompressed
  uint64_t max_ratio = 1000;                // uncompressed to compressed size
};

struct ZipEntry {
  std::string name;  // as stored, '/' separating folders
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0, size = 0;
  uint64_t local_offset = 0;
  bool is_folder() const { return !name.empty() && name.back() == '/'; }
};

// The archive's entries from its central directory, every size and offset
// checked against the archive and the limits. A damaged archive is "bad zip"
// or "bad zip central directory".
Result<std::vector<ZipEntry>> read_zip_directory(std::string_view archive, const ZipLimits& limits = {});

// One entry's bytes, its CRC checked; errors begin with the entry's name.
Result<std::string> read_zip_entry(std::string_view archive, const ZipEntry& entry);

}  // namespace pm::codecs
