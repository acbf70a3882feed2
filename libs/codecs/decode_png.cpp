// PNG through libpng, keeping 16-bit samples.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "codecs/decoders.h"

namespace pm::codecs {
namespace {

// State shared between run and the libpng callbacks through the error and io pointers: the input
// cursor, the outputs, and any error text.
struct Job {
  Bytes bytes;
  // Starts past the eight signature bytes, which png_set_sig_bytes(8) tells libpng not to read
  // again.
  size_t pos = 8;
  const DecodeOptions* options = nullptr;
  bool header_only = false;
  Samples samples;
  DecodedImage* image = nullptr;
  std::optional<ContainerColour> container;
  std::optional<CodecError> error;
  std::string failure;
  uint32_t width = 0, height = 0;
  std::vector<png_bytep> rows;
};

// Records libpng's message, then longjmps back to the setjmp in run, which destroys the structs
// and returns false.
void on_error(png_structp png, png_const_charp text) {
  auto* job = static_cast<Job*>(png_get_error_ptr(png));
  job->failure = text;
  png_longjmp(png, 1);
}
// Warnings are ignored.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* job = static_cast<Job*>(png_get_io_ptr(png));
  // Comparing against the remaining count rather than pos + length cannot overflow; a short file
  // becomes a libpng error with the text "truncated".
  if (length > job->bytes.size() - job->pos) png_error(png, "truncated");
  std::memcpy(out, job->bytes.data() + job->pos, length);
  job->pos += length;
}

// The container's colour: the sRGB chunk, else chromaticities with gamma.
void container_colour(png_structp png, png_infop info, Job& job) {
  int intent;
  // An sRGB chunk takes precedence over gAMA and cHRM.
  if (png_get_sRGB(png, info, &intent)) {
    job.container = ContainerColour{srgb_description()};
    return;
  }
  double gamma = 0;
  bool has_gamma = png_get_gAMA(png, info, &gamma) && gamma > 0;
  double wx, wy, rx, ry, gx, gy, bx, by;
  if (png_get_cHRM(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by) && has_gamma && wy > 0 && ry > 0 && gy > 0 &&
      by > 0) {
    // gAMA holds the encoding exponent, so 0.45455 gives a curve exponent of about 2.2.
    job.container = ContainerColour{described({rx, ry, gx, gy, bx, by, wx, wy}, GammaCurve{1.0 / gamma}, "")};
  } else if (has_gamma && std::abs(gamma - 1.0) < 1e-3) {
    job.container = ContainerColour{described(srgb_primaries(), LinearCurve{}, "")};
  }
}

bool run(Job& job) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // Every png_error after this point lands here, including errors raised from on_read and
  // png_read_image.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &job, on_read);
  png_set_sig_bytes(png, 8);
  // Raises libpng's own width and height limits, so size is judged by check_size instead.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  job.width = png_get_image_width(png, info);
  job.height = png_get_image_height(png, info);
  // png_info stops here, so options and image are never touched in header-only mode.
  if (job.header_only) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  const int colour_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  DecodedImage& image = *job.image;
  image.source_palette = colour_type == PNG_COLOR_TYPE_PALETTE;
  png_uint_32 exif_size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exif_size, &exif) && exif_size > 0) {
    // Drops a leading "Exif\0\0" prefix when present.
    size_t skip = exif_size >= 6 && std::memcmp(exif, "Exif\0\0", 6) == 0 ? 6 : 0;
    image.exif = std::vector<uint8_t>(exif + skip, exif + exif_size);
  }
  png_charp name;
  int compression;
  png_bytep profile;
  png_uint_32 profile_size;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_size) && profile_size > 0)
    image.icc = std::vector<uint8_t>(profile, profile + profile_size);
  png_textp text;
  int text_count = 0;
  png_get_text(png, info, &text, &text_count);
  for (int i = 0; i < text_count; ++i)
    if (std::strcmp(text[i].key, "XML:com.adobe.xmp") == 0) {
      // iTXt chunks carry their length in itxt_length; other text chunks leave it zero and use
      // text_length.
      size_t n = text[i].itxt_length ? text[i].itxt_length : text[i].text_length;
      image.xmp = std::vector<uint8_t>(text[i].text, text[i].text + n);
    }
  container_colour(png, info, job);

  png_set_expand(png);  // palette → RGB, low-bit grey → 8-bit, tRNS → alpha
  // Makes libpng return 16-bit samples little-endian instead of the file's big-endian order.
  if (bit_depth == 16) png_set_swap(png);
  png_set_interlace_handling(png);
  // After this call, channels and depth describe the transformed rows, e.g. a palette image with
  // tRNS reads as 4 channels of 8 bits.
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const int depth = png_get_bit_depth(png, info);
  // Bytes per pixel plus 8, e.g. 16-bit RGBA gives 4 × 2 + 8 = 16.
  if (auto e = check_size(job.width, job.height, static_cast<uint64_t>(channels) * (depth == 16 ? 2 : 1) + 8,
                          *job.options)) {
    job.error = *e;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  job.samples.width = job.width;
  job.samples.height = job.height;
  job.samples.channels = channels;
  job.samples.depth = depth == 16 ? 16 : 8;
  job.samples.has_alpha = channels == 2 || channels == 4;
  allocate(job.samples);
  job.rows.resize(job.height);
  // Stride is counted in samples, not bytes, so it indexes u8 or u16 directly.
  const size_t stride = size_t{job.width} * static_cast<size_t>(channels);
  for (uint32_t y = 0; y < job.height; ++y)
    job.rows[y] = job.samples.depth == 16 ? reinterpret_cast<png_bytep>(job.samples.u16.data() + y * stride)
                                          : job.samples.u8.data() + y * stride;
  // With interlace handling set, this single call runs every pass into the row pointers.
  png_read_image(png, job.rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

static CodecResult<ImageInfo> png_info(Bytes bytes) {
  Job job;
  job.bytes = bytes;
  job.header_only = true;
  if (!run(job)) return CodecError{Malformed{ImageKind::Png, job.failure}};
  // Orientation is always reported as 1; EXIF is not read in header-only mode.
  return ImageInfo{job.width, job.height, 1};
}

static CodecResult<Decoded> decode_png(Bytes bytes, const DecodeOptions& options, DecodedImage& image) {
  Job job;
  job.bytes = bytes;
  job.options = &options;
  job.image = &image;
  if (!run(job)) {
    if (job.error) return *job.error;
    return CodecError{Malformed{ImageKind::Png, job.failure}};
  }
  Decoded d;
  d.samples = std::move(job.samples);
  d.container = job.container;
  return d;
}

extern const ImageCodec kPngCodec{.kind = ImageKind::Png,
    .name = "Png",
    .sniff =
        [](Bytes b) {
      return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
    },
    .decode = decode_png,
    .info = png_info};

}  // namespace pm::codecs
