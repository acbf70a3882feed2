// TIFF images through libtiff, with our own checks around it: what libtiff
// would read past the file, or what we will not convert, is refused first.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "codecs/decoders.h"
#include "tiff/tiff.h"

namespace pm::codecs {
namespace {

// Unsupported marks valid files this decoder will not convert, Malformed broken ones; both carry
// the TIFF kind.
CodecError unsupported(const char* reason) { return Unsupported{ImageKind::Tiff, reason}; }
CodecError malformed(std::string detail) { return Malformed{ImageKind::Tiff, std::move(detail)}; }

// Backs libtiff's client callbacks: the file bytes, a read cursor, and the first error message
// libtiff reports.
struct Memory {
  Bytes bytes;
  uint64_t pos = 0;
  std::string error;
};

tmsize_t on_read(thandle_t h, void* out, tmsize_t size) {
  auto* m = static_cast<Memory*>(h);
  // At or past the end, reads return 0 bytes, which libtiff reports as a read error through
  // on_error.
  if (size <= 0 || m->pos >= m->bytes.size()) return 0;
  uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), m->bytes.size() - m->pos);
  std::memcpy(out, m->bytes.data() + m->pos, n);
  m->pos += n;
  return static_cast<tmsize_t>(n);
}
// The file is opened read-only, so writes do nothing.
tmsize_t on_write(thandle_t, void*, tmsize_t) { return 0; }
// Any position is accepted, even past the end; reads there then return 0.
toff_t on_seek(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<Memory*>(h);
  uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes.size() : 0;
  m->pos = base + offset;
  return m->pos;
}
int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t h) { return static_cast<Memory*>(h)->bytes.size(); }
// Only the first error is kept; vsnprintf cuts longer messages at 511 characters.
int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* m = static_cast<Memory*>(user);
  if (m->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    // libtiff's short reads name its internal row counter ("scanline 4294967295"): say what happened.
    m->error = std::strstr(text, "Read error") ? "truncated: image data past the end of the file" : text;
  }
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// Tags that shape the sample buffers. Our reader keeps the later of two equal
// tags and libtiff the first, so a duplicate would let the checks below pass
// on values libtiff never uses.
constexpr uint16_t kStructureTags[] = {256, 257, 258, 259, 262, 273, 277, 278, 279,
                                       284, 317, 320, 322, 323, 324, 325, 338, 339};

// Only neighbouring entries are compared, so a repeat is found where the two copies are adjacent
// in ifd.entries.
std::optional<uint16_t> duplicated_structure_tag(const tiff::Ifd& ifd) {
  for (size_t i = 1; i < ifd.entries.size(); ++i) {
    const uint16_t tag = ifd.entries[i].tag;
    const bool structure = std::find(std::begin(kStructureTags), std::end(kStructureTags), tag) != std::end(kStructureTags);
    if (structure && tag == ifd.entries[i - 1].tag) return tag;
  }
  return std::nullopt;
}

// The sample widths the conversion below reads: 1, 2, 4, 8, 16, 32 and 64
// bits, and integers of 9 to 31 bits (widened); floats only of 32 or 64 bits,
// and 64 bits only as floats.
bool convertible_width(uint64_t bits, uint64_t format) {
  // Widths from 9 to 31 bits other than 16 pass only as unsigned integers (format 1), e.g. 12-bit.
  const bool wide = bits > 8 && bits < 32 && bits != 16;
  if (wide) return format == 1;
  // Floats (format 3) are accepted only at 32 or 64 bits.
  if (format == 3) return bits == 32 || bits == 64;
  // Integers of 64 bits fail here.
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 32;
}

