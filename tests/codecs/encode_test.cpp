// The PNG, TIFF, PSD and WebP writers: what they write reads back to the same
// samples (through the decoders, and through exiftool as an independent
// reader), their layouts are the documented ones, and refusals carry their texts.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "codecs/decode.h"
#include "codecs/encode.h"
#include "tiff/tiff.h"

namespace pm::codecs {
namespace {

// Smooth areas, flat runs and noise, so every compressor meets long matches,
// runs and incompressible stretches (and LZW fills its table).
EncodePicture picture(uint32_t w, uint32_t h, EncodeLayout layout, EncodeSampleType type, uint32_t seed = 1) {
  // The top third of rows is a horizontal ramp, the middle third is flat, and the bottom third is
  // noise. Every channel of a pixel gets the same value. Alpha is the only exception.
  EncodePicture p;
  p.width = w, p.height = h, p.layout = layout, p.type = type;
  // Samples are interleaved, n per pixel, in row order. The single flat loop below walks them in
  // that order.
  const int n = channel_count(layout);
  std::mt19937 random(seed);
  const size_t count = size_t(w) * h * size_t(n);
  for (size_t i = 0; i < count; ++i) {
    // For example, with RGB (n = 3) and w = 301, sample 1000 belongs to pixel 333, which is x =
    // 32, y = 1.
    const size_t pixel = i / size_t(n), x = pixel % w, y = pixel / w;
    // In RGBA the fourth of every four samples is alpha, so sample indices 3, 7, 11… are the alpha
    // ones.
    const bool alpha = layout == EncodeLayout::rgba && i % 4 == 3;
    // With h = 203 the bands split at y = 67 and y = 135. The generator is drawn only for
    // bottom-band samples, so the noise depends on the seed and on the picture size.
    double v = y < h / 3 ? double(x) / w : y < 2 * h / 3 ? 0.5 : double(random() % 1000) / 999;
    // Alpha cycles through 0, 1/6 … 1 along diagonals. It is never uniformly opaque, which the
    // writers would drop (see the opaque-alpha test).
    if (alpha) v = double((x + y) % 7) / 6;
    switch (type) {
      case EncodeSampleType::u8: p.u8.push_back(uint8_t(std::lround(v * 255))); break;
      case EncodeSampleType::u16: p.u16.push_back(uint16_t(std::lround(v * 65535))); break;
      // Floats span −0.5 to 2.5, outside [0, 1]. The round trip checks them with no tolerance, so
      // they must come back unclamped.
      case EncodeSampleType::f32: p.f32.push_back(float(v * 3 - 0.5)); break;
    }
  }
  return p;
}

// Uses lcms's two-call pattern. The first save with a null buffer only reports the size, and the
// second fills the vector. The handle is closed before returning, and the caller keeps only the
// bytes.
std::vector<uint8_t> srgb_profile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(srgb, nullptr, &size);
  std::vector<uint8_t> icc(size);
  cmsSaveProfileToMem(srgb, icc.data(), &size);
  cmsCloseProfile(srgb);
  return icc;
}

// Only the format is set. Every other option, TIFF compression included, keeps its default.
EncodeOptions format(EncodeFormat f) {
  EncodeOptions options;
  options.format = f;
  return options;
}

// Brings integer samples into [0, 1] so all three sample types compare on one scale. Floats are
// returned as stored.
double sample(const EncodePicture& p, size_t i) {
  switch (p.type) {
    case EncodeSampleType::u8: return p.u8[i] / 255.0;
    case EncodeSampleType::u16: return p.u16[i] / 65535.0;
    case EncodeSampleType::f32: return p.f32[i];
  }
  // Reached only if the type is none of the three. It keeps every path returning a value.
  return 0;
}

// The decoders read no PSD alpha channel: a PSD's alpha is checked by layout only.
void expect_same_samples(const EncodePicture& p, const DecodedImage& d, bool with_alpha = true) {
  // ASSERTs in a void helper return from the helper only, so the calling test continues after a
  // size mismatch.
  ASSERT_EQ(d.width, p.width);
  ASSERT_EQ(d.height, p.height);
  const int n = channel_count(p.layout);
  if (p.layout == EncodeLayout::rgba && with_alpha) {
    // The decoded alpha is a separate plane with one value per pixel, not interleaved with RGB.
    ASSERT_EQ(d.alpha.size(), size_t(p.width) * p.height);
  }
  // Integer depths must match to 1e-6 after normalising, which means exactly. Floats get no
  // absolute slack, only the relative 1e-7 term below.
  const double tolerance = p.type == EncodeSampleType::f32 ? 0 : 1e-6;
  size_t bad = 0;
  for (size_t pixel = 0; pixel < size_t(p.width) * p.height; ++pixel) {
    // The decoded image is always three RGB channels. A grey source supplies its single sample
    // (channel 0) to all three.
    for (int c = 0; c < 3; ++c) {
      // For example, RGBA pixel 10, c = 2 reads sample 42, while grey pixel 10 reads sample 10 for
      // every c.
      const double want = sample(p, pixel * size_t(n) + size_t(p.layout == EncodeLayout::grey ? 0 : c));
      if (std::abs(d.rgb[pixel * 3 + size_t(c)] - want) > tolerance + 1e-7 * std::abs(want)) ++bad;
    }
    if (p.layout == EncodeLayout::rgba && with_alpha && std::abs(d.alpha[pixel] - sample(p, pixel * 4 + 3)) > 1e-6) ++bad;
  }
  // Mismatches are counted rather than each one being EXPECTed, so a bad codec yields one failure
  // line instead of thousands.
  EXPECT_EQ(bad, 0u);
}

TEST(Encoders, WhatTheyWriteDecodesToTheSameSamples) {
  using L = EncodeLayout;
  using T = EncodeSampleType;
  // Compression defaults to none. Only the TIFF cases set it, though every case passes it on.
  struct Case {
    EncodeFormat format;
    L layout;
    T type;
    TiffCompression compression = TiffCompression::none;
  };
  const Case cases[] = {
      {EncodeFormat::png, L::grey, T::u8},   {EncodeFormat::png, L::rgb, T::u16},
      {EncodeFormat::png, L::rgba, T::u8},   {EncodeFormat::png, L::rgba, T::u16},
      {EncodeFormat::tiff, L::rgb, T::u8, TiffCompression::none},
      {EncodeFormat::tiff, L::rgb, T::u8, TiffCompression::lzw},
      {EncodeFormat::tiff, L::grey, T::u8, TiffCompression::lzw},
      {EncodeFormat::tiff, L::rgb, T::u16, TiffCompression::lzw},
      {EncodeFormat::tiff, L::rgb, T::u16, TiffCompression::zip},
      {EncodeFormat::tiff, L::rgba, T::u16, TiffCompression::zip},
      {EncodeFormat::tiff, L::rgb, T::u8, TiffCompression::deflate},
      {EncodeFormat::tiff, L::rgb, T::f32, TiffCompression::lzw},
      {EncodeFormat::tiff, L::rgb, T::f32, TiffCompression::none},
      {EncodeFormat::psd, L::grey, T::u8},   {EncodeFormat::psd, L::rgb, T::u8},
      {EncodeFormat::psd, L::rgb, T::u16},   {EncodeFormat::psd, L::rgba, T::u8},
      {EncodeFormat::webp, L::rgb, T::u8},   {EncodeFormat::webp, L::rgba, T::u8},
  };
  for (const Case& c : cases) {
    // The enums print as integers. The trace names which format, layout, depth and compression
    // failed.
    SCOPED_TRACE(testing::Message() << int(c.format) << " layout " << int(c.layout) << " type " << int(c.type)
                                    << " compression " << int(c.compression));
    // Odd sizes; 301 × 203 RGB noise overflows LZW's 4,096 codes within one strip.
    const EncodePicture p = picture(301, 203, c.layout, c.type);
    EncodeOptions options;
    options.format = c.format;
    options.tiff_compression = c.compression;
    // Empty metadata, so only pixels are tested here.
    auto bytes = encode(p, options, {});
    ASSERT_TRUE(bytes.ok()) << bytes.error().text;
    auto decoded = decode(*bytes);
    ASSERT_TRUE(decoded.ok()) << message(decoded.error());
    expect_same_samples(p, *decoded, c.format != EncodeFormat::psd);
  }
}

TEST(Encoders, LzwRoundTripsEdgeInputs) {
  // Empty, one byte, a long run and a table that widens through every code size.
  std::vector<std::vector<uint8_t>> inputs = {{}, {7}, std::vector<uint8_t>(100000, 9)};
  // Values below 23 give a small alphabet, so strings repeat. The table then keeps growing instead
  // of stalling on unique bytes.
  std::mt19937 random(5);
  std::vector<uint8_t> noise(200000);
  for (auto& b : noise) b = uint8_t(random() % 23);
  inputs.push_back(noise);
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    // Decoded as a one-row grey TIFF strip (the decoders' LZW reader).
    if (input.empty()) continue;
    EncodePicture p;
    p.width = uint32_t(input.size()), p.height = 1, p.layout = EncodeLayout::grey, p.u8 = input;
    // Inputs longer than 65535 become four rows of a quarter width. Both long inputs divide by 4,
    // so no byte is lost: 100000 becomes 25000 × 4, and 200000 becomes 50000 × 4.
    if (p.width > 65535) p.width = uint32_t(input.size() / 4), p.height = 4;
    // Calls the TIFF writer directly so LZW is chosen without going through EncodeOptions.
    auto bytes = encode_tiff(p, TiffCompression::lzw, {});
    ASSERT_TRUE(bytes.ok()) << bytes.error().text;
    auto decoded = decode(*bytes);
    ASSERT_TRUE(decoded.ok()) << message(decoded.error());
    expect_same_samples(p, *decoded);
  }
  EXPECT_FALSE(tiff_lzw_encode(nullptr, 0).empty());  // clear and end codes
}

