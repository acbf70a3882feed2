// JPEG XL through libjxl's decoder: the first frame, stored orientation kept.
#include <algorithm>
#include <cstring>
#include <memory>

#include <jxl/decode.h>

#include "codecs/decoders.h"
#include "raw/raw_format.h"

namespace pm::codecs {
namespace {

// Deleter that lets unique_ptr call JxlDecoderDestroy on every return path, including each early
// malformed() return inside the decode loop below.
struct DecoderCloser {
  void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
using Decoder = std::unique_ptr<JxlDecoder, DecoderCloser>;

// Every failure in this file is reported as Malformed with the JPEG XL kind; only the detail text
// differs.
CodecError malformed(const char* detail) { return Malformed{ImageKind::Jxl, detail}; }

// The encoded colour as a parametric description, when it is one.
std::optional<ColourDescription> from_encoding(const JxlColorEncoding& e) {
  // Any colour space other than RGB or grey yields nullopt, as does each later refusal; decode_jxl
  // then reads the ICC profile instead.
  if (e.color_space != JXL_COLOR_SPACE_RGB && e.color_space != JXL_COLOR_SPACE_GRAY) return std::nullopt;
  // Starts from sRGB primaries with an empty name, so a primaries value matched by no case keeps
  // sRGB primaries but stays unnamed.
  Chromaticities c = srgb_primaries();
  std::string name;
  switch (e.primaries) {
    case JXL_PRIMARIES_SRGB: name = "sRGB"; break;
    case JXL_PRIMARIES_2100: c = rec2020_primaries(); name = "Rec.2020"; break;
    case JXL_PRIMARIES_P3: c = display_p3_primaries(); name = "Display P3"; break;
    // Custom primaries copy the three xy pairs as given and set no name.
    case JXL_PRIMARIES_CUSTOM:
      c.rx = e.primaries_red_xy[0], c.ry = e.primaries_red_xy[1];
      c.gx = e.primaries_green_xy[0], c.gy = e.primaries_green_xy[1];
      c.bx = e.primaries_blue_xy[0], c.by = e.primaries_blue_xy[1];
      break;
  }
  switch (e.white_point) {
    case JXL_WHITE_POINT_D65: c.wx = 0.3127, c.wy = 0.3290; break;
    case JXL_WHITE_POINT_E: c.wx = c.wy = 1.0 / 3; break;
    case JXL_WHITE_POINT_DCI: c.wx = 0.314, c.wy = 0.351; break;
    case JXL_WHITE_POINT_CUSTOM: c.wx = e.white_point_xy[0], c.wy = e.white_point_xy[1]; break;
  }
  // A y of zero or below is refused here.
  if (c.wy <= 0 || c.ry <= 0 || c.gy <= 0 || c.by <= 0) return std::nullopt;
  TransferCurve curve;
  switch (e.transfer_function) {
    case JXL_TRANSFER_FUNCTION_SRGB: curve = SrgbCurve{}; break;
    case JXL_TRANSFER_FUNCTION_LINEAR: curve = LinearCurve{}; break;
    case JXL_TRANSFER_FUNCTION_709: curve = Rec709Curve{}; break;
    case JXL_TRANSFER_FUNCTION_GAMMA:
      // Written as a negation so that a NaN gamma is refused along with zero and negative values.
      if (!(e.gamma > 0)) return std::nullopt;
      // For example, a stored gamma of 0.45 gives a curve exponent of about 2.22.
      curve = GammaCurve{1.0 / e.gamma};  // the stored exponent encodes linear light
      break;
    default: return std::nullopt;  // PQ, HLG, DCI: through the ICC profile
  }
  // The name survives only for sRGB primaries with the sRGB curve; Display P3 primaries with the
  // sRGB curve, for example, come out unnamed.
  if (!std::holds_alternative<SrgbCurve>(curve) || e.primaries != JXL_PRIMARIES_SRGB) name.clear();
  return described(c, curve, name);
}

}  // namespace

static CodecResult<ImageInfo> jxl_info(Bytes bytes) {
  // Header-only read: only the basic-info event is subscribed, so the single ProcessInput call
  // below should stop there.
  Decoder dec(JxlDecoderCreate(nullptr));
  if (!dec || JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS)
    return malformed("decoder unavailable");
  // Keeps the stored orientation, so xsize and ysize are the stored, unrotated dimensions and the
  // orientation value is passed on rather than applied.
  JxlDecoderSetKeepOrientation(dec.get(), JXL_TRUE);
  JxlDecoderSetInput(dec.get(), bytes.data(), bytes.size());
  // Closing the input marks the buffer as the whole file.
  JxlDecoderCloseInput(dec.get());
  if (JxlDecoderProcessInput(dec.get()) != JXL_DEC_BASIC_INFO) return malformed("bad header");
  JxlBasicInfo info;
  if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) return malformed("bad header");
  uint16_t orientation = static_cast<uint16_t>(info.orientation);
  // Orientation values outside 1 to 8 are replaced by 1.
  return ImageInfo{info.xsize, info.ysize, orientation >= 1 && orientation <= 8 ? orientation : uint16_t{1}};
}

static CodecResult<Decoded> decode_jxl(Bytes bytes, const DecodeOptions& options, DecodedImage& image) {
  Decoder dec(JxlDecoderCreate(nullptr));
  if (!dec || JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
                  JXL_DEC_SUCCESS)
    return malformed("decoder unavailable");
  JxlDecoderSetKeepOrientation(dec.get(), JXL_TRUE);
  JxlDecoderSetInput(dec.get(), bytes.data(), bytes.size());
  JxlDecoderCloseInput(dec.get());
  Decoded d;
  Samples& s = d.samples;
  // Placeholder format; the basic-info branch overwrites channels and data type before libjxl asks
  // for an output buffer.
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  d.exif_orientation = false;
  // Each pass handles one event; the buffer branch depends on the basic-info branch having already
  // filled s and format.
  for (;;) {
    JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    if (status == JXL_DEC_ERROR) return malformed("corrupt codestream");
    if (status == JXL_DEC_NEED_MORE_INPUT) return malformed("truncated");
    if (status == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info;
      if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) return malformed("bad header");
      // Stored as given here, unlike jxl_info, which maps values outside 1 to 8 to 1.
      image.orientation = static_cast<uint16_t>(info.orientation);
      const bool alpha = info.alpha_bits > 0;
      // Grey stays one channel; any other colour-channel count is read as three.
      const uint32_t colour = info.num_color_channels == 1 ? 1 : 3;
      s.channels = static_cast<int>(colour + (alpha ? 1 : 0));
      s.has_alpha = alpha;
      // Any exponent bits give 32-bit float; integers of 9 bits or more give 16-bit, e.g. 10 or 12
      // bits become 16; 8 bits and fewer stay 8-bit.
      s.depth = info.exponent_bits_per_sample > 0 ? 32 : info.bits_per_sample > 8 ? 16 : 8;
      // The budget is checked per pixel in bytes, e.g. RGBA float is 4 × 4 = 16 bytes.
      if (auto e = check_size(info.xsize, info.ysize, static_cast<uint64_t>(s.channels) * (s.depth / 8), options))
        return *e;
      s.width = info.xsize;
      s.height = info.ysize;
      format.num_channels = static_cast<uint32_t>(s.channels);
      // The requested type follows the depth chosen above, so libjxl converts into exactly the
      // layout allocate() sizes.
      format.data_type = s.depth == 32 ? JXL_TYPE_FLOAT : s.depth == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      JxlColorEncoding encoding;
      // TARGET_DATA asks for the colour of the pixels returned, not that of the original image.
      if (JxlDecoderGetColorAsEncodedProfile(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) ==
              JXL_DEC_SUCCESS) {
        if (auto desc = from_encoding(encoding)) d.container = ContainerColour{*desc};
      }
      if (!d.container) {
        size_t size = 0;
        if (JxlDecoderGetICCProfileSize(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS &&
            size > 0 && size < (64u << 20)) {
          std::vector<uint8_t> icc(size);
          if (JxlDecoderGetColorAsICCProfile(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), size) ==
              JXL_DEC_SUCCESS)
            image.icc = std::move(icc);
        }
      }
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      allocate(s);
      void* buffer = s.depth == 32 ? static_cast<void*>(s.f32.data())
                     : s.depth == 16 ? static_cast<void*>(s.u16.data())
                                     : static_cast<void*>(s.u8.data());
      // libjxl refuses a buffer smaller than the format needs, which is reported as an unexpected
      // pixel format.
      size_t size = size_t{s.width} * s.height * static_cast<size_t>(s.channels) * static_cast<size_t>(s.depth / 8);
      if (JxlDecoderSetImageOutBuffer(dec.get(), &format, buffer, size) != JXL_DEC_SUCCESS)
        return malformed("unexpected pixel format");
    } else if (status == JXL_DEC_FULL_IMAGE) {
      return d;  // the first frame is enough
    } else if (status == JXL_DEC_SUCCESS) {
      // SUCCESS before any full image means the stream finished without giving a frame.
      return malformed("no image");
    }
  }
}

extern const ImageCodec kJxlCodec{.kind = ImageKind::Jxl,
    .name = "Jxl",
    .sniff =
        [](Bytes b) {
      static const uint8_t box[12] = {0, 0, 0, 0x0C, 0x4A, 0x58, 0x4C, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
      // Accepts either the bare codestream signature or the container's first box; otherwise it
      // looks for the brand among the ftyp brands.
      if ((b[0] == 0xFF && b[1] == 0x0A) || (b.size() >= 12 && std::memcmp(b.data(), box, 12) == 0)) return true;
      const auto brands = ftyp_brands(b);
      return std::find(brands.begin(), brands.end(), "jxl ") != brands.end();
    },
    .decode = decode_jxl,
    .info = jxl_info};

}  // namespace pm::codecs
