// The picture file writers of the decode tool.
#include <png.h>

#include <cmath>
#include <cstring>

#include "apps/cli/picture.h"
#include "color/cie.h"

namespace pm::cli {
namespace {

// NaN and values at or below 0 write 0; values from 1 up write full scale.
uint16_t unit_code(double v) {
  if (!(v > 0)) return 0;
  return v >= 1 ? 65535 : uint16_t(std::lround(v * 65535));
}

uint16_t srgb_code(double linear) {
  if (!(linear > 0)) return 0;
  if (linear >= 1) return 65535;
  return unit_code(linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055);
}

struct PngSink {
  std::vector<uint8_t> bytes;
  std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->bytes.insert(sink->bytes.end(), data, data + length);
}

void on_error(png_structp png, png_const_charp message) {
  static_cast<PngSink*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

Result<std::vector<uint8_t>> encode_png16_srgb(const WorkingPicture& picture) {
  if (picture.width == 0 || picture.height == 0 || picture.width > 0x7fffffff || picture.height > 0x7fffffff)
    return fail("encode error: no picture to write");
  const bool alpha = !picture.alpha.empty();
  const size_t channels = alpha ? 4 : 3;
  const Mat3 to_srgb = mul(xyz_to_srgb(), rec2020_to_xyz());
  PngSink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) return fail("encode error: libpng could not start");
  png_infop info = png_create_info_struct(png);
  // One big-endian 16-bit row at a time, as PNG stores them: the encoder adds
  // no picture-sized buffer to the decoded one.
  std::vector<uint8_t> row(size_t(picture.width) * channels * 2);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("encode error: " + (sink.error.empty() ? std::string("libpng failed") : sink.error));
  }
  png_set_write_fn(png, &sink, on_write, nullptr);
  png_set_IHDR(png, info, picture.width, picture.height, 16, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (size_t x = 0; x < picture.width; ++x) {
      const size_t i = size_t(y) * picture.width + x;
      const Vec3 s = mul(to_srgb, Vec3{picture.rgb[i * 3], picture.rgb[i * 3 + 1], picture.rgb[i * 3 + 2]});
      uint16_t code[4] = {srgb_code(s[0]), srgb_code(s[1]), srgb_code(s[2]), 0};
      if (alpha) code[3] = unit_code(picture.alpha[i]);
      for (size_t c = 0; c < channels; ++c) {
        row[(x * channels + c) * 2] = uint8_t(code[c] >> 8);
        row[(x * channels + c) * 2 + 1] = uint8_t(code[c]);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(sink.bytes);
}

std::vector<uint8_t> encode_pfm(const WorkingPicture& picture) {
  const std::string header = "PF\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n-1.0\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  const size_t row_floats = size_t(picture.width) * 3;
  out.reserve(out.size() + row_floats * picture.height * 4);
  for (uint32_t k = 0; k < picture.height; ++k) {
    const float* row = picture.rgb.data() + size_t(picture.height - 1 - k) * row_floats;
    for (size_t i = 0; i < row_floats; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &row[i], 4);
      for (int b = 0; b < 4; ++b) out.push_back(uint8_t(bits >> (8 * b)));
    }
  }
  return out;
}

}  // namespace pm::cli
