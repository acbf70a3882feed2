// GIF through giflib: the first frame, placed on the logical screen.
#include <algorithm>
#include <cstring>
#include <memory>

#include <gif_lib.h>

#include "codecs/decoders.h"

namespace pm::codecs {
namespace {

struct Source {
  Bytes bytes;
  size_t pos = 0;
};

// Copies up to `length` bytes and fewer at the end of the data; a negative length copies none. It
// returns the count actually copied.
int on_read(GifFileType* gif, GifByteType* out, int length) {
  auto* src = static_cast<Source*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(std::max(length, 0)), src->bytes.size() - src->pos);
  std::memcpy(out, src->bytes.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

// Closes the giflib handle on every return path through unique_ptr.
struct GifCloser {
  void operator()(GifFileType* g) const {
    int error;
    DGifCloseFile(g, &error);
  }
};

// Bytes of the LZW sub-blocks that start at `pos` (after the code size byte).
uint64_t frame_data_bytes(Bytes bytes, size_t pos) {
  uint64_t total = 0;
  // Walks length-prefixed sub-blocks up to the zero terminator, clipping the last block to the
  // data. For example, blocks of 255, 255 and 10 bytes give 520.
  while (pos < bytes.size() && bytes[pos] != 0) {
    const size_t n = bytes[pos];
    total += std::min(n, bytes.size() - pos - 1);
    pos += n + 1;
  }
  return total;
}

CodecError malformed(int code) {
  const char* text = GifErrorString(code);
  return Malformed{ImageKind::Gif, text ? text : "unreadable data"};
}

}  // namespace

static CodecResult<ImageInfo> gif_info(Bytes bytes) {
  if (bytes.size() < 10) return CodecError{Malformed{ImageKind::Gif, "truncated"}};
  // Logical screen width and height, little-endian, at offsets 6–9.
  uint32_t w = bytes[6] | (bytes[7] << 8), h = bytes[8] | (bytes[9] << 8);
  if (w == 0 || h == 0) return CodecError{Malformed{ImageKind::Gif, "zero dimension"}};
  return ImageInfo{w, h, 1};
}

static CodecResult<Decoded> decode_gif(Bytes bytes, const DecodeOptions& options, DecodedImage& image) {
  Source src{bytes, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, on_read, &error));
  if (!gif) return malformed(error);
  const uint32_t sw = static_cast<uint32_t>(gif->SWidth), sh = static_cast<uint32_t>(gif->SHeight);
  if (sw == 0 || sh == 0) return CodecError{Malformed{ImageKind::Gif, "zero dimension"}};
  // Sized for the whole logical screen, not just the frame.
  if (auto e = check_size(sw, sh, 5, options)) return *e;

  int transparent = -1;
  GifRecordType type;
  // Skips records up to the first image. A graphics control extension with bit 0 of its flags set
  // supplies the transparent index, and the last such extension before the image wins.
  do {
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return malformed(gif->Error);
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return malformed(gif->Error);
      while (ext) {
        if (code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return malformed(gif->Error);
      }
    }
  } while (type != IMAGE_DESC_RECORD_TYPE && type != TERMINATE_RECORD_TYPE);
  if (type != IMAGE_DESC_RECORD_TYPE) return CodecError{Malformed{ImageKind::Gif, "no image"}};
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return malformed(gif->Error);

  const GifImageDesc& desc = gif->Image;
  // A local colour map takes priority over the global one.
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!map) return CodecError{Malformed{ImageKind::Gif, "no colour map"}};
  if (desc.Width <= 0 || desc.Height <= 0 || desc.Width > 65535 || desc.Height > 65535)
    return CodecError{Malformed{ImageKind::Gif, "bad frame size"}};

  // LZW codes of at least 2 bits each give at most 4,096 pixels: a frame whose
  // data cannot cover it is refused before the screen is reserved.
  const uint64_t data = frame_data_bytes(bytes, src.pos);
  // For example, 100 data bytes allow at most 100 · 4 · 4096 + 4096 = 1,642,496 frame pixels.
  if (uint64_t(desc.Width) * static_cast<uint64_t>(desc.Height) > data * 4 * 4096 + 4096)
    return CodecError{Malformed{ImageKind::Gif, "truncated: frame data too short for its size"}};

  Decoded d;
  d.exif_orientation = false;
  image.source_palette = true;
  Samples& s = d.samples;
  s.width = sw;
  s.height = sh;
  s.channels = 4;
  s.has_alpha = true;
  if (options.describe_only) return d;
  std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
  // Zero-filled, so screen pixels outside the frame and transparent pixels keep alpha 0.
  allocate(s);
  // Rows of an interlaced frame arrive in four passes.
  std::vector<int> order;
  if (desc.Interlace) {
    // Passes start at rows 0, 4, 2 and 1 with steps 8, 8, 4 and 2. For example, height 5 is read
    // as rows 0, 4, 2, 1, 3.
    for (int start : {0, 4, 2, 1})
      for (int y = start; y < desc.Height; y += start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2) order.push_back(y);
  } else {
    for (int y = 0; y < desc.Height; ++y) order.push_back(y);
  }
  for (int y : order) {
    // Every line is read even when it falls off the screen, which keeps giflib's position in the
    // stream.
    if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) return malformed(gif->Error);
    int64_t dy = int64_t{desc.Top} + y;
    if (dy < 0 || dy >= sh) continue;
    for (int x = 0; x < desc.Width; ++x) {
      int64_t dx = int64_t{desc.Left} + x;
      if (dx < 0 || dx >= sw) continue;
      int index = line[static_cast<size_t>(x)];
      if (index == transparent) continue;
      uint8_t* px = s.u8.data() + (static_cast<size_t>(dy) * sw + static_cast<size_t>(dx)) * 4;
      // An index past the map leaves the colour at 0 but still makes the pixel opaque.
      if (index < map->ColorCount) {
        px[0] = map->Colors[index].Red;
        px[1] = map->Colors[index].Green;
        px[2] = map->Colors[index].Blue;
      }
      px[3] = 255;
    }
  }
  return d;
}

extern const ImageCodec kGifCodec{.kind = ImageKind::Gif,
    .name = "Gif",
    .sniff =
        [](Bytes b) {
      return b.size() >= 6 && (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0);
    },
    .decode = decode_gif,
    .info = gif_info};

}  // namespace pm::codecs
