// Our own PSD/PSB decoder: the merged image (raw or PackBits planes).
#include <cstring>

#include "codecs/decoders.h"
#include "codecs/metadata_blocks.h"
#include "codecs/psd_resources.h"
#include "tiff/endian.h"

namespace pm::codecs {
namespace {

using tiff::ByteOrder;

// Malformed marks broken input, Unsupported valid input this decoder refuses; both carry the PSD
// kind.
CodecError malformed(const char* detail) { return Malformed{ImageKind::Psd, detail}; }
CodecError unsupported(const char* reason) { return Unsupported{ImageKind::Psd, reason}; }

// Big-endian integer of size bytes at offset at; every caller checks the bounds first.
uint64_t be(Bytes b, uint64_t at, int size) { return tiff::load(b.data() + at, size, ByteOrder::Big); }

struct Header {
  bool psb = false;
  uint32_t channels = 0, width = 0, height = 0, depth = 0, mode = 0;
  // Set from the colour mode: 1 for modes 1, 2, 7 and 8, 3 for mode 3, 4 for mode 4.
  uint32_t needed = 0;  // channels the colour mode needs
};

CodecResult<Header> read_header(Bytes b, const DecodeOptions& options) {
  if (b.size() < 4) return malformed("truncated");
  if (std::memcmp(b.data(), "8BPS", 4) != 0) return malformed("bad signature");
  if (b.size() < 6) return malformed("truncated");
  // Version 1 is PSD, version 2 PSB; the rest of the file's field widths follow from this.
  uint64_t version = be(b, 4, 2);
  if (version != 1 && version != 2) return malformed("bad version");
  if (b.size() < 26) return malformed("truncated");
  Header h;
  h.psb = version == 2;
  h.channels = static_cast<uint32_t>(be(b, 12, 2));
  h.height = static_cast<uint32_t>(be(b, 14, 4));
  h.width = static_cast<uint32_t>(be(b, 18, 4));
  h.depth = static_cast<uint32_t>(be(b, 22, 2));
  h.mode = static_cast<uint32_t>(be(b, 24, 2));
  if (h.channels < 1 || h.channels > 56) return malformed("bad channel count");
  // Checked with zero bytes per pixel because the depth is not validated yet; decode_psd checks
  // the real budget later.
  if (auto e = check_size(h.width, h.height, 0, options)) return *e;
  if (h.width == 0 || h.height == 0) return malformed("zero dimension");
  if (h.depth != 1 && h.depth != 8 && h.depth != 16 && h.depth != 32) return malformed("bad depth");
  // A depth of 1 passes the check above, so it is reported as unsupported rather than malformed.
  if (h.depth == 1) return unsupported("1-bit bitmap PSD");
  switch (h.mode) {
    case 1: case 7: case 8: case 2: h.needed = 1; break;
    case 3: h.needed = 3; break;
    case 4: h.needed = 4; break;
    case 9: return unsupported("Lab PSD");
    default: return malformed("unknown colour mode");
  }
  // More channels than the mode needs are allowed; decode_psd may treat the first extra one as
  // alpha.
  if (h.channels < h.needed) return malformed("too few channels");
  return h;
}

// PackBits into exactly `out.size()` bytes.
std::optional<CodecError> unpack_row(Bytes in, std::span<uint8_t> out) {
  size_t i = 0, o = 0;
  while (i < in.size() && o < out.size()) {
    // Read as signed: 0 to 127 copies the next n + 1 bytes, -1 to -127 repeats the next byte 1 - n
    // times, -128 does nothing; e.g. 0xFE repeats the next byte 3 times.
    int n = static_cast<int8_t>(in[i++]);
    if (n >= 0) {
      size_t count = static_cast<size_t>(n) + 1;
      if (count > in.size() - i) return malformed("truncated");
      if (count > out.size() - o) return malformed("RLE row overruns its width");
      std::memcpy(out.data() + o, in.data() + i, count);
      i += count, o += count;
    } else if (n != -128) {
      size_t count = static_cast<size_t>(1 - n);
      if (i >= in.size()) return malformed("truncated");
      if (count > out.size() - o) return malformed("RLE row overruns its width");
      std::memset(out.data() + o, in[i++], count);
      o += count;
    }
  }
  // Input that runs out before the row is full is an error; bytes left over after the row is full
  // are ignored.
  if (o < out.size()) return malformed("RLE row too short for its width");
  return std::nullopt;
}

}  // namespace

static CodecResult<ImageInfo> psd_info(Bytes bytes) {
  // Default options, so only the library's default size limit applies here.
  auto h = read_header(bytes, DecodeOptions{});
  if (!h) return h.error();
  ImageInfo info{h->width, h->height, 1};
  // Orientation comes from EXIF in the image resources; without EXIF it stays 1.
  if (auto exif = find_metadata_blocks(bytes).exif) info.orientation = exif_orientation(*exif);
  return info;
}

static CodecResult<Decoded> decode_psd(Bytes b, const DecodeOptions& options, DecodedImage& image) {
  auto hr = read_header(b, options);
  if (!hr) return hr.error();
  const Header h = *hr;
  auto sections = psd_sections(b);
  if (!sections) return malformed("truncated");
  take_blocks(find_metadata_blocks(b), image);

  const bool indexed = h.mode == 2;
  // Indexed images need 8 bits and 768 bytes of palette, read below as three 256-byte planes.
  if (indexed && (h.depth != 8 || sections->colour_mode_data.size() != 768)) return malformed("bad indexed palette");
  if (h.depth == 32) return unsupported("32-bit float PSD is not supported: use TIFF");

  // A negative layer count says the first extra channel is the merged transparency.
  bool alpha = false;
  // The 16-bit layer count follows a length field of 4 bytes in PSD or 8 in PSB.
  const int count_size = h.psb ? 8 : 4;
  if (sections->layer_and_mask.size() >= static_cast<size_t>(count_size) + 2 && !indexed && h.channels > h.needed) {
    auto count = static_cast<int16_t>(be(sections->layer_and_mask, static_cast<uint64_t>(count_size), 2));
    alpha = count < 0;
  }
  // Only the mode's channels plus an optional alpha are decoded; further extra channels are
  // skipped.
  const uint32_t read = h.needed + (alpha ? 1 : 0);
  const uint32_t bps = h.depth / 8;
  // Times 2 covers both the planes buffer and the output samples.
  if (auto e = check_size(h.width, h.height, uint64_t{read} * bps * 2, options)) return *e;

  uint64_t pos = sections->image_data;
  auto compression = tiff::read_uint(b, pos, 2, ByteOrder::Big);
  if (!compression) return malformed("truncated");
  pos += 2;
  if (*compression == 2 || *compression == 3) return unsupported("ZIP-compressed merged image data");
  if (*compression > 1) return malformed("unknown compression");

  // The data is checked against the file before the planes are reserved.
  const uint64_t row_bytes = uint64_t{h.width} * bps;
  // Each RLE row's byte count is 2 bytes wide in PSD and 4 in PSB.
  const int cs = h.psb ? 4 : 2;
  if (*compression == 0) {
    // Raw data holds the planes back to back, so only the planes being read must fit.
    if (!tiff::in_range(pos, row_bytes * h.height * read, b.size())) return malformed("truncated");
  } else {
    // The count table lists every channel's rows, so the compressed data starts after height ×
    // channels counts even though fewer rows are decoded.
    const uint64_t rows = uint64_t{h.height} * h.channels;
    if (!tiff::in_range(pos, rows * static_cast<uint64_t>(cs), b.size())) return malformed("truncated");
    // PackBits gives at most 128 bytes for every 2 it reads.
    uint64_t total = 0;
    for (uint64_t r = 0; r < uint64_t{h.height} * read; ++r) {
      const uint64_t n = be(b, pos + r * static_cast<uint64_t>(cs), cs);
      // One input byte yields at most 64 output bytes, so a 640-byte row needs at least 10
      // compressed bytes.
      if (n * 64 < row_bytes) return malformed("RLE row too short for its width");
      total += n;
      // Checking the running total each step keeps the sum from overflowing.
      if (total > b.size()) return malformed("truncated");
    }
    if (!tiff::in_range(pos + rows * static_cast<uint64_t>(cs), total, b.size())) return malformed("truncated");
  }
  // Plane c takes row_bytes × height bytes starting at c × row_bytes × height.
  std::vector<uint8_t> planes(row_bytes * h.height * read);
  if (*compression == 0) {
    std::memcpy(planes.data(), b.data() + pos, planes.size());
  } else {
    const uint64_t rows = uint64_t{h.height} * h.channels;
    uint64_t data = pos + rows * static_cast<uint64_t>(cs);
    for (uint64_t r = 0; r < uint64_t{h.height} * read; ++r) {
      uint64_t n = be(b, pos + r * static_cast<uint64_t>(cs), cs);
      if (!tiff::in_range(data, n, b.size())) return malformed("truncated");
      if (auto e = unpack_row(b.subspan(data, n), std::span<uint8_t>(planes.data() + r * row_bytes, row_bytes))) return *e;
      data += n;
    }
  }

  Decoded d;
  Samples& s = d.samples;
  s.width = h.width;
  s.height = h.height;
  s.depth = static_cast<int>(h.depth);
  s.cmyk = h.mode == 4;
  s.has_alpha = alpha && !s.cmyk;
  // Indexed images expand to 3 channels, CMYK stays at 4 even if an alpha channel was found,
  // others keep the channels read.
  s.channels = indexed ? 3 : static_cast<int>(s.cmyk ? 4 : read);
  allocate(s);
  image.source_palette = indexed;
  const size_t pixels = size_t{h.width} * h.height;
  const uint8_t* pal = sections->colour_mode_data.data();
  for (size_t i = 0; i < pixels; ++i) {
    if (indexed) {
      uint8_t v = planes[i];
      // The palette holds red in bytes 0 to 255, green in 256 to 511 and blue in 512 to 767.
      for (int c = 0; c < 3; ++c) s.u8[3 * i + static_cast<size_t>(c)] = pal[256 * c + v];
      continue;
    }
    for (int c = 0; c < s.channels; ++c) {
      const uint8_t* p = planes.data() + (size_t(c) * pixels + i) * bps;
      size_t out = i * static_cast<size_t>(s.channels) + static_cast<size_t>(c);
      // CMYK samples are inverted, e.g. 200 becomes 55.
      if (bps == 1) s.u8[out] = s.cmyk ? static_cast<uint8_t>(255 - p[0]) : p[0];
      else {
        // 16-bit samples are stored big-endian and combined high byte first.
        auto v = static_cast<uint16_t>((p[0] << 8) | p[1]);
        s.u16[out] = s.cmyk ? static_cast<uint16_t>(65535 - v) : v;
      }
    }
  }
  return d;
}

extern const ImageCodec kPsdCodec{.kind = ImageKind::Psd,
    .name = "Psd",
    .sniff =
        [](Bytes b) {
      // Matches the signature plus version 1 or 2 in the big-endian version field.
      return b.size() >= 6 && std::memcmp(b.data(), "8BPS", 4) == 0 && b[4] == 0 && (b[5] == 1 || b[5] == 2);
    },
    .decode = decode_psd,
    .info = psd_info};

}  // namespace pm::codecs
