/*
 * Checks the lossless JPEG decoder in three ways. It compares a checksum of a real raw slice when
 * that file is present. It round-trips synthetic images through the test encoder in ljpeg_writer.
 * It corrupts single bytes of an encoded stream and compares the decoder's error text.
 * test_samples supplies the synthetic images and crc16_ccitt condenses a decoded frame to one
 * value. The damage offsets depend on the fixed segment layout that encoder writes.
 */
#include <gtest/gtest.h>

#include <random>

#include "ljpeg_writer.h"
#include "raw/lossless_jpeg.h"
#include "../codecs/test_files.h"

namespace pm {
namespace {

// CRC-16/CCITT (polynomial 0x1021, initial 0xFFFF) over the samples as little-endian bytes.
uint16_t crc16_ccitt(const std::vector<uint16_t>& samples) {
  uint16_t crc = 0xFFFF;
  auto byte = [&](uint8_t b) {
    crc ^= uint16_t(b) << 8;
    for (int i = 0; i < 8; ++i) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  };
  for (uint16_t s : samples) {
    byte(uint8_t(s));
    byte(uint8_t(s >> 8));
  }
  return crc;
}

// Smooth image with noise and a few hard edges, so every difference category occurs.
std::vector<uint16_t> test_samples(size_t n, uint32_t precision, uint32_t seed) {
  // Each sample follows a ramp of step 37 modulo 2^precision plus noise of 0 to 4, and about one
  // in fifty is replaced by a random value. The result is masked to precision, so even precision 2
  // stays within 0 to 3. The fixed seed makes every run produce the same data.
  std::mt19937 rng(seed);
  std::vector<uint16_t> v(n);
  const uint32_t max = (1u << precision) - 1;
  for (size_t i = 0; i < n; ++i) {
    uint32_t base = uint32_t((i * 37) % (max + 1));
    if (rng() % 50 == 0) base = rng() & max;
    v[i] = uint16_t((base + rng() % 5) & max);
  }
  if (n > 3) v[1] = 0, v[2] = uint16_t(max), v[3] = 0;  // largest jumps
  return v;
}

TEST(LosslessJpeg, RealRawSliceDecodesToTheKnownChecksum) {
  auto bytes = read_test_file("../shared/testdata/debian-libopenraw/ljpegtest1.jpg");
  if (bytes.empty()) GTEST_SKIP() << "../shared/testdata/debian-libopenraw/ljpegtest1.jpg is not available";
  // 2^30 is only a ceiling on the frame size. The checks are that the decoded count matches the
  // header and that the checksum matches.
  auto frame = decode_lossless_jpeg(bytes, uint64_t(1) << 30);
  ASSERT_TRUE(frame.ok()) << frame.error().text();
  EXPECT_EQ(frame->samples.size(), frame->header.sample_count());
  EXPECT_EQ(crc16_ccitt(frame->samples), 0x20cc);
}

struct RoundTrip {
  const char* name;
  test::LjpegSpec spec;
};

TEST(LosslessJpeg, EveryPredictorLayoutAndRestartRoundTrips) {
  std::vector<RoundTrip> cases;
  // Fields follow LjpegSpec order: width, height, precision, predictor, restart interval, point
  // transform, then h and v per component. Every predictor from 0 to 8 is tried on a 37x11 14-bit
  // frame.
  for (uint32_t p = 0; p <= 8; ++p) cases.push_back({"predictor", {37, 11, 14, p, 0, 0, {1}, {1}}});
  cases.push_back({"two components", {20, 9, 16, 1, 0, 0, {1, 1}, {1, 1}}});
  cases.push_back({"four components, predictor 6", {13, 7, 12, 6, 0, 0, {1, 1, 1, 1}, {1, 1, 1, 1}}});
  cases.push_back({"restart every row", {16, 8, 12, 1, 16, 0, {1, 1}, {1, 1}}});
  cases.push_back({"restart inside rows", {15, 9, 14, 4, 7, 0, {1}, {1}}});
  // 4x40 single-sample MCUs with an interval of 3 need 53 restart markers, enough to cycle RST0 to
  // RST7 several times.
  cases.push_back({"restarts wrap the marker number", {4, 40, 10, 7, 3, 0, {1}, {1}}});
  cases.push_back({"point transform", {12, 6, 12, 1, 0, 2, {1}, {1}}});
  cases.push_back({"precision 2", {9, 5, 2, 5, 0, 0, {1}, {1}}});
  // The first component carries two samples across per MCU, so this 16x6 frame has 8x6 MCUs of
  // four samples each.
  cases.push_back({"subsampled 2x1", {16, 6, 15, 1, 0, 0, {2, 1, 1}, {1, 1, 1}}});
  cases.push_back({"subsampled 2x2 with restarts", {12, 8, 15, 4, 5, 0, {2, 1, 1}, {2, 1, 1}}});
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.spec.predictor));
    test::LjpegSpec s = c.spec;
    // The header is filled in only so sample_count can say how many samples the decoder should
    // return. That count also serves as the exact limit passed to the decoder.
    LjpegHeader shape;
    shape.width = s.width;
    shape.height = s.height;
    shape.components = uint32_t(s.h.size());
    for (uint32_t i = 0; i < shape.components; ++i) shape.component[i].h = s.h[i], shape.component[i].v = s.v[i];
    // Samples are drawn at precision minus point transform, and the seed varies with width and
    // predictor. After encoding they are shifted left, because the decoder is expected to return
    // them with the point transform's shift applied.
    auto samples = test_samples(shape.sample_count(), s.precision - s.point_transform, s.width * 31 + s.predictor);
    auto bytes = test::encode_lossless_jpeg(s, samples);
    auto frame = decode_lossless_jpeg(bytes, shape.sample_count());
    ASSERT_TRUE(frame.ok()) << frame.error().text();
    for (uint16_t& v : samples) v = uint16_t(v << s.point_transform);
    EXPECT_EQ(frame->samples, samples);
    EXPECT_EQ(frame->header.predictor, s.predictor);
  }
}

