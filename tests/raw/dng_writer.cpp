/*
 * Builds a small DNG file in memory for tests. write_dng lists the raw image's tags from a
 * DngSpec, cuts the image into strips or tiles, and has encode_chunk turn each chunk into bytes.
 * encode_chunk copies the chunk's samples with chunk_samples, then either passes them to a lossy
 * JPEG, JPEG XL or lossless JPEG encoder, or applies the predictor and packs them with
 * pack_int_rows or float_rows, deflating when compression is 8. The raw IFD becomes a sub-IFD of
 * an IFD0 that holds a 1 × 1 thumbnail, and tiff::write_tiff writes the file in the spec's byte
 * order.
 */
#include "dng_writer.h"

#include <cstring>
#include <stdexcept>

#if defined(PM_HAVE_ZLIB)
#include <zlib.h>
#endif

#include "codec_tile_writer.h"
#include "ljpeg_writer.h"

namespace pm::test {

namespace {

using tiff::WriteTag;
using tiff::WriteValue;

WriteTag u32s(uint16_t tag, std::vector<uint32_t> v) { return {tag, {tiff::kLong, std::move(v)}}; }
WriteTag u16s(uint16_t tag, std::vector<uint16_t> v) { return {tag, {tiff::kShort, std::move(v)}}; }
WriteTag bytes(uint16_t tag, std::vector<uint8_t> v, uint16_t type = tiff::kByte) { return {tag, {type, std::move(v)}}; }
WriteTag text(uint16_t tag, std::string s) { return {tag, {tiff::kAscii, std::move(s)}}; }
WriteTag rationals(uint16_t tag, const std::vector<double>& v) {
  std::vector<tiff::Rational> r;
  // Each value is stored as thousandths, rounded to nearest for non-negative input, e.g. 63.4567
  // becomes 63457 / 1000.
  for (double d : v) r.push_back({uint32_t(d * 1000 + 0.5), 1000});
  return {tag, {tiff::kRational, std::move(r)}};
}

// One chunk's samples (full chunk size, zero beyond the image), in row order.
template <class T>
std::vector<T> chunk_samples(const std::vector<T>& s, const DngSpec& d, uint32_t x0, uint32_t y0, uint32_t cw, uint32_t ch) {
  const uint32_t spp = d.samples_per_pixel;
  // Zero-filled at full chunk size, so a tile that runs past the right or bottom edge keeps its
  // full size; the loop bounds stop copying at the image edge.
  std::vector<T> out(size_t(cw) * ch * spp, T{});
  for (uint32_t y = 0; y < ch && y0 + y < d.height; ++y)
    for (uint32_t x = 0; x < cw && x0 + x < d.width; ++x)
      for (uint32_t c = 0; c < spp; ++c)
        out[(size_t(y) * cw + x) * spp + c] = s[((size_t(y0) + y) * d.width + x0 + x) * spp + c];
  return out;
}

std::vector<uint8_t> pack_int_rows(const std::vector<uint16_t>& v, const DngSpec& d, size_t row_samples) {
  std::vector<uint8_t> out;
  const bool big = d.order == tiff::ByteOrder::Big;
  // v holds whole rows of row_samples each, and each row is packed on its own.
  for (size_t r = 0; r * row_samples < v.size(); ++r) {
    const uint16_t* row = &v[r * row_samples];
    if (d.bits == 8) {
      for (size_t i = 0; i < row_samples; ++i) out.push_back(uint8_t(row[i]));
    } else if (d.bits == 16) {
      for (size_t i = 0; i < row_samples; ++i) {
        uint8_t lo = uint8_t(row[i]), hi = uint8_t(row[i] >> 8);
        out.push_back(big ? hi : lo);
        out.push_back(big ? lo : hi);
      }
    } else {
      // Other widths are packed most significant bit first. With 12 bits, the first sample leaves
      // 4 bits after one byte, and the second brings the count to 16 and gives two more, so two
      // samples make 3 bytes. Only the low `have` bits of acc are read, so older bits shifted out
      // of the top do no harm.
      uint32_t acc = 0;
      int have = 0;
      for (size_t i = 0; i < row_samples; ++i) {
        acc = acc << d.bits | row[i];
        have += int(d.bits);
        while (have >= 8) {
          out.push_back(uint8_t(acc >> (have - 8)));
          have -= 8;
        }
      }
      // Pads the row's last partial byte with zero low bits, so each row starts on a byte
      // boundary.
      if (have) out.push_back(uint8_t(acc << (8 - have)));
    }
  }
  return out;
}

std::vector<uint8_t> float_rows(const std::vector<float>& v, const DngSpec& d, size_t row_samples) {
  const uint32_t bps = d.bits / 8;
  // Predictor 3 always takes big-endian bytes, so that plane 0 below holds the most significant
  // byte of every sample.
  const bool big = d.predictor == 3 || d.order == tiff::ByteOrder::Big;
  std::vector<uint8_t> out;
  for (size_t r = 0; r * row_samples < v.size(); ++r) {
    std::vector<uint8_t> row;
    for (size_t i = 0; i < row_samples; ++i) {
      float f = v[r * row_samples + i];
      uint32_t u;
      std::memcpy(&u, &f, 4);
      uint32_t coded;
      if (d.bits == 32) {
        coded = u;
      } else if (d.bits == 24) {
        // Values chosen by the tests are exact in 16 mantissa bits and in range.
        uint32_t exp = (u >> 23) & 255;
        // 24-bit float: the sign, the exponent rebiased from 127 to 63, and the top 16 of the 23
        // mantissa bits. A zero exponent stays zero.
        coded = (u >> 31) << 23 | (exp == 0 ? 0 : (exp - 127 + 63)) << 16 | ((u >> 7) & 0xffff);
      } else {
        uint32_t exp = (u >> 23) & 255;
        // Half float: the exponent is rebiased to 15, with a 10-bit mantissa. For example, 1.0f
        // has exponent 127, which becomes 15, giving 0x3C00.
        coded = (u >> 31) << 15 | (exp == 0 ? 0 : (exp - 127 + 15)) << 10 | ((u >> 13) & 1023);
      }
      for (uint32_t b = 0; b < bps; ++b) {
        uint32_t shift = big ? 8 * (bps - 1 - b) : 8 * b;
        row.push_back(uint8_t(coded >> shift));
      }
    }
    if (d.predictor == 3) {
      // Byte b of every sample goes to plane b. Then each byte has the byte samples_per_pixel
      // earlier subtracted from it, across the whole plane buffer. This runs from the end, so each
      // difference uses bytes not yet changed.
      std::vector<uint8_t> planes(row.size());
      for (size_t k = 0; k < row_samples; ++k)
        for (uint32_t b = 0; b < bps; ++b) planes[b * row_samples + k] = row[k * bps + b];
      for (size_t i = planes.size() - 1; i >= d.samples_per_pixel; --i)
        planes[i] = uint8_t(planes[i] - planes[i - d.samples_per_pixel]);
      row = planes;
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

std::vector<uint8_t> deflate(const std::vector<uint8_t>& in) {
#if !defined(PM_HAVE_ZLIB)
  (void)in;
  throw std::runtime_error("this build has no zlib");
#else
  // compressBound gives the worst-case size; compress2 shrinks size to the bytes it actually
  // wrote, at level 9.
  uLongf size = compressBound(uLong(in.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, in.data(), uLong(in.size()), 9) != Z_OK) throw std::runtime_error("deflate");
  out.resize(size);
  return out;
#endif
}

std::vector<uint8_t> encode_chunk(const DngSpec& d, const std::vector<uint16_t>& s16, const std::vector<float>& s32,
                                  uint32_t x0, uint32_t y0, uint32_t cw, uint32_t ch) {
  const size_t row_samples = size_t(cw) * d.samples_per_pixel;
  // Lossy JPEG and JPEG XL take the raw chunk samples, with no predictor and no bit packing.
  if (d.compression == 34892) return encode_jpeg_tile(chunk_samples(s16, d, x0, y0, cw, ch), cw, ch, d.samples_per_pixel, d.jpeg_quality);
  if (d.compression == 52546) {
#if defined(PM_HAVE_JXL_ENCODER)
    return d.is_float ? encode_jxl_tile({}, chunk_samples(s32, d, x0, y0, cw, ch), cw, ch, d.samples_per_pixel, 32)
                      : encode_jxl_tile(chunk_samples(s16, d, x0, y0, cw, ch), {}, cw, ch, d.samples_per_pixel, d.bits);
#else
    throw std::runtime_error("this build has no JPEG XL encoder");
#endif
  }
  if (d.is_float) {
    auto raw = float_rows(chunk_samples(s32, d, x0, y0, cw, ch), d, row_samples);
    return d.compression == 8 ? deflate(raw) : raw;
  }
  auto v = chunk_samples(s16, d, x0, y0, cw, ch);
  if (d.compression == 7) {
    LjpegSpec j;
    // Each row of row_samples is coded as n interleaved components of width row_samples / n. With
    // cw 8, one sample per pixel and n 2, the frame is 4 wide with 2 components.
    const uint32_t n = d.ljpeg_components;
    j.width = uint32_t(row_samples / n);
    j.height = ch;
    j.precision = d.bits;
    j.predictor = 1;
    j.h.assign(n, 1);
    j.v.assign(n, 1);
    return encode_lossless_jpeg(j, v);
  }
  if (d.predictor == 2) {
    // Horizontal differencing runs from the row's end so it reads original values. The mask keeps
    // wraparound within the bit depth: at 12 bits, 5 − 10 stores 4091.
    const uint32_t mask = d.bits >= 16 ? 0xffff : (1u << d.bits) - 1;
    for (size_t r = 0; r < ch; ++r)
      for (size_t i = row_samples - 1; i >= d.samples_per_pixel; --i)
        v[r * row_samples + i] = uint16_t((v[r * row_samples + i] - v[r * row_samples + i - d.samples_per_pixel]) & mask);
  }
  auto raw = pack_int_rows(v, d, row_samples);
  return d.compression == 8 ? deflate(raw) : raw;
}

}  // namespace

std::vector<uint8_t> write_dng(const DngSpec& d, const std::vector<uint16_t>& s16, const std::vector<float>& s32) {
  tiff::IfdDesc raw;
  const bool cfa = !d.cfa.empty();
  // NewSubfileType 0 marks the full-resolution image. PhotometricInterpretation is CFA (32803)
  // when a pattern is given, and LinearRaw (34892) when it is not.
  raw.entries = {
      u32s(254, {0}),
      u32s(256, {d.width}),
      u32s(257, {d.height}),
      u16s(258, std::vector<uint16_t>(d.samples_per_pixel, uint16_t(d.bits))),
      u16s(259, {uint16_t(d.compression)}),
      u16s(262, {uint16_t(cfa ? 32803 : 34892)}),
      u16s(277, {uint16_t(d.samples_per_pixel)}),
      u16s(284, {1}),
  };
  if (d.predictor != 1) raw.entries.push_back(u16s(317, {uint16_t(d.predictor)}));
  // SampleFormat 3 is IEEE floating point, given once per sample.
  if (d.is_float) raw.entries.push_back(u16s(339, std::vector<uint16_t>(d.samples_per_pixel, 3)));
  if (cfa) {
    // The CFA pattern is always declared as 2 × 2.
    raw.entries.push_back(u16s(33421, {2, 2}));
    raw.entries.push_back(bytes(33422, d.cfa));
  }
  if (!d.linearization.empty()) raw.entries.push_back(u16s(50712, d.linearization));
  if (!d.black.empty()) raw.entries.push_back(rationals(50714, d.black));
  if (!d.white.empty()) {
    std::vector<uint32_t> w;
    // White levels are truncated to integers for the LONG tag.
    for (double v : d.white) w.push_back(uint32_t(v));
    raw.entries.push_back(u32s(50717, w));
  }
  if (!d.active_area.empty()) raw.entries.push_back(u32s(50829, d.active_area));
  if (!d.crop.empty()) {
    // crop is split into DefaultCropOrigin (x, y) and DefaultCropSize (w, h).
    raw.entries.push_back(u32s(50719, {d.crop[0], d.crop[1]}));
    raw.entries.push_back(u32s(50720, {d.crop[2], d.crop[3]}));
  }

  // Only non-empty opcode lists are written, as UNDEFINED bytes under OpcodeList1–3.
  for (auto [tag, list] : {std::pair<uint16_t, const std::vector<uint8_t>*>{51008, &d.opcodes1}, {51009, &d.opcodes2},
                           {51022, &d.opcodes3}})
    if (!list->empty()) raw.entries.push_back(bytes(tag, *list, tiff::kUndefined));
  // Extra raw tags are appended as given, after the tags built above.
  raw.entries.insert(raw.entries.end(), d.raw_tags.begin(), d.raw_tags.end());

  // With no rows_per_strip set, the whole height is a single strip.
  uint32_t cw = d.width, ch = d.rows_per_strip ? d.rows_per_strip : d.height;
  if (d.tile_width) {
    cw = d.tile_width;
    ch = d.tile_height;
    raw.layout = tiff::Tiles{cw, ch};
  } else {
    raw.layout = tiff::Strips{ch};
  }
  for (uint32_t y = 0; y < d.height; y += ch)
    for (uint32_t x = 0; x < d.width; x += cw) {
      // Tiles keep their full height, and chunk_samples fills the overhang with zeros. Strips trim
      // the last one: a height of 10 with 4 rows per strip gives 4, 4 and 2.
      uint32_t rows = d.tile_width ? ch : std::min(ch, d.height - y);
      raw.chunks.push_back(encode_chunk(d, s16, s32, x, y, cw, rows));
    }

  tiff::IfdDesc ifd0;
  ifd0.entries = {
      u32s(254, {1}),  // the main IFD holds a 1 x 1 thumbnail; the raw image is a sub-IFD
      u32s(256, {1}),  u32s(257, {1}),  u16s(258, {8, 8, 8}), u16s(259, {1}), u16s(262, {2}),
      u16s(277, {3}),  text(271, "Velkor Test"), text(272, "Writer One"), u16s(274, {d.orientation}),
      bytes(50706, {1, 4, 0, 0}),
  };
  ifd0.entries.insert(ifd0.entries.end(), d.ifd0_tags.begin(), d.ifd0_tags.end());
  ifd0.layout = tiff::Strips{1};
  // The thumbnail's one RGB pixel is mid grey.
  ifd0.chunks = {{128, 128, 128}};
  ifd0.sub_ifds.push_back(std::move(raw));
  auto out = tiff::write_tiff(d.order, false, {ifd0});
  // A write failure is turned into an exception carrying tiff::message's text.
  if (!out) throw std::runtime_error(tiff::message(out.error()));
  return out.value();
}

}  // namespace pm::test
