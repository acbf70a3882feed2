// Raw-kind detection over the format table: signatures first, then the TIFF
// structure's make, model and raw signs offered to each row in table order.
#include <algorithm>
#include <cstring>
#include <string>

#include "raw/raw_decode.h"
#include "raw/raw_format.h"
#include "raw/raw_tiff.h"
#include "tiff/tiff.h"

namespace pm {

namespace {

// Only a–z are changed; other bytes pass through untouched. This makes make and model comparisons
// case-insensitive for ASCII only.
std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Depth-first, parent before children. The starting IFD is always added. With sub_only set, only
// children reached through tag 330 are descended into.
void all_ifds(const tiff::Ifd& ifd, std::vector<const tiff::Ifd*>& out, bool sub_only) {
  out.push_back(&ifd);
  for (const tiff::Ifd& c : ifd.children)
    if (!sub_only || c.via_tag == 330) all_ifds(c, out, sub_only);
}

// Gathers the facts that the format rows' tiff_match functions test. It reads file.ifds[0], so the
// file needs at least one IFD; detect_raw checks this before calling.
RawClues read_clues(std::span<const uint8_t> b, const tiff::Tiff& file) {
  const tiff::Ifd& ifd0 = file.ifds[0];
  RawClues c{.bytes = b, .file = file};
  c.make = upper_ascii(tiff::get_text(ifd0, 271).value_or(""));
  c.model = upper_ascii(tiff::get_text(ifd0, 272).value_or(""));
  std::vector<const tiff::Ifd*> ifds;
  for (const tiff::Ifd& top : file.ifds) all_ifds(top, ifds, false);
  {
    std::vector<const tiff::Ifd*> sub;
    for (const tiff::Ifd& top : file.ifds) all_ifds(top, sub, true);
    // image_ifds counts the top-level IFDs plus their tag-330 descendants, not the other children.
    c.image_ifds = sub.size();
  }
  bool comp_32769_73 = false;
  // Each flag only ever goes from false to true, so a single matching IFD anywhere in the tree
  // sets it.
  for (const tiff::Ifd* d : ifds) {
    if (tiff::get_u32(*d, 262) == 32803u || has_compression(*d, {32767, 32769, 32770, 34713, 65535, 99}) ||
        tiff::find(*d, 33422) || tiff::find(*d, 33421) || tiff::find(*d, 28688))
      c.raw_looking = true;
    c.any_32767 = c.any_32767 || has_compression(*d, {32767});
    c.sony_tag = c.sony_tag || tiff::find(*d, 28688);
    comp_32769_73 = comp_32769_73 || has_compression(*d, {32769, 32770, 32771, 32772, 32773});
  }
  c.exif = tiff::child(ifd0, 34665);
  c.b_sign = c.raw_looking || (c.exif && tiff::find(*c.exif, 41730));
  c.c_sign = c.raw_looking || comp_32769_73;
  c.d_sign = c.raw_looking;
  // d_sign also holds when any BitsPerSample entry of IFD0 is 12 or 14, not only the first.
  for (uint64_t bits : tiff::get_u64_list(ifd0, 258)) c.d_sign = c.d_sign || bits == 12 || bits == 14;
  if (c.model == "DSLR-A100" && has_compression(ifd0, {6}) && tiff::find(ifd0, 330)) c.d_sign = true;
  c.cfa = find_cfa_ifd(file);
  return c;
}

}  // namespace

// False when tag 259 is absent.
bool has_compression(const tiff::Ifd& ifd, std::initializer_list<uint32_t> values) {
  auto c = tiff::get_u32(ifd, 259);
  return c && std::find(values.begin(), values.end(), *c) != values.end();
}

// Only the first BitsPerSample entry is compared; an absent tag gives false.
bool bits_are(const tiff::Ifd& ifd, uint32_t bits) {
  auto b = tiff::get_u64_list(ifd, 258);
  return !b.empty() && b[0] == bits;
}

// The box size is read big-endian and clamped to 12..min(buffer size, 4096). The major brand sits
// at offset 8, the minor version at 12 is skipped, and compatible brands run from 16 in steps of
// 4. Example: a size of 24 gives brands at 8, 16 and 20.
std::vector<std::string> ftyp_brands(std::span<const uint8_t> b) {
  if (b.size() < 12 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) return {};
  size_t size = (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
  size = std::max<size_t>(12, std::min({size, b.size(), size_t{4096}}));
  auto brand = [&](size_t o) { return std::string(reinterpret_cast<const char*>(b.data() + o), 4); };
  std::vector<std::string> brands{brand(8)};
  for (size_t o = 16; o + 4 <= size; o += 4) brands.push_back(brand(o));
  return brands;
}

// Returns the first row of that kind in table order, or nullptr when none exists.
const RawFormat* find_raw_format(RawKind kind, RawFormats formats) {
  for (const RawFormat* f : formats)
    if (f->kind == kind) return f;
  return nullptr;
}

// Every row's signature is tried before any TIFF parsing. A signature match therefore wins over a
// tiff_match of an earlier row.
RawKind detect_raw(std::span<const uint8_t> b, RawFormats formats) {
  for (const RawFormat* f : formats)
    if (f->signature && f->signature(b)) return f->kind;
  auto file = tiff::read_tiff(b);
  if (!file || file->ifds.empty()) return RawKind::NotRaw;
  const RawClues clues = read_clues(b, *file);
  for (const RawFormat* f : formats)
    if (f->tiff_match && f->tiff_match(clues)) return f->kind;
  return RawKind::NotRaw;
}

RawKind detect_raw(std::span<const uint8_t> b) { return detect_raw(b, raw_formats()); }

RawResult<RawImage> decode_raw(std::span<const uint8_t> bytes, RawFormats formats, bool info_only) {
  const RawKind kind = detect_raw(bytes, formats);
  const RawFormat* format = find_raw_format(kind, formats);
  if (!format) {
    // A TIFF whose structure is damaged says why, as `info` does, rather than "not a raw".
    if (tiff::read_header(bytes))
      if (auto file = tiff::read_tiff(bytes); !file) return raw_tiff(tiff::message(file.error()));
    return raw_not_raw();
  }
  // A detected kind without a decoder reports its name instead of "not a raw".
  if (!format->decode) return raw_unsupported(std::string(format->name) + " files are not decoded yet");
  return format->decode(bytes, info_only);
}

RawResult<RawImage> decode_raw(std::span<const uint8_t> bytes, bool info_only) {
  return decode_raw(bytes, raw_formats(), info_only);
}

}  // namespace pm