// Checks on IFD0 read by our own TIFF reader, before libtiff sees the data.
std::optional<CodecError> precheck(Bytes bytes, const tiff::Ifd& ifd) {
  if (auto tag = duplicated_structure_tag(ifd)) return malformed("tag " + std::to_string(*tag) + " given twice");
  // Absent tags read as 1.
  uint64_t compression = tiff::get_u64(ifd, 259).value_or(1);
  uint64_t photometric = tiff::get_u64(ifd, 262).value_or(1);
  uint64_t bits = tiff::get_u64(ifd, 258).value_or(1);
  uint64_t planar = tiff::get_u64(ifd, 284).value_or(1);
  uint64_t format = tiff::get_u64(ifd, 339).value_or(1);
  // Compression codes above 16 bits, or codecs this libtiff build lacks, are refused before
  // libtiff opens the file.
  if (compression > 0xFFFF || !TIFFIsCODECConfigured(static_cast<uint16_t>(compression)))
    return unsupported("compression method");
  if (photometric == 8 || photometric == 9 || photometric == 10) return unsupported("CIE L*a*b* TIFF");
  // Photometric 6 is accepted only with compression 7; the uncompressed case gets its own message.
  if (photometric == 6 && compression == 1) return unsupported("uncompressed YCbCr TIFF");
  if (photometric > 6 || photometric == 4 || (photometric == 6 && compression != 7))
    return unsupported("colour type");
  if (bits == 3 || bits == 5 || bits == 6 || bits == 7) return unsupported("TIFF samples of 3, 5, 6 or 7 bits");
  // Integer samples of 9 to 31 bits are widened; floats and palettes keep the usual widths.
  const bool wide = bits > 8 && bits < 32 && bits != 16;
  // Widened samples must be unsigned integers and cannot be palette indices.
  if (wide && (format != 1 || photometric == 3)) return unsupported("colour type");
  if (!wide && bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 32 && bits != 64)
    return unsupported("colour type");
  // Planar files with sub-byte samples are refused.
  if (planar == 2 && bits < 8) return unsupported("planar TIFF with samples narrower than a byte");
  if (photometric == 3) {
    if (format == 3) return unsupported("float palette");
    const tiff::Entry* map = tiff::find(ifd, 320);
    if (!map) return malformed("palette image without ColorMap");
    // A palette needs 3 × 2^bits ColorMap values, e.g. 768 for 8-bit indices; bits above 16 are
    // refused before the shift.
    if (bits > 16 || tiff::value_count(*map) < 3 * (size_t{1} << bits)) return malformed("short ColorMap");
  }
  // A tile-offsets tag makes the image tiled, so offsets and byte counts come from the tile tags;
  // otherwise from the strip tags.
  const bool tiled = tiff::find(ifd, 324) != nullptr;
  if (!tiled && !tiff::find(ifd, 273)) return malformed("no image data");
  auto offsets = tiff::get_u64_list(ifd, tiled ? 324 : 273);
  auto counts = tiff::get_u64_list(ifd, tiled ? 325 : 279);
  if (offsets.empty()) return malformed("no image data");
  for (size_t i = 0; i < offsets.size(); ++i) {
    // A missing byte count is taken as 0, so only that offset is checked against the file.
    uint64_t count = i < counts.size() ? counts[i] : 0;
    // Written as count > size - offset, after offset ≤ size, so the sum cannot overflow.
    if (offsets[i] > bytes.size() || count > bytes.size() - offsets[i])
      return malformed("truncated: image data past the end of the file");
  }
  return std::nullopt;
}

