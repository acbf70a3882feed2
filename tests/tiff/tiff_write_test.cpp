/*
 * Tests write_tiff by reading its output back with read_tiff and image_chunks, in classic and
 * BigTIFF form and in both byte orders. It also covers the classic entry-count limit and the
 * writer's error texts. It checks how image_chunks places strips and tiles and fills in zero byte
 * counts. Last, it checks read_maker_note, which reads an embedded IFD in its own byte order,
 * counting offsets from its own base.
 */
#include <gtest/gtest.h>

#include "tiff/tiff.h"

using namespace pm::tiff;

namespace {
IfdDesc with_entries(std::vector<WriteTag> entries) {
  IfdDesc d;
  d.entries = std::move(entries);
  return d;
}
}  // namespace

TEST(TiffWrite, StripsRoundTripInBothVariantsAndOrders) {
  for (bool big : {false, true}) {
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
      IfdDesc d;
      d.entries = {{256, {kLong, std::vector<uint32_t>{5}}},
                   {257, {kLong, std::vector<uint32_t>{3}}},
                   {258, {kShort, std::vector<uint16_t>{8}}},
                   {270, {kAscii, std::string("a description longer than eight bytes")}},
                   {33434, {kDouble, std::vector<double>{0.125}}}};
      // Two rows per strip over a height of 3 gives two strips: rows 0–1, then row 2 alone.
      d.layout = Strips{2};
      d.chunks = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {12, 13, 14, 15, 16}};
      // Two copies of the IFD are written, so checking the second one also covers the link between
      // them.
      auto bytes = write_tiff(order, big, {d, d});
      ASSERT_TRUE(bytes.ok()) << message(bytes.error());
      auto tiff = read_tiff(*bytes);
      ASSERT_TRUE(tiff.ok()) << message(tiff.error());
      EXPECT_EQ(tiff->header.big, big);
      ASSERT_EQ(tiff->ifds.size(), 2u);
      const Ifd& ifd = tiff->ifds[1];
      EXPECT_EQ(get_text(ifd, 270), "a description longer than eight bytes");
      EXPECT_DOUBLE_EQ(*get_f64(ifd, 33434), 0.125);
      auto chunks = image_chunks(ifd, bytes->size());
      ASSERT_TRUE(chunks.ok());
      ASSERT_EQ(chunks->size(), 2u);
      EXPECT_EQ((*chunks)[1].y, 2u);
      EXPECT_EQ((*chunks)[1].height, 1u);
      // The second strip's offset points at its first payload byte, 12.
      EXPECT_EQ((*bytes)[(*chunks)[1].offset], 12);
      EXPECT_EQ((*chunks)[1].byte_count, 5u);
      // Chunk and value offsets are even although the first strip is 11 bytes long, so data is
      // placed on 2-byte boundaries.
      for (const auto& c : *chunks) EXPECT_EQ(c.offset % 2, 0u);
      for (const auto& e : ifd.entries) EXPECT_EQ(e.data_offset % 2, 0u) << e.tag;
    }
  }
}

TEST(TiffWrite, EntryCountLimitOfClassicFiles) {
  // Every possible tag once: 65,536 entries, one more than a classic IFD holds.
  IfdDesc many;
  for (uint32_t i = 0; i <= 65535; ++i) many.entries.push_back({static_cast<uint16_t>(i), {kShort, std::vector<uint16_t>{1}}});
  auto classic = write_tiff(ByteOrder::Little, false, {many});
  ASSERT_FALSE(classic.ok());
  EXPECT_EQ(message(classic.error()), "resource limit exceeded: more than 65535 entries");
  // BigTIFF's wider count field holds the same list.
  EXPECT_TRUE(write_tiff(ByteOrder::Little, true, {many}).ok());
}

TEST(TiffWrite, RejectsEmptyListAndMismatchedTypes) {
  auto empty = write_tiff(ByteOrder::Little, false, {});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(message(empty.error()), "invalid TIFF structure: no IFDs to write");
  // A short-typed entry given 32-bit values is refused.
  auto bad = write_tiff(ByteOrder::Little, false, {with_entries({{256, {kShort, std::vector<uint32_t>{1}}}})});
  ASSERT_FALSE(bad.ok());
}

