#include "codecs/encode_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace pm::codecs {
namespace {

struct Errors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<Errors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

// An encoder has no damaged input to warn about: its messages are dropped.
void quiet(j_common_ptr, int) {}

struct Job {
  const uint8_t* rgb = nullptr;
  uint32_t width = 0, height = 0;
  int quality = 90;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  char failure[JMSG_LENGTH_MAX] = {};
};

// Runs libjpeg; the setjmp frame holds no objects with destructors.
bool run(Job& job) {
  jpeg_compress_struct cinfo;
  Errors err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = error_exit;
  err.pub.emit_message = quiet;
  err.text[0] = 0;
  if (setjmp(err.jump)) {
    std::snprintf(job.failure, sizeof job.failure, "%s", err.text);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &job.out, &job.size);
  cinfo.image_width = job.width;
  cinfo.image_height = job.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, job.quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(job.rgb + size_t(cinfo.next_scanline) * job.width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

CodecResult<std::vector<uint8_t>> encode_jpeg(std::span<const uint8_t> rgb, uint32_t width, uint32_t height,
                                              const JpegEncodeOptions& options) {
  // Baseline JPEG stores each side in 16 bits.
  if (width == 0 || height == 0 || width > 65535 || height > 65535)
    return CodecError(Encode{"a JPEG is 1 … 65535 pixels on each side, not " + std::to_string(width) + " × " +
                             std::to_string(height)});
  if (rgb.size() != uint64_t(width) * height * 3)
    return CodecError(Encode{"the RGB buffer doesn't hold " + std::to_string(width) + " × " + std::to_string(height) +
                             " pixels"});
  if (options.quality < 1 || options.quality > 100)
    return CodecError(Encode{"JPEG quality must be 1..100"});
  Job job;
  job.rgb = rgb.data();
  job.width = width;
  job.height = height;
  job.quality = options.quality;
  const bool ok = run(job);
  std::vector<uint8_t> out;
  if (ok) out.assign(job.out, job.out + job.size);
  std::free(job.out);
  if (!ok) return CodecError(Encode{job.failure});
  return out;
}

}  // namespace pm::codecs
