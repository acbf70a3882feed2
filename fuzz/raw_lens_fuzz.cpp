// Embedded lens corrections: any bytes as the two Fujifilm lens tables of a
// listed camera (fitted into opcodes), and as an opcode list 3 turned into the
// lens record at every orientation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raw/embedded_lens.h"
#include "raw/opcode.h"
#include "raw/vendor_lens.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  // Byte 0: the image size; then big-endian doubles, split between the two tables.
  const uint32_t width = 2 + uint32_t(data[0] & 0x0f) * 517, height = 2 + uint32_t(data[0] >> 4) * 353;
  std::vector<double> values;
  for (size_t at = 1; at + 8 <= size && values.size() < 2 * pm::kFujiLensTableMax; at += 8) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = u << 8 | data[at + size_t(i)];
    double d;
    std::memcpy(&d, &u, 8);
    values.push_back(d);
  }
  const size_t half = values.size() / 2;
  pm::RawImage raw;
  raw.width = width, raw.height = height;
  raw.active_area = {0, 0, width, height};
  raw.default_crop = {uint32_t(data[1] % 8), uint32_t(data[2] % 8), width / 2 + 1, height / 2 + 1};
  raw.opcodes3 = pm::fuji_lens_opcodes("X-T3", std::span(values).first(half), std::span(values).subspan(half), width, height);
  const pm::OpcodeList parsed = pm::parse_opcode_list({data + 1, size - 1});
  raw.opcodes3.insert(raw.opcodes3.end(), parsed.begin(), parsed.end());
  (void)pm::decoder_opcodes3(raw);
  for (uint32_t o = 0; o <= 9; ++o) {
    raw.orientation = o;
    if (auto lens = pm::embedded_lens(raw)) (void)pm::to_json(*lens);
  }
  return 0;
}
