/*
 * Gives display text for raw kinds, raw errors and CFA patterns. It also holds the limit and
 * consistency checks that decoders run. They run on a sample buffer before it is reserved and on a
 * filled RawImage.
 */
#include "raw/raw_image.h"

#include "raw/raw_format.h"

namespace pm {

const char* to_text(RawKind kind) {
  const RawFormat* format = find_raw_format(kind);
  // The name comes from the format table, so a kind without a row reads "NotRaw".
  return format ? format->name : "NotRaw";
}

std::string RawError::text() const {
  switch (kind) {
    case Kind::NotRaw: return "not a recognised raw file";
    case Kind::Unsupported: return "unsupported raw variant: " + detail;
    case Kind::Corrupt: return "corrupt raw data: " + detail;
    case Kind::Limit: return "limit exceeded: " + detail;
    case Kind::Tiff: return detail;
  }
  return detail;
}

RawError raw_not_raw() { return {RawError::Kind::NotRaw, {}}; }
RawError raw_unsupported(std::string what) { return {RawError::Kind::Unsupported, std::move(what)}; }
RawError raw_corrupt(std::string what) { return {RawError::Kind::Corrupt, std::move(what)}; }
RawError raw_limit(std::string what) { return {RawError::Kind::Limit, std::move(what)}; }
RawError raw_tiff(std::string tiff_error_text) { return {RawError::Kind::Tiff, std::move(tiff_error_text)}; }

std::string CfaPattern::text() const {
  // For example, columns 2, rows 2 and cells {0,1,1,2} give "2x2 RGGB". A cell above 2 shows as
  // its number in brackets, such as "[3]".
  std::string out = std::to_string(columns) + "x" + std::to_string(rows) + " ";
  for (uint8_t c : cells) {
    if (c <= 2) {
      out += "RGB"[c];
    } else {
      out += '[';
      out += std::to_string(c);
      out += ']';
    }
  }
  return out;
}

bool is_bayer(const CfaPattern& p) {
  if (p.columns != 2 || p.rows != 2 || p.cells.size() != 4) return false;
  int count[3] = {0, 0, 0};
  for (uint8_t c : p.cells) {
    if (c > 2) return false;
    ++count[c];
  }
  // Any 2×2 arrangement of one red, two greens and one blue counts, for example GRBG as well as
  // RGGB.
  return count[0] == 1 && count[1] == 2 && count[2] == 1;
}

RawStatus check_raw_buffer(uint64_t pixels, uint64_t samples_per_pixel, uint64_t bytes_per_sample) {
  // The product is formed only after the three bounds pass. At most 2^30 · 4 · 4 = 2^34, it cannot
  // overflow. For example, 2^28 pixels × 4 samples × 4 bytes = 4 GiB exceeds the 1.5 GiB limit.
  if (pixels > kMaxRawPixels || samples_per_pixel > 4 || bytes_per_sample > 4 ||
      pixels * samples_per_pixel * bytes_per_sample > kMaxRawSampleBytes)
    return raw_limit("image too large");
  return {};
}

RawStatus check_raw(const RawImage& raw, bool check_sample_count) {
  if (raw.width == 0 || raw.height == 0 || raw.samples_per_pixel < 1 || raw.samples_per_pixel > 4)
    return raw_corrupt("bad dimensions");
  // Checked after the range test, so a sample count of 0 or 5 is reported as corrupt, while 2 is
  // reported as unsupported.
  if (raw.samples_per_pixel == 2) return raw_unsupported("2 samples per pixel");
  if (check_sample_count) {
    uint64_t pixels = uint64_t(raw.width) * raw.height;
    // The pixel limit is tested first, so the multiplication by at most 4 cannot wrap.
    if (pixels > kMaxRawPixels || pixels * raw.samples_per_pixel != raw.sample_count())
      return raw_corrupt("data length mismatch");
  }
  if (raw.cfa) {
    const CfaPattern& p = *raw.cfa;
    bool bad = p.columns == 0 || p.rows == 0 || p.columns > 16 || p.rows > 16 ||
               p.cells.size() != size_t(p.columns) * p.rows;
    for (uint8_t c : p.cells) bad = bad || c > 2;
    if (bad) return raw_unsupported("CFA pattern " + p.text());
  }
  const RawRect& a = raw.active_area;
  // The sums are done in 64 bits so that x + width cannot wrap past the image's bounds.
  if (a.width == 0 || a.height == 0 || uint64_t(a.x) + a.width > raw.width ||
      uint64_t(a.y) + a.height > raw.height)
    return raw_corrupt("active area outside image");
  return {};
}

}  // namespace pm
