// A flat PSD: no layers, the picture as planar channels (8-bit run-length
// encoded per row, 16-bit raw), with the profile, EXIF and XMP as image resources.
#include "codecs/encode.h"

namespace pm::codecs {
namespace {

// Writes the low 16 bits of v big-endian, as PSD stores all numbers; higher bits are dropped.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// A big-endian 32-bit value written as two halves, high half first: 0x12345678 gives 12 34 56 78.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xffff);
}

// One image resource block: signature, 16-bit id, a name made of a zero length byte plus its pad
// byte, the 32-bit size, and the data padded to an even length. Empty data writes no block at all.
void put_resource(std::vector<uint8_t>& out, uint16_t id, const std::vector<uint8_t>& data) {
  if (data.empty()) return;
  out.insert(out.end(), {'8', 'B', 'I', 'M'});
  put16(out, id);
  put16(out, 0);  // empty name, padded to an even length
  put32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2) out.push_back(0);
}

}  // namespace

// PackBits: runs of 2 to 128 equal bytes become the header 257 − run followed by the byte. Literal
// stretches of 1 to 128 bytes become length − 1 followed by the bytes. For A A A B C this gives
// 254 A 1 B C.
void packbits_encode(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < size) {
    size_t run = 1;
    while (i + run < size && run < 128 && data[i + run] == data[i]) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(257 - run));
      out.push_back(data[i]);
      i += run;
      continue;
    }
    // A literal stretch ends where a run of at least two begins.
    size_t literal = 1;
    // The stretch stops before any pair of equal bytes, so the next pass starts a run there: A B B
    // gives 0 A, then 255 B.
    while (i + literal < size && literal < 128 &&
           !(i + literal + 1 < size && data[i + literal] == data[i + literal + 1]))
      ++literal;
    out.push_back(uint8_t(literal - 1));
    out.insert(out.end(), data + i, data + i + literal);
    i += literal;
  }
}

// Writes the header, an empty colour-mode section, the resources and an empty layer section, then
// image data whose first word picks raw (0) or run-length (1).
Result<std::vector<uint8_t>> encode_psd(const EncodePicture& picture, const EncodeMetadata& metadata) {
  if (auto bad = check_picture(picture)) return fail(*bad);
  if (picture.type == EncodeSampleType::f32) return fail("32-bit float PSD is not supported: use TIFF");
  if (picture.width > kPsdMaxSide || picture.height > kPsdMaxSide)
    return fail(std::to_string(picture.width) + " \u00d7 " + std::to_string(picture.height) +
                " is larger than a PSD can hold (" + std::to_string(kPsdMaxSide) + " px a side): use TIFF");
  for (const auto* block : {&metadata.icc, &metadata.exif, &metadata.xmp})
    if (block->size() > 0x7ffffff0) return fail("metadata too large for a PSD resource");
  const int channels = channel_count(picture.layout);
  const bool deep = picture.type == EncodeSampleType::u16;
  const size_t pixels = size_t(picture.width) * picture.height;

  std::vector<uint8_t> out{'8', 'B', 'P', 'S'};
  put16(out, 1);
  out.insert(out.end(), 6, 0);
  put16(out, uint32_t(channels));
  put32(out, picture.height);
  put32(out, picture.width);
  put16(out, deep ? 16 : 8);
  // An RGBA picture is also mode 3; its fourth channel comes only from the channel count.
  put16(out, picture.layout == EncodeLayout::grey ? 1 : 3);  // grey or RGB
  put32(out, 0);                                             // colour-mode data
  std::vector<uint8_t> resources;
  put_resource(resources, 1039, metadata.icc);
  put_resource(resources, 1058, metadata.exif);
  put_resource(resources, 1060, metadata.xmp);
  put32(out, uint32_t(resources.size()));
  out.insert(out.end(), resources.begin(), resources.end());
  put32(out, 0);  // layer and mask information

  if (deep) {
    put16(out, 0);
    out.reserve(out.size() + pixels * size_t(channels) * 2);
    // Planar order: all samples of channel 0, then channel 1, and so on, read from the interleaved
    // picture with a stride of the channel count.
    for (int c = 0; c < channels; ++c)
      for (size_t i = 0; i < pixels; ++i) put16(out, picture.u16[i * size_t(channels) + size_t(c)]);
    return out;
  }
  put16(out, 1);
  // The row byte counts come first, then the rows, channel after channel.
  const size_t counts_at = out.size();
  const size_t rows = size_t(picture.height) * size_t(channels);
  // Space for one 16-bit byte count per row of each channel, filled in as each row is packed.
  out.resize(out.size() + rows * 2);
  std::vector<uint8_t> row(picture.width);
  std::vector<uint8_t> packed;
  size_t r = 0;
  for (int c = 0; c < channels; ++c) {
    for (uint32_t y = 0; y < picture.height; ++y, ++r) {
      const uint8_t* s = picture.u8.data() + size_t(y) * picture.width * size_t(channels) + size_t(c);
      for (uint32_t x = 0; x < picture.width; ++x) row[x] = s[size_t(x) * size_t(channels)];
      packed.clear();
      packbits_encode(row.data(), row.size(), packed);
      // Each count has only 16 bits, so a packed row over 65535 bytes cannot be described.
      if (packed.size() > 0xffff) return fail("PSD row too long");
      out[counts_at + r * 2] = uint8_t(packed.size() >> 8);
      out[counts_at + r * 2 + 1] = uint8_t(packed.size());
      out.insert(out.end(), packed.begin(), packed.end());
    }
  }
  return out;
}

}  // namespace pm::codecs
