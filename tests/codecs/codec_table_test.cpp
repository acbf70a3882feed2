// The codec table: every row distinct and named, sniffing in agreement with raw
// detection on every fixture and shared test file, and a codec added by one
// file and one table row (the test-only grey format below).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "codecs/decode.h"
#include "codecs/decoders.h"
#include "codecs/image_kind.h"
#include "codecs/samples.h"
#include "raw/raw_decode.h"
#include "raw/raw_format.h"
#include "test_files.h"

using namespace pm::codecs;

namespace {

// A test-only codec: "TESTGREY", width and height as one byte each, then one
// 8-bit grey sample per pixel.
constexpr ImageKind kTestGrey{200};

// Reads the width and height from bytes 8 and 9, so a picture is at most 255×255, and checks that
// size against the options before allocating. It then copies width×height bytes from offset 10;
// for grey(3, 2) the file is 16 bytes and 6 samples are copied.
CodecResult<Decoded> decode_test_grey(Bytes b, const DecodeOptions& options, DecodedImage&) {
  if (b.size() < 10) return CodecError{Malformed{kTestGrey, "header cut short"}};
  Samples s;
  s.width = b[8];
  s.height = b[9];
  s.channels = 1;
  if (auto e = check_size(s.width, s.height, 1, options)) return *e;
  // The subtraction cannot wrap because the first check guarantees at least 10 bytes; a file one
  // sample short is refused here, which the last test depends on.
  if (b.size() - 10 < size_t(s.width) * s.height) return CodecError{Malformed{kTestGrey, "samples cut short"}};
  allocate(s);
  std::copy_n(b.begin() + 10, s.u8.size(), s.u8.begin());
  return Decoded{std::move(s), std::nullopt, false};
}

// This row is not in image_codecs(): only a copied table with it appended can sniff or decode
// TESTGREY.
const ImageCodec kTestGreyCodec{
    .kind = kTestGrey,
    .name = "TestGrey",
    .sniff = [](Bytes b) { return b.size() >= 8 && std::memcmp(b.data(), "TESTGREY", 8) == 0; },
    .decode = decode_test_grey};

// Sample i is i*40 kept to 8 bits, so a 3×2 picture holds 0, 40, 80, 120, 160, 200, brightening
// towards the end.
std::vector<uint8_t> grey(uint8_t width, uint8_t height) {
  std::vector<uint8_t> out{'T', 'E', 'S', 'T', 'G', 'R', 'E', 'Y', width, height};
  for (int i = 0; i < width * height; ++i) out.push_back(uint8_t(i * 40));
  return out;
}

// Only these two kinds count as raw when comparing with detect_raw.
bool sniffed_raw(ImageKind k) { return k == ImageKind::RawTiffLike || k == ImageKind::RawOther; }

// Sniffing must call the bytes raw exactly when detect_raw finds a raw kind, and where the raw
// format table has a row, RawOther must go with an Other container.
void expect_agreement(std::span<const uint8_t> bytes, const std::string& what) {
  const ImageKind kind = sniff(bytes);
  const pm::RawKind raw = pm::detect_raw(bytes);
  EXPECT_EQ(sniffed_raw(kind), raw != pm::RawKind::NotRaw) << what << ": " << kind_name(kind) << " / " << pm::to_text(raw);
  if (const pm::RawFormat* f = pm::find_raw_format(raw)) {
    EXPECT_EQ(kind == ImageKind::RawOther, f->container == pm::RawContainer::Other) << what;
  }
}

// A missing folder gives an empty list; the sort keeps the order of files, and so of failure
// messages, the same on every run.
std::vector<std::filesystem::path> files_under(const std::string& folder) {
  std::vector<std::filesystem::path> out;
  if (!std::filesystem::is_directory(folder)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Each kind and each name may appear once, and find_codec and kind_name must lead back to the same
// row.
TEST(CodecTable, RowsAreDistinctAndFoundByKind) {
  std::set<ImageKind> kinds;
  std::set<std::string> names;
  for (const ImageCodec* c : image_codecs()) {
    SCOPED_TRACE(c->name);
    EXPECT_TRUE(kinds.insert(c->kind).second);
    EXPECT_TRUE(names.insert(c->name).second);
    EXPECT_EQ(find_codec(c->kind), c);
    EXPECT_EQ(kind_name(c->kind), c->name);
    EXPECT_TRUE(c->sniff);
    // A row either decodes or says why not.
    EXPECT_NE(c->decode == nullptr, c->refusal == nullptr);
  }
  EXPECT_EQ(kind_name(ImageKind::None), "none");
}

TEST(CodecTable, SniffingAgreesWithRawDetection) {
  // cr2 is 16 zero bytes with its signature copied in below; crx_brand is a file-type box whose
  // brand list holds 'crx ' after two other brands.
  std::vector<uint8_t> cr2(16, 0), crx_brand = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0,
                                                'm', 'p', '4', '1', 'c', 'r', 'x', ' '};
  std::memcpy(cr2.data(), "II*\0\0\0\0\0CR", 10);
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> made = {
      {"cr2 signature", cr2},
      {"orf signature", {'I', 'I', 'R', 'O'}},
      {"x3f signature", {'F', 'O', 'V', 'b'}},
      {"mrw signature", {0, 'M', 'R', 'M'}},
      {"crx among the brands", crx_brand},
      {"bigtiff", {'M', 'M', 0, '+'}},
  };
  for (const auto& [what, bytes] : made) expect_agreement(bytes, what);

  size_t checked = 0;
  // A folder that is absent is reported and skipped rather than failed, so the count printed at
  // the end can be zero.
  for (const std::string& folder : {std::string("tests/data"), kTestData}) {
    if (!std::filesystem::is_directory(folder)) {
      std::printf("skipped %s: the folder is absent\n", folder.c_str());
      continue;
    }
    for (const auto& path : files_under(folder)) {
      expect_agreement(read_test_file(path.string()), path.string());
      ++checked;
    }
  }
  std::printf("sniffing and raw detection compared on %zu files\n", checked);
}

TEST(CodecTable, ATestRowSniffsDecodesAndDescribes) {
  std::vector<const ImageCodec*> table(image_codecs().begin(), image_codecs().end());
  table.push_back(&kTestGreyCodec);
  const std::vector<uint8_t> bytes = grey(3, 2);

  // The default table knows nothing of TESTGREY, so sniffing gives None and decoding gives the
  // unrecognised-format text.
  EXPECT_EQ(sniff(bytes), ImageKind::None);
  EXPECT_EQ(message(decode(bytes).error()), "unrecognised image format");
  EXPECT_EQ(sniff(bytes, table), kTestGrey);

  auto image = decode(bytes, {}, table);
  ASSERT_TRUE(image.ok()) << message(image.error());
  EXPECT_EQ(image->kind, kTestGrey);
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  // 3×2 pixels with 3 channels each gives 18 values; grey samples are spread to equal channels.
  ASSERT_EQ(image->rgb.size(), 18u);
  EXPECT_EQ(image->rgb[0], image->rgb[2]);  // grey: equal channels
  // rgb[15] is the first channel of pixel 5 (sample 200), rgb[0] that of pixel 0 (sample 0).
  EXPECT_LT(image->rgb[0], image->rgb[15]);

  // Without a header-only reader the information comes from the decode.
  auto info = image_info(bytes, table);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->width, 3u);
  EXPECT_EQ(info->height, 2u);
  EXPECT_EQ(info->orientation, 1);

  // Dropping the last byte leaves 5 samples for a 3×2 picture.
  auto cut = std::vector<uint8_t>(bytes.begin(), bytes.end() - 1);
  auto refused = decode(cut, {}, table);
  ASSERT_FALSE(refused.ok());
  ASSERT_TRUE(std::holds_alternative<Malformed>(refused.error()));
  EXPECT_EQ(std::get<Malformed>(refused.error()).detail, "samples cut short");
}