TEST(LosslessJpeg, DamagedStreamsFailWithTheirTexts) {
  test::LjpegSpec spec{8, 4, 12, 1, 4, 0, {1}, {1}};
  auto good = test::encode_lossless_jpeg(spec, test_samples(32, 12, 1));
  auto text_of = [](const std::vector<uint8_t>& b, uint64_t max = 1u << 20) {
    auto r = decode_lossless_jpeg(b, max);
    return r.ok() ? std::string("ok") : r.error().text();
  };
  ASSERT_EQ(text_of(good), "ok");

  // Returns a copy of the good stream with bytes overwritten from offset at; the length never
  // changes.
  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    auto b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
    return b;
  };
  // Offsets in the writer's layout: SOF3 at 2, DHT at 15, DRI at 53, SOS at 59.
  EXPECT_EQ(text_of({0x00, 0xD8}), "corrupt raw data: missing SOI");
  EXPECT_EQ(text_of({0xFF, 0xD8, 0xFF, 0xD9}), "corrupt raw data: EOI before scan");
  EXPECT_EQ(text_of({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x09, 0x00}), "corrupt raw data: truncated segment");
  EXPECT_EQ(text_of({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}), "corrupt raw data: truncated segment");
  EXPECT_EQ(text_of({0xFF, 0xD8}), "corrupt raw data: no scan");
  // Byte 3 is the second byte of the frame marker, so 0xC1 turns SOF3 into SOF1.
  EXPECT_EQ(text_of(with(3, {0xC1})), "unsupported raw variant: JPEG process SOF1 (not lossless Huffman)");
  // Byte 6 is the frame precision; 17 is above 16.
  EXPECT_EQ(text_of(with(6, {17})), "corrupt raw data: bad precision");
  // Byte 11 is the frame's component count.
  EXPECT_EQ(text_of(with(11, {5})), "corrupt raw data: bad component count");
  // Byte 13 holds the first component's sampling factors, here 5 across and 1 down.
  EXPECT_EQ(text_of(with(13, {0x51})), "corrupt raw data: invalid sampling factors");
  // Byte 19 is the table's class and destination byte.
  EXPECT_EQ(text_of(with(19, {0x10})), "corrupt raw data: bad Huffman table");
  // Bytes 20-21 are the counts for code lengths 1 and 2, changed from 0, 1 to 1, 0.
  EXPECT_EQ(text_of(with(20, {1, 0})), "corrupt raw data: over-subscribed Huffman table");
  // Byte 64 is the scan's component id; the frame only declares id 1.
  EXPECT_EQ(text_of(with(64, {2})), "corrupt raw data: unknown scan component");
  // Byte 65 selects the scan's tables; 0x10 points at a DC table that was never defined.
  EXPECT_EQ(text_of(with(65, {0x10})), "corrupt raw data: missing Huffman table");
  EXPECT_EQ(text_of(with(66, {9})),
            "unsupported raw variant: lossless JPEG scan with predictor selection value 9 (T.81 defines 0 to 7, "
            "Hasselblad uses 8)");
  // Byte 68 holds the point transform; 12 is not below the 12-bit precision.
  EXPECT_EQ(text_of(with(68, {12})), "corrupt raw data: bad point transform");
  // The frame holds 8x4 = 32 samples, one more than the limit of 31.
  EXPECT_EQ(text_of(good, 31), "limit exceeded: lossless JPEG frame larger than expected");

  // Restart marker removed: the second interval has no marker in front of it.
  auto no_rst = good;
  // The search starts past the scan header, so the first FF D0 is the first restart marker.
  // Stuffed FF bytes are followed by 00 and cannot match.
  for (size_t i = 69; i + 1 < no_rst.size(); ++i)
    if (no_rst[i] == 0xFF && no_rst[i + 1] == 0xD0) {
      no_rst.erase(no_rst.begin() + long(i), no_rst.begin() + long(i) + 2);
      break;
    }
  EXPECT_EQ(text_of(no_rst), "corrupt raw data: missing restart marker");

  // A frame claiming many more rows than its entropy data holds.
  auto tall = with(7, {0x10, 0x00});
  EXPECT_EQ(text_of(tall), "corrupt raw data: entropy data too short for frame");
  auto cut = good;
  // Cutting 12 bytes removes the EOI and the final entropy bytes, so decoding stops partway
  // through the frame.
  cut.resize(cut.size() - 12);
  EXPECT_EQ(text_of(cut), "corrupt raw data: entropy data exhausted");

  // Scan before the frame header.
  std::vector<uint8_t> sos_first = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 1, 0, 0};
  EXPECT_EQ(text_of(sos_first), "corrupt raw data: SOS before SOF3");
}

TEST(LosslessJpeg, SubsampledFrameMustHoldWholeMcus) {
  test::LjpegSpec spec{16, 6, 15, 1, 0, 0, {2, 1, 1}, {1, 1, 1}};
  // 8x6 MCUs, each with two samples of the first component and one of each other component.
  auto bytes = test::encode_lossless_jpeg(spec, test_samples(8 * 6 * 4, 15, 3));
  bytes[10] = 15;  // width 15: not a whole number of 2-wide MCUs
  auto r = decode_lossless_jpeg(bytes, 1u << 20);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "corrupt raw data: subsampled frame dimensions do not match MCU size");
}

}  // namespace
}  // namespace pm
