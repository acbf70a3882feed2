/*
 * Tests format sniffing and the JPEG header scan on synthetic bytes and on real files. Small
 * helpers build raw byte runs, zero-padded text and ISO-BMFF `ftyp` boxes. A case table checks
 * each signature, including inputs one byte too short. The JPEG test builds segments by hand to
 * check the APP1 limit, extraction of Exif, XMP and ICC data, the frame size and the error texts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/codec_error.h"
#include "codecs/image_kind.h"
#include "codecs/jpeg_scan.h"
#include "test_files.h"

using namespace pm::codecs;

namespace {

// Takes ints so tables can mix characters and hex bytes; each value is truncated to its low byte.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}
// Pads with zero bytes up to `size`; a longer string is kept whole.
std::vector<uint8_t> text(const std::string& s, size_t size = 0) {
  std::vector<uint8_t> out(s.begin(), s.end());
  if (out.size() < size) out.resize(size, 0);
  return out;
}
// Box layout: size, "ftyp", major brand, a zero minor version, then the compatible brands. Only
// the size's low byte is set, so boxes must stay under 256 bytes; {"mif1","avif"} gives 20.
std::vector<uint8_t> ftyp(std::vector<std::string> brands) {
  std::vector<uint8_t> out = bytes({0, 0, 0, 0});
  auto add = [&](const std::string& s) { out.insert(out.end(), s.begin(), s.end()); };
  add("ftyp");
  add(brands[0]);
  out.insert(out.end(), {0, 0, 0, 0});
  for (size_t i = 1; i < brands.size(); ++i) add(brands[i]);
  out[3] = static_cast<uint8_t>(out.size());
  return out;
}

}  // namespace

TEST(Sniff, TableInOrder) {
  // Byte 14 is the low byte of the BMP info-header size: 40 is accepted and 20 is refused.
  std::vector<uint8_t> bmp20 = text("BM", 30), bmp40 = text("BM", 30);
  bmp20[14] = 20;
  bmp40[14] = 40;
  std::vector<uint8_t> cr2 = text("II*", 16);
  // A little-endian TIFF header with "CR" at bytes 8–9 is classed as a TIFF-like raw rather than
  // plain TIFF.
  cr2[8] = 'C', cr2[9] = 'R';
  struct Case {
    std::vector<uint8_t> in;
    ImageKind kind;
  };
  // Several pairs differ only in length or one byte. A three-byte JPEG start is too short, 0xFF
  // 0x0A needs four bytes to count as JXL, and PSD version 2 is accepted while 3 is not. An `ftyp`
  // box is classed by its brands: avif before plain HEIF, a CR3 brand as another raw, and a bare
  // isom as nothing.
  const std::vector<Case> cases = {
      {bytes({0xFF, 0xD8, 0xFF, 0xE0}), ImageKind::Jpeg},
      {bytes({0xFF, 0xD8, 0xFF}), ImageKind::None},
      {bytes({0xFF, 0x0A}), ImageKind::None},
      {bytes({0xFF, 0x0A, 0, 0}), ImageKind::Jxl},
      {bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), ImageKind::Png},
      {text("GIF89a"), ImageKind::Gif},
      {text(std::string("RIFF\0\0\0\0WEBP", 12)), ImageKind::WebP},
      {bytes({0, 0, 0, 0x0C, 0x4A, 0x58, 0x4C, 0x20, 0x0D, 0x0A, 0x87, 0x0A}), ImageKind::Jxl},
      {bytes({'8', 'B', 'P', 'S', 0, 2}), ImageKind::Psd},
      {bytes({'8', 'B', 'P', 'S', 0, 3}), ImageKind::None},
      {text("FUJIFILMCCD-RAW 0201"), ImageKind::RawOther},
      {bytes({0, 'M', 'R', 'M'}), ImageKind::RawOther},
      {text("FOVb"), ImageKind::RawOther},
      {text("IIRO"), ImageKind::RawTiffLike},
      {cr2, ImageKind::RawTiffLike},
      {bytes({'M', 'M', 0, '+'}), ImageKind::Tiff},
      {bmp40, ImageKind::Bmp},
      {bmp20, ImageKind::None},
      {ftyp({"mif1", "avif"}), ImageKind::Avif},
      {ftyp({"mif1"}), ImageKind::Heif},
      {ftyp({"isom", "mp41", "crx "}), ImageKind::RawOther},
      {ftyp({"isom"}), ImageKind::None},
  };
  // The index in the message points to the failing row, since several inputs look alike.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(sniff(cases[i].in), cases[i].kind) << "case " << i;
}

TEST(Sniff, RealFiles) {
  // Each real file must land in the same class as its synthetic counterpart above.
  if (!have_test_data()) GTEST_SKIP() << "../shared/testdata is not present";
  struct Case {
    std::string path;
    ImageKind kind;
  };
  const std::vector<Case> cases = {
      {"debian-exiftool-stubs/raw/CanonRaw.cr2", ImageKind::RawTiffLike},
      {"debian-exiftool-stubs/raw/CanonRaw.cr3", ImageKind::RawOther},
      {"debian-exiftool-stubs/raw/Nikon.nef", ImageKind::RawTiffLike},
      {"debian-exiftool-stubs/raw/DNG.dng", ImageKind::RawTiffLike},
      {"debian-exiftool-stubs/raw/FujiFilm.raf", ImageKind::RawOther},
      {"debian-exiftool-stubs/raw/Panasonic.rw2", ImageKind::RawTiffLike},
      {"debian-exiftool-stubs/raw/Minolta.mrw", ImageKind::RawOther},
      {"debian-exiv2/heif/IMG_3578.heic", ImageKind::Heif},
      {"debian-exiv2/avif-jxl-webp/avif.avif", ImageKind::Avif},
      {"debian-exiv2/avif-jxl-webp/Reagan.jxl", ImageKind::Jxl},
      {"debian-exiv2/jpeg-tiff-png-psd/Reagan.tiff", ImageKind::Tiff},
      {"debian-exempi/BlueSquare.psd", ImageKind::Psd},
      {"debian-libjpeg-turbo/vgl_6548_0026a.bmp", ImageKind::Bmp},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff(read_test_file(kTestData + c.path)), c.kind) << c.path;
}

TEST(JpegScan, ErrorsAndSegments) {
  // The two-byte big-endian length counts itself, so the payload "x" is written as length 3.
  auto segment = [](std::vector<uint8_t>& out, uint8_t marker, const std::string& payload) {
    out.insert(out.end(), {0xFF, marker, static_cast<uint8_t>((payload.size() + 2) >> 8),
                           static_cast<uint8_t>(payload.size() + 2)});
    out.insert(out.end(), payload.begin(), payload.end());
  };
  // A frame header giving height 16, width 32 and three components, as the assertions below
  // expect.
  const std::string sof("\x08\x00\x10\x00\x20\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 15);
  std::vector<uint8_t> many = {0xFF, 0xD8};
  // 129 APP1 segments exceed the scanner's limit even though a valid frame follows them.
  for (int i = 0; i < 129; ++i) segment(many, 0xE1, "x");
  segment(many, 0xC0, sof);
  auto r = scan_jpeg(many);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(message(r.error()), "malformed Jpeg data: too many APP1 markers");

  std::vector<uint8_t> ok = {0xFF, 0xD8};
  // The Exif identifier and its two padding bytes are stripped, leaving only the TIFF data.
  segment(ok, 0xE1, std::string("Exif\0\0II*\0", 10));
  // The namespace prefix and its terminator are removed, and the trailing zero bytes do not reach
  // the result either.
  segment(ok, 0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>\0\0", 35));
  // ICC chunk 2 of 2 comes before chunk 1, yet the result is "AABB", so chunks are joined by their
  // sequence numbers rather than by file order.
  segment(ok, 0xE2, std::string("ICC_PROFILE\0\x02\x02" "BB", 16));
  segment(ok, 0xE2, std::string("ICC_PROFILE\0\x01\x02" "AA", 16));
  segment(ok, 0xC0, sof);
  segment(ok, 0xDA, std::string("\x03", 1));
  auto h = scan_jpeg(ok);
  ASSERT_TRUE(h.ok()) << message(h.error());
  EXPECT_EQ(h->width, 32);
  EXPECT_EQ(h->height, 16);
  EXPECT_EQ(h->scan_components, 3);
  EXPECT_EQ(std::string(h->exif->begin(), h->exif->end()), std::string("II*\0", 4));
  EXPECT_EQ(std::string(h->xmp->begin(), h->xmp->end()), "<x/>");
  EXPECT_EQ(std::string(h->icc->begin(), h->icc->end()), "AABB");

  struct Case {
    std::vector<uint8_t> in;
    std::string error;
  };
  std::vector<uint8_t> no_frame = {0xFF, 0xD8, 0xFF, 0xD9};
  std::vector<uint8_t> zero = {0xFF, 0xD8};
  segment(zero, 0xC0, std::string("\x08\x00\x00\x00\x20\x01\x01\x11\x00", 9));
  // Cases: a non-JPEG start, SOI straight to EOI with no frame, and a frame whose height is 0.
  for (const auto& c : std::vector<Case>{{{0x00, 0x01}, "missing SOI"}, {no_frame, "no frame header"}, {zero, "zero dimension"}}) {
    auto e = scan_jpeg(c.in);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(message(e.error()), "malformed Jpeg data: " + c.error);
  }
}