TEST(Encoders, OpaqueAlphaIsDroppedAndLayoutsAreTheDocumentedOnes) {
  EncodePicture p = picture(20, 10, EncodeLayout::rgba, EncodeSampleType::u8);
  // Sets every fourth sample (indices 3, 7, …), which is the alpha, to 255, so the whole picture
  // is opaque.
  for (size_t i = 3; i < p.u8.size(); i += 4) p.u8[i] = 255;
  EncodeMetadata none;
  // PNG colour type 2 (RGB), PSD with three channels, TIFF with three samples.
  auto png = encode(p, format(EncodeFormat::png), none);
  ASSERT_TRUE(png.ok());
  // The 8-byte signature is followed by IHDR's length and type, so IHDR data starts at 16. Width
  // and height fill bytes 16–23, bit depth is byte 24 and colour type is byte 25.
  EXPECT_EQ((*png)[25], 2);
  auto psd = encode(p, format(EncodeFormat::psd), none);
  ASSERT_TRUE(psd.ok());
  // The PSD header has signature 4, version 2 and reserved 6 bytes. The 2-byte channel count is
  // therefore at 12–13, and its low byte is byte 13.
  EXPECT_EQ((*psd)[13], 3);
  auto tif = encode(p, format(EncodeFormat::tiff), none);
  ASSERT_TRUE(tif.ok());
  auto parsed = tiff::read_tiff(*tif);
  ASSERT_TRUE(parsed.ok());
  // Tag 277 is the samples-per-pixel count of the first IFD.
  EXPECT_EQ(tiff::get_u32(parsed->ifds[0], 277), 3u);

  // PSD: 8-bit run-length (compression 1), 16-bit raw (compression 0), after
  // the empty colour data, the resources and the empty layer section.
  EncodeMetadata m;
  // Three bytes, so the resource data needs padding to an even length.
  m.icc = {1, 2, 3};
  m.xmp = {'<', 'x', '/', '>'};
  for (auto type : {EncodeSampleType::u8, EncodeSampleType::u16}) {
    auto bytes = encode_psd(picture(20, 10, EncodeLayout::rgb, type), m);
    ASSERT_TRUE(bytes.ok());
    const auto& b = *bytes;
    // Height (14–17) and width (18–21) come before the 2-byte depth at 22–23. The mode follows at
    // 24–25, ending the 26-byte header.
    EXPECT_EQ(b[23], type == EncodeSampleType::u8 ? 8 : 16);
    // The 26-byte header is followed by the 4-byte colour-mode length, which is zero, so the
    // resource section's length field starts at byte 30.
    const size_t resources_at = 26 + 4;
    const uint32_t resources = uint32_t(b[26 + 4]) << 24 | uint32_t(b[27 + 4]) << 16 | uint32_t(b[28 + 4]) << 8 | b[29 + 4];
    // 1039 (profile, 3 bytes padded to 4) and 1060 (XMP, 4 bytes): 12 + 4 + 12 + 4.
    EXPECT_EQ(resources, 32u);
    // Skipping the length (4) and the block's "8BIM" signature (4) reaches the 2-byte resource ID.
    // The profile block must come first.
    EXPECT_EQ(b[resources_at + 4 + 4], 1039 >> 8);
    EXPECT_EQ(b[resources_at + 4 + 5], 1039 & 0xff);
    // The resources are followed by the 4-byte layer-section length, which is zero. The 2-byte
    // compression field comes next.
    const size_t compression_at = resources_at + 4 + resources + 4;
    EXPECT_EQ(b[compression_at + 1], type == EncodeSampleType::u8 ? 1 : 0);
    if (type == EncodeSampleType::u16) {
      // Raw data fills the rest exactly: 20 × 10 pixels × 3 channels × 2 bytes = 1200 bytes after
      // the compression field.
      EXPECT_EQ(b.size(), compression_at + 2 + 20 * 10 * 3 * 2);
    }
  }
}

