/*
 * Decodes DNG strips and tiles coded as lossy JPEG (through libjpeg) or JPEG XL (through libjxl)
 * and writes their samples into a RawImage. decode_codec_chunk picks the decoder by compression
 * code and passes an area limit derived from the stored chunk size. It then checks the decoded
 * CodecTile's component count and size against the image before copying rows. The JPEG path runs
 * inside run_jpeg, whose JpegJob carries input and output across libjpeg's longjmp error exit. The
 * JPEG XL path drives the decoder's event loop and owns the decoder through a unique_ptr.
 */
#include "raw/dng_tiles.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <jpeglib.h>
#include <jxl/decode.h>

#include "raw/jpeg_errors.h"
#include "tiff/tiff.h"

namespace pm {

namespace {

// Everything run_jpeg hands back lives here in the caller's frame, so a longjmp out of libjpeg
// loses nothing; line is the 8-bit scratch row, and too_large tells an oversized header apart from
// a decode failure.
struct JpegJob {
  std::span<const uint8_t> data;
  uint64_t max_pixels = 0;
  CodecTile tile;
  std::vector<JSAMPLE> line;
  std::string failure;
  bool too_large = false;
};

// libjpeg reports errors by longjmp: this frame holds no objects with destructors
// besides the job, which lives in the caller.
bool run_jpeg(JpegJob& job) {
  jpeg_decompress_struct cinfo;
  JpegErrors err;
  install_jpeg_errors(cinfo, err);
  // A libjpeg error or a damaging warning lands here with err.text already filled, and cinfo is
  // destroyed so its memory is released.
  if (setjmp(err.jump)) {
    job.failure = err.text;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  watch_jpeg_scans(cinfo, err);
  jpeg_mem_src(&cinfo, job.data.data(), static_cast<unsigned long>(job.data.size()));
  jpeg_read_header(&cinfo, TRUE);
  // The area limit is checked from the header alone, before any pixel memory is sized; the 64-bit
  // product of two 32-bit dimensions cannot overflow.
  if (uint64_t(cinfo.image_width) * cinfo.image_height > job.max_pixels) {
    job.too_large = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // One component decodes as grey and anything else is converted to RGB, so components is 1 or 3,
  // and decode_codec_chunk rejects a mismatch with samples per pixel.
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // JDCT_ISLOW is libjpeg's accurate integer inverse DCT.
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  CodecTile& t = job.tile;
  t.width = cinfo.output_width;
  t.height = cinfo.output_height;
  t.components = uint32_t(cinfo.output_components);
  // Output is interleaved: a row holds width × components samples, and each 8-bit value is widened
  // unchanged (0 … 255) into samples16.
  const size_t row = size_t(t.width) * t.components;
  t.samples16.resize(row * t.height);
  job.line.resize(row);
  while (cinfo.output_scanline < cinfo.output_height) {
    // output_scanline is read before jpeg_read_scanlines advances it, so y is the row being
    // delivered.
    const size_t y = cinfo.output_scanline;
    JSAMPROW rows[1] = {job.line.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    for (size_t i = 0; i < row; ++i) t.samples16[y * row + i] = job.line[i];
  }
  jpeg_finish_decompress(&cinfo);
  // libjpeg fills a truncated or damaged stream and only warns: here that is an error.
  const bool damaged = err.pub.num_warnings > 0;
  jpeg_destroy_decompress(&cinfo);
  if (damaged) job.failure = "damaged data";
  return !damaged;
}

struct JxlCloser {
  void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};

RawError jxl_corrupt(const char* what) { return raw_corrupt(std::string("JPEG XL tile: ") + what); }

}  // namespace

RawResult<CodecTile> decode_lossy_jpeg_tile(std::span<const uint8_t> data, uint64_t max_pixels) {
  if (data.size() < 4) return raw_corrupt("lossy JPEG tile: truncated");
  JpegJob job;
  job.data = data;
  job.max_pixels = max_pixels;
  if (!run_jpeg(job)) {
    if (job.too_large) return raw_corrupt("lossy JPEG tile larger than its tile");
    return raw_corrupt("lossy JPEG tile: " + job.failure);
  }
  return std::move(job.tile);
}

RawResult<CodecTile> decode_jxl_tile(std::span<const uint8_t> data, uint64_t max_pixels, bool want_float) {
  std::unique_ptr<JxlDecoder, JxlCloser> dec(JxlDecoderCreate(nullptr));
  if (!dec || JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
    return jxl_corrupt("decoder could not start");
  // Keeping the stored orientation makes the pixels line up with the chunk's position in the
  // stored image.
  JxlDecoderSetKeepOrientation(dec.get(), JXL_TRUE);
  JxlDecoderSetInput(dec.get(), data.data(), data.size());
  // Closing input tells the decoder the whole tile is present, so running out of data is reported
  // as NEED_MORE_INPUT instead of being waited for.
  JxlDecoderCloseInput(dec.get());
  CodecTile t;
  JxlBasicInfo info{};
  // The channel count of 1 is provisional; the basic info event replaces it before the output
  // buffer is requested.
  JxlPixelFormat format{1, want_float ? JXL_TYPE_FLOAT : JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
  for (;;) {
    switch (JxlDecoderProcessInput(dec.get())) {
      case JXL_DEC_BASIC_INFO:
        if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) return jxl_corrupt("bad header");
        // Rejected before any sample buffer is allocated, as on the JPEG path.
        if (uint64_t(info.xsize) * info.ysize > max_pixels) return raw_corrupt("JPEG XL tile larger than its tile");
        if (info.num_color_channels != 1 && info.num_color_channels != 3) return jxl_corrupt("bad channel count");
        t.width = info.xsize;
        t.height = info.ysize;
        t.components = info.num_color_channels;
        format.num_channels = t.components;
        break;
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        // Sized from the basic info, with samples interleaved as on the JPEG path; only the vector
        // matching want_float is filled.
        const size_t n = size_t(t.width) * t.height * t.components;
        void* buffer = nullptr;
        size_t bytes = 0;
        if (want_float) {
          t.samples32.resize(n);
          buffer = t.samples32.data(), bytes = n * sizeof(float);
        } else {
          t.samples16.resize(n);
          buffer = t.samples16.data(), bytes = n * sizeof(uint16_t);
        }
        if (JxlDecoderSetImageOutBuffer(dec.get(), &format, buffer, bytes) != JXL_DEC_SUCCESS)
          return jxl_corrupt("unexpected pixel layout");
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        // 16-bit output is scaled to the full range: back to the coded bit depth.
        if (!want_float && info.bits_per_sample >= 1 && info.bits_per_sample < 16) {
          // For 12-bit data max is 4095: 65535 becomes 4095, and 32768 becomes (32768·4095 +
          // 32767) / 65535 = 2048, the added half divisor rounding to nearest; with max below
          // 32768 the product stays inside 32 bits.
          const uint32_t max = (1u << info.bits_per_sample) - 1;
          for (uint16_t& v : t.samples16) v = uint16_t((uint32_t(v) * max + 32767) / 65535);
        }
        return t;
      // Input was closed, so a request for more means the stream ended early.
      case JXL_DEC_NEED_MORE_INPUT: return jxl_corrupt("truncated");
      case JXL_DEC_SUCCESS: return jxl_corrupt("no image");
      case JXL_DEC_ERROR: return jxl_corrupt("bad data");
      default: return jxl_corrupt("unexpected decoder event");
    }
  }
}

RawStatus decode_codec_chunk(std::span<const uint8_t> data, uint32_t compression, uint32_t chunk_width,
                             uint32_t chunk_rows, const tiff::Chunk& c, RawImage& raw) {
  const uint32_t spp = raw.samples_per_pixel;
  // The lossy JPEG path only stores 8-bit values in samples16, so float images cannot take it.
  if (compression == 34892 && raw.is_float) return raw_unsupported("lossy JPEG with float samples");
  // A coded picture may be at most a little larger than its chunk (whole blocks).
  const uint64_t max_pixels = (uint64_t(chunk_width) + 64) * (uint64_t(chunk_rows) + 64);
  // For a 256 × 256 tile the limit is 320 × 320 = 102400 pixels; compression 34892 goes to libjpeg
  // and any other value to libjxl.
  RawResult<CodecTile> decoded = compression == 34892 ? decode_lossy_jpeg_tile(data, max_pixels)
                                                      : decode_jxl_tile(data, max_pixels, raw.is_float);
  if (!decoded) return decoded.error();
  const CodecTile& t = *decoded;
  const char* name = compression == 34892 ? "lossy JPEG tile" : "JPEG XL tile";
  if (t.components != spp)
    return raw_corrupt(std::string(name) + ": " + std::to_string(t.components) + " components for " +
                       std::to_string(spp) + " samples per pixel");
  // The tile may be padded past the area the chunk covers; only its top-left c.width × c.height
  // samples are used, and this check keeps the reads inside the tile.
  if (t.width < c.width || t.height < c.height) return raw_corrupt(std::string(name) + ": short output");
  const size_t image_row = size_t(raw.width) * spp, tile_row = size_t(t.width) * spp;
  const size_t x0 = size_t(c.x) * spp, copy = size_t(c.width) * spp;
  // Each row r lands at (c.x, c.y + r) in the image, taking c.width pixels from the start of tile
  // row r; tile_row steps over the padding columns.
  for (uint32_t r = 0; r < c.height; ++r) {
    const size_t at = (size_t(c.y) + r) * image_row + x0;
    if (raw.is_float) std::memcpy(&raw.samples32[at], &t.samples32[r * tile_row], copy * sizeof(float));
    else std::memcpy(&raw.samples16[at], &t.samples16[r * tile_row], copy * sizeof(uint16_t));
  }
  return {};
}

}  // namespace pm
