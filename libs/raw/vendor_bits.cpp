/*
 * Builds the lookup table behind PrefixCode::next: a code of length len fills all 2^(bits_ − len)
 * slots that begin with it, so one peek of bits_ bits finds the code's length and symbol, and
 * empty slots keep length 0. build_canonical derives the codes from per-length counts through
 * for_each_canonical_code; build_explicit places codes it is given.
 */
#include "raw/vendor_bits.h"

#include "raw/canonical_code.h"

namespace pm::vendor {

std::optional<std::string> PrefixCode::build_canonical(const std::vector<uint8_t>& counts,
                                                       const std::vector<uint8_t>& symbols) {
  int max_len = 0;
  size_t total = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i]) max_len = int(i + 1);
    total += counts[i];
  }
  // Example: counts {0, 2, 1} give max_len 3 and total 3, so symbols must hold exactly three
  // entries.
  if (max_len == 0 || max_len > 16 || total != symbols.size()) return "bad code table";
  bits_ = max_len;
  table_.assign(size_t(1) << max_len, Hit{});
  const auto on_code = [&](int len, uint32_t code, size_t k) {
    // Example: max_len 3, len 2, code 01: first = 2 and n = 2, so slots 2 and 3 decode to symbol
    // k.
    const uint32_t first = code << (max_len - len), n = 1u << (max_len - len);
    for (uint32_t s = 0; s < n; ++s) table_[first + s] = Hit{uint8_t(len), symbols[k]};
  };
  if (!for_each_canonical_code(std::span(counts).first(size_t(max_len)), on_code, [](int, uint32_t, size_t) {}))
    return "over-subscribed code table";
  return std::nullopt;
}

void PrefixCode::build_explicit(int bits, const std::vector<uint16_t>& codes, const std::vector<uint8_t>& lengths,
                                const std::vector<uint8_t>& symbols) {
  bits_ = bits;
  table_.assign(size_t(1) << bits, Hit{});
  for (size_t i = 0; i < codes.size(); ++i) {
    const int len = lengths[i];
    if (len == 0 || len > bits) continue;
    // Only the low len bits of the code count; slots outside bits are never touched because longer
    // codes are skipped.
    const uint32_t first = (uint32_t(codes[i]) & ((1u << len) - 1)) << (bits - len), n = 1u << (bits - len);
    for (uint32_t s = 0; s < n; ++s)
      if (table_[first + s].length == 0) table_[first + s] = Hit{uint8_t(len), symbols[i]};
  }
}

}  // namespace pm::vendor
