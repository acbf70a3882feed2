// PNG through libpng: 8- or 16-bit grey, RGB or RGBA, with resolution, ICC
// profile (or cICP code points for HDR), EXIF and XMP before the image data.
#include <png.h>

#include <cmath>

#include "codecs/encode.h"

namespace pm::codecs {
namespace {

struct Sink {
  std::vector<uint8_t> bytes;
  std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->bytes.insert(sink->bytes.end(), data, data + length);
}

void on_flush(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
  static_cast<Sink*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

// Everything libpng reads from while writing, kept outside the function that
// calls setjmp so that a longjmp clobbers none of it.
struct Job {
  Sink sink;
  const EncodePicture* picture = nullptr;
  const EncodeMetadata* metadata = nullptr;
  std::vector<uint8_t> row;
  std::vector<uint8_t> xmp;
  png_unknown_chunk chunks[2]{};
  int chunk_count = 0;
  png_text text{};
};

void write_image(png_structp png, png_infop info, Job& job) {
  const EncodePicture& p = *job.picture;
  const EncodeMetadata& m = *job.metadata;
  const int channels = channel_count(p.layout);
  const int depth = p.type == EncodeSampleType::u16 ? 16 : 8;
  const int colour = p.layout == EncodeLayout::grey  ? PNG_COLOR_TYPE_GRAY
                     : p.layout == EncodeLayout::rgb ? PNG_COLOR_TYPE_RGB
                                                     : PNG_COLOR_TYPE_RGBA;
  png_set_write_fn(png, &job.sink, on_write, on_flush);
  png_set_IHDR(png, info, p.width, p.height, depth, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (m.ppi && *m.ppi > 0) {
    const double per_metre = std::round(*m.ppi / 0.0254);
    if (per_metre >= 1 && per_metre <= 2147483647.0)
      png_set_pHYs(png, info, png_uint_32(per_metre), png_uint_32(per_metre), PNG_RESOLUTION_METER);
  }
  // cICP and eXIf go out as raw chunks before the image data: this libpng
  // knows no cICP, and writes its own eXIf a second time after the image.
  const auto raw_chunk = [&](const char* name, const uint8_t* data, size_t size) {
    png_unknown_chunk& chunk = job.chunks[job.chunk_count++];
    std::copy(name, name + 5, chunk.name);
    chunk.data = const_cast<png_byte*>(data);
    chunk.size = size;
    chunk.location = PNG_HAVE_IHDR;
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, chunk.name, 1);
  };
  if (m.cicp) {
    // Code points replace the profile: a reader must not see both.
    raw_chunk("cICP", m.cicp->data(), m.cicp->size());
  } else if (!m.icc.empty()) {
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, m.icc.data(), png_uint_32(m.icc.size()));
  }
  if (!m.exif.empty()) raw_chunk("eXIf", m.exif.data(), m.exif.size());
  if (job.chunk_count > 0) png_set_unknown_chunks(png, info, job.chunks, job.chunk_count);
  if (!m.xmp.empty()) {
    job.xmp = m.xmp;
    job.xmp.push_back(0);
    job.text.compression = PNG_ITXT_COMPRESSION_NONE;
    job.text.key = const_cast<char*>(kXmpKeyword);
    job.text.text = reinterpret_cast<char*>(job.xmp.data());
    job.text.itxt_length = m.xmp.size();
    job.text.lang = nullptr;
    job.text.lang_key = nullptr;
    png_set_text(png, info, &job.text, 1);
  }
  png_write_info(png, info);
  const size_t row_samples = size_t(p.width) * size_t(channels);
  job.row.resize(row_samples * size_t(depth / 8));
  for (uint32_t y = 0; y < p.height; ++y) {
    if (depth == 8) {
      png_write_row(png, p.u8.data() + size_t(y) * row_samples);
      continue;
    }
    // PNG stores 16-bit samples big-endian.
    const uint16_t* s = p.u16.data() + size_t(y) * row_samples;
    for (size_t i = 0; i < row_samples; ++i) {
      job.row[i * 2] = uint8_t(s[i] >> 8);
      job.row[i * 2 + 1] = uint8_t(s[i]);
    }
    png_write_row(png, job.row.data());
  }
  png_write_end(png, info);
}

bool run(Job& job) {
  Sink& sink = job.sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) {
    sink.error = "libpng could not start";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (sink.error.empty()) sink.error = "libpng failed";
    return false;
  }
  write_image(png, info, job);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::vector<uint8_t>> encode_png(const EncodePicture& picture, const EncodeMetadata& metadata) {
  if (auto bad = check_picture(picture)) return fail(*bad);
  if (picture.type == EncodeSampleType::f32) return fail("PNG needs 8- or 16-bit samples");
  if (metadata.icc.size() > 0x7fffffff || metadata.exif.size() > 0x7fffffff || metadata.xmp.size() > 0x7fffffff)
    return fail("metadata too large for a PNG chunk");
  Job job;
  job.picture = &picture;
  job.metadata = &metadata;
  if (!run(job)) return fail("PNG encoding failed: " + job.sink.error);
  return std::move(job.sink.bytes);
}

}  // namespace pm::codecs
