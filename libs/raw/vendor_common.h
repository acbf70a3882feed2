// What the vendor decoders share: the TIFF walk, the record's common fields,
// bounds-checked strip access and maker-note lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "raw/raw_image.h"
#include "tiff/tiff.h"

namespace pm::vendor {

using Bytes = std::span<const uint8_t>;

// Reads the file as TIFF; a TIFF error becomes the raw error with its own text.
RawResult<tiff::Tiff> read_container(Bytes bytes);

// Every IFD of the chain with its sub-IFDs, depth first, in file order.
std::vector<const tiff::Ifd*> image_ifds(const tiff::Tiff& file);

// Kind, make, model and orientation from IFD0.
RawImage start_record(RawKind kind, const tiff::Ifd& ifd0);

// Width and height of an IFD, checked (zero, 32-bit, 2^30 pixels).
RawStatus read_dimensions(const tiff::Ifd& ifd, RawImage& raw);

// The bytes of an IFD's strips; strips must lie inside the file. A single strip
// is a view into the file; several contiguous strips are one view as well,
// others are gathered into `storage`.
RawResult<Bytes> strip_data(Bytes bytes, const tiff::Ifd& ifd, std::vector<uint8_t>& storage, const char* outside_text);

// The maker note of the EXIF IFD (tag 37500), parsed in its dialect.
std::optional<tiff::MakerNote> maker_note(Bytes bytes, const tiff::Ifd& ifd0, tiff::ByteOrder order);

// Whole-image geometry without masked borders.
void full_frame(RawImage& raw);

// An RGGB-style 2x2 pattern from four colour indexes.
CfaPattern bayer(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// As-shot neutral from red, green and blue multipliers (all positive).
void set_multipliers(RawImage& raw, double r, double g, double b);

// Reads a 16-bit value in the given byte order.
inline uint16_t load16(const uint8_t* p, tiff::ByteOrder order) {
  return order == tiff::ByteOrder::Little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}

}  // namespace pm::vendor
