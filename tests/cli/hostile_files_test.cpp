// Crafted hostile files through every tool that reads a user's files: `info`,
// `raw`, `decode` and the import probe (the cheap size and preview readers
// import runs on every file of a card). Each answers with its error text, or
// with a result; none crashes.
#include <gtest/gtest.h>

#include <string>

#include "../hostile/recipes.h"
#include "apps/cli/file_info.h"
#include "codecs/decode.h"
#include "raw/preview.h"
#include "raw/raw_decode.h"
#include "source/source_picture.h"

namespace pm::cli {
namespace {

const std::string kOk = "ok";
const std::string kNotRun = "not run";

std::string info_answer(std::span<const uint8_t> bytes) {
  auto j = file_info(bytes, "crafted");
  if (!j) return j.error().text;
  // A raw that cannot be read still gives its metadata, with the reason.
  if (j.value().contains("raw") && j.value()["raw"].contains("error")) return j.value()["raw"]["error"];
  return kOk;
}

std::string raw_answer(std::span<const uint8_t> bytes) {
  auto r = decode_raw(bytes);
  return r ? kOk : r.error().text();
}

std::string decode_answer(std::span<const uint8_t> bytes) {
  auto p = decode_picture(bytes, "crafted");
  return p ? kOk : p.error().text;
}

// Import: the image size (header only, or the raw record without its samples)
// and the embedded preview.
std::string probe_answer(std::span<const uint8_t> bytes, bool& preview) {
  preview = embedded_preview(bytes, PreviewMode::largest, 0).has_value();
  const codecs::ImageKind kind = codecs::sniff(bytes);
  if (kind == codecs::ImageKind::RawTiffLike || kind == codecs::ImageKind::RawOther) {
    auto r = decode_raw(bytes, true);
    return r ? kOk : r.error().text();
  }
  auto info = codecs::image_info(bytes);
  return info ? kOk : codecs::message(info.error());
}

struct Expected {
  const char* name;
  std::string info, raw, decode, probe;
};

TEST(HostileFiles, EveryToolAnswersWithItsErrorText) {
  const std::string not_raw = "not a recognised raw file";
  const std::string outside = "corrupt raw data: strip or tile outside file";
  const std::string no_raw_ifd = "corrupt raw data: DNG without a raw image IFD";
  const std::string jpeg_damaged = "malformed Jpeg data: Corrupt JPEG data: premature end of data segment";
  const std::string jpeg_truncated = "malformed Jpeg data: truncated: the image data doesn't end with an end-of-image marker";
  const std::string gif_short = "malformed Gif data: truncated: frame data too short for its size";
  const std::vector<Expected> table = {
      {"tiff_duplicated_bits", "malformed Tiff data: tag 258 given twice", not_raw,
       "malformed Tiff data: tag 258 given twice", kOk},
      {"tiff_float48", "Tiff decoding is not supported: colour type", not_raw, "Tiff decoding is not supported: colour type",
       kOk},
      {"tiff_huge_tile", "image too large: 65520\u00d765520", not_raw, "image too large: 65520\u00d765520", kOk},
      {"dng_thumbnail_offset_wraps", no_raw_ifd, no_raw_ifd, no_raw_ifd, no_raw_ifd},
      {"dng_row_interleave_max", "corrupt raw data: bad RowInterleaveFactor", "corrupt raw data: bad RowInterleaveFactor",
       "corrupt raw data: bad RowInterleaveFactor", "corrupt raw data: bad RowInterleaveFactor"},
      {"dng_column_interleave_max", "corrupt raw data: bad ColumnInterleaveFactor",
       "corrupt raw data: bad ColumnInterleaveFactor", "corrupt raw data: bad ColumnInterleaveFactor",
       "corrupt raw data: bad ColumnInterleaveFactor"},
      // The size and metadata need no samples; the samples are refused.
      {"dng_half_strip", kOk, outside, outside, kOk},
      {"dng_12000_no_data", kOk, outside, outside, kOk},
      {"jpeg_short_scan", jpeg_damaged, not_raw, jpeg_damaged, kOk},
      {"jpeg_short_scan_no_eoi", jpeg_truncated, not_raw, "malformed Jpeg data: Premature end of JPEG file",
       jpeg_truncated},
      {"jpeg_300_scans", "malformed Jpeg data: more than 256 scans", not_raw, "malformed Jpeg data: more than 256 scans",
       kOk},
      // Sized by the header alone, but refused by info as by decode.
      {"jpeg_32768", "image too large: 32768\u00d732768", not_raw, "image too large: 32768\u00d732768", kOk},
      {"gif_huge_frame", gif_short, not_raw, gif_short, kOk},
      // Valid pictures within the decode budget (2.5–3 GB to decode): not decoded
      // here; info describes them without decoding their pixels.
      {"gif_huge_screen_one_pixel", kOk, not_raw, kNotRun, kOk},
      {"bmp_rle_huge", kOk, not_raw, kNotRun, kOk},
      {"psd_header_only", "malformed Psd data: truncated", not_raw, "malformed Psd data: truncated", kOk},
      {"webp_lossless_header_only", "malformed WebP data: corrupt image data", not_raw,
       "malformed WebP data: corrupt image data", kOk},
  };
  const auto files = test::hostile_files();
  ASSERT_EQ(files.size(), table.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const Expected& want = table[i];
    ASSERT_EQ(files[i].name, want.name);
    SCOPED_TRACE(want.name);
    const std::vector<uint8_t>& bytes = files[i].bytes;
    EXPECT_LT(bytes.size(), 4096u);
    EXPECT_EQ(info_answer(bytes), want.info);
    EXPECT_EQ(raw_answer(bytes), want.raw);
    if (want.decode != kNotRun) {
      EXPECT_EQ(decode_answer(bytes), want.decode);
    }
    bool preview = false;
    EXPECT_EQ(probe_answer(bytes, preview), want.probe);
    EXPECT_FALSE(preview);
  }
}

// The recipes' well-formed neighbours still decode: the mends refuse damage,
// not the files around it.
TEST(HostileFiles, WellFormedNeighboursDecode) {
  EXPECT_EQ(raw_answer(test::dng_cfa(16, 16)), kOk);
  EXPECT_EQ(raw_answer(test::dng_cfa(16, 16, 50975, 2)), kOk);
  EXPECT_EQ(decode_answer(test::jpeg_many_scans(200)), kOk);
  EXPECT_EQ(info_answer(test::jpeg_many_scans(200)), kOk);
  EXPECT_EQ(decode_answer(test::tiff_float_samples(32)), kOk);
}

}  // namespace
}  // namespace pm::cli
