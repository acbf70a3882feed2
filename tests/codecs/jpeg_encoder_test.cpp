// The strip-parallel JPEG encoder, read back byte by byte and by independent
// decoders: libjpeg in-process, and djpeg and exiftool as processes.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include <jpeglib.h>
#include <lcms2.h>

#include "base/sha256.h"
#include "codecs/encode.h"
#include "codecs/encode_jpeg.h"
#include "codecs/jpeg_scan.h"
#include "test_files.h"
#include "tiff/tiff.h"

namespace pm::codecs {
namespace {

using Bytes = std::vector<uint8_t>;

// The file as its marker segments up to the scan, then the markers inside
// the entropy-coded data.
struct Parsed {
  // Each payload holds the bytes after the two-byte length field, so it excludes the marker and
  // the length itself.
  std::vector<JpegSegment> segments;  // SOI excluded, SOS last
  // Only 0xFF pairs after the scan header land here; a stuffed 0xFF 0x00 is data and is skipped.
  std::vector<uint8_t> scan_markers;  // RSTn and the final EOI
  // Set only when an EOI is found and it ends the buffer exactly; any malformed header, a missing
  // EOI or trailing bytes leave it false.
  bool ok = false;
};

// Walks the length-delimited segments up to and including SOS, then scans the entropy-coded bytes
// for markers. On any malformation it returns early with ok false, keeping whatever segments it
// had already read.
Parsed parse(const Bytes& b) {
  Parsed p;
  // At least SOI plus two more bytes are needed; anything not opening with 0xFF 0xD8 yields an
  // empty result.
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return p;
  size_t i = 2;
  for (;;) {
    // A segment header needs four bytes: 0xFF, the marker, and a big-endian length.
    if (i + 4 > b.size() || b[i] != 0xFF) return p;
    const uint8_t marker = b[i + 1];
    // The length counts its own two bytes but not the marker. A length of 16 gives a 14-byte
    // payload from i + 4 up to i + 18.
    const size_t length = size_t(b[i + 2]) << 8 | b[i + 3];
    // A length below 2 would make the payload range run backwards; a length past the end means
    // truncation.
    if (length < 2 || i + 2 + length > b.size()) return p;
    p.segments.push_back({marker, Bytes(b.begin() + ptrdiff_t(i + 4), b.begin() + ptrdiff_t(i + 2 + length))});
    i += 2 + length;
    // After the SOS header comes entropy-coded data with no length fields, so the segment walk
    // must stop here.
    if (marker == 0xDA) break;
  }
  // The bound keeps b[i + 1] inside the buffer.
  for (; i + 1 < b.size(); ++i) {
    // 0xFF 0x00 is a stuffed data byte, not a marker.
    if (b[i] != 0xFF || b[i + 1] == 0x00) continue;
    p.scan_markers.push_back(b[i + 1]);
    if (b[i + 1] == 0xD9) {
      // For example, a file with a byte after EOI gives i + 2 == size - 1, so ok stays false.
      p.ok = i + 2 == b.size();
      break;
    }
    // Skips the marker byte so it is not read again as the first byte of a pair.
    ++i;
  }
  return p;
}

// The marker codes in file order, compared against whole expected layouts.
std::vector<uint8_t> markers(const Parsed& p) {
  std::vector<uint8_t> m;
  for (const JpegSegment& s : p.segments) m.push_back(s.marker);
  return m;
}

// Returns the first segment with that marker, or nullptr. The pointer is into p's vector and lives
// only as long as p.
const JpegSegment* find(const Parsed& p, uint8_t marker) {
  for (const JpegSegment& s : p.segments)
    if (s.marker == marker) return &s;
  return nullptr;
}

// A smooth picture with some texture: gradients, a ripple and a little noise.
Bytes natural(uint32_t w, uint32_t h, int channels, uint32_t seed = 1) {
  // A fixed seed gives the same picture on each run with one standard library.
  // uniform_int_distribution is not pinned across libraries, which is why pinned_picture exists.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-3, 3);
  Bytes out(size_t(w) * h * size_t(channels));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        // For example, with x = 0, y = 0, c = 0 and w = 15: 40 + 150 · 1/16 · 0.7 ≈ 46.56 plus a
        // sine of 0, so the sample is 46 plus noise in −3…3.
        const double v = 40 + 150.0 * (x + 1) / (w + 1) * (c == 1 ? 1.0 : 0.7) + 50 * std::sin((x + 2.0 * y) * 0.09 + c) +
                         (c == 2 ? 40.0 * y / (h + 1) : 0.0);
        // Clamping before narrowing keeps ripple and noise from wrapping around 0 or 255.
        out[(size_t(y) * w + x) * size_t(channels) + size_t(c)] = uint8_t(std::clamp(int(v) + noise(rng), 0, 255));
      }
  return out;
}

// Wraps encode_jpeg for packed samples. The options aggregate is filled in order as quality,
// chroma and then the parallel flag, as the tests brace-initialise it.
CodecResult<Bytes> encode(const Bytes& samples, uint32_t w, uint32_t h, int channels, JpegEncodeOptions options = {},
                          const JpegMetadata& metadata = {}) {
  return encode_jpeg(JpegPixels{samples, w, h, uint8_t(channels)}, options, metadata);
}

// libjpeg in-process; any warning (a corrupt or misplaced marker) counts as failure.
struct Decoded {
  // Filled from libjpeg's output dimensions only when decoding gets past jpeg_start_decompress.
  uint32_t width = 0, height = 0;
  int channels = 0;
  Bytes samples;
  // Empty on success, otherwise libjpeg's formatted message.
  std::string failure;
};

// pub must be the first member: libjpeg keeps only the jpeg_error_mgr pointer, and
// decode_error_exit casts it back to the whole struct.
struct DecodeErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error_exit, which would end the process. It formats the message into
// text and longjmps to the setjmp in run_libjpeg.
[[noreturn]] void decode_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<DecodeErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

// libjpeg reports warnings such as corrupt data with level −1 and trace messages with 0 or more.
// Warnings are therefore turned into errors, and trace output is dropped.
void decode_warning(j_common_ptr cinfo, int level) {
  if (level < 0) decode_error_exit(cinfo);
}

bool run_libjpeg(const Bytes& bytes, Decoded& out) {
  jpeg_decompress_struct cinfo;
  DecodeErrors err;
  // jpeg_std_error installs the defaults; the two hooks are then overridden.
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = decode_error_exit;
  err.pub.emit_message = decode_warning;
  // setjmp returns 0 on the first pass and nonzero after a longjmp from decode_error_exit, which
  // lands here with the message already in err.text.
  if (setjmp(err.jump)) {
    out.failure = err.text;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // libjpeg needs this order: create, attach a source, read the header, then start decompression.
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  // Output dimensions are known only after jpeg_start_decompress.
  out.width = cinfo.output_width, out.height = cinfo.output_height, out.channels = cinfo.output_components;
  out.samples.resize(size_t(out.width) * out.height * size_t(out.channels));
  while (cinfo.output_scanline < cinfo.output_height) {
    // Rows are packed tightly at width × channels bytes, so the current scanline's row starts at
    // scanline × width × channels.
    JSAMPROW row = out.samples.data() + size_t(cinfo.output_scanline) * out.width * size_t(out.channels);
    // One row per call; output_scanline advances and ends the loop.
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // Finishing reads on to EOI, so a marker problem after the last row still reaches the warning
  // hook.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The bool result is dropped; callers test failure for emptiness.
Decoded libjpeg_decode(const Bytes& bytes) {
  Decoded d;
  run_libjpeg(bytes, d);
  return d;
}

// The loop runs over a's length, so b must be at least as long. PSNR is 10·log10(255² / MSE).
// Every sample off by 1 gives MSE 1 and about 48.13 dB. Identical input returns 99 instead of
// infinity.
double psnr(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// The process id keeps concurrent test processes apart; within one process the same name is
// reused.
std::filesystem::path temp_path(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("pm_jpeg_encoder_" + std::to_string(::getpid()) + "_" + name);
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  // The temporary stream is flushed and closed at the end of the statement, before any tool reads
  // the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// WebAssembly runs no other programs (its system() claims success).
bool have_tool(const char* name) {
#ifdef __EMSCRIPTEN__
  (void)name;
  // Tests that need a tool see false here and skip.
  return false;
#else
  // command -v exits with 0 only when the program is found; its output is discarded.
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
#endif
}

// Collects the command's standard output through popen; stderr is included only when the command
// redirects it. Gives an empty string if popen fails.
std::string run_tool(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    // Reads until fread returns 0, at end of output or on error.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// The standard's example tables in natural order, and the zigzag order DQT uses.
constexpr uint8_t kLuma50[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                 14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                 18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChroma50[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                   24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                   99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                   99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// kZigzag[k] is the natural index of the k-th stored entry: k = 2 maps to 8, which is row 1,
// column 0.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// DQT segments' tables in natural order, by table id.
std::vector<std::array<int, 64>> quant_tables(const Parsed& p) {
  // One table per DQT segment, in file order.
  std::vector<std::array<int, 64>> out;
  for (const JpegSegment& s : p.segments) {
    if (s.marker != 0xDB) continue;
    // 65 bytes is one precision/id byte plus 64 single-byte entries, so each DQT must carry
    // exactly one 8-bit table.
    EXPECT_EQ(s.payload.size(), 65u);
    EXPECT_EQ(s.payload[0], out.size());  // 8-bit entries, ids in order
    std::array<int, 64> t{};
    // Undoes the zigzag: the k-th stored entry goes to natural position kZigzag[k].
    for (int k = 0; k < 64; ++k) t[kZigzag[k]] = s.payload[size_t(k) + 1];
    out.push_back(t);
  }
  return out;
}

TEST(JpegEncoder, QuantisationTablesScaleWithQuality) {
  const Bytes rgb = natural(16, 16, 3);
  std::array<int, 64> luma50, chroma50, ones, caps;
  std::copy(std::begin(kLuma50), std::end(kLuma50), luma50.begin());
  std::copy(std::begin(kChroma50), std::end(kChroma50), chroma50.begin());
  ones.fill(1);
  caps.fill(255);
  std::array<int, 64> luma90{}, luma10{};
  for (int i = 0; i < 64; ++i) {
    // Quality 90 scales by 20% and quality 10 by 500%, rounding to nearest. Entry 16 becomes (320
    // + 50) / 100 = 3 and (8000 + 50) / 100 = 80. Entry 121 at quality 10 gives 605, capped at
    // 255.
    luma90[i] = std::max(1, (kLuma50[i] * 20 + 50) / 100);
    luma10[i] = std::min(255, (kLuma50[i] * 500 + 50) / 100);
  }
  struct Case {
    int quality;
    std::array<int, 64> luma, chroma;
  } cases[] = {{50, luma50, chroma50}, {100, ones, ones}, {1, caps, caps},
               {0, caps, caps},  // 0 counts as 1
               {150, ones, ones}, {90, luma90, {}}, {10, luma10, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    // Only quality is set; the other options keep their defaults.
    auto jpeg = encode(rgb, 16, 16, 3, {c.quality});
    ASSERT_TRUE(jpeg) << message(jpeg.error());
    const auto tables = quant_tables(parse(jpeg.value()));
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0], c.luma);
    // A zero first entry marks a case that has no chroma expectation.
    if (c.chroma[0] != 0) {
      EXPECT_EQ(tables[1], c.chroma);
    }
    EXPECT_TRUE(libjpeg_decode(jpeg.value()).failure.empty());
  }
}

// Flat pictures keep the big cases cheap; the count of strips and markers is
// what they check, the decoder that no restart is misplaced.
TEST(JpegEncoder, StripsAreRestartIntervalsWithCyclingMarkers) {
  struct Case {
    uint32_t w, h;
    int channels;
    JpegChroma chroma;
    int interval;  // 0: no DRI
    // Expected RST markers, one fewer than the number of strips.
    size_t restarts;
  } cases[] = {
      {6000, 4000, 3, JpegChroma::full, 5250, 71},  // 750 × 500 MCUs, 7 rows a strip
      {64, 2048, 3, JpegChroma::half, 8, 63},       // 4 × 128 MCUs of 16 pixels, 2 rows a strip
      {6000, 8, 3, JpegChroma::full, 0, 0},         // one MCU row
      {333, 16, 3, JpegChroma::half, 0, 0},
      {40, 16, 1, JpegChroma::full, 5, 1},          // 2 … 127 rows: one row a strip
      {17, 127 * 8, 1, JpegChroma::full, 3, 126},
      {17, 128 * 8, 1, JpegChroma::full, 6, 63},    // 128 rows: two rows a strip
      {65535, 64, 1, JpegChroma::full, 8192, 7},    // the widest row: 8192 MCUs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " channels " << c.channels);
    const size_t row = size_t(c.w) * size_t(c.channels);
    Bytes samples(row * c.h);
    // Each row is filled with its index modulo 256, so rows are flat and the picture compresses to
    // almost nothing.
    for (uint32_t y = 0; y < c.h; ++y) std::fill_n(samples.begin() + ptrdiff_t(y * row), row, uint8_t(y));
    auto jpeg = encode(samples, c.w, c.h, c.channels, {90, c.chroma});
    ASSERT_TRUE(jpeg) << message(jpeg.error());
    const Parsed p = parse(jpeg.value());
    ASSERT_TRUE(p.ok);
    const JpegSegment* dri = find(p, 0xDD);
    if (c.interval == 0) {
      EXPECT_EQ(dri, nullptr);
    } else {
      ASSERT_NE(dri, nullptr);
      ASSERT_EQ(dri->payload.size(), 2u);
      EXPECT_EQ(dri->payload[0] << 8 | dri->payload[1], c.interval);
    }
    // The first case has ⌈500 / 7⌉ = 72 strips, so 71 RSTs; the 65535-wide case has 8 rows of 8192
    // MCUs and 7 RSTs. The list ends with EOI.
    ASSERT_EQ(p.scan_markers.size(), c.restarts + 1);
    // Restart markers cycle D0…D7, so the ninth (i = 8) is D0 again.
    for (size_t i = 0; i < c.restarts; ++i) ASSERT_EQ(p.scan_markers[i], 0xD0 + i % 8) << i;
    EXPECT_EQ(p.scan_markers.back(), 0xD9);
    // libjpeg stops at 65500 pixels a side; the big pictures only need their markers counted.
    if (c.w > 65500 || uint64_t(c.w) * c.h > 1'000'000) continue;
    const Decoded d = libjpeg_decode(jpeg.value());
    // Comparing against "" means no error and no warning was raised.
    ASSERT_EQ(d.failure, "");
    EXPECT_EQ(d.width, c.w);
    EXPECT_EQ(d.height, c.h);
  }
}

TEST(JpegEncoder, FrameAndScanHeadersFollowTheLayout) {
  struct Case {
    int channels;
    JpegChroma chroma;
    // SOF payload: precision 8, height 9, width 7, component count, then for each component its
    // id, sampling factors and table. SOS payload: component count, each id with its DC/AC table
    // pair, then 0, 63, 0. With half chroma the luma factor is 0x22; grey stays 0x11.
    Bytes sof, sos;
    // Nine rows make two 8-pixel MCU rows and a DRI; a 16-pixel 4:2:0 MCU makes one row and no
    // DRI.
    std::vector<uint8_t> markers;
  } cases[] = {
      // Two MCU rows of 8 pixels: two strips and a DRI; one row of 16 for 4:2:0.
      {1, JpegChroma::half, {8, 0, 9, 0, 7, 1, 1, 0x11, 0}, {1, 1, 0x00, 0, 63, 0},
       {0xE0, 0xDB, 0xC0, 0xC4, 0xC4, 0xDD, 0xDA}},
      {3, JpegChroma::full, {8, 0, 9, 0, 7, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1},
       {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}, {0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDD, 0xDA}},
      {3, JpegChroma::half, {8, 0, 9, 0, 7, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1},
       {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}, {0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, chroma " << int(c.chroma));
    // Neither 7 nor 9 is a multiple of 8, so both edges end in partial blocks.
    const Bytes samples = natural(7, 9, c.channels);
    auto jpeg = encode(samples, 7, 9, c.channels, {75, c.chroma});
    ASSERT_TRUE(jpeg) << message(jpeg.error());
    const Parsed p = parse(jpeg.value());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(markers(p), c.markers);
    EXPECT_EQ(find(p, 0xC0)->payload, c.sof);
    EXPECT_EQ(find(p, 0xDA)->payload, c.sos);
    // DHT: DC 0, AC 0, then DC 1, AC 1 for colour; each a valid table of at most 16-bit codes.
    uint8_t expected_id[] = {0x00, 0x10, 0x01, 0x11};
    size_t n = 0;
    for (const JpegSegment& s : p.segments) {
      if (s.marker != 0xC4) continue;
      ASSERT_GE(s.payload.size(), 17u);
      // The high nibble is the class (0 for DC, 1 for AC); the low nibble is the table id.
      EXPECT_EQ(s.payload[0], expected_id[n++]);
      size_t codes = 0;
      // Bytes 1…16 count the codes of each length, and the symbol values follow. For example,
      // counts summing to 12 mean a 29-byte payload.
      for (int i = 1; i <= 16; ++i) codes += s.payload[size_t(i)];
      EXPECT_EQ(s.payload.size(), 17 + codes);
    }
    const Decoded d = libjpeg_decode(jpeg.value());
    ASSERT_EQ(d.failure, "");
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_GT(psnr(d.samples, samples), 28);
  }
}

TEST(JpegEncoder, OneSymbolClassesStillGetCodes) {
  // A flat grey picture: every block is DC only with a zero difference after the first.
  for (uint8_t value : {0, 128, 255}) {
    const Bytes flat(64 * 64, value);
    // Quality 100 gives all-ones tables, as the first test checks, and each flat picture must
    // decode back exactly.
    auto jpeg = encode(flat, 64, 64, 1, {100});
    ASSERT_TRUE(jpeg);
    const Decoded d = libjpeg_decode(jpeg.value());
    ASSERT_EQ(d.failure, "");
    EXPECT_EQ(d.samples, flat);
  }
}

TEST(JpegEncoder, SerialAndParallelBytesAreIdentical) {
  struct Case {
    uint32_t w, h;
  } sizes[] = {{1, 1}, {7, 9}, {17, 17}, {65535, 8}, {300, 1100}};
  for (const Case& c : sizes)
    for (int channels : {1, 3})
      for (JpegChroma chroma : {JpegChroma::full, JpegChroma::half}) {
        // Grey ignores the chroma setting (its SOF keeps 0x11), so the half case would repeat the
        // full one.
        if (channels == 1 && chroma == JpegChroma::half) continue;
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " channels " << channels << " chroma " << int(chroma));
        // The seed is the width, so each size gets its own noise.
        const Bytes samples = natural(c.w, c.h, channels, c.w);
        // The third option selects strip-parallel encoding; the next line runs the same encode
        // serially.
        auto parallel = encode(samples, c.w, c.h, channels, {85, chroma, true});
        auto serial = encode(samples, c.w, c.h, channels, {85, chroma, false});
        ASSERT_TRUE(parallel && serial);
        EXPECT_TRUE(parallel.value() == serial.value());
        if (c.w > 65500) continue;  // beyond libjpeg's limit
        const Decoded d = libjpeg_decode(parallel.value());
        ASSERT_EQ(d.failure, "");
        EXPECT_GT(psnr(d.samples, samples), 25);
      }
}

// Pictures made from integer arithmetic and the generator's raw output alone,
// so every platform's standard library makes the same samples: a gradient
// with a little noise, noise, a one-pixel checkerboard and hard-edged stripes
// with noise, which between them reach every coefficient size.
Bytes pinned_picture(uint32_t w, uint32_t h, int channels, int kind, uint32_t seed) {
  // Only raw mt19937 output is used, which the C++ standard fixes, unlike the distributions.
  std::mt19937 rng(seed);
  Bytes out(size_t(w) * h * size_t(channels));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        int v = 0;
        // Kind 0 is a gradient with a per-channel vertical slope plus noise in −3…3. At x = y = c
        // = 0 it gives −3…3, clamped below at 0.
        if (kind == 0) v = int(x * 255 / (w + 1) + y * 97 / (h + 1) * uint32_t(c + 1)) % 256 + int(rng() % 7) - 3;
        else if (kind == 1) v = int(rng() % 256);
        else if (kind == 2) v = (x / uint32_t(1 + c) + y) % 2 ? 255 : 0;
        else v = ((x * 7 + y * 3 + uint32_t(c) * 11) % 13 < 6 ? 228 : 28) + int(rng() % 31) - 15;
        out[(size_t(y) * w + x) * size_t(channels) + size_t(c)] = uint8_t(std::clamp(v, 0, 255));
      }
  return out;
}

// The output of every quality, both samplings, grey, sizes from 1 × 1 and all
// four kinds of picture, hashed together. The transform runs on vectors whose
// width depends on the target (natively with or without AVX2, WebAssembly),
// and every one must give these bytes: a new hash here is a change of output.
TEST(JpegEncoder, OutputBytesArePinnedOnEveryTarget) {
  // quality % 11 cycles through these 11 sizes while quality % 4 cycles the picture kind.
  const uint32_t sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {8, 8}, {9, 17}, {16, 16},
                               {17, 33}, {33, 17}, {100, 75}, {257, 130}, {31, 64}};
  // One running hash over every output, so the order of the add calls is part of the pinned value.
  Sha256 all;
  auto add = [&](const Bytes& samples, uint32_t w, uint32_t h, int channels, JpegEncodeOptions options) {
    auto jpeg = encode(samples, w, h, channels, options);
    // An ASSERT inside the lambda returns only from the lambda; a failed encode then leaves its
    // bytes out of the hash, and the final comparison fails.
    ASSERT_TRUE(jpeg);
    all.update(jpeg.value());
  };
  for (int quality = 1; quality <= 100; ++quality) {
    const auto& size = sizes[quality % 11];
    const Bytes rgb = pinned_picture(size[0], size[1], 3, quality % 4, uint32_t(quality));
    add(rgb, size[0], size[1], 3, {quality, JpegChroma::full});
    add(rgb, size[0], size[1], 3, {quality, JpegChroma::half});
  }
  for (int quality : {1, 50, 90, 100})
    for (int kind = 0; kind < 4; ++kind) add(pinned_picture(61, 45, 1, kind, uint32_t(quality + kind)), 61, 45, 1, {quality});
  for (int quality : {90, 100})
    for (int kind = 0; kind < 4; ++kind) {
      // 419 rows give 53 MCU rows at full sampling and 27 at half, so both outputs are split into
      // several strips.
      const Bytes rgb = pinned_picture(613, 419, 3, kind, 9);
      add(rgb, 613, 419, 3, {quality, JpegChroma::full});
      add(rgb, 613, 419, 3, {quality, JpegChroma::half});
    }
  EXPECT_EQ(to_hex(all.finish()), "0bdbbea75ddc54dd6e64f62a919793b6ca5ec5c5d0da5eac25b1f7333c784054");
}

// The metadata blocks of the tests: a small but well-formed EXIF structure and
// a real profile, so exiftool can check them.
Bytes exif_block() {
  using namespace tiff;
  // Five IFD0 entries, with the exif directory attached below as a child under child_tag 34665.
  IfdDesc ifd0;
  ifd0.entries = {{274, {kShort, std::vector<uint16_t>{1}}},
                  {282, {kRational, std::vector<Rational>{{300, 1}}}},
                  {283, {kRational, std::vector<Rational>{{300, 1}}}},
                  {296, {kShort, std::vector<uint16_t>{2}}},
                  {531, {kShort, std::vector<uint16_t>{1}}}};
  IfdDesc exif;
  exif.child_tag = 34665;
  exif.entries = {{36864, {kUndefined, std::vector<uint8_t>{'0', '2', '3', '2'}}},
                  {40960, {kUndefined, std::vector<uint8_t>{'0', '1', '0', '0'}}},
                  {40961, {kShort, std::vector<uint16_t>{1}}},
                  {37121, {kUndefined, std::vector<uint8_t>{1, 2, 3, 0}}}};
  ifd0.children.push_back(exif);
  // On failure this gives empty bytes, which the exiftool test asserts against.
  auto bytes = write_tiff(ByteOrder::Little, false, {ifd0});
  return bytes ? bytes.value() : Bytes{};
}

// The first save call passes nullptr to learn the size; the second fills a buffer of that size.
Bytes srgb_profile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes out(size);
  cmsSaveProfileToMem(profile, out.data(), &size);
  cmsCloseProfile(profile);
  return out;
}

// padding adds spaces before the closing processing instruction, enlarging the packet without
// changing its content.
Bytes xmp_packet(size_t padding = 0) {
  std::string text =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/>"
      "</rdf:RDF></x:xmpmeta>\n";
  text += std::string(padding, ' ');
  text += "<?xpacket end=\"w\"?>";
  return {text.begin(), text.end()};
}

TEST(JpegEncoder, MetadataSegmentsComeBeforeTheTablesInOrder) {
  const Bytes rgb = natural(20, 12, 3);
  JpegMetadata m;
  m.ppi = 300;
  m.exif = exif_block();
  m.xmp = xmp_packet();
  // 200 KiB is 204800 bytes. At 65519 per APP2 this is three full chunks (196557 bytes) and one of
  // 8243, which gives the four 0xE2 segments expected below.
  m.icc = Bytes(200 * 1024);
  // A non-constant pattern, so chunks reassembled out of order would fail the comparison.
  for (size_t i = 0; i < m.icc.size(); ++i) m.icc[i] = uint8_t(i * 7 + i / 251);
  auto jpeg = encode(rgb, 20, 12, 3, {}, m);
  ASSERT_TRUE(jpeg) << message(jpeg.error());
  const Parsed p = parse(jpeg.value());
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(markers(p), (std::vector<uint8_t>{0xE0, 0xE1, 0xE1, 0xE2, 0xE2, 0xE2, 0xE2, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4,
                                              0xC4, 0xC4, 0xDD, 0xDA}));
  // The JFIF payload holds version 1.02, unit 1, and densities of 1·256 + 44 = 300 in each
  // direction, with no thumbnail.
  EXPECT_EQ(p.segments[0].payload, (Bytes{'J', 'F', 'I', 'F', 0, 1, 2, 1, 1, 44, 1, 44, 0, 0}));
  const Bytes exif_head(p.segments[1].payload.begin(), p.segments[1].payload.begin() + 6);
  EXPECT_EQ(exif_head, (Bytes{'E', 'x', 'i', 'f', 0, 0}));
  for (int i = 0; i < 4; ++i) {
    const Bytes& icc = p.segments[size_t(3 + i)].payload;
    // Each chunk starts with the 12-byte identifier, then its 1-based sequence number, then the
    // total chunk count.
    EXPECT_EQ(std::string(icc.begin(), icc.begin() + 12), std::string("ICC_PROFILE\0", 12));
    EXPECT_EQ(icc[12], i + 1);
    EXPECT_EQ(icc[13], 4);
    // 14 + 65519 = 65533, the largest payload a 16-bit length allows after its own two bytes.
    EXPECT_EQ(icc.size(), i < 3 ? 14u + 65519 : 14u + 200 * 1024 - 3 * 65519);
  }
  // scan_jpeg reads the metadata back, joining the ICC chunks into one profile.
  auto header = scan_jpeg(jpeg.value());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->exif, m.exif);
  EXPECT_EQ(header->xmp, m.xmp);
  EXPECT_EQ(header->icc, m.icc);
  EXPECT_EQ(libjpeg_decode(jpeg.value()).failure, "");

  // Without a resolution the density is 1:1 with no unit; a supplied APP0 replaces the JFIF one.
  auto plain = encode(rgb, 20, 12, 3);
  ASSERT_TRUE(plain);
  EXPECT_EQ(parse(plain.value()).segments[0].payload, (Bytes{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));
  // With caller-supplied segments, their order is kept: APP1 comes first and the supplied APP0
  // comes through unchanged despite the 72 ppi argument.
  const std::vector<JpegSegment> own = {{0xE1, {'a'}}, {0xE0, {'J', 'F', 'X', 'X', 0, 0x10}}};
  auto supplied = encode_jpeg(JpegPixels{rgb, 20, 12, 3}, {}, own, 72.0);
  ASSERT_TRUE(supplied);
  const Parsed ps = parse(supplied.value());
  EXPECT_EQ(markers(ps)[0], 0xE1);
  EXPECT_EQ(ps.segments[1].payload, own[1].payload);
}

TEST(JpegEncoder, MetadataLimitsAndRefusals) {
  const Bytes rgb = natural(4, 4, 3);
  struct Case {
    size_t exif = 0, xmp = 0, icc = 0;
    const char* error;  // nullptr: accepted
    size_t icc_chunks = 0;
  } cases[] = {
      {65527, 0, 0, nullptr},
      {65528, 0, 0, "encode error: EXIF larger than one APP1 segment (64 KiB)"},
      {0, 65504, 0, nullptr},
      {0, 65505, 0, "encode error: XMP larger than one APP1 segment (extended XMP not supported)"},
      {0, 70000, 0, "encode error: XMP larger than one APP1 segment (extended XMP not supported)"},
      {0, 0, 65519, nullptr, 1},
      {0, 0, 65520, nullptr, 2},
      {0, 0, 255 * 65519, nullptr, 255},
      {0, 0, 255 * 65519 + 1, "encode error: ICC profile larger than 255 APP2 segments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.exif << " " << c.xmp << " " << c.icc);
    JpegMetadata m;
    // Constant filler bytes; only the sizes matter here.
    m.exif.assign(c.exif, 0x4D);
    m.xmp.assign(c.xmp, ' ');
    m.icc.assign(c.icc, 0x11);
    auto jpeg = encode(rgb, 4, 4, 3, {}, m);
    if (c.error) {
      ASSERT_FALSE(jpeg);
      EXPECT_EQ(message(jpeg.error()), c.error);
      continue;
    }
    ASSERT_TRUE(jpeg) << message(jpeg.error());
    const Parsed p = parse(jpeg.value());
    ASSERT_TRUE(p.ok);
    size_t chunks = 0;
    for (const JpegSegment& s : p.segments) {
      // 65533 is the 65535 maximum length minus the two length bytes.
      EXPECT_LE(s.payload.size(), 65533u);
      // The bool adds 1 for each APP2 segment.
      chunks += s.marker == 0xE2;
    }
    EXPECT_EQ(chunks, c.icc_chunks);
  }

  struct Refusal {
    uint32_t w, h;
    int channels;
    size_t samples;
    const char* text;
  } refusals[] = {
      {65536, 1, 3, 65536 * 3, "encode error: JPEG dimensions are limited to 65535"},
      {1, 65536, 1, 65536, "encode error: JPEG dimensions are limited to 65535"},
      {0, 5, 3, 0, "encode error: a JPEG needs at least one pixel"},
      {4, 4, 3, 47, "encode error: Input data slice is undersized for provided dimensions"},
      {4, 4, 4, 64, "encode error: JPEG needs grey or RGB samples"},
  };
  for (const Refusal& r : refusals) {
    const Bytes samples(r.samples);
    auto jpeg = encode(samples, r.w, r.h, r.channels);
    ASSERT_FALSE(jpeg);
    EXPECT_EQ(message(jpeg.error()), r.text);
  }
  // One byte over the 65533 payload limit.
  const std::vector<JpegSegment> oversized = {{0xE3, Bytes(65534)}};
  auto jpeg = encode_jpeg(JpegPixels{rgb, 4, 4, 3}, {}, oversized, std::nullopt);
  ASSERT_FALSE(jpeg);
  EXPECT_EQ(message(jpeg.error()), "encode error: a JPEG segment holds at most 65533 bytes, not 65534");
}

// Export's dispatch: grey stays grey, the metadata comes along, and a size
// limit searches quality with 4:2:0 chroma.
TEST(JpegEncoder, DispatchWritesGreyMetadataAndFitsALimit) {
  EncodePicture grey;
  grey.width = 40, grey.height = 30, grey.layout = EncodeLayout::grey;
  grey.u8 = natural(40, 30, 1);
  EncodeMetadata metadata;
  metadata.ppi = 150;
  metadata.xmp = xmp_packet();
  // The EncodePicture overload is the library's export dispatch, not the local helper above.
  auto file = encode(grey, {}, metadata);
  ASSERT_TRUE(file) << file.error().text;
  Parsed p = parse(file.value());
  ASSERT_TRUE(p.ok);
  // In SOF, byte 5 follows the precision, height and width, and holds the component count.
  EXPECT_EQ(find(p, 0xC0)->payload[5], 1);  // one component
  // The XMP APP1 carries a 29-byte namespace header before the packet.
  EXPECT_EQ(find(p, 0xE1)->payload.size(), 29 + metadata.xmp.size());
  EXPECT_EQ(p.segments[0].payload[7], 1);  // density in dots per inch

  EncodePicture rgb;
  rgb.width = 256, rgb.height = 256;
  rgb.u8 = natural(256, 256, 3);
  EncodeOptions limited;
  // A 6 KB limit means at most 6144 bytes, as checked below.
  limited.jpeg_limit_kb = 6;
  file = encode(rgb, limited, {});
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_LE(file->size(), 6u * 1024);
  p = parse(file.value());
  // Byte 7 holds the first component's sampling factors.
  EXPECT_EQ(find(p, 0xC0)->payload[7], 0x22);  // luma 2 × 2: chroma halved
  EncodeOptions quality_one = limited;
  quality_one.quality = 1;
  auto lowest = encode(rgb, quality_one, {});
  ASSERT_TRUE(lowest);
  // The size search must settle above quality 1 whenever a better quality still fits.
  EXPECT_GT(file->size(), lowest->size());  // a better quality than the lowest fits
  // Nothing fits in 0 KB, so the dispatch has to report failure.
  limited.jpeg_limit_kb = 0;
  auto none = encode(rgb, limited, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "cannot fit within 0 KB");
}

// Every output of random sizes, samplings and metadata decodes cleanly.
TEST(JpegEncoder, RandomPicturesDecode) {
  // A fixed seed makes every run draw the same 60 cases.
  std::mt19937 rng(2024);
  std::uniform_int_distribution<uint32_t> side(1, 48);
  for (int round = 0; round < 60; ++round) {
    const uint32_t w = side(rng), h = side(rng);
    const int channels = rng() % 3 == 0 ? 1 : 3;
    const JpegChroma chroma = rng() % 2 ? JpegChroma::half : JpegChroma::full;
    const int quality = int(rng() % 100) + 1;
    JpegMetadata m;
    auto random_block = [&](size_t max) {
      // Half the time empty, otherwise up to max − 1 random bytes. The test expects them to be
      // accepted even though they are not well-formed EXIF or XMP.
      Bytes b(rng() % 2 ? rng() % max : 0);
      for (uint8_t& v : b) v = uint8_t(rng());
      return b;
    };
    m.exif = random_block(3000);
    m.xmp = random_block(3000);
    m.icc = random_block(140000);
    // Sometimes a resolution of 0…999 ppi, with 0 included.
    if (rng() % 2) m.ppi = double(rng() % 1000);
    SCOPED_TRACE(testing::Message() << w << "x" << h << " channels " << channels << " chroma " << int(chroma)
                                    << " quality " << quality);
    const Bytes samples = natural(w, h, channels, uint32_t(round));
    auto jpeg = encode(samples, w, h, channels, {quality, chroma}, m);
    ASSERT_TRUE(jpeg) << message(jpeg.error());
    const Decoded d = libjpeg_decode(jpeg.value());
    ASSERT_EQ(d.failure, "");
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    ASSERT_EQ(d.channels, channels);
    // Lower qualities are only required to decode; their error is not bounded here.
    if (quality >= 75) {
      EXPECT_GT(psnr(d.samples, samples), 28);
    }
    auto header = scan_jpeg(jpeg.value());
    ASSERT_TRUE(header);
    // An absent ICC compares as empty, matching a zero-length profile.
    EXPECT_EQ(header->icc.value_or(Bytes{}), m.icc);
  }
}

// djpeg, as a separate program, agrees with the source within the quality's error.
TEST(JpegEncoder, DjpegDecodesWithinExpectedError) {
  if (!have_tool("djpeg")) GTEST_SKIP() << "djpeg is not installed (Debian libjpeg-turbo-progs)";
  struct Case {
    int channels;
    JpegChroma chroma;
    int quality;
    double min_psnr;
  } cases[] = {
      {3, JpegChroma::full, 90, 38}, {3, JpegChroma::half, 90, 33}, {1, JpegChroma::full, 90, 40},
      {3, JpegChroma::full, 100, 45}, {3, JpegChroma::full, 50, 32},
  };
  // Neither 301 nor 203 is a multiple of 8 or 16, so every sampling has partial MCUs.
  const uint32_t w = 301, h = 203;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, chroma " << int(c.chroma) << " quality " << c.quality);
    const Bytes samples = natural(w, h, c.channels);
    auto jpeg = encode(samples, w, h, c.channels, {c.quality, c.chroma});
    ASSERT_TRUE(jpeg);
    const auto in = temp_path("in.jpg"), out = temp_path("out.pnm");
    write_bytes(in, jpeg.value());
    // system returns 0 only when djpeg exits successfully.
    ASSERT_EQ(std::system(("djpeg -pnm -outfile " + out.string() + " " + in.string()).c_str()), 0);
    const Pnm pnm = read_pnm(out.string());
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    ASSERT_EQ(pnm.width, w);
    ASSERT_EQ(pnm.height, h);
    ASSERT_EQ(pnm.channels, c.channels);
    const Bytes decoded(pnm.samples.begin(), pnm.samples.end());
    EXPECT_GT(psnr(decoded, samples), c.min_psnr);
    // The separate djpeg program must agree byte for byte with in-process libjpeg.
    EXPECT_EQ(decoded, libjpeg_decode(jpeg.value()).samples);
  }
}

TEST(JpegEncoder, ExiftoolFindsNoErrorInTheMetadata) {
  if (!have_tool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  JpegMetadata m;
  m.ppi = 240;
  m.exif = exif_block();
  m.xmp = xmp_packet(2048);
  m.icc = srgb_profile();
  ASSERT_FALSE(m.exif.empty());
  const Bytes rgb = natural(64, 48, 3);
  auto jpeg = encode(rgb, 64, 48, 3, {}, m);
  ASSERT_TRUE(jpeg);
  const auto path = temp_path("meta.jpg");
  write_bytes(path, jpeg.value());
  // Stderr is folded into the report so warnings and errors are searched as well.
  const std::string report = run_tool("exiftool -validate -warning -error -a " + path.string() + " 2>&1");
  const std::string fields = run_tool("exiftool -s -XResolution -Rating -ProfileDescription -ExifVersion " + path.string());
  std::filesystem::remove(path);
  // "Validate" must appear, which shows the validation ran; "Error" must not.
  EXPECT_NE(report.find("Validate"), std::string::npos) << report;
  EXPECT_EQ(report.find("Error"), std::string::npos) << report;
  EXPECT_NE(fields.find("Rating"), std::string::npos) << fields;
  EXPECT_NE(fields.find("ProfileDescription"), std::string::npos) << fields;
  // 0232 is the ExifVersion written by exif_block.
  EXPECT_NE(fields.find("0232"), std::string::npos) << fields;
}

}  // namespace
}  // namespace pm::codecs
