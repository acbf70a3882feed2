#include <string>

#include "tiff/tiff.h"

namespace pm::tiff {
namespace {
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

std::string message(const TiffError& error) {
  return std::visit(
      Overload{
          [](const NotTiff&) { return std::string("not a TIFF stream (bad header)"); },
          [](const Truncated& e) { return "data truncated at offset " + std::to_string(e.offset); },
          [](const Invalid& e) { return "invalid TIFF structure: " + e.text; },
          [](const LimitExceeded& e) { return "resource limit exceeded: " + e.what; },
          [](const MissingTag& e) { return "missing required tag " + std::to_string(e.tag); },
      },
      error);
}

ReadOptions file_options(uint64_t length) {
  ReadOptions o;
  // About eight times the file's own size, so a crafted file cannot make the
  // reader decode much more than it holds.
  o.value_budget = length > (UINT64_MAX - (1u << 20)) / 8 ? UINT64_MAX : 8 * length + (1u << 20);
  return o;
}

ReadOptions maker_note_options() {
  ReadOptions o;
  o.value_budget = 1 << 20;
  o.max_ifds = 64;
  o.max_depth = 3;
  return o;
}

}  // namespace pm::tiff