// One sample of `bits` bits at sample index `i` of a packed row.
uint32_t packed(const uint8_t* row, uint64_t i, int bits) {
  uint64_t bit = i * static_cast<uint64_t>(bits);
  // Samples are packed high bit first; e.g. bits 4, i 3 gives bit 12, byte 1, shift 8 - 4 - 4 = 0,
  // the low nibble.
  return (row[bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & ((1u << bits) - 1);
}

// One sample of 9 to 31 bits at sample index `i`: 24-bit samples as three
// bytes in host order (libtiff swaps them), other widths as a bit stream.
uint32_t wide_sample(const uint8_t* row, uint64_t i, int bits) {
  // 24-bit samples are read as three bytes, lowest first.
  if (bits == 24) return uint32_t(row[3 * i]) | uint32_t(row[3 * i + 1]) << 8 | uint32_t(row[3 * i + 2]) << 16;
  const uint64_t bit = i * static_cast<uint64_t>(bits);
  // span is the number of bytes the sample touches; e.g. bits 12, i 1 gives bit 12, skip 4, span
  // 2, and a final shift of 16 - 4 - 12 = 0.
  const int skip = static_cast<int>(bit % 8), span = (skip + bits + 7) / 8;
  uint64_t acc = 0;
  for (int k = 0; k < span; ++k) acc = acc << 8 | row[bit / 8 + static_cast<uint64_t>(k)];
  return static_cast<uint32_t>(acc >> (span * 8 - skip - bits)) & ((1u << bits) - 1);
}

}  // namespace

static CodecResult<ImageInfo> tiff_info(Bytes bytes) {
  auto t = tiff::read_tiff(bytes);
  if (!t) return malformed(tiff::message(t.error()));
  const tiff::Ifd& ifd = t->ifds[0];
  // Tags 256 and 257 give width and height; either missing or zero is refused.
  auto w = tiff::get_u32(ifd, 256), h = tiff::get_u32(ifd, 257);
  if (!w || !h || *w == 0 || *h == 0) return malformed("zero dimension");
  auto o = tiff::get_u32(ifd, 274).value_or(1);
  // Tag 274 values outside 1 to 8 fall back to 1.
  return ImageInfo{*w, *h, static_cast<uint16_t>(o >= 1 && o <= 8 ? o : 1)};
}

static CodecResult<Decoded> decode_tiff(Bytes bytes, const DecodeOptions& options, DecodedImage& image) {
  // Our own parse comes first, so precheck can refuse a file before libtiff reads any image data.
  auto parsed = tiff::read_tiff(bytes);
  if (!parsed) return malformed(tiff::message(parsed.error()));
  const tiff::Ifd& ifd0 = parsed->ifds[0];
  if (auto e = precheck(bytes, ifd0)) return *e;
  auto o = tiff::get_u32(ifd0, 274).value_or(1);
  image.orientation = static_cast<uint16_t>(o >= 1 && o <= 8 ? o : 1);
  // XMP (tag 700) and ICC (tag 34675) are copied from IFD0 as raw bytes.
  if (auto xmp = tiff::get_bytes(ifd0, 700)) image.xmp = std::vector<uint8_t>(xmp->begin(), xmp->end());
  if (auto icc = tiff::get_bytes(ifd0, 34675)) image.icc = std::vector<uint8_t>(icc->begin(), icc->end());

  Memory mem{bytes, 0, {}};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &mem);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &mem);
  // Caps each single libtiff allocation at max_bytes or 2 GiB, whichever is smaller.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(std::min<uint64_t>(options.max_bytes, 1ull << 31)));
  std::unique_ptr<TIFF, TiffCloser> tif(
      TIFFClientOpenExt("memory", "rm", &mem, on_read, on_write, on_seek, on_close, on_size, nullptr, nullptr, opts));
  TIFFOpenOptionsFree(opts);
  // The handler's message, if libtiff gave one, explains the failed open better than the generic
  // text.
  if (!tif) return malformed(mem.error.empty() ? "unreadable header" : mem.error);

  uint32_t width = 0, height = 0;
  uint16_t bits = 1, spp = 1, photometric = 1, planar = 1, format = 1;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  // Without a photometric tag, 3 or more samples are taken as RGB, fewer as grey.
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) photometric = spp >= 3 ? 2 : 1;
  if (width == 0 || height == 0) return malformed("zero dimension");
  if (spp == 0 || spp > 16) return unsupported("colour type");
  // What libtiff reads must be what the checks above passed.
  if (!convertible_width(bits, format) || (format == 3 && photometric == 3)) return unsupported("colour type");
  if (photometric == 6) {
    // Asks libtiff's JPEG codec to return RGB, so the image is then handled as photometric 2.
    TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    photometric = 2;
  }
  const bool cmyk = photometric == 5;
  const int colour = photometric == 2 ? 3 : cmyk ? 4 : 1;
  if (spp < colour) return unsupported("colour type");
  if (cmyk && bits != 8 && bits != 16) return unsupported("colour type");
  // Any sample beyond the colour ones counts as alpha, but only the first is copied out; CMYK
  // never gets alpha.
  const bool alpha = !cmyk && spp > colour;
  const bool wide = bits > 8 && bits < 32 && bits != 16;
  // 1 byte up to 8 bits, 2 for 9 to 15, 4 for 17 to 31, otherwise bits / 8; e.g. 12 gives 2, 24
  // gives 4, 64 gives 8.
  const int bytes_per_sample = bits <= 8 ? 1 : wide ? (bits < 16 ? 2 : 4) : bits / 8;
  if (auto e = check_size(width, height, uint64_t{spp} * static_cast<uint64_t>(bytes_per_sample) * 2, options)) return *e;

  // Decode every strip or tile into planes of whole rows.
  const uint64_t planes = planar == 2 ? spp : 1;
  // Rounded up to whole bytes; e.g. width 10 with one 4-bit sample is 5 bytes, and three 1-bit
  // samples at width 3 make 9 bits, so 2 bytes.
  const uint64_t row_bytes = planar == 2 ? (uint64_t{width} * bits + 7) / 8
                                         : (uint64_t{width} * spp * bits + 7) / 8;
  // Checks the product fits in size_t before raw is sized.
  if (row_bytes > SIZE_MAX / height / planes) return CodecError{TooLarge{width, height}};
  std::vector<uint8_t> raw(row_bytes * height * planes);
  if (TIFFIsTiled(tif.get())) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) return malformed("zero tile size");
    // The tile buffer comes on top of the image's own buffers: a tile far
    // larger than the image must not claim gigabytes.
    const uint64_t tile_row = planar == 2 ? (uint64_t{tw} * bits + 7) / 8 : (uint64_t{tw} * spp * bits + 7) / 8;
    // Same per-pixel estimate as the budget check, plus 16 bytes, so the tile gets only what the
    // image leaves of max_bytes.
    const uint64_t per_pixel = 16 + uint64_t{spp} * static_cast<uint64_t>(bytes_per_sample) * 2;
    const uint64_t image_bytes = uint64_t{width} * height * per_pixel;  // within the budget: check_size passed
    // A tile row times the tile height must fit in what remains.
    if (tile_row > (options.max_bytes - image_bytes) / th) return CodecError{TooLarge{tw, th}};
    const tmsize_t tile_size = TIFFTileSize(tif.get());
    // The tile buffer must hold every row the copy below reads from it.
    if (tile_size <= 0 || static_cast<uint64_t>(tile_size) < tile_row * th) return malformed("bad tile size");
    // Left unfilled: libtiff writes what it decodes, and a tile far larger than
    // its data then costs only the pages written.
    std::unique_ptr<uint8_t[]> tile(new uint8_t[static_cast<size_t>(tile_size)]);
    for (uint64_t p = 0; p < planes; ++p)
      for (uint32_t y = 0; y < height; y += th)
        for (uint32_t x = 0; x < width; x += tw) {
          ttile_t t = TIFFComputeTile(tif.get(), x, y, 0, static_cast<uint16_t>(p));
          if (TIFFReadEncodedTile(tif.get(), t, tile.get(), tile_size) < 0)
            return malformed(mem.error.empty() ? "unreadable tile" : mem.error);
          // Byte offset of the tile's first column within an image row.
          uint64_t x_bytes = planar == 2 ? (uint64_t{x} * bits) / 8 : (uint64_t{x} * spp * bits) / 8;
          // Clips the copy at the image's right edge for tiles that reach past it.
          uint64_t n = std::min<uint64_t>(tile_row, row_bytes - x_bytes);
          // Tile rows below the image's last row are skipped.
          for (uint32_t r = 0; r < th && y + r < height; ++r)
            std::memcpy(raw.data() + (p * height + y + r) * row_bytes + x_bytes, tile.get() + r * tile_row, n);
        }
  } else {
    uint32_t rows_per_strip = height;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    // Zero or oversized values make the whole plane one strip.
    if (rows_per_strip == 0 || rows_per_strip > height) rows_per_strip = height;
    const uint32_t strips_per_plane = (height + rows_per_strip - 1) / rows_per_strip;
    for (uint64_t p = 0; p < planes; ++p)
      for (uint32_t s = 0; s < strips_per_plane; ++s) {
        uint32_t y = s * rows_per_strip;
        uint64_t rows = std::min<uint64_t>(rows_per_strip, height - y);
        // Strips are numbered plane by plane, so plane p's strips follow all of plane p - 1's.
        tstrip_t strip = static_cast<tstrip_t>(p * strips_per_plane + s);
        // Plane p occupies rows p × height to (p + 1) × height - 1 of raw.
        if (TIFFReadEncodedStrip(tif.get(), strip, raw.data() + (p * height + y) * row_bytes,
                                 static_cast<tmsize_t>(rows * row_bytes)) < 0)
          return malformed(mem.error.empty() ? "unreadable strip" : mem.error);
      }
  }

  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  // Palette output is always 3 channels of 16 bits, copied straight from the ColorMap.
  const bool palette = photometric == 3;
  if (palette && !TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &red, &green, &blue))
    return malformed("palette image without ColorMap");

  Decoded d;
  Samples& s = d.samples;
  s.width = width;
  s.height = height;
  s.cmyk = cmyk;
  s.has_alpha = alpha;
  s.channels = palette ? 3 : colour + (alpha ? 1 : 0);
  s.depth = palette ? 16 : bits <= 8 ? 8 : bits <= 16 ? 16 : 32;
  allocate(s);
  image.source_palette = palette;
  const int out_ch = s.channels;
  // Full-scale value for widths under 32 bits; it is unused for 32- and 64-bit samples.
  const uint64_t max = bits < 32 ? (uint64_t{1} << bits) - 1 : 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // A palette pixel has one index that fills all three outputs, so only c = 0 runs.
      for (int c = 0; c < (palette ? 1 : out_ch); ++c) {
        // Sample c of the pixel: contiguous, or from plane c.
        const uint8_t* row = raw.data() + ((planar == 2 ? static_cast<uint64_t>(c) * height : 0) + y) * row_bytes;
        uint64_t i = planar == 2 ? x : uint64_t{x} * spp + static_cast<uint64_t>(c);
        size_t out = (size_t{y} * width + x) * static_cast<size_t>(out_ch) + static_cast<size_t>(c);
        if (wide) {
          // Full scale of the stored width maps to full scale of the output.
          const uint32_t v = wide_sample(row, i, bits);
          if (bits < 16) {
            // Rounded scale to 16 bits, e.g. 12-bit 4095 gives 65535 and 2048 gives 32776.
            uint32_t w = static_cast<uint32_t>((uint64_t{v} * 65535 + max / 2) / max);
            s.u16[out] = static_cast<uint16_t>(photometric == 0 && c < colour ? 65535 - w : w);
          } else {
            // Widths from 17 to 31 bits become floats from 0 to 1.
            float f = static_cast<float>(double(v) / double(max));
            s.f32[out] = photometric == 0 && c < colour ? 1.0f - f : f;
          }
        } else if (bits < 8 || (bits == 8 && !palette)) {
          uint32_t v = bits == 8 ? row[i] : packed(row, i, bits);
          if (palette) {
            size_t px = (size_t{y} * width + x) * 3;
            s.u16[px] = red[v], s.u16[px + 1] = green[v], s.u16[px + 2] = blue[v];
            continue;
          }
          // Sub-byte values scale with rounding, e.g. 4-bit 15 gives 255 and 7 gives 119.
          uint32_t scaled = bits == 8 ? v : static_cast<uint32_t>((v * 255 + max / 2) / max);
          // Photometric 0 inverts colour samples only, never alpha.
          if (photometric == 0 && c < colour) scaled = 255 - scaled;
          s.u8[out] = static_cast<uint8_t>(scaled);
        } else if (bits == 8) {  // 8-bit palette
          size_t px = (size_t{y} * width + x) * 3;
          uint8_t v = row[i];
          s.u16[px] = red[v], s.u16[px + 1] = green[v], s.u16[px + 2] = blue[v];
        } else if (bits == 16) {
          uint16_t v;
          std::memcpy(&v, row + 2 * i, 2);
          if (palette) {
            size_t px = (size_t{y} * width + x) * 3;
            s.u16[px] = red[v], s.u16[px + 1] = green[v], s.u16[px + 2] = blue[v];
            continue;
          }
          // Signed 16-bit values clamp negatives to 0 and double the rest, so 32767 becomes 65534.
          if (format == 2) v = static_cast<uint16_t>(static_cast<int16_t>(v) < 0 ? 0 : v * 2);
          if (photometric == 0 && c < colour) v = static_cast<uint16_t>(65535 - v);
          s.u16[out] = v;
        } else if (bits == 32) {
          float f;
          if (format == 3) {
            std::memcpy(&f, row + 4 * i, 4);
          } else {
            uint32_t v;
            std::memcpy(&v, row + 4 * i, 4);
            // Signed 32-bit values clamp to 0 and divide by 2^31 - 1; unsigned ones divide by 2^32
            // - 1.
            f = format == 2 ? static_cast<float>(std::max(0, static_cast<int32_t>(v)) / 2147483647.0)
                            : static_cast<float>(v / 4294967295.0);
          }
          if (photometric == 0 && c < colour) f = 1.0f - f;
          s.f32[out] = f;
        } else {
          double v;
          std::memcpy(&v, row + 8 * i, 8);
          // 64-bit samples are converted only as floats, narrowed to float precision.
          if (format != 3) return unsupported("colour type");
          s.f32[out] = static_cast<float>(photometric == 0 && c < colour ? 1.0 - v : v);
        }
      }
    }
  }
  // Orientation comes from tag 274 and is already in image.orientation.
  d.exif_orientation = false;
  return d;
}

extern const ImageCodec kTiffCodec{.kind = ImageKind::Tiff,
    .name = "Tiff",
    .sniff =
        [](Bytes b) {
      // The file is accepted if its first four bytes match any of the four signatures.
      for (const char* magic : {"II*\0", "MM\0*", "II+\0", "MM\0+"})
        if (std::memcmp(b.data(), magic, 4) == 0) return true;
      return false;
    },
    .decode = decode_tiff,
    .info = tiff_info};

}  // namespace pm::codecs
