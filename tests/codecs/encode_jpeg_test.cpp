// The baseline JPEG encoder: what it writes decodes back to the picture it was
// given, and what it can't encode is refused with a text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "codecs/decode.h"
#include "codecs/encode_jpeg.h"

namespace pm::codecs {
namespace {

TEST(EncodeJpeg, RoundTripsAnOddSizedGradientThroughTheDecoder) {
  // With w − 1 = 36, red runs 0 to 255 across the width and green 0 to 255 down the 22 rows.
  const uint32_t w = 37, h = 23;  // not a whole number of 16-pixel blocks
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      p[0] = uint8_t(x * 255 / (w - 1)), p[1] = uint8_t(y * 255 / (h - 1)), p[2] = 128;
    }
  for (int quality : {50, 95}) {
    SCOPED_TRACE(quality);
    // The braces set only the quality of the encode options.
    auto jpeg = encode_jpeg(rgb, w, h, {quality});
    ASSERT_TRUE(jpeg) << message(jpeg.error());
    auto decoded = decode(jpeg.value());
    ASSERT_TRUE(decoded) << message(decoded.error());
    ASSERT_EQ(decoded->width, w);
    ASSERT_EQ(decoded->height, h);
    double error = 0;
    // The mean absolute error in 8-bit code values over every sample must stay under 2 at quality
    // 95 and under 6 at quality 50.
    for (size_t i = 0; i < rgb.size(); ++i) error += std::abs(decoded->rgb[i] * 255.0 - rgb[i]);
    EXPECT_LT(error / double(rgb.size()), quality == 95 ? 2.0 : 6.0);
  }
}

TEST(EncodeJpeg, RefusesWhatItCannotEncode) {
  // Three bytes hold one RGB pixel, so giving it 2×1 trips the buffer-size check.
  const std::vector<uint8_t> pixel(3);
  struct Case {
    std::vector<uint8_t> rgb;
    uint32_t w, h;
    int quality;
    const char* text;
  } cases[] = {
      {{}, 0, 1, 90, "encode error: a JPEG is 1 … 65535 pixels on each side, not 0 × 1"},
      {std::vector<uint8_t>(65536 * 3), 65536, 1, 90, "encode error: a JPEG is 1 … 65535 pixels on each side, not 65536 × 1"},
      {pixel, 2, 1, 90, "encode error: the RGB buffer doesn't hold 2 × 1 pixels"},
      {pixel, 1, 1, 0, "encode error: JPEG quality must be 1..100"},
      {pixel, 1, 1, 101, "encode error: JPEG quality must be 1..100"},
  };
  // Every case must fail, with exactly the expected text.
  for (const Case& c : cases) {
    auto r = encode_jpeg(c.rgb, c.w, c.h, {c.quality});
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), c.text);
  }
}

}  // namespace
}  // namespace pm::codecs
