// The raw format table: every row distinct, named and recognisable, and a raw
// format added by one file and one table row (the test-only format below).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "raw/raw_decode.h"
#include "raw/raw_format.h"

using namespace pm;

namespace {

// A test-only raw format: "TESTRAW1", width and height as one byte each, then
// 16-bit little-endian samples under an RGGB pattern.
constexpr RawKind kTestRaw{200};

// Decodes the test format from a header of at least 10 bytes, where bytes 8 and 9 give width and
// height, followed by width × height little-endian 16-bit samples. With info_only the sizes are
// still checked but no samples are stored. complete_raw then finishes the image, and its failure
// is passed on. A 4 x 2 image, for example, needs 10 + 16 bytes.
RawResult<RawImage> decode_test_raw(std::span<const uint8_t> b, bool info_only) {
  if (b.size() < 10) return raw_corrupt("test raw header cut short");
  RawImage raw;
  raw.kind = kTestRaw;
  raw.width = b[8];
  raw.height = b[9];
  raw.cfa = CfaPattern{2, 2, {0, 1, 1, 2}};
  raw.active_area = raw.default_crop = {0, 0, raw.width, raw.height};
  raw.compression = "uncompressed";
  const size_t count = size_t(raw.width) * raw.height;
  // b.size() is at least 10 here, so the subtraction cannot wrap. A file even one byte short of 2
  // × count sample bytes is refused with this text, which ATestRowIsDetectedAndDecoded expects
  // word for word.
  if (b.size() - 10 < 2 * count) return raw_corrupt("test raw samples cut short");
  if (!info_only)
    for (size_t i = 0; i < count; ++i) raw.samples16.push_back(uint16_t(b[10 + 2 * i] | (b[11 + 2 * i] << 8)));
  if (auto st = complete_raw(raw, info_only); !st) return st.error();
  return raw;
}

// The table row added for the test: the signature claims any buffer that starts with the eight
// magic bytes, and decode_test_raw then reads it.
const RawFormat kTestRawFormat{
    .kind = kTestRaw,
    .name = "TestRaw",
    .container = RawContainer::Other,
    .signature = [](std::span<const uint8_t> b) { return b.size() >= 8 && std::memcmp(b.data(), "TESTRAW1", 8) == 0; },
    .decode = decode_test_raw};

// Sample i is written with low byte i × 7 and high byte i, both truncated to 8 bits, so sample 5
// reads back as 5 × 256 + 35.
std::vector<uint8_t> test_raw(uint8_t width, uint8_t height) {
  std::vector<uint8_t> out{'T', 'E', 'S', 'T', 'R', 'A', 'W', '1', width, height};
  for (int i = 0; i < width * height; ++i) out.insert(out.end(), {uint8_t(i * 7), uint8_t(i)});
  return out;
}

}  // namespace

// Every built-in row must have a unique kind and name, be found again by its kind, and print its
// name through to_text. It must also carry a signature or a tiff_match, so detection can reach it.
TEST(RawFormatTable, RowsAreDistinctNamedAndRecognisable) {
  std::set<RawKind> kinds;
  std::set<std::string> names;
  for (const RawFormat* f : raw_formats()) {
    SCOPED_TRACE(f->name);
    EXPECT_TRUE(kinds.insert(f->kind).second);
    EXPECT_TRUE(names.insert(f->name).second);
    EXPECT_EQ(find_raw_format(f->kind), f);
    EXPECT_EQ(std::string(to_text(f->kind)), f->name);
    EXPECT_TRUE(f->signature || f->tiff_match);
  }
  EXPECT_EQ(find_raw_format(RawKind::NotRaw), nullptr);
  EXPECT_EQ(std::string(to_text(RawKind::NotRaw)), "NotRaw");
}

TEST(RawFormatTable, RecognisedKindsWithoutADecoderSaySo) {
  std::vector<uint8_t> x3f{'F', 'O', 'V', 'b', 0, 0, 0, 0};
  auto r = decode_raw(x3f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "unsupported raw variant: X3f files are not decoded yet");
}

TEST(RawFormatTable, ATestRowIsDetectedAndDecoded) {
  std::vector<const RawFormat*> table(raw_formats().begin(), raw_formats().end());
  table.push_back(&kTestRawFormat);
  const std::vector<uint8_t> bytes = test_raw(4, 2);

  // The test row is not in the built-in table, so only the extended table passed in the next call
  // detects it.
  EXPECT_EQ(detect_raw(bytes), RawKind::NotRaw);
  EXPECT_EQ(detect_raw(bytes, table), kTestRaw);

  auto raw = decode_raw(bytes, table, false);
  ASSERT_TRUE(raw.ok()) << raw.error().text();
  EXPECT_EQ(raw->kind, kTestRaw);
  EXPECT_EQ(raw->width, 4u);
  EXPECT_EQ(raw->height, 2u);
  ASSERT_EQ(raw->samples16.size(), 8u);
  EXPECT_EQ(raw->samples16[5], 5 * 256 + 35);

  auto info = decode_raw(bytes, table, true);
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->samples16.empty());
  EXPECT_EQ(info->width, 4u);

  // Dropping the last byte leaves 15 of the 16 sample bytes, so the full decode is refused.
  const std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
  auto refused = decode_raw(cut, table, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "corrupt raw data: test raw samples cut short");
}
