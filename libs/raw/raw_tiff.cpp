/*
 * Reads a TIFF directory of raw samples into a RawImage, and finds and checks its colour-filter
 * pattern. decode_ifd_samples gathers the directory's tags into a Geometry and rejects unsupported
 * or oversized layouts. It then checks that every strip or tile holds enough bytes, and only after
 * that fills the sample buffer. decode_chunk decodes the chunks in parallel, handling
 * uncompressed, Deflate and lossless JPEG data itself and passing compressions 34892 and 52546 to
 * decode_codec_chunk. find_cfa_ifd, generic_cfa_readable and read_cfa_pattern choose the
 * colour-filter directory, vet it and map its pattern tags to red, green and blue cells.
 */
#include "raw/raw_tiff.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/parallel_for.h"
#include "raw/dng_tiles.h"
#include "raw/lossless_jpeg.h"
#include "raw/unpack.h"
#include "tiff/tiff.h"

#if defined(PM_HAVE_ZLIB)
#include <zlib.h>
#endif

namespace pm {

namespace {

// Follows only children reached through tag 330 (sub-IFDs), so EXIF and GPS directories are never
// searched for the raw image.
void collect(const tiff::Ifd& ifd, std::vector<const tiff::Ifd*>& out) {
  out.push_back(&ifd);
  for (const tiff::Ifd& c : ifd.children)
    if (c.via_tag == 330) collect(c, out);
}

uint64_t area(const tiff::Ifd& ifd) {
  // A missing width or height counts as 0, so such a directory loses any size comparison.
  return tiff::get_u64(ifd, 256).value_or(0) * tiff::get_u64(ifd, 257).value_or(0);
}

// Everything one chunk needs to land in the image.
struct Geometry {
  uint32_t width = 0, height = 0, spp = 1, bits = 16;
  bool is_float = false;
  uint32_t compression = 1, predictor = 1;
  bool big_endian = false;
  bool tiled = false;
  // Equals the tile width for tiles, so edge tiles are unpacked at full width and their padding
  // columns are dropped when copied.
  uint32_t chunk_width = 0;  // samples per pixel row of a stored chunk: tile width, or image width for strips
  uint32_t chunk_rows = 0;   // rows of a stored chunk
};

// 16, 24 and 32 bits give 2, 3 and 4 bytes per sample.
uint32_t bytes_per_float(uint32_t bits) { return bits / 8; }

// 16-bit values are half floats, 24-bit values use the 24-bit float form, and any other width is
// read as IEEE single precision in the given byte order.
float float_from(const uint8_t* p, uint32_t bits, bool big) {
  if (bits == 16) {
    uint16_t v = big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    return half_to_float(v);
  }
  if (bits == 24) {
    uint32_t v = big ? uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2] : uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    return fp24_to_float(v);
  }
  uint32_t v = big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

#if defined(PM_HAVE_ZLIB)
RawStatus inflate_chunk(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t expected) {
  // The output is sized to the whole chunk first, and inflation writes into it directly.
  out.assign(expected, 0);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return raw_corrupt("Deflate stream could not start");
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(std::min<size_t>(in.size(), 0xffffffffu));
  z.next_out = out.data();
  z.avail_out = uInt(expected);
  int r = inflate(&z, Z_FINISH);
  size_t produced = expected - z.avail_out;
  inflateEnd(&z);
  // Z_BUF_ERROR and Z_OK are accepted because the stream may fill the chunk before its end. Only
  // the produced length below decides the result.
  if (r != Z_STREAM_END && r != Z_BUF_ERROR && r != Z_OK) return raw_corrupt("bad Deflate data");
  if (produced < expected) return raw_corrupt("Deflate data shorter than its tile");
  return {};
}
#endif

PackLayout unpack_layout(const Geometry& g) {
  // 8- and 16-bit samples use the word layout chosen by byte order. All other widths are read as a
  // bit-packed stream, high bit first.
  if (g.bits == 8 || g.bits == 16) return g.big_endian ? PackLayout::Words16Big : PackLayout::Words16Little;
  return PackLayout::PackedHighFirst;
}

// For example, a 256-sample-wide chunk with one 32-bit float sample per pixel takes 256 × 4 = 1024
// bytes per row.
uint64_t chunk_row_bytes(const Geometry& g) {
  const uint64_t row_samples = uint64_t(g.chunk_width) * g.spp;
  return g.is_float ? row_samples * bytes_per_float(g.bits) : packed_row_bytes(unpack_layout(g), row_samples, g.bits);
}

// Deflate gives at most 1,032 bytes per input byte, and lossless JPEG spends at
// least one bit on every sample: less data than that cannot fill the chunk.
RawStatus check_chunk_data(const Geometry& g, const tiff::Chunk& c, uint64_t file_size) {
  const RawError outside = raw_corrupt("strip or tile outside file");
  if (c.offset >= file_size) return outside;
  // Uncompressed strips may declare more than they use; what they use must be there.
  if (g.compression != 1 && c.byte_count > file_size - c.offset) return outside;
  const uint64_t available = std::min(c.byte_count, file_size - c.offset);
  const uint64_t plain = chunk_row_bytes(g) * c.height;
  switch (g.compression) {
    case 1:
      if (available < plain) return outside;
      break;
    case 7:
      // Lossless JPEG spends at least one bit per sample. For example, a 256×256 tile of one
      // sample needs at least (65,536 − 1024) / 8 = 8,064 bytes.
      if (available * 8 + 1024 < uint64_t(c.width) * c.height * g.spp) return outside;
      break;
    case 8:
      // For example, a 256×256 tile of 16-bit words is 131,072 bytes, so at least 127 compressed
      // bytes must be present.
      if (available * 1032 + 1024 < plain) return outside;
      break;
    default: break;
  }
  return {};
}

// Decodes one chunk's bytes into its rectangle of the image.
RawStatus decode_chunk(std::span<const uint8_t> data, const Geometry& g, const tiff::Chunk& c, RawImage& raw) {
  const size_t row_samples = size_t(g.chunk_width) * g.spp;
  const size_t image_row = size_t(g.width) * g.spp;
  // x0 and copy select only the chunk's visible columns within its image row, while row_samples is
  // the stored stride.
  const size_t x0 = size_t(c.x) * g.spp, copy = size_t(c.width) * g.spp;

  if (g.compression == 34892 || g.compression == 52546)
    return decode_codec_chunk(data, g.compression, g.chunk_width, g.chunk_rows, c, raw);
  if (g.compression == 7) {
    auto frame = decode_lossless_jpeg(data, uint64_t(row_samples) * g.chunk_rows * 2 + 64);
    if (!frame) return frame.error();
    // The frame's samples fill the chunk row by row, whatever its own shape.
    if (frame->samples.size() < row_samples * c.height) return raw_corrupt("lossless JPEG tile smaller than the tile");
    for (uint32_t r = 0; r < c.height; ++r)
      std::memcpy(&raw.samples16[(size_t(c.y) + r) * image_row + x0], &frame->samples[r * row_samples], copy * 2);
    return {};
  }

  std::vector<uint8_t> inflated;
  std::span<const uint8_t> plain = data;
  const PackLayout layout = unpack_layout(g);
  const uint64_t row_bytes = chunk_row_bytes(g);
  if (g.compression == 8) {
#if defined(PM_HAVE_ZLIB)
    // The output is sized to exactly the chunk's unpacked rows, so short data fails instead of
    // leaving zeros.
    if (auto st = inflate_chunk(data, inflated, size_t(row_bytes * c.height)); !st) return st;
    plain = inflated;
#else
    return raw_unsupported("Deflate-compressed raw data (this build has no zlib)");
#endif
  }

  if (g.is_float) {
    const uint32_t bps = bytes_per_float(g.bits);
    std::vector<uint8_t> row(row_bytes), scratch(row_bytes);
    // Floating-point predictor bytes are big-endian by definition.
    const bool big = g.predictor == 3 ? true : g.big_endian;
    for (uint32_t r = 0; r < c.height; ++r) {
      uint64_t at = uint64_t(r) * row_bytes;
      std::fill(row.begin(), row.end(), 0);
      // Each row starts zero-filled, so data shorter than the chunk leaves trailing zeros rather
      // than reading past the end.
      if (at < plain.size()) std::memcpy(row.data(), plain.data() + at, size_t(std::min<uint64_t>(row_bytes, plain.size() - at)));
      if (g.predictor == 3) undo_float_predictor(row.data(), row_samples, g.spp, bps, scratch.data());
      float* o = &raw.samples32[(size_t(c.y) + r) * image_row + x0];
      for (size_t i = 0; i < copy; ++i) o[i] = float_from(&row[i * bps], g.bits, big);
    }
    return {};
  }

  std::vector<uint16_t> rows(row_samples * c.height);
  // The whole chunk is unpacked to 16-bit words first. Predictor 2 is then undone row by row on
  // the full stride, before the padding columns are dropped.
  unpack_rows(plain, layout, g.bits, uint32_t(row_samples), c.height, row_bytes, rows.data(), row_samples);
  for (uint32_t r = 0; r < c.height; ++r) {
    uint16_t* src = &rows[r * row_samples];
    if (g.predictor == 2) undo_horizontal_predictor(src, row_samples, g.spp, g.bits);
    std::memcpy(&raw.samples16[(size_t(c.y) + r) * image_row + x0], src, copy * 2);
  }
  return {};
}

}  // namespace

// Among every directory in the chain and its sub-IFDs whose photometric is 32803, this keeps the
// one with the largest width × height. On ties the first found wins.
const tiff::Ifd* find_cfa_ifd(const tiff::Tiff& file) {
  std::vector<const tiff::Ifd*> all;
  for (const tiff::Ifd& top : file.ifds) collect(top, all);
  const tiff::Ifd* best = nullptr;
  for (const tiff::Ifd* d : all)
    if (tiff::get_u32(*d, 262) == 32803u && (!best || area(*d) > area(*best))) best = d;
  return best;
}

// Accepts only what this file's plain path reads. That means uncompressed data, one sample per
// pixel and 8- to 16-bit integers. It also needs a valid pattern and at least one chunk starting
// inside the file.
bool generic_cfa_readable(const tiff::Ifd& ifd, uint64_t file_length) {
  if (tiff::get_u32(ifd, 259).value_or(1) != 1) return false;
  if (tiff::get_u32(ifd, 277).value_or(1) != 1) return false;
  auto bits = tiff::get_u64_list(ifd, 258);
  if (bits.empty() || bits[0] < 8 || bits[0] > 16) return false;
  if (tiff::get_u32(ifd, 339).value_or(1) == 3) return false;
  auto pattern = read_cfa_pattern(ifd);
  if (!pattern || !pattern.value()) return false;
  auto chunks = tiff::image_chunks(ifd, file_length);
  if (!chunks || chunks->empty()) return false;
  for (const tiff::Chunk& c : *chunks)
    if (c.offset >= file_length) return false;
  return true;
}

RawResult<std::optional<CfaPattern>> read_cfa_pattern(const tiff::Ifd& ifd) {
  auto dims = tiff::get_u64_list(ifd, 33421);
  const tiff::Entry* pat = tiff::find(ifd, 33422);
  // An absent pattern tag is not an error; it yields an empty optional.
  if (!pat) return std::optional<CfaPattern>{};
  std::vector<uint64_t> cells;
  // Each pattern value is read as a number. An unreadable one becomes 255, which the cell check
  // below rejects.
  for (size_t i = 0; i < tiff::value_count(*pat); ++i) cells.push_back(uint64_t(tiff::value_f64(*pat, i).value_or(255)));
  // The repeat dimensions are rows then columns, defaulting to 2×2 when fewer than two are given.
  uint64_t rows = dims.size() >= 2 ? dims[0] : 2, cols = dims.size() >= 2 ? dims[1] : 2;
  std::vector<uint64_t> plane = tiff::get_u64_list(ifd, 50710);
  if (plane.empty()) plane = {0, 1, 2};
  if (auto layout = tiff::get_u32(ifd, 50711); layout && *layout != 1)
    return raw_unsupported("CFA layout " + std::to_string(*layout));
  // Report the dimensions as the file gives them, not as a clipped pattern.
  if (rows == 0 || cols == 0 || rows > 16 || cols > 16)
    return raw_unsupported("CFA pattern " + std::to_string(cols) + "x" + std::to_string(rows));
  CfaPattern p;
  p.rows = uint32_t(std::min<uint64_t>(rows, 255));
  p.columns = uint32_t(std::min<uint64_t>(cols, 255));
  for (uint64_t v : cells) {
    // A pattern value indexes the plane-colour list, defaulting to {0, 1, 2}. An out-of-range
    // index becomes 255 and so fails the check. For example, with plane colours {1, 0, 2} a value
    // 0 becomes green.
    uint64_t colour = v < plane.size() ? plane[v] : 255;
    p.cells.push_back(uint8_t(std::min<uint64_t>(colour, 255)));
  }
  // Catches a pattern whose length is not rows × columns, or which names a colour other than red,
  // green or blue.
  bool bad = p.rows == 0 || p.columns == 0 || p.rows > 16 || p.columns > 16 || p.cells.size() != size_t(p.rows) * p.columns;
  for (uint8_t c : p.cells) bad = bad || c > 2;
  if (bad) return raw_unsupported("CFA pattern " + p.text());
  return std::optional<CfaPattern>{p};
}

RawStatus decode_ifd_samples(std::span<const uint8_t> bytes, const tiff::Ifd& ifd, RawImage& raw) {
  Geometry g;
  auto w = tiff::get_u64(ifd, 256), h = tiff::get_u64(ifd, 257);
  // Dimensions must fit 32 bits because RawImage and the chunk arithmetic store them as uint32_t.
  if (!w || !h || *w == 0 || *h == 0 || *w > 0xffffffffu || *h > 0xffffffffu) return raw_corrupt("bad dimensions");
  g.width = uint32_t(*w);
  g.height = uint32_t(*h);
  g.spp = tiff::get_u32(ifd, 277).value_or(1);
  if (g.spp < 1 || g.spp > 4) return raw_corrupt("bad dimensions");
  if (g.spp == 2) return raw_unsupported("2 samples per pixel");
  auto bits = tiff::get_u64_list(ifd, 258);
  // A missing BitsPerSample becomes 1. The clamp to 64 keeps a huge value representable, and it is
  // reported by the range checks below.
  g.bits = bits.empty() ? 1 : uint32_t(std::min<uint64_t>(bits[0], 64));
  g.is_float = tiff::get_u32(ifd, 339).value_or(1) == 3;
  // The buffer limits are checked before anything is reserved: 4 bytes per float sample and 2 per
  // integer sample.
  if (auto fits = check_raw_buffer(uint64_t(g.width) * g.height, g.spp, g.is_float ? 4 : 2); !fits) return fits;
  g.compression = tiff::get_u32(ifd, 259).value_or(1);
  g.predictor = tiff::get_u32(ifd, 317).value_or(1);
  g.big_endian = ifd.order == tiff::ByteOrder::Big;
  // Planar configuration 2 is accepted only for single-sample data, where it is the same as
  // chunky.
  if (tiff::get_u32(ifd, 284).value_or(1) == 2 && g.spp > 1) return raw_unsupported("planar raw data");

  if (g.is_float) {
    if (g.bits != 16 && g.bits != 24 && g.bits != 32) return raw_unsupported(std::to_string(g.bits) + "-bit float samples");
    if (g.predictor == 2) return raw_corrupt("integer predictor on float data");
    if (g.compression == 7) return raw_unsupported("lossless JPEG with float samples");
  } else {
    if (g.bits < 1 || g.bits > 16) return raw_unsupported(std::to_string(g.bits) + "-bit integer samples");
    if (g.predictor == 3) return raw_corrupt("floating-point predictor on integer data");
  }
  if (g.predictor != 1 && g.predictor != 2 && g.predictor != 3)
    return raw_unsupported("predictor " + std::to_string(g.predictor));

  auto chunks = tiff::image_chunks(ifd, bytes.size());
  if (!chunks) return raw_tiff(tiff::message(chunks.error()));
  g.tiled = tiff::find(ifd, 324) != nullptr;
  if (g.tiled) {
    g.chunk_width = tiff::get_u32(ifd, 322).value_or(0);
    g.chunk_rows = tiff::get_u32(ifd, 323).value_or(0);
    // For example, a 4000×3000 image in 256×256 tiles gives 16 × 12 tiles covering 12,582,912
    // pixels. That is within 4 × 12,000,000 + 2^20.
    uint64_t across = (uint64_t(g.width) + g.chunk_width - 1) / g.chunk_width;
    uint64_t down = (uint64_t(g.height) + g.chunk_rows - 1) / g.chunk_rows;
    if (across * g.chunk_width * down * g.chunk_rows > 4 * uint64_t(g.width) * g.height + (uint64_t(1) << 20))
      return raw_corrupt("the tile grid is much larger than the image");
    // The chunk list must cover every tile of the grid; extra chunks are not rejected.
    if (chunks->size() < across * down) return raw_corrupt("missing tiles");
  } else {
    g.chunk_width = g.width;
    uint64_t rows = tiff::get_u64(ifd, 278).value_or(g.height);
    // A rows-per-strip of 0 means one strip for the whole image, and values above the height are
    // clamped. For example, 3000 rows at 16 per strip need 188 strips.
    g.chunk_rows = uint32_t(rows == 0 ? g.height : std::min<uint64_t>(rows, g.height));
    if (chunks->size() < (uint64_t(g.height) + g.chunk_rows - 1) / g.chunk_rows) return raw_corrupt("missing strips");
  }

  // Every chunk must hold its data before the image is reserved: a few hundred
  // bytes must not claim gigabytes of zero-filled samples.
  for (const tiff::Chunk& c : *chunks)
    if (auto st = check_chunk_data(g, c, bytes.size()); !st) return st;

  raw.width = g.width;
  raw.height = g.height;
  raw.samples_per_pixel = g.spp;
  raw.bits = g.bits;
  raw.is_float = g.is_float;
  const size_t total = size_t(g.width) * g.height * g.spp;
  // Only the buffer matching is_float is filled. Chunks write into it at their own rectangles,
  // which are zeroed until then.
  if (g.is_float) raw.samples32.assign(total, 0.0f);
  else raw.samples16.assign(total, 0);

  std::vector<RawError> errors(chunks->size());
  std::vector<uint8_t> failed(chunks->size(), 0);
  // Each task writes only its chunk's rectangle and its own slots in errors and failed.
  parallel_for(chunks->size(), 1, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      const tiff::Chunk& c = (*chunks)[i];
      auto data = bytes.subspan(size_t(c.offset), size_t(std::min<uint64_t>(c.byte_count, bytes.size() - c.offset)));
      if (auto st = decode_chunk(data, g, c, raw); !st) {
        errors[i] = st.error();
        failed[i] = 1;
      }
    }
  });
  // The error of the lowest-numbered failing chunk is returned, so the result does not depend on
  // thread timing.
  for (size_t i = 0; i < failed.size(); ++i)
    if (failed[i]) return errors[i];
  return {};
}

}  // namespace pm
