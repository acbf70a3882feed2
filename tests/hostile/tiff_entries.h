// Test-only writer of crafted TIFF files, entry by entry: the entries are
// written in the given order (duplicates kept), with any type, count and value,
// as an attacker's script would write them. Little-endian classic TIFF with one
// IFD at offset 8; out-of-line values follow the IFD, then the payload.
#pragma once

#include <cstdint>
#include <vector>

namespace pm::test {

class TiffEntries {
 public:
  // An entry whose value bytes (little-endian, count × type size) are given.
  TiffEntries& raw(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> value);
  TiffEntries& shorts(uint16_t tag, std::vector<uint16_t> values);
  TiffEntries& longs(uint16_t tag, std::vector<uint32_t> values);
  TiffEntries& long8s(uint16_t tag, std::vector<uint64_t> values);
  TiffEntries& bytes(uint16_t tag, std::vector<uint8_t> values, uint16_t type = 1);
  TiffEntries& text(uint16_t tag, const char* text);
  // LONG offsets relative to the start of the payload, resolved when writing.
  TiffEntries& payload_offsets(uint16_t tag, std::vector<uint32_t> relative);
  // The bytes after the IFD and its values (strip data, tiles).
  TiffEntries& payload(std::vector<uint8_t> bytes);

  std::vector<uint8_t> write() const;

 private:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;
    bool payload_relative = false;
  };
  std::vector<Entry> entries_;
  std::vector<uint8_t> payload_;
};

// The entries every crafted DNG carries: DNGVersion 1.4, Make and Model.
TiffEntries dng_entries();

}  // namespace pm::test