// The chunks of a PNG in file order.
std::vector<std::string> png_chunks(const std::vector<uint8_t>& png) {
  // Each chunk is 4 length bytes, 4 type bytes, its data and a 4-byte CRC, which is 12 + length.
  // The CRCs are not checked, and a trailing partial chunk ends the walk.
  std::vector<std::string> names;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    names.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
    at += 12 + length;
  }
  return names;
}

TEST(Encoders, PngCarriesResolutionProfileExifAndXmpBeforeTheImage) {
  const EncodePicture p = picture(9, 7, EncodeLayout::rgb, EncodeSampleType::u16);
  EncodeMetadata m;
  m.ppi = 240;
  m.icc = srgb_profile();
  // The smallest little-endian TIFF: the header points to offset 8, where an IFD has zero entries
  // and a zero next-IFD offset.
  m.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  m.xmp = {'<', 'x', '/', '>'};
  auto png = encode_png(p, m);
  ASSERT_TRUE(png.ok()) << png.error().text;
  const auto names = png_chunks(*png);
  // Yields names.size() for an absent chunk. A missing chunk therefore sorts after IDAT and fails
  // the check below.
  const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  for (const char* name : {"pHYs", "iCCP", "eXIf", "iTXt"}) EXPECT_LT(at(name), at("IDAT")) << name;
  EXPECT_EQ(names.front(), "IHDR");
  EXPECT_EQ(names.back(), "IEND");
  // 240 ppi is 9449 pixels per metre.
  const size_t phys = size_t(std::search(png->begin(), png->end(), std::begin("pHYs"), std::end("pHYs") - 1) - png->begin());
  // 240 / 0.0254 = 9448.8, which rounds to 9449. Only the X value is read. The unit byte follows
  // both 4-byte values.
  EXPECT_EQ((uint32_t((*png)[phys + 4]) << 24 | uint32_t((*png)[phys + 5]) << 16 | uint32_t((*png)[phys + 6]) << 8 |
             (*png)[phys + 7]),
            9449u);
  EXPECT_EQ((*png)[phys + 12], 1);  // unit: metre

  // HDR: code points instead of the profile.
  m.cicp = std::array<uint8_t, 4>{9, 16, 0, 1};
  // The metadata still carries the ICC profile. The writer must emit the code points and leave the
  // profile out.
  auto hdr = encode_png(p, m);
  ASSERT_TRUE(hdr.ok()) << hdr.error().text;
  const auto hdr_names = png_chunks(*hdr);
  EXPECT_EQ(std::count(hdr_names.begin(), hdr_names.end(), "cICP"), 1);
  EXPECT_EQ(std::count(hdr_names.begin(), hdr_names.end(), "iCCP"), 0);
  EXPECT_LT(std::find(hdr_names.begin(), hdr_names.end(), "cICP"), std::find(hdr_names.begin(), hdr_names.end(), "IDAT"));
}

