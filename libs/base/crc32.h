#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pm {

// CRC-32 with the reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF (the zlib checksum). `crc` continues an earlier result.
uint32_t crc32(const void* data, size_t size, uint32_t crc = 0);
inline uint32_t crc32(std::string_view s, uint32_t crc = 0) { return crc32(s.data(), s.size(), crc); }

}  // namespace pm
