/*
 * Tests the TIFF reader on crafted and generated inputs. Builder lays out classic little-endian
 * bytes by hand for damaged structures, and write_tiff produces well-formed nested files. Both go
 * through read_header or read_tiff and are checked with find, get_u32, get_f64, get_text and
 * child. The cases cover header magics, chain loops, truncated or unreadable entries, fatal error
 * texts, the value budget, nesting and IFD-count limits, and sample files when they are present.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tiff/tiff.h"
#include "../codecs/test_files.h"

using namespace pm::tiff;

namespace {

// A small little-endian classic TIFF builder for crafted inputs.
struct Builder {
  // The bytes built so far; every helper appends little-endian, low byte first.
  std::vector<uint8_t> b;
  void u16(uint16_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8); }
  void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  // Replaces the buffer with the "II" byte-order mark, the magic 42 and the 4-byte offset of the
  // first IFD, 8 bytes in all.
  void header(uint32_t first) { b = {'I', 'I', 42, 0}, u32(first); }
  // One 12-byte classic entry: tag, type, count, then the inline value or the offset of the value.
  void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) { u16(tag), u16(type), u32(count), u32(value); }
};


IfdDesc with_entries(std::vector<WriteTag> entries) {
  IfdDesc d;
  d.entries = std::move(entries);
  return d;
}

}  // namespace

TEST(TiffHeader, ClassicBigAndVendorMagics) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool vendor;
    bool ok;
    std::string error;
  };
  // The vendor flag admits the nonstandard magics 'R''O' and 0x55, which are refused without it. A
  // BigTIFF header (43) needs 16 bytes with 8 in its offset-size field, so a 4 there is a bad
  // header. Three bytes are reported as truncated at offset 4, and an 8-byte BigTIFF header as
  // truncated at offset 16.
  const std::vector<Case> cases = {
      {{'I', 'I', 42, 0, 8, 0, 0, 0}, true, true, ""},
      {{'M', 'M', 0, 42, 0, 0, 0, 8}, true, true, ""},
      {{'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, true, true, ""},
      {{'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, true, false, "not a TIFF stream (bad header)"},
      {{'I', 'I', 'R', 'O', 8, 0, 0, 0}, true, true, ""},
      {{'I', 'I', 'R', 'O', 8, 0, 0, 0}, false, false, "not a TIFF stream (bad header)"},
      {{'I', 'I', 0x55, 0, 8, 0, 0, 0}, true, true, ""},
      {{'I', 'I', 42}, true, false, "data truncated at offset 4"},
      {{'I', 'I', 43, 0, 8, 0, 0, 0}, true, false, "data truncated at offset 16"},
      {{'X', 'X', 42, 0, 8, 0, 0, 0}, true, false, "not a TIFF stream (bad header)"},
  };
  for (const auto& c : cases) {
    auto h = read_header(c.bytes, c.vendor);
    ASSERT_EQ(h.ok(), c.ok) << c.error;
    if (!c.ok) {
      EXPECT_EQ(message(h.error()), c.error);
    }
  }
}

TEST(TiffRead, SelfLinkedIfdStopsTheChainWithALoopError) {
  Builder t;
  t.header(8);
  t.u16(1);
  t.entry(256, kLong, 1, 7);
  t.u32(8);  // next IFD: itself
  // A loop is not a read failure: the first IFD is kept and the loop is reported in chain_error.
  auto tiff = read_tiff(t.b);
  ASSERT_TRUE(tiff.ok());
  ASSERT_EQ(tiff->ifds.size(), 1u);
  ASSERT_TRUE(tiff->chain_error);
  EXPECT_EQ(message(*tiff->chain_error), "invalid TIFF structure: IFD loop at 8");
}

TEST(TiffRead, TruncatedIfdKeepsTheEntriesThatFitAndDropsUnknownTypes) {
  Builder t;
  t.header(8);
  // The count claims 500 entries but only 10 follow, so reading keeps the ones that fit.
  t.u16(500);
  // Entry 304 (i == 4) gets type 14, which the reader drops, so 9 of the 10 written entries are
  // kept.
  for (uint16_t i = 0; i < 10; ++i) t.entry(static_cast<uint16_t>(300 + i), i == 4 ? 14 : kShort, 1, i);
  auto tiff = read_tiff(t.b);
  ASSERT_TRUE(tiff.ok());
  const Ifd& ifd = tiff->ifds[0];
  EXPECT_EQ(ifd.entries.size(), 9u);
  EXPECT_EQ(find(ifd, 304), nullptr);
  EXPECT_EQ(get_u32(ifd, 303), 3u);
  EXPECT_EQ(get_u32(ifd, 305), 5u);
  // With no bytes left for a next-IFD pointer, next is 0 and the chain ends.
  EXPECT_EQ(ifd.next, 0u);
}

TEST(TiffRead, StructuralErrors) {
  Builder empty;
  empty.header(8);
  empty.u16(0);
  empty.u32(0);
  Builder none;
  none.header(0);
  Builder beyond;
  beyond.header(100);
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  };
  // An IFD with zero entries, a first offset of 0 and a first offset past the 8-byte file are each
  // fatal, unlike a loop.
  for (const auto& c : std::vector<Case>{{empty.b, "invalid TIFF structure: empty IFD at 8"},
                                         {none.b, "invalid TIFF structure: no IFDs"},
                                         {beyond.b, "data truncated at offset 100"}}) {
    auto tiff = read_tiff(c.bytes);
    ASSERT_FALSE(tiff.ok());
    EXPECT_EQ(message(tiff.error()), c.error);
  }
}

TEST(TiffRead, DuplicateTagFindsTheLaterEntryAndValuesOutsideTheFileAreSkipped) {
  Builder t;
  t.header(8);
  t.u16(4);
  t.entry(274, kShort, 1, 3);
  t.entry(274, kShort, 1, 6);
  t.entry(271, kAscii, 40, 0xFFFF);    // value beyond the end: skipped
  // The value sits right after the IFD at offset 62: 8 header bytes, 2 for the count, 4 entries of
  // 12 and a 4-byte next pointer. It holds 300/1.
  t.entry(282, kRational, 1, 8 + 2 + 4 * 12 + 4);
  t.u32(0);
  t.u32(300), t.u32(1);
  auto tiff = read_tiff(t.b);
  ASSERT_TRUE(tiff.ok());
  const Ifd& ifd = tiff->ifds[0];
  // With the tag present twice, lookups return the later value, 6.
  EXPECT_EQ(get_u32(ifd, 274), 6u);
  EXPECT_EQ(find(ifd, 271), nullptr);
  EXPECT_DOUBLE_EQ(*get_f64(ifd, 282), 300.0);
}

TEST(TiffRead, ValueBudgetBoundsDecodedBytes) {
  Builder t;
  t.header(8);
  t.u16(50);
  for (uint16_t i = 0; i < 50; ++i) t.entry(static_cast<uint16_t>(1000 + i), kByte, 1000, 0);  // all share one range
  t.u32(0);
  // Padding to 1200 bytes puts the shared range at offset 0 inside the file. With a 5000-byte
  // budget and 1000 bytes per entry, only 5 of the 50 entries are kept.
  t.b.resize(1200);
  ReadOptions opt = file_options(t.b.size());
  opt.value_budget = 5000;
  auto tiff = read_tiff(t.b, opt);
  ASSERT_TRUE(tiff.ok());
  EXPECT_EQ(tiff->ifds[0].entries.size(), 5u);
}

TEST(TiffRead, SubIfdsAndExifChildren) {
  IfdDesc d = with_entries({{271, {kAscii, std::string("Maker")}}});
  d.sub_ifds.push_back(with_entries({{254, {kLong, std::vector<uint32_t>{1}}}}));
  IfdDesc exif_desc = with_entries({{33434, {kRational, std::vector<Rational>{{1, 250}}}}});
  exif_desc.child_tag = 34665;
  d.children.push_back(exif_desc);
  auto bytes = write_tiff(ByteOrder::Big, false, {d});
  ASSERT_TRUE(bytes.ok()) << message(bytes.error());
  auto tiff = read_tiff(*bytes);
  ASSERT_TRUE(tiff.ok());
  const Ifd& ifd0 = tiff->ifds[0];
  EXPECT_EQ(get_text(ifd0, 271), "Maker");
  // The sub-IFD comes first, reached through tag 330. The child written with child_tag 34665
  // follows, and child() finds it by that tag.
  ASSERT_EQ(ifd0.children.size(), 2u);
  EXPECT_EQ(ifd0.children[0].via_tag, 330);
  EXPECT_EQ(get_u32(ifd0.children[0], 254), 1u);
  const Ifd* exif = child(ifd0, 34665);
  ASSERT_NE(exif, nullptr);
  EXPECT_DOUBLE_EQ(*get_f64(*exif, 33434), 1.0 / 250);
}

TEST(TiffRead, NestingAndCountLimits) {
  // A chain of sub-IFDs each pointing to the next, deeper than allowed.
  IfdDesc leaf = with_entries({{1, {kShort, std::vector<uint16_t>{1}}}});
  // Twelve parents over the leaf give 13 IFDs, each the only sub-IFD of the one above.
  for (int i = 0; i < 12; ++i) {
    IfdDesc parent = with_entries({{1, {kShort, std::vector<uint16_t>{1}}}});
    parent.sub_ifds.push_back(leaf);
    leaf = parent;
  }
  auto bytes = write_tiff(ByteOrder::Little, false, {leaf});
  ASSERT_TRUE(bytes.ok());
  auto tiff = read_tiff(*bytes);
  ASSERT_TRUE(tiff.ok());
  int depth = 0;
  for (const Ifd* p = &tiff->ifds[0]; !p->children.empty(); p = &p->children[0]) ++depth;
  // Reading stops 10 levels below the first IFD.
  EXPECT_EQ(depth, 10);
  ReadOptions few = file_options(bytes->size());
  few.max_ifds = 3;
  auto limited = read_tiff(*bytes, few);
  ASSERT_TRUE(limited.ok());
  depth = 0;
  for (const Ifd* p = &limited->ifds[0]; !p->children.empty(); p = &p->children[0]) ++depth;
  // With max_ifds 3, only the first IFD and two levels below it are read.
  EXPECT_EQ(depth, 2);
}

TEST(TiffRead, RealFilesReadWithoutError) {
  const std::vector<std::string> files = {
      "../shared/testdata/debian-exiv2/jpeg-tiff-png-psd/Reagan.tiff",
      "../shared/testdata/debian-exiftool-stubs/raw/Nikon.nef",
      "../shared/testdata/debian-exiftool-stubs/raw/DNG.dng",
      "../shared/testdata/debian-exiftool-stubs/xmp-jpeg/BigTIFF.btf",
  };
  for (const auto& path : files) {
    auto bytes = read_test_file(path);
    // Missing sample files skip the test rather than fail it.
    if (bytes.empty()) GTEST_SKIP() << "test data not present: " << path;
    auto tiff = read_tiff(bytes);
    ASSERT_TRUE(tiff.ok()) << path << ": " << message(tiff.error());
    // Each file must yield a first IFD holding at least one of tags 256 or 271.
    EXPECT_TRUE(find(tiff->ifds[0], 256) || find(tiff->ifds[0], 271)) << path;
  }
}