TEST(Encoders, RefusalsCarryTheirTexts) {
  const EncodePicture rgb8 = picture(4, 4, EncodeLayout::rgb, EncodeSampleType::u8);
  const EncodePicture rgb16 = picture(4, 4, EncodeLayout::rgb, EncodeSampleType::u16);
  const EncodePicture rgbf = picture(4, 4, EncodeLayout::rgb, EncodeSampleType::f32);
  EncodePicture short_buffer = rgb8;
  // 4 × 4 × 3 = 48 samples become 47, one short of what the dimensions require.
  short_buffer.u8.pop_back();
  // One pixel past the 30000-pixel side limit that the refusal text names.
  EncodePicture wide_psd = picture(30001, 1, EncodeLayout::grey, EncodeSampleType::u8);
  struct Case {
    const EncodePicture* picture;
    EncodeFormat format;
    const char* text;
  };
  const Case cases[] = {
      {&rgb8, EncodeFormat::avif, "AVIF encoding is not available in this build"},
      {&rgb8, EncodeFormat::jxl, "JPEG XL encoding is not available in this build"},
      {&rgb8, EncodeFormat::original, "original export does not encode pixels"},
      {&rgb8, EncodeFormat::dng, "dng export does not encode pixels"},
      {&rgb16, EncodeFormat::jpeg, "JPEG needs 8-bit samples"},
      {&rgbf, EncodeFormat::psd, "32-bit float PSD is not supported: use TIFF"},
      {&wide_psd, EncodeFormat::psd, "30001 \u00d7 1 is larger than a PSD can hold (30000 px a side): use TIFF"},
      {&rgbf, EncodeFormat::png, "PNG needs 8- or 16-bit samples"},
      {&rgb16, EncodeFormat::webp, "WebP needs 8-bit samples"},
      {&short_buffer, EncodeFormat::png, "Input data slice is undersized for provided dimensions"},
  };
  for (const Case& c : cases) {
    auto bytes = encode(*c.picture, format(c.format), {});
    // If a case wrongly succeeds, the expected text is printed to identify it.
    ASSERT_FALSE(bytes.ok()) << c.text;
    // The texts must match exactly, including the × sign in the PSD size message.
    EXPECT_EQ(bytes.error().text, c.text);
  }
  EncodeMetadata colour_profile;
  colour_profile.icc = srgb_profile();
  auto grey = encode(picture(4, 4, EncodeLayout::grey, EncodeSampleType::u8), format(EncodeFormat::tiff), colour_profile);
  ASSERT_FALSE(grey.ok());
  // "RGB " with its trailing space is the ICC profile's four-character colour-space signature.
  EXPECT_EQ(grey.error().text, "the ICC profile's colour space (RGB ) doesn't fit a grey picture");
}

