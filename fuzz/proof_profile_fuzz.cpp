// Device profiles for soft proofing: any bytes either build a proof or fail
// with a message, for every output space and both proof forms.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pipeline/soft_proof.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pm::pipeline;
  if (size < 1) return 0;
  const auto space = OutputSpace(data[0] % 5);
  ProofOptions options;
  options.force_table = (data[0] & 0x80) != 0;
  options.intent = (data[0] & 0x40) ? ProofIntent::relative : ProofIntent::perceptual;
  (void)build_soft_proof(std::span<const uint8_t>(data + 1, size - 1), space, options);
  return 0;
}
