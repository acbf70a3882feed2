// Point-curve preset files from outside: any bytes either fail to read with a
// message or read into presets that write and read back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/pmcurve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pm::pipeline;
  auto read = read_pmcurve(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read) {
    if (read.error().text.empty()) std::abort();
    return 0;
  }
  for (const CurvePreset& p : read.value())
    if (p.name.empty() || p.builtin) std::abort();
  auto again = read_pmcurve(write_pmcurve(read.value()));
  if (!again || !(again.value() == read.value())) std::abort();
  return 0;
}