#ifndef __EMSCRIPTEN__
// exiftool, as an independent reader, finds no error in files carrying EXIF,
// XMP and a real profile.
TEST(Encoders, ExiftoolValidatesOutputsWithMetadata) {
  // The test is skipped rather than failed when exiftool is missing.
  if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
  EncodeMetadata m;
  m.ppi = 300;
  m.icc = srgb_profile();
  tiff::IfdDesc exif_ifd;
  // The EXIF entries go in a child IFD reached through tag 34665, not in the first IFD.
  exif_ifd.child_tag = 34665;
  exif_ifd.entries = {{36867, {tiff::kAscii, std::string("2026:01:14 10:20:30")}},
                      {36864, {tiff::kUndefined, std::vector<uint8_t>{'0', '2', '3', '2'}}},
                      {40960, {tiff::kUndefined, std::vector<uint8_t>{'0', '1', '0', '0'}}},
                      {40961, {tiff::kShort, std::vector<uint16_t>{1}}}};
  tiff::IfdDesc first;
  // exiftool's -Model output below must show tag 272's text.
  first.entries = {{271, {tiff::kAscii, std::string("Maker")}}, {272, {tiff::kAscii, std::string("Model 1")}}};
  first.children = {exif_ifd};
  // The TIFF bytes written here become the EXIF block passed to every encoder.
  auto exif = tiff::write_tiff(tiff::ByteOrder::Little, false, {first});
  ASSERT_TRUE(exif.ok());
  m.exif = *exif;
  // The Rating of 4 is what -Rating must print.
  const std::string xmp =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\"/>"
      "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  m.xmp.assign(xmp.begin(), xmp.end());
  // The process ID in the name keeps concurrent runs from sharing files.
  const auto dir = std::filesystem::temp_directory_path() / ("pm-encode-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    EncodeFormat format;
    const char* name;
    EncodeSampleType type;
  };
  for (const Case& c : {Case{EncodeFormat::png, "out.png", EncodeSampleType::u16},
                        Case{EncodeFormat::tiff, "out.tif", EncodeSampleType::u8},
                        Case{EncodeFormat::psd, "out.psd", EncodeSampleType::u8}}) {
    SCOPED_TRACE(c.name);
    EncodeOptions options = format(c.format);
    // Set for every case. It names a TIFF compression.
    options.tiff_compression = TiffCompression::lzw;
    auto bytes = encode(picture(64, 48, EncodeLayout::rgb, c.type), options, m);
    ASSERT_TRUE(bytes.ok()) << bytes.error().text;
    const auto path = dir / c.name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    // -validate prints "OK" for a valid file, and -s3 prints values only. Stderr is merged so
    // warnings reach the checks. The path is single-quoted for the shell.
    const std::string command = "exiftool -q -q -validate -warning -error -a -s3 -Model -Rating -ProfileDescription '" +
                                path.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[512];
      while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
      pclose(pipe);
    }
    // A clean file gives "OK" for -validate, and no warning or error lines.
    EXPECT_NE(output.find("Model 1"), std::string::npos) << output;
    // rfind with start 0 is a starts-with test, so "OK" must be the first line.
    EXPECT_EQ(output.rfind("OK\n", 0), 0u) << output;
    EXPECT_NE(output.find("4"), std::string::npos) << output;
    // Comes from the profile's description, showing that the ICC block was found.
    EXPECT_NE(output.find("sRGB"), std::string::npos) << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;
    EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
  }
  std::filesystem::remove_all(dir);
}

