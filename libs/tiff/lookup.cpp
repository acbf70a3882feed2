// Entry lookup and typed getters.
#include <algorithm>
#include <cmath>

#include "tiff/tiff.h"

namespace pm::tiff {

// Entries are sorted by tag, so upper_bound lands just past the last entry with this tag and
// stepping back one reaches it; with tags 256, 273, 273, a lookup of 273 returns the second one.
const Entry* find(const Ifd& ifd, uint16_t tag) {
  // The last of equal tags is the later one in file order (the sort is stable).
  auto it = std::upper_bound(ifd.entries.begin(), ifd.entries.end(), tag,
                             [](uint16_t t, const Entry& e) { return t < e.tag; });
  if (it == ifd.entries.begin() || (it - 1)->tag != tag) return nullptr;
  return &*(it - 1);
}

// Returns the first child reached through via_tag, so when a list tag yields several children,
// only the earliest one read is found.
const Ifd* child(const Ifd& ifd, uint16_t via_tag) {
  for (const Ifd& c : ifd.children)
    if (c.via_tag == via_tag) return &c;
  return nullptr;
}

size_t value_count(const Entry& entry) {
  return std::visit(
      [](const auto& v) -> size_t {
        // Text counts as one value, or as none when it is empty; a list counts its elements.
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) return v.empty() ? 0 : 1;
        else return v.size();
      },
      entry.value);
}

namespace {

template <class T>
std::optional<double> number(const T& x) {
  if constexpr (std::is_same_v<T, Rational> || std::is_same_v<T, SRational>) {
    // A zero denominator gives no number rather than an infinity or a NaN; 1/4 gives 0.25.
    if (x.den == 0) return std::nullopt;
    return static_cast<double>(x.num) / static_cast<double>(x.den);
  } else {
    return static_cast<double>(x);
  }
}

template <class T>
std::optional<uint64_t> whole(const T& x) {
  if constexpr (std::is_same_v<T, Rational> || std::is_same_v<T, SRational>) {
    // Rationals give their truncated quotient, so 7/2 gives 3; a negative part or a zero
    // denominator gives nothing.
    if (x.den == 0 || x.num < 0 || x.den < 0) return std::nullopt;
    return static_cast<uint64_t>(x.num) / static_cast<uint64_t>(x.den);
  } else if constexpr (std::is_floating_point_v<T>) {
    // The negated test also rejects NaN, and the 1.8e19 bound stays below 2^64, so the cast cannot
    // overflow.
    if (!(x >= 0) || x >= 1.8e19) return std::nullopt;
    return static_cast<uint64_t>(x);
  } else {
    if constexpr (std::is_signed_v<T>)
      if (x < 0) return std::nullopt;
    return static_cast<uint64_t>(x);
  }
}

// Element `index` of any list value as a number; text has none.
struct AsNumber {
  size_t index;
  template <class V>
  std::optional<double> operator()(const V& v) const {
    if constexpr (std::is_same_v<V, std::string>) {
      return std::nullopt;
    } else {
      // An index past the end of the list gives nothing instead of reading beyond it.
      if (index >= v.size()) return std::nullopt;
      return number(v[index]);
    }
  }
};

struct AsWhole {
  size_t index;
  template <class V>
  std::optional<uint64_t> operator()(const V& v) const {
    if constexpr (std::is_same_v<V, std::string>) {
      return std::nullopt;
    } else {
      if (index >= v.size()) return std::nullopt;
      return whole(v[index]);
    }
  }
};

std::optional<uint64_t> value_u64(const Entry& entry, size_t index) { return std::visit(AsWhole{index}, entry.value); }

}  // namespace

std::optional<double> value_f64(const Entry& entry, size_t index) { return std::visit(AsNumber{index}, entry.value); }

std::optional<uint64_t> get_u64(const Ifd& ifd, uint16_t tag) {
  const Entry* e = find(ifd, tag);
  return e ? value_u64(*e, 0) : std::nullopt;
}

std::optional<uint32_t> get_u32(const Ifd& ifd, uint16_t tag) {
  auto v = get_u64(ifd, tag);
  // Values that need more than 32 bits give nothing rather than being cut down.
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<double> get_f64(const Ifd& ifd, uint16_t tag) {
  const Entry* e = find(ifd, tag);
  if (!e) return std::nullopt;
  auto v = value_f64(*e, 0);
  // An infinite or NaN result, for example from a stored double, counts as missing.
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::vector<uint64_t> get_u64_list(const Ifd& ifd, uint16_t tag) {
  std::vector<uint64_t> out;
  const Entry* e = find(ifd, tag);
  if (!e) return out;
  size_t n = value_count(*e);
  out.reserve(n);
  // Elements that do not convert are dropped, so positions shift: the signed rationals 2/1, -1/1
  // and 6/2 give 2 and 3.
  for (size_t i = 0; i < n; ++i)
    if (auto v = value_u64(*e, i)) out.push_back(*v);
  return out;
}

std::vector<double> get_f64_list(const Ifd& ifd, uint16_t tag) {
  std::vector<double> out;
  const Entry* e = find(ifd, tag);
  if (!e) return out;
  size_t n = value_count(*e);
  out.reserve(n);
  // Unlike the integer list, an element that fails keeps its place as NaN, so the result has one
  // element per stored value.
  for (size_t i = 0; i < n; ++i) out.push_back(value_f64(*e, i).value_or(NAN));
  return out;
}

std::optional<std::string> get_text(const Ifd& ifd, uint16_t tag) {
  const Entry* e = find(ifd, tag);
  if (!e) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&e->value)) return *s;
  return std::nullopt;
}

std::optional<std::span<const uint8_t>> get_bytes(const Ifd& ifd, uint16_t tag) {
  const Entry* e = find(ifd, tag);
  if (!e) return std::nullopt;
  // Only BYTE and UNDEFINED entries decode to byte vectors. The span points into the entry, so it
  // is valid only while the Ifd lives unchanged.
  if (const auto* b = std::get_if<std::vector<uint8_t>>(&e->value)) return std::span<const uint8_t>(*b);
  return std::nullopt;
}

}  // namespace pm::tiff
