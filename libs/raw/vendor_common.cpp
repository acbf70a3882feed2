/*
 * Helpers the vendor decoders share: opening the file as TIFF, listing IFDs, filling the record's
 * common fields, checking dimensions, gathering strip bytes, finding the maker note, and setting
 * geometry, pattern and white balance. Each returns its own result, and decoders usually call
 * read_container first and pass its IFDs to the rest.
 */
#include "raw/vendor_common.h"

#include <cstring>

namespace pm::vendor {

namespace {

// Adds the IFD, then recurses only into children reached through tag 330, so a parent always
// precedes its sub-IFDs.
void collect(const tiff::Ifd& ifd, std::vector<const tiff::Ifd*>& out) {
  out.push_back(&ifd);
  for (const tiff::Ifd& c : ifd.children)
    if (c.via_tag == 330) collect(c, out);
}

}  // namespace

RawResult<tiff::Tiff> read_container(Bytes bytes) {
  auto file = tiff::read_tiff(bytes);
  if (!file) return raw_tiff(tiff::message(file.error()));
  if (file->ifds.empty()) return raw_corrupt("no IFD");
  return std::move(file.value());
}

std::vector<const tiff::Ifd*> image_ifds(const tiff::Tiff& file) {
  std::vector<const tiff::Ifd*> all;
  for (const tiff::Ifd& top : file.ifds) collect(top, all);
  return all;
}

RawImage start_record(RawKind kind, const tiff::Ifd& ifd0) {
  RawImage raw;
  raw.kind = kind;
  raw.make = tiff::get_text(ifd0, 271).value_or("");
  raw.model = tiff::get_text(ifd0, 272).value_or("");
  raw.orientation = tiff::get_u32(ifd0, 274).value_or(1);
  return raw;
}

RawStatus read_dimensions(const tiff::Ifd& ifd, RawImage& raw) {
  auto w = tiff::get_u64(ifd, 256), h = tiff::get_u64(ifd, 257);
  // Both sides must be present, non-zero and fit 32 bits before the pixel count is checked.
  if (!w || !h || *w == 0 || *h == 0 || *w > 0xffffffffu || *h > 0xffffffffu) return raw_corrupt("bad dimensions");
  if (auto fits = check_raw_buffer(*w * *h, 1, 2); !fits) return fits;
  raw.width = uint32_t(*w);
  raw.height = uint32_t(*h);
  return {};
}

RawResult<Bytes> strip_data(Bytes bytes, const tiff::Ifd& ifd, std::vector<uint8_t>& storage, const char* outside_text) {
  auto offsets = tiff::get_u64_list(ifd, 273);
  auto counts = tiff::get_u64_list(ifd, 279);
  if (offsets.empty() || counts.size() < offsets.size()) return raw_corrupt(outside_text);
  uint64_t total = 0;
  bool contiguous = true;
  for (size_t i = 0; i < offsets.size(); ++i) {
    // Compares the count with the room left after the offset, so offset + count cannot overflow.
    if (offsets[i] > bytes.size() || counts[i] > bytes.size() - offsets[i]) return raw_corrupt(outside_text);
    // Example: offsets {100, 150} and counts {50, 30} are contiguous, giving a view of 80 bytes
    // from offset 100.
    if (i > 0 && offsets[i] != offsets[i - 1] + counts[i - 1]) contiguous = false;
    total += counts[i];
  }
  if (contiguous) return bytes.subspan(size_t(offsets[0]), size_t(total));
  // Bounds the total before reserving, since several strips may each lie inside the file yet sum
  // past its size.
  if (total > bytes.size()) return raw_corrupt(outside_text);
  storage.clear();
  storage.reserve(size_t(total));
  for (size_t i = 0; i < offsets.size(); ++i)
    storage.insert(storage.end(), bytes.begin() + long(offsets[i]), bytes.begin() + long(offsets[i] + counts[i]));
  return Bytes(storage);
}

std::optional<tiff::MakerNote> maker_note(Bytes bytes, const tiff::Ifd& ifd0, tiff::ByteOrder order) {
  const tiff::Ifd* exif = tiff::child(ifd0, 34665);
  if (!exif) return std::nullopt;
  const tiff::Entry* note = tiff::find(*exif, 37500);
  // The note's data offset must lie inside the file before it is parsed.
  if (!note || note->data_offset >= bytes.size()) return std::nullopt;
  return tiff::read_maker_note(bytes, note->data_offset, note->count, order);
}

void full_frame(RawImage& raw) {
  raw.active_area = {0, 0, raw.width, raw.height};
  raw.default_crop = {0, 0, raw.width, raw.height};
}

CfaPattern bayer(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return CfaPattern{2, 2, {a, b, c, d}}; }

void set_multipliers(RawImage& raw, double r, double g, double b) {
  // The negated comparisons also reject NaN, leaving the neutral unchanged.
  if (!(r > 0) || !(g > 0) || !(b > 0)) return;
  // Example: r = 2, g = 1, b = 1.5 gives neutral {0.5, 1, 0.667}.
  raw.color.as_shot_neutral = {g / r, 1.0, g / b};
}

}  // namespace pm::vendor
