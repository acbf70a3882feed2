// Develop settings from outside (pasted JSON, presets, merges): any text either
// fails to read with a message or reads into a record that writes and reads
// back to itself, with every control inside its range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "develop/controls.h"
#include "develop/groups.h"
#include "develop/settings_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pm;
  using namespace pm::develop;
  Json j = Json::parse(data, data + size, nullptr, false);
  if (j.is_discarded()) return 0;
  auto read = settings_from_json(j);
  if (!read) {
    if (read.error().text.empty()) std::abort();
    return 0;
  }
  for (const auto& c : static_controls()) {
    double v = *control_value(read.value(), c.id);
    if (!(v >= c.min && v <= c.max)) std::abort();
  }
  for (JsonForm form : {JsonForm::stored, JsonForm::full}) {
    auto again = settings_from_json(Json::parse(dump_compact(to_json(read.value(), form))));
    if (!again || !(again.value() == read.value())) std::abort();
  }
  DevelopSettings base;
  base.process = 1;  // what a record without `process` reads as
  auto merged = merge_settings(base, j);
  if (merged && !(merged.value() == read.value())) std::abort();
  return 0;
}
