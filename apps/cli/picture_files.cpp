// The picture file writers of the decode and render tools.
#include <png.h>

#include <cmath>
#include <cstring>

#include "apps/cli/picture_files.h"
#include "color/cie.h"

namespace pm::cli {
namespace {

// NaN and values at or below 0 write 0; values from 1 up write full scale.
uint16_t unit_code(double v) {
  // The negated test also sends NaN to 0. For example, 0.5 gives 32767.5, which rounds to 32768.
  if (!(v > 0)) return 0;
  return v >= 1 ? 65535 : uint16_t(std::lround(v * 65535));
}

// Applies the sRGB encoding curve, linear below 0.0031308 and a 1/2.4 power above, then scales to
// 16 bits. For example, linear 0.18 encodes to about 0.461, near code 30,230.
uint16_t srgb_code(double linear) {
  if (!(linear > 0)) return 0;
  if (linear >= 1) return 65535;
  return unit_code(linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055);
}

// Collects libpng's output in memory and holds the text of a libpng error for the caller.
struct PngSink {
  std::vector<uint8_t> bytes;
  std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->bytes.insert(sink->bytes.end(), data, data + length);
}

void on_error(png_structp png, png_const_charp message) {
  // Stores the message, then longjmps back to the setjmp in encode_png16, since libpng's error
  // handler must not return.
  static_cast<PngSink*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// One row's samples and its big-endian bytes, as PNG stores them.
struct RowBuffers {
  std::vector<uint16_t> samples;
  std::vector<uint8_t> bytes;
};

// Apart from the function that calls setjmp, so that a longjmp out of libpng
// clobbers none of its locals; the buffers belong to the caller so that they
// are freed either way.
void write_rows(png_structp png, uint32_t width, uint32_t height, int channels, const PngRowFill& fill,
                RowBuffers& buffers) {
  std::vector<uint16_t>& samples = buffers.samples;
  std::vector<uint8_t>& row = buffers.bytes;
  samples.resize(size_t(width) * size_t(channels));
  row.resize(samples.size() * 2);
  for (uint32_t y = 0; y < height; ++y) {
    fill(y, samples.data());
    for (size_t i = 0; i < samples.size(); ++i) {
      // High byte first, as PNG stores 16-bit samples: 0x1234 becomes 0x12, 0x34.
      row[i * 2] = uint8_t(samples[i] >> 8);
      row[i * 2 + 1] = uint8_t(samples[i]);
    }
    png_write_row(png, row.data());
  }
}

}  // namespace

Result<std::vector<uint8_t>> encode_png16(uint32_t width, uint32_t height, int channels, const PngRowFill& fill) {
  // Zero sizes, and sizes above 2^31−1 (the most a PNG dimension can hold), are refused before
  // libpng starts.
  if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff)
    return fail("encode error: no picture to write");
  PngSink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) return fail("encode error: libpng could not start");
  png_infop info = png_create_info_struct(png);
  // Declared before setjmp, so a longjmp out of write_rows leaves the buffers owned here, and they
  // are freed when this function returns.
  RowBuffers buffers;
  // setjmp returns nonzero only when on_error jumps back. That path frees libpng's structures and
  // returns the stored message, or a generic one if none was stored.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("encode error: " + (sink.error.empty() ? std::string("libpng failed") : sink.error));
  }
  png_set_write_fn(png, &sink, on_write, nullptr);
  png_set_IHDR(png, info, width, height, 16, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The sRGB tag is written for every caller of encode_png16, not only for encode_png16_srgb.
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  write_rows(png, width, height, channels, fill, buffers);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(sink.bytes);
}

Result<std::vector<uint8_t>> encode_png16_srgb(const WorkingPicture& picture) {
  const bool alpha = !picture.alpha.empty();
  const size_t channels = alpha ? 4 : 3;
  // Rec.2020 to XYZ, then XYZ to sRGB primaries; any value outside 0 to 1 after this is clipped by
  // srgb_code.
  const Mat3 to_srgb = mul(xyz_to_srgb(), rec2020_to_xyz());
  return encode_png16(picture.width, picture.height, int(channels), [&](uint32_t y, uint16_t* samples) {
    for (size_t x = 0; x < picture.width; ++x) {
      const size_t i = size_t(y) * picture.width + x;
      const Vec3 s = mul(to_srgb, Vec3{picture.rgb[i * 3], picture.rgb[i * 3 + 1], picture.rgb[i * 3 + 2]});
      uint16_t* code = samples + x * channels;
      for (int c = 0; c < 3; ++c) code[c] = srgb_code(s[c]);
      // Alpha is stored linear, without the sRGB curve.
      if (alpha) code[3] = unit_code(picture.alpha[i]);
    }
  });
}

std::vector<uint8_t> encode_pfm(const WorkingPicture& picture) {
  // The scale -1.0 marks the samples as little-endian.
  const std::string header = "PF\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n-1.0\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  const size_t row_floats = size_t(picture.width) * 3;
  out.reserve(out.size() + row_floats * picture.height * 4);
  for (uint32_t k = 0; k < picture.height; ++k) {
    // k counts written rows, so the first row written is the picture's bottom row, height − 1.
    const float* row = picture.rgb.data() + size_t(picture.height - 1 - k) * row_floats;
    for (size_t i = 0; i < row_floats; ++i) {
      uint32_t bits;
      // Copying the float's bits and emitting the low byte first gives little-endian output
      // whatever the host's byte order.
      std::memcpy(&bits, &row[i], 4);
      for (int b = 0; b < 4; ++b) out.push_back(uint8_t(bits >> (8 * b)));
    }
  }
  return out;
}

}  // namespace pm::cli