TEST(TiffChunks, InferredLengthsAndTiles) {
  // Two strips; the first has byte count 0 and gets the gap to the second,
  // the second (also 0) runs to the end of the file.
  IfdDesc d;
  d.entries = {{256, {kLong, std::vector<uint32_t>{4}}},
               {257, {kLong, std::vector<uint32_t>{4}}},
               {278, {kLong, std::vector<uint32_t>{2}}},
               {273, {kLong, std::vector<uint32_t>{100, 140}}},
               {279, {kLong, std::vector<uint32_t>{0, 0}}}};
  auto bytes = write_tiff(ByteOrder::Little, false, {d});
  ASSERT_TRUE(bytes.ok());
  auto tiff = read_tiff(*bytes);
  ASSERT_TRUE(tiff.ok());
  // With offsets 100 and 140 and a file size of 200, the first zero count becomes 140 − 100 = 40
  // and the second 200 − 140 = 60.
  auto chunks = image_chunks(tiff->ifds[0], 200);
  ASSERT_TRUE(chunks.ok());
  EXPECT_EQ((*chunks)[0].byte_count, 40u);
  EXPECT_EQ((*chunks)[1].byte_count, 60u);

  IfdDesc tiled;
  tiled.entries = {{256, {kLong, std::vector<uint32_t>{5}}}, {257, {kLong, std::vector<uint32_t>{3}}},
                   {277, {kShort, std::vector<uint16_t>{2}}}, {284, {kShort, std::vector<uint16_t>{2}}}};
  // Tiles of 4 by 2 over a 5 by 3 image give 2 across and 2 down, 4 per plane, and 8 chunks over
  // two planes.
  tiled.layout = Tiles{4, 2};
  tiled.chunks.assign(8, std::vector<uint8_t>{1, 2});
  auto tb = write_tiff(ByteOrder::Little, false, {tiled});
  ASSERT_TRUE(tb.ok());
  auto tt = read_tiff(*tb);
  ASSERT_TRUE(tt.ok());
  auto tc = image_chunks(tt->ifds[0], tb->size());
  ASSERT_TRUE(tc.ok());
  ASSERT_EQ(tc->size(), 8u);
  // Chunk 3 is the bottom-right tile at (4, 2), clipped to the image: 5 − 4 = 1 wide and 3 − 2 = 1
  // high.
  EXPECT_EQ((*tc)[3].x, 4u);
  EXPECT_EQ((*tc)[3].y, 2u);
  EXPECT_EQ((*tc)[3].width, 1u);
  EXPECT_EQ((*tc)[3].height, 1u);
  // Chunk 5 is the second tile of the second plane.
  EXPECT_EQ((*tc)[5].plane, 1u);

  IfdDesc zero = tiled;
  zero.entries.push_back({322, {kLong, std::vector<uint32_t>{0}}});
  zero.entries.push_back({323, {kLong, std::vector<uint32_t>{2}}});
  // With NoImage the tile entries are written as given, so the 0 tile entry reaches image_chunks,
  // which rejects it.
  zero.layout = NoImage{};
  zero.entries.push_back({324, {kLong, std::vector<uint32_t>{8}}});
  auto zb = write_tiff(ByteOrder::Little, false, {zero});
  auto zt = read_tiff(*zb);
  auto zc = image_chunks(zt->ifds[0], zb->size());
  ASSERT_FALSE(zc.ok());
  EXPECT_EQ(message(zc.error()), "invalid TIFF structure: zero tile size");
}

TEST(TiffMakerNote, NikonType3ReadsItsOwnByteOrderRelativeToItsHeader) {
  // A big-endian enclosing buffer; the note's TIFF header at byte 10 says "II".
  std::vector<uint8_t> file(16, 0);
  const size_t note = file.size();
  // A 10-byte signature comes before the note's own TIFF header.
  const char sig[] = "Nikon\0\2\0\0\0";
  file.insert(file.end(), sig, sig + 10);
  const uint8_t header[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  file.insert(file.end(), header, header + 8);
  // The count of 2 is followed by two entries: tag 1 is a short holding 0x1234 inline, and tag 2
  // is 6 ASCII bytes at offset 38. That offset counts from the note's header: 8 + 2 + 2 × 12 + 4 =
  // 38, where "LENS!" and its terminator are placed.
  const uint8_t ifd[] = {2, 0, 0x01, 0, 3, 0, 1, 0, 0, 0, 0x34, 0x12, 0, 0,
                         0x02, 0, 2, 0, 6, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0};
  file.insert(file.end(), ifd, ifd + sizeof ifd);
  const char text[] = "LENS!";
  file.insert(file.end(), text, text + 6);
  auto mn = read_maker_note(file, note, file.size() - note, ByteOrder::Big);
  ASSERT_TRUE(mn);
  EXPECT_EQ(mn->dialect, 1);
  EXPECT_EQ(mn->order, ByteOrder::Little);
  // The base is the note's TIFF header, 10 bytes into the note, so offsets inside the note count
  // from byte 26 of the file.
  EXPECT_EQ(mn->base, note + 10);
  EXPECT_EQ(get_u32(mn->ifd, 1), 0x1234u);
  EXPECT_EQ(get_text(mn->ifd, 2), "LENS!");

  // Too short for a type-3 header: no maker note.
  EXPECT_FALSE(read_maker_note(file, note, 12, ByteOrder::Big));
  // A start past the end of the buffer also yields no maker note.
  EXPECT_FALSE(read_maker_note(file, file.size() + 5, 10, ByteOrder::Big));
}