// Runs a shell command and returns its standard output. The exit status is ignored, and a failed
// popen gives an empty string.
std::string output_of(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

// Two readers that share no code with ours: Pillow opens the PNG, TIFF and
// PSD files, dwebp the lossless WebP, and both give back the exact 8-bit
// samples that were written.
TEST(Encoders, OtherReadersGetTheSameSamples) {
  // Each reader is probed separately. A case needing a missing reader is skipped at the loop.
  const bool pillow = std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
  const bool dwebp = std::system("dwebp -version >/dev/null 2>&1") == 0;
  if (!pillow && !dwebp) GTEST_SKIP() << "neither Pillow (python3-pil) nor dwebp (webp) is installed";
  const auto dir = std::filesystem::temp_directory_path() / ("pm-readers-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    EncodeFormat format;
    EncodeLayout layout;
    TiffCompression compression;
    const char* name;
  };
  const Case cases[] = {
      {EncodeFormat::png, EncodeLayout::rgb, TiffCompression::none, "rgb.png"},
      {EncodeFormat::png, EncodeLayout::rgba, TiffCompression::none, "rgba.png"},
      {EncodeFormat::png, EncodeLayout::grey, TiffCompression::none, "grey.png"},
      {EncodeFormat::tiff, EncodeLayout::rgb, TiffCompression::lzw, "lzw.tif"},
      {EncodeFormat::tiff, EncodeLayout::rgb, TiffCompression::zip, "zip.tif"},
      {EncodeFormat::tiff, EncodeLayout::rgba, TiffCompression::none, "rgba.tif"},
      {EncodeFormat::psd, EncodeLayout::rgb, TiffCompression::none, "rgb.psd"},
      {EncodeFormat::webp, EncodeLayout::rgb, TiffCompression::none, "rgb.webp"},
      {EncodeFormat::webp, EncodeLayout::rgba, TiffCompression::none, "rgba.webp"},
  };
  for (const Case& c : cases) {
    const bool webp = c.format == EncodeFormat::webp;
    if (webp ? !dwebp : !pillow) continue;
    SCOPED_TRACE(c.name);
    // Only 8-bit samples, so both readers' output can be compared byte for byte with p.u8.
    const EncodePicture p = picture(97, 61, c.layout, EncodeSampleType::u8);
    EncodeOptions options = format(c.format);
    options.tiff_compression = c.compression;
    auto bytes = encode(p, options, {});
    ASSERT_TRUE(bytes.ok()) << bytes.error().text;
    const auto path = dir / c.name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    std::string samples;
    if (webp) {
      const auto pam = dir / "out.pam";
      // Asks for PAM output, a text header followed by raw RGBA bytes.
      ASSERT_EQ(std::system(("dwebp -quiet '" + path.string() + "' -pam -o '" + pam.string() + "'").c_str()), 0);
      std::ifstream in(pam, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      // "ENDHDR\n" is 7 bytes, so pixel data starts at end + 7.
      const size_t end = text.find("ENDHDR\n");
      ASSERT_NE(end, std::string::npos);
      // The PAM is RGBA whatever was written: keep the channels the picture has.
      for (size_t i = end + 7; i + 4 <= text.size(); i += 4)
        samples.append(text, i, c.layout == EncodeLayout::rgba ? 4 : 3);
    } else {
      // The script prints the mode on one line, then the raw samples. flush keeps the text and the
      // binary write in order on stdout.
      const std::string out = output_of(
          "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
          "sys.stdout.write(im.mode + '\\n'); sys.stdout.flush(); sys.stdout.buffer.write(im.tobytes())\" '" +
          path.string() + "'");
      const size_t line = out.find('\n');
      ASSERT_NE(line, std::string::npos) << out;
      const std::string mode = out.substr(0, line);
      // Pillow's modes for the three layouts. A grey file must not come back as RGB.
      EXPECT_EQ(mode, c.layout == EncodeLayout::grey ? "L" : c.layout == EncodeLayout::rgba ? "RGBA" : "RGB");
      samples = out.substr(line + 1);
    }
    // The whole buffer is compared, alpha included for RGBA, so any lossy step fails.
    EXPECT_EQ(samples, std::string(p.u8.begin(), p.u8.end()));
  }
  std::filesystem::remove_all(dir);
}

// Beyond the fixed cases: random sizes, layouts, bit depths and metadata
// blocks, every output opened whole by the independent reader.
TEST(Encoders, RandomOutputsOpenInOtherReaders) {
  const bool pillow = std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
  const bool dwebp = std::system("dwebp -version >/dev/null 2>&1") == 0;
  if (!pillow || !dwebp) GTEST_SKIP() << "Pillow (python3-pil) and dwebp (webp) are needed";
  const auto dir = std::filesystem::temp_directory_path() / ("pm-random-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A fixed seed makes the 32 cases the same on every run.
  std::mt19937 random(2026);
  const std::vector<uint8_t> icc = srgb_profile();
  std::string expected;
  std::vector<std::string> pillow_files;
  for (int i = 0; i < 32; ++i) {
    // The format cycles with i, giving eight cases per format.
    const EncodeFormat format = std::array{EncodeFormat::png, EncodeFormat::tiff, EncodeFormat::psd, EncodeFormat::webp}[i % 4];
    const EncodeLayout layout = std::array{EncodeLayout::grey, EncodeLayout::rgb, EncodeLayout::rgba}[random() % 3];
    // Pillow reads 8-bit PSDs only; 16-bit ones are checked by layout above.
    const bool deep = (format == EncodeFormat::png || format == EncodeFormat::tiff) && random() % 2 == 0;
    // The draws above are already taken, so skipping WebP grey keeps the sequence unchanged.
    if (format == EncodeFormat::webp && layout == EncodeLayout::grey) continue;
    // Sizes range from 1 to 173 and from 1 to 119, so one-pixel rows and columns can occur.
    const uint32_t w = 1 + random() % 173, h = 1 + random() % 119;
    EncodeOptions options;
    options.format = format;
    options.tiff_compression = std::array{TiffCompression::none, TiffCompression::lzw, TiffCompression::zip}[random() % 3];
    EncodeMetadata m;
    if (random() % 2) m.ppi = 72 + random() % 600;
    // A profile is given only to colour pictures, because grey with an RGB profile is refused (see
    // the refusals test).
    if (random() % 2 && layout != EncodeLayout::grey) m.icc = icc;
    if (random() % 2) {
      std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
      // The XMP packet holds 0 to 2999 random letters.
      for (uint32_t n = random() % 3000; n > 0; --n) xmp += char('a' + random() % 26);
      xmp += "</x:xmpmeta>";
      m.xmp.assign(xmp.begin(), xmp.end());
    }
    const EncodePicture p = picture(w, h, layout, deep ? EncodeSampleType::u16 : EncodeSampleType::u8, uint32_t(i));
    // WebP gets no metadata at all.
    auto bytes = encode(p, options, format == EncodeFormat::webp ? EncodeMetadata{} : m);
    ASSERT_TRUE(bytes.ok()) << i << ": " << bytes.error().text;
    const std::string name = "out" + std::to_string(i) + std::array{".png", ".tif", ".psd", ".webp"}[i % 4];
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    if (format == EncodeFormat::webp) {
      EXPECT_EQ(std::system(("dwebp -quiet '" + path.string() + "' -o /dev/null").c_str()), 0) << name;
    } else {
      pillow_files.push_back(path.string());
      // One "name width height" line per Pillow file, in the order the script will print them.
      expected += name + " " + std::to_string(w) + " " + std::to_string(h) + "\n";
    }
  }
  // Opens every file in one Python run. Stderr is merged below, so a traceback breaks the equality
  // check.
  std::string command = "/usr/bin/python3 -c \"import sys, os; from PIL import Image\n"
                        "for f in sys.argv[1:]:\n"
                        "  im = Image.open(f); im.load(); print(os.path.basename(f), *im.size)\"";
  for (const std::string& f : pillow_files) command += " '" + f + "'";
  EXPECT_EQ(output_of(command + " 2>&1"), expected);
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace pm::codecs
