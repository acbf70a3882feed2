/*
 * Builds codec-coded tiles for tests. encode_jpeg_tile compresses 8-bit grey or RGB samples with
 * libjpeg into a memory buffer. encode_jxl_tile is compiled only when PM_HAVE_JXL_ENCODER is
 * defined, and writes a lossless JPEG XL stream of 16-bit integers or 32-bit floats. Both take
 * interleaved samples, width × height × components, and return the whole coded stream. Errors in
 * the JPEG XL path throw std::runtime_error with a short label.
 */
#include "codec_tile_writer.h"

#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>
#if defined(PM_HAVE_JXL_ENCODER)
#include <jxl/encode.h>
#endif

namespace pm::test {

std::vector<uint8_t> encode_jpeg_tile(const std::vector<uint16_t>& samples, uint32_t width, uint32_t height,
                                      uint32_t components, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = int(components);
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  cinfo.dct_method = JDCT_ISLOW;
  // Setting every component's sampling factors to 1 stores each component at full resolution
  // instead of the chroma subsampling jpeg_set_defaults chooses; it has to come after
  // jpeg_set_defaults, which would overwrite it.
  for (int c = 0; c < cinfo.num_components; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(size_t(width) * components);
  while (cinfo.next_scanline < height) {
    const size_t y = cinfo.next_scanline;
    // Each uint16_t sample is narrowed to JSAMPLE with no scaling, so only its low 8 bits reach
    // the encoder; samples are interleaved per row, row.size() values apart.
    for (size_t i = 0; i < row.size(); ++i) row[i] = JSAMPLE(samples[y * row.size() + i]);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The bytes are copied out before jpeg_destroy_compress and std::free release the buffer that
  // jpeg_mem_dest allocated.
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

#if defined(PM_HAVE_JXL_ENCODER)
std::vector<uint8_t> encode_jxl_tile(const std::vector<uint16_t>& samples16, const std::vector<float>& samples32,
                                     uint32_t width, uint32_t height, uint32_t components, uint32_t bits) {
  JxlEncoder* enc = JxlEncoderCreate(nullptr);
  // A non-empty float vector selects the float path; samples16 is still scaled below but its data
  // is not passed to the encoder.
  const bool is_float = !samples32.empty();
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = width;
  info.ysize = height;
  info.num_color_channels = components;
  info.bits_per_sample = is_float ? 32 : bits;
  // 32 bits with 8 exponent bits describes IEEE single-precision samples; integers get 0 exponent
  // bits.
  info.exponent_bits_per_sample = is_float ? 8 : 0;
  info.uses_original_profile = JXL_TRUE;
  if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS) throw std::runtime_error("jxl basic info");
  JxlColorEncoding colour;
  // Linear sRGB, with the grey variant when there is a single component.
  JxlColorEncodingSetToLinearSRGB(&colour, components == 1 ? JXL_TRUE : JXL_FALSE);
  if (JxlEncoderSetColorEncoding(enc, &colour) != JXL_ENC_SUCCESS) throw std::runtime_error("jxl colour");
  JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(enc, nullptr);
  JxlEncoderSetFrameLossless(frame, JXL_TRUE);
  JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT, 3);
  JxlPixelFormat format{components, is_float ? JXL_TYPE_FLOAT : JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
  // The encoder takes 16-bit input over the full range.
  std::vector<uint16_t> scaled(samples16);
  // Worked example: bits = 12 gives max = 4095, and 4095 becomes (4095·65535 + 2047) / 4095 =
  // 65535 while 0 stays 0, so values are stretched to the full 16-bit range with round-to-nearest;
  // the product fits in uint32_t for any 16-bit input.
  const uint32_t max = bits >= 16 ? 65535 : (1u << bits) - 1;
  for (uint16_t& v : scaled) v = uint16_t((uint32_t(v) * 65535 + max / 2) / max);
  const void* data = is_float ? static_cast<const void*>(samples32.data()) : scaled.data();
  const size_t bytes = is_float ? samples32.size() * 4 : scaled.size() * 2;
  if (JxlEncoderAddImageFrame(frame, &format, data, bytes) != JXL_ENC_SUCCESS) throw std::runtime_error("jxl frame");
  JxlEncoderCloseInput(enc);
  std::vector<uint8_t> out(4096);
  uint8_t* next = out.data();
  size_t avail = out.size();
  JxlEncoderStatus st;
  // Each time the encoder reports a full buffer, the size doubles; the bytes already written are
  // counted first because resize may move the storage, and next and avail are rebuilt from that
  // count.
  while ((st = JxlEncoderProcessOutput(enc, &next, &avail)) == JXL_ENC_NEED_MORE_OUTPUT) {
    const size_t used = size_t(next - out.data());
    out.resize(out.size() * 2);
    next = out.data() + used;
    avail = out.size() - used;
  }
  if (st != JXL_ENC_SUCCESS) throw std::runtime_error("jxl encode");
  // Trims the buffer to the bytes the encoder actually produced.
  out.resize(size_t(next - out.data()));
  JxlEncoderDestroy(enc);
  return out;
}
#endif

}  // namespace pm::test
