// DNG opcode lists: parsing any bytes, then applying what parsed to a small
// mosaic and a small RGB image at both scales.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raw/opcode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const pm::OpcodeList list = pm::parse_opcode_list({data, size});
  for (const pm::RawOpcode& op : list) (void)pm::parse_opcode_params(op);
  std::vector<float> mosaic(24 * 18);
  for (size_t i = 0; i < mosaic.size(); ++i) mosaic[i] = float(i % 4096);
  pm::apply_opcodes(list, mosaic, 24, 18, 1, pm::CfaPattern{2, 2, {0, 1, 1, 2}}, 65535.0f);
  std::vector<float> rgb(9 * 7 * 3, 0.5f);
  pm::apply_opcodes(list, rgb, 9, 7, 3, std::nullopt, 1.0f);
  return 0;
}
