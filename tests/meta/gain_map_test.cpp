/*
 * Builds small JPEGs by hand and checks what read_gain_map reads from them, or the exact error
 * text it refuses them with. segment and jpeg assemble the marker stream. pair puts a base image,
 * whose multi-picture index locates a second image, in front of that second image. with_xmp makes
 * that second image carry hdrgm attributes and description elements. One test also reads a real
 * phone file from the shared test data, and it skips when that data is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../codecs/test_files.h"
#include "meta/gain_map.h"

using namespace pm::meta;

namespace {

// The two length bytes count the payload plus themselves, big-endian: a 9-byte payload gives 00
// 0B.
std::vector<uint8_t> segment(uint8_t marker, const std::string& payload) {
  // Sized once and filled: g++ 12 at -O2 misreads a range insert here as out of bounds.
  std::vector<uint8_t> s(4 + payload.size());
  s[0] = 0xFF;
  s[1] = marker;
  s[2] = uint8_t((payload.size() + 2) >> 8);
  s[3] = uint8_t(payload.size() + 2);
  std::copy(payload.begin(), payload.end(), s.begin() + 4);
  return s;
}

// A minimal JPEG: SOI, the given segments, a frame and scan header, EOI.
std::vector<uint8_t> jpeg(const std::vector<std::vector<uint8_t>>& segments) {
  // Segments follow the start-of-image bytes directly, ahead of the frame and scan headers, so
  // tests that parse headers see their segments first.
  std::vector<uint8_t> b = {0xFF, 0xD8};
  for (const auto& s : segments) b.insert(b.end(), s.begin(), s.end());
  for (const auto& s : {segment(0xC0, std::string("\x08\x00\x08\x00\x08\x01\x01\x11\x00", 9)),
                        segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6))})
    b.insert(b.end(), s.begin(), s.end());
  // One byte of scan data sits between the scan header and the end-of-image marker.
  b.insert(b.end(), {0x00, 0xFF, 0xD9});
  return b;
}

// Most significant byte first: be32(8) gives 00 00 00 08.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A base image whose MPF index points at `second`, appended after it.
std::vector<uint8_t> pair(const std::vector<uint8_t>& second) {
  // Every field has a fixed width, so the index is the same length whatever sizes are passed in,
  // which the two-pass build below relies on.
  auto index = [&](uint32_t first_size, uint32_t second_offset) {
    std::string i = std::string("MPF\0MM\0\x2A", 8) + be32(8) + std::string("\x00\x02", 2);
    i += std::string("\xB0\x01\x00\x04", 4) + be32(1) + be32(2);
    i += std::string("\xB0\x02\x00\x07", 4) + be32(32) + be32(8 + 2 + 24 + 4);
    i += be32(0) + be32(0x030000) + be32(first_size) + be32(0) + be32(0);
    i += be32(0) + be32(uint32_t(second.size())) + be32(second_offset) + be32(0);
    return i;
  };
  // First pass with zeros only measures the base; its size cannot change when the real values go
  // in.
  auto base = jpeg({segment(0xE2, index(0, 0))});
  const uint32_t mpf_start = 2 + 4 + 4;  // SOI, APP2 marker and length, "MPF" 00
  // The second image's offset is counted from byte 10, where the index's own header begins, so a
  // 120-byte base gives offset 110; the size of the first image is the whole base.
  base = jpeg({segment(0xE2, index(uint32_t(base.size()), uint32_t(base.size()) - mpf_start))});
  base.insert(base.end(), second.begin(), second.end());
  return base;
}

// The attributes land inside rdf:Description next to a fixed hdrgm:Version='1.0', and
// description_body becomes its child elements.
std::vector<uint8_t> with_xmp(const std::string& description_body, const std::string& attributes) {
  // The namespace identifier is 29 bytes including its closing NUL, which a plain string literal
  // would drop.
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                          "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                          "<rdf:Description xmlns:hdrgm='http://ns.adobe.com/hdr-gain-map/1.0/' hdrgm:Version='1.0' " +
                          attributes + ">" + description_body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
  return jpeg({segment(0xE1, xmp)});
}

}  // namespace

TEST(GainMap, UltraHdrJpegFromAPhone) {
  if (!have_test_data()) GTEST_SKIP() << "../shared/testdata is not present";
  const auto bytes = read_test_file(kTestData + "github-oiio-images/ultrahdr/sky.jpg");
  auto g = read_gain_map(bytes);
  ASSERT_TRUE(g.ok()) << g.error().text;
  EXPECT_EQ(g->version, "1.0");
  EXPECT_EQ(g->channels, 1u);
  EXPECT_DOUBLE_EQ(g->max[2], 2.205275);
  EXPECT_DOUBLE_EQ(g->min[0], 0.0);
  EXPECT_DOUBLE_EQ(g->offset_sdr[0], 0.0);
  EXPECT_DOUBLE_EQ(g->capacity_max, 2.205275);
  EXPECT_GT(g->offset, 0u);
  // The gain map must run to the file's last byte and begin with the start-of-image bytes.
  EXPECT_EQ(g->offset + g->size, bytes.size());
  EXPECT_EQ(bytes[g->offset], 0xFF);
  EXPECT_EQ(bytes[g->offset + 1], 0xD8);
}

TEST(GainMap, ValuesDefaultsAndRefusals) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    // An empty text means the file must be read without error; otherwise it is the exact error
    // expected.
    std::string text;  // empty: read
  };
  const std::string seq = "<hdrgm:GainMapMax><rdf:Seq><rdf:li>1.5</rdf:li><rdf:li>2</rdf:li><rdf:li>2.5</rdf:li></rdf:Seq></hdrgm:GainMapMax>";
  const std::vector<Case> cases = {
      {"per-channel maximum", pair(with_xmp(seq, "hdrgm:HDRCapacityMax='2.5'")), ""},
      {"no index", with_xmp("", "hdrgm:GainMapMax='2' hdrgm:HDRCapacityMax='2'"), "gain map: no multi-picture index"},
      {"second image without hdrgm", pair(jpeg({})), "gain map: no image with hdrgm metadata"},
      {"no maximum", pair(with_xmp("", "hdrgm:HDRCapacityMax='2'")), "gain map without hdrgm:GainMapMax"},
      {"gamma zero", pair(with_xmp("", "hdrgm:GainMapMax='2' hdrgm:Gamma='0' hdrgm:HDRCapacityMax='2'")),
       "gain map: gamma must be positive"},
      {"text for a number", pair(with_xmp("", "hdrgm:GainMapMax='bright' hdrgm:HDRCapacityMax='2'")),
       "gain map: bad hdrgm:GainMapMax"},
      {"capacity reversed", pair(with_xmp("", "hdrgm:GainMapMax='2' hdrgm:HDRCapacityMin='3' hdrgm:HDRCapacityMax='2'")),
       "gain map: HDR capacity maximum below minimum"},
  };
  for (const Case& c : cases) {
    auto g = read_gain_map(c.file);
    // A success is mapped to an empty string, so one comparison checks both outcomes.
    EXPECT_EQ(g.ok() ? std::string() : g.error().text, c.text) << c.what;
  }
  auto g = read_gain_map(cases[0].file);
  ASSERT_TRUE(g.ok());
  // Three rdf:li entries in GainMapMax make three channels; attributes left out take defaults,
  // gamma 1 per channel and HDR offset 1/64.
  EXPECT_EQ(g->channels, 3u);
  EXPECT_EQ(g->max, (std::array<double, 3>{1.5, 2, 2.5}));
  EXPECT_EQ(g->gamma, (std::array<double, 3>{1, 1, 1}));
  EXPECT_DOUBLE_EQ(g->offset_hdr[1], 1.0 / 64);
}
