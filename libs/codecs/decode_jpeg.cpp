// JPEG through libjpeg-turbo, with DCT scaling for reduced-size decodes.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "codecs/decoders.h"
#include "codecs/jpeg_scan.h"
#include "raw/jpeg_errors.h"

namespace pm::codecs {
namespace {

// Holds run's inputs and results outside its setjmp frame so that they survive a longjmp.
struct Job {
  Bytes bytes;
  unsigned scale_denom = 1;
  const DecodeOptions* options = nullptr;
  Samples samples;
  std::optional<CodecError> error;
  bool adobe = false;
  std::string failure;
};

// Runs libjpeg; the setjmp frame holds no objects with destructors.
bool run(Job& job) {
  jpeg_decompress_struct cinfo;
  JpegErrors err;
  install_jpeg_errors(cinfo, err);
  // Library errors jump back here. The error text is copied before the decompressor is destroyed.
  if (setjmp(err.jump)) {
    job.failure = err.text;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  watch_jpeg_scans(cinfo, err);
  // libjpeg's own buffers (a progressive frame's coefficients) count against the budget too.
  cinfo.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(job.options->max_bytes, LONG_MAX));
  jpeg_mem_src(&cinfo, job.bytes.data(), static_cast<unsigned long>(job.bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.scale_num = 1;
  cinfo.scale_denom = job.scale_denom;
  // Both CMYK and YCCK are output as CMYK; one component is output as grey and anything else as
  // RGB.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (cmyk) cinfo.out_color_space = JCS_CMYK;
  else if (cinfo.num_components == 1) cinfo.out_color_space = JCS_GRAYSCALE;
  else cinfo.out_color_space = JCS_RGB;
  // Gives the scaled output size, which is what the size check and sample fields use.
  jpeg_calc_output_dimensions(&cinfo);
  const int channels = cinfo.output_components;
  if (auto e = check_size(cinfo.output_width, cinfo.output_height, static_cast<uint64_t>(channels) * 2, *job.options)) {
    job.error = *e;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  job.samples.width = cinfo.output_width;
  job.samples.height = cinfo.output_height;
  job.samples.channels = channels;
  job.samples.cmyk = cmyk;
  job.samples.depth = 8;
  jpeg_start_decompress(&cinfo);
  // The rows grow as they are decoded (reserved, not filled, up front): a
  // damaged stream stops at the first bad row without having touched the
  // memory of the whole picture.
  const size_t stride = size_t{cinfo.output_width} * static_cast<size_t>(channels);
  std::vector<uint8_t>& out = job.samples.u8;
  out.reserve(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    out.resize(out.size() + stride);
    JSAMPROW row = out.data() + out.size() - stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  // Read before destroy, which releases cinfo's state.
  job.adobe = cinfo.saw_Adobe_marker;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

static CodecResult<ImageInfo> jpeg_info(Bytes bytes) {
  auto h = scan_jpeg(bytes);
  if (!h) return h.error();
  // SOF markers above 0xC3 are refused.
  if (h->sof_marker > 0xC3) return CodecError{Unsupported{ImageKind::Jpeg, "arithmetic-coded or hierarchical JPEG"}};
  if (h->components != 1 && h->components != 3 && h->components != 4)
    return CodecError{Malformed{ImageKind::Jpeg, "unsupported component count"}};
  bool eoi = false;
  // Searches backwards for FF D9, going no earlier than the scan start. A scan offset of 0 also
  // counts as truncated.
  for (size_t i = bytes.size(); i >= h->scan_offset + 2 && i >= 2; --i)
    if (bytes[i - 2] == 0xFF && bytes[i - 1] == 0xD9) {
      eoi = true;
      break;
    }
  if (!eoi || h->scan_offset == 0)
    return CodecError{Malformed{ImageKind::Jpeg, "truncated: the image data doesn't end with an end-of-image marker"}};
  ImageInfo info{h->width, h->height, 1};
  if (h->exif) info.orientation = exif_orientation(*h->exif);
  return info;
}

static CodecResult<Decoded> decode_jpeg(Bytes bytes, const DecodeOptions& options, DecodedImage& image) {
  auto h = scan_jpeg(bytes);
  if (!h) return h.error();
  // An early pixel limit on the unscaled size, before libjpeg allocates anything. A zero width
  // skips it.
  if (h->width > 0 && uint64_t{h->width} * h->height > options.max_pixels) return CodecError{TooLarge{h->width, h->height}};
  // Records the unscaled size so that finish keeps it after a DCT-scaled decode.
  image.full_width = h->width;
  image.full_height = h->height;
  image.exif = h->exif;
  image.xmp = h->xmp;
  image.icc = h->icc;

  Job job;
  job.bytes = bytes;
  job.options = &options;
  // Scales only when the picture is at least twice the target in both dimensions. For example,
  // 4000 × 3000 with a target of 800 × 600 fails at 1/8 (500 wide) and takes 1/4, giving 1000 ×
  // 750.
  if (options.target_width && options.target_height && *options.target_width > 0 && *options.target_height > 0 &&
      h->width >= 2u * *options.target_width && h->height >= 2u * *options.target_height) {
    // The largest DCT scale that still covers the target.
    for (unsigned d : {8u, 4u, 2u})
      if (h->width / d >= *options.target_width && h->height / d >= *options.target_height) {
        job.scale_denom = d;
        break;
      }
  }
  // The metadata has already been stored on image, even when this refusal follows.
  if (h->precision > 8)
    return CodecError{Unsupported{ImageKind::Jpeg, "12-bit JPEG needs a decoder built with 12-bit support"}};
  if (!run(job)) {
    if (job.error) return *job.error;
    return CodecError{Malformed{ImageKind::Jpeg, job.failure}};
  }
  if (job.samples.cmyk && job.adobe) {
    // Adobe CMYK JPEGs store inverted ink values.
    for (auto& v : job.samples.u8) v = static_cast<uint8_t>(255 - v);
  }
  Decoded d;
  d.samples = std::move(job.samples);
  return d;
}

extern const ImageCodec kJpegCodec{.kind = ImageKind::Jpeg,
    .name = "Jpeg",
    .sniff =
        [](Bytes b) {
      // FF D8 marks start of image and the next FF begins a marker.
      return b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
    },
    .decode = decode_jpeg,
    .info = jpeg_info};

}  // namespace pm::codecs
