// The sidecar reader and the merge into a sidecar of unknown origin: neither
// may crash or hang, and merging the same content twice gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "xmp/merge.h"
#include "xmp/sidecar_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)pm::xmp::read_sidecar(text);
  pm::xmp::PacketContent content;
  content.meta.rating = 3;
  content.meta.title = "a & b";
  content.meta.keywords = {"k"};
  content.own = {{"settings", "{}"}, {"flag", "pick"}};
  auto merged = pm::xmp::merge_packet(text, content);
  if (!merged) return 0;
  auto again = pm::xmp::merge_packet(*merged, content);
  if (!again || *again != *merged) std::abort();
  (void)pm::xmp::read_sidecar(*merged);
  return 0;
}
