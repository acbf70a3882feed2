/*
 * Tests the reader of JPEG multi-picture indexes: `scan_jpeg` finds the index and its file offset,
 * and `read_mp_index` turns it into per-image offsets and sizes. Real stereo and gain-map files
 * must yield images that each scan as a JPEG. A hand-built index checks each refusal text.
 */
#include <gtest/gtest.h>

#include "codecs/jpeg_scan.h"
#include "codecs/mpf.h"
#include "test_files.h"

using namespace pm::codecs;

// Stereo pairs and an HDR JPEG with its gain map: every indexed image after
// the first starts with its own SOI and frame header.
TEST(MpIndex, RealFilesIndexImagesThatStartWithTheirOwnJpeg) {
  // Tests that need the shared files skip rather than fail when the directory is absent.
  if (!have_test_data()) GTEST_SKIP() << "../shared/testdata is not present";
  struct Case {
    std::string path;
    size_t images;
  };
  for (const Case& c : std::vector<Case>{{"debian-pillow/jpeg/frozenpond.mpo", 2},
                                         {"debian-pillow/jpeg/sugarshack.mpo", 2},
                                         {"github-oiio-images/ultrahdr/sky.jpg", 2}}) {
    SCOPED_TRACE(c.path);
    auto bytes = read_test_file(kTestData + c.path);
    auto header = scan_jpeg(bytes);
    ASSERT_TRUE(header.ok());
    ASSERT_TRUE(header->mpf.has_value());
    // The index is read relative to where it sits in the file and is bounded by the file's size,
    // so no entry may reach past the end.
    auto images = read_mp_index(*header->mpf, header->mpf_offset, bytes.size());
    ASSERT_TRUE(images.ok()) << images.error().text;
    ASSERT_EQ(images->size(), c.images);
    // The first image is the container itself, so it starts at byte 0.
    EXPECT_EQ((*images)[0].offset, 0u);
    for (size_t i = 1; i < images->size(); ++i) {
      const MpImage& m = (*images)[i];
      // Offsets returned here are absolute, so each later image is cut straight out of the file's
      // bytes and must scan on its own.
      auto part = std::span<const uint8_t>(bytes).subspan(m.offset, m.size);
      auto inner = scan_jpeg(part);
      EXPECT_TRUE(inner.ok()) << "image " << i + 1;
    }
  }
  // The metadata stub keeps the index but not the second image.
  auto stub = read_test_file(kTestData + "debian-exiftool-stubs/xmp-jpeg/ExifTool.jpg");
  auto header = scan_jpeg(stub);
  ASSERT_TRUE(header.ok() && header->mpf);
  auto images = read_mp_index(*header->mpf, header->mpf_offset, stub.size());
  // The stub may parse or fail; only a failure's form is checked: `rfind` at position 0 asks
  // whether the text starts with "MPF: ".
  if (!images) {
    EXPECT_EQ(images.error().text.rfind("MPF: ", 0), 0u);
  }
}

// A hand-made big-endian index: damaged counts and offsets are refused.
TEST(MpIndex, DamagedIndexesAreRefused) {
  // Builds a big-endian TIFF-style header and a two-entry directory. The first tag holds the image
  // count and the second holds the entry table's length and its offset, 38. That offset is 10
  // header bytes, plus two 12-byte entries, plus the 4-byte next-directory link. Each image entry
  // is 16 bytes, so two entries take 32.
  auto index = [](uint32_t count, uint32_t entry_bytes, uint32_t second_offset, uint32_t second_size) {
    std::vector<uint8_t> b = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2};
    auto put16 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); };
    auto put32 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); };
    put16(0xB001), put16(4), put32(1), put32(count);
    put16(0xB002), put16(7), put32(entry_bytes), put32(38);
    put32(0);
    put32(0x030000), put32(1000), put32(0), put32(0);
    // The second entry's offset is relative to the index. At `mpf_offset` 100, offset 500 becomes
    // 600, and a size of 400 ends at 1000, inside the 2000-byte file. A size of 5000 runs past the
    // end, and offset 0 is refused outright.
    put32(0), put32(second_size), put32(second_offset), put32(0);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"good", index(2, 32, 500, 400), ""},
      {"count disagrees with the entries", index(3, 32, 500, 400), "MPF: 3 images in 32 entry bytes"},
      {"second image past the end", index(2, 32, 500, 5000), "MPF: image 2 lies outside the file"},
      {"second image without offset", index(2, 32, 0, 400), "MPF: image 2 without an offset"},
      {"not a TIFF structure", {'M', 'P', 0, 0}, "MPF: unreadable index"},
  };
  for (const Case& c : cases) {
    auto r = read_mp_index(c.bytes, 100, 2000);
    // A success compares as an empty string, so the good case's expected text is "".
    EXPECT_EQ(r.ok() ? std::string() : r.error().text, c.text) << c.what;
    if (r) {
      EXPECT_EQ((*r)[1].offset, 600u);
      EXPECT_EQ((*r)[1].size, 400u);
    }
  }
}
