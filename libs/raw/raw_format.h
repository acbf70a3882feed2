// The table of raw formats: one row per raw kind saying how it is recognised
// and how it decodes. Adding a format is its file (decoder and row) plus one
// entry in raw_formats.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "raw/raw_image.h"
#include "tiff/tiff.h"

namespace pm {

// What a TIFF-structured file shows of its maker and raw nature, read once per
// detection and offered to every row in turn.
struct RawClues {
  std::span<const uint8_t> bytes;
  const tiff::Tiff& file;
  std::string make{}, model{};  // upper-cased
  size_t image_ifds = 0;    // the chain and sub-IFDs, without EXIF/GPS children
  const tiff::Ifd* exif = nullptr;
  const tiff::Ifd* cfa = nullptr;  // the colour-filter image, when there is one
  // Raw signs: a colour-filter photometric, a raw compression or raw tags anywhere.
  bool raw_looking = false;
  bool any_32767 = false, sony_tag = false;
  bool b_sign = false;  // raw-looking, or the EXIF SensingMethod tag
  bool c_sign = false;  // raw-looking, or a vendor compression 32769-32773
  bool d_sign = false;  // raw-looking, or 12/14-bit samples in IFD0

  bool make_starts(const char* prefix) const { return make.rfind(prefix, 0) == 0; }
};

// Whether the IFD's Compression is one of `values`.
bool has_compression(const tiff::Ifd& ifd, std::initializer_list<uint32_t> values);
// Whether the IFD's first BitsPerSample is `bits`.
bool bits_are(const tiff::Ifd& ifd, uint32_t bits);

// How sniffing reports the kind: inside a TIFF structure, or a container of its own.
enum class RawContainer : uint8_t { Tiff, Other };

struct RawFormat {
  RawKind kind = RawKind::NotRaw;
  const char* name = "";  // as reports show it ("Cr2", …)
  RawContainer container = RawContainer::Tiff;
  // Recognises the kind from its leading bytes alone; tried before any TIFF parse.
  bool (*signature)(std::span<const uint8_t> bytes) = nullptr;
  // Recognises the kind from the TIFF structure; rows are tried in table order.
  bool (*tiff_match)(const RawClues& clues) = nullptr;
  // The one decoding entry point; with `info_only` it reads geometry, levels
  // and colour data and may leave the samples out. Null: recognised, not decoded.
  RawResult<RawImage> (*decode)(std::span<const uint8_t> bytes, bool info_only) = nullptr;
};

using RawFormats = std::span<const RawFormat* const>;

// This library's formats in detection order (most specific first).
RawFormats raw_formats();

// The row of `kind`, or null.
const RawFormat* find_raw_format(RawKind kind, RawFormats formats = raw_formats());

// Detection and decoding over a given table (the one-argument forms in
// raw_decode.h use raw_formats()).
RawKind detect_raw(std::span<const uint8_t> bytes, RawFormats formats);
RawResult<RawImage> decode_raw(std::span<const uint8_t> bytes, RawFormats formats, bool info_only);

// The brands of an ISO base-media `ftyp` box at the start of the file (major
// brand first), or none.
std::vector<std::string> ftyp_brands(std::span<const uint8_t> bytes);

}  // namespace pm
