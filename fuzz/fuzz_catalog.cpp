// Opening a library: the snapshot parser and the journal replay with its
// repairs. The input is "snapshot bytes \xff journal bytes" (no \xff: journal
// only). Whatever the first open repaired, a second open of the repaired files
// must succeed with nothing left to repair.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/log.h"
#include "catalog/journal.h"
#include "store/memory_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    pm::set_log_sink([](pm::LogLevel, std::string_view, std::string_view) {});
    return true;
  }();
  (void)quiet;
  const std::string input(reinterpret_cast<const char*>(data), size);
  auto store = std::make_shared<pm::MemoryStore>();
  const size_t cut = input.find('\xff');
  if (cut == std::string::npos) {
    store->put("catalog.log", input);
  } else {
    store->put("catalog.snap", input.substr(0, cut));
    store->put("catalog.log", input.substr(cut + 1));
  }
  auto first = pm::open_catalog(store);
  if (!first) return 0;
  auto second = pm::open_catalog(store);
  if (!second || second->load.torn_bytes != 0 || second->load.damaged) abort();
  if (second->catalog.photos.size() != first->catalog.photos.size()) abort();
  return 0;
}
