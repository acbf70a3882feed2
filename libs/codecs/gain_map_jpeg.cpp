/*
 * Encodes an HDR photo as a JPEG with a gain map: an SDR base JPEG followed by a grey JPEG that
 * holds, for each block of pixels, the log2 ratio of HDR to SDR luminance. compute_gain_map
 * measures and quantises that ratio. encode_gain_map_jpeg encodes the map first, with its XMP and
 * ISO binary block, because the base's XMP directory needs the map's byte length. The base then
 * carries the photo's metadata, a version-only ISO block and a multi-picture index with zero sizes
 * and offsets. Those are patched after the base is encoded, and the map is then appended.
 */
#include "codecs/gain_map_jpeg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

namespace pm::codecs {
namespace {

using namespace std::string_view_literals;

// The identifier that opens both ISO blocks; the sv literal keeps the trailing NUL as part of the
// prefix.
constexpr std::string_view kIsoPrefix = "urn:iso:std:iso:ts:21496:-1\0"sv;
constexpr std::string_view kMpfPrefix = "MPF\0"sv;
// The multi-picture index: a big-endian TIFF header, one IFD of three entries
// (version, image count, the entry table) and the table of two 16-byte entries.
constexpr size_t kMpfIfdEntries = 3;
// Offset of the entry table from the TIFF header: the 8-byte header, the 2-byte count, three
// 12-byte entries and the 4-byte next-IFD offset make 50.
constexpr size_t kMpfTableOffset = 8 + 2 + kMpfIfdEntries * 12 + 4;
// Rationals of the binary block share this denominator: 1/64 is exact in it.
constexpr uint32_t kDenominator = 1'000'000;

// Linear value of an 8-bit sample in the space's transfer curve.
double linear(GainMapSpace space, double v) {
  // sRGB and Display P3 fall through to the shared sRGB curve after the switch.
  switch (space) {
    case GainMapSpace::adobe_rgb:
      return std::pow(v, 2.19921875);
    case GainMapSpace::pro_photo:
      return std::pow(v, 1.8);
    case GainMapSpace::rec2020: {
      constexpr double alpha = 1.09929682680944, beta = 0.018053968510807;
      return v < 4.5 * beta ? v / 4.5 : std::pow((v + alpha - 1) / alpha, 1 / 0.45);
    }
    case GainMapSpace::srgb:
    case GainMapSpace::display_p3:
      break;
  }
  // sRGB decoding: 0.5 gives ((0.5 + 0.055) / 1.055)^2.4, about 0.214.
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Luminance weights of the space's primaries.
std::array<double, 3> luminance_weights(GainMapSpace space) {
  switch (space) {
    case GainMapSpace::display_p3:
      return {0.2290, 0.6917, 0.0793};
    case GainMapSpace::adobe_rgb:
      return {0.2974, 0.6273, 0.0753};
    case GainMapSpace::pro_photo:
      return {0.2880, 0.7119, 0.0001};
    case GainMapSpace::rec2020:
      return {0.2627, 0.6780, 0.0593};
    case GainMapSpace::srgb:
      break;
  }
  // Rec. 709 weights for sRGB; each set sums to about 1, so a white pixel has a luminance near 1.
  return {0.2126, 0.7152, 0.0722};
}

void put16(std::vector<uint8_t>& out, uint32_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
// Overwrites four bytes in place, big-endian; used to patch the index once the sizes are known.
void store32(uint8_t* at, uint32_t v) {
  at[0] = uint8_t(v >> 24), at[1] = uint8_t(v >> 16), at[2] = uint8_t(v >> 8), at[3] = uint8_t(v);
}

// The numerator is v × 1,000,000, rounded and clamped to int32 and stored in two's complement:
// −0.5 gives −500000, written as 0xFFF85EE0, over 1000000.
void put_signed_fraction(std::vector<uint8_t>& out, double v) {
  const double n = std::clamp(std::round(v * kDenominator), double(std::numeric_limits<int32_t>::min()),
                              double(std::numeric_limits<int32_t>::max()));
  put32(out, uint32_t(int32_t(n)));
  put32(out, kDenominator);
}
void put_fraction(std::vector<uint8_t>& out, double v) {
  put32(out, uint32_t(std::clamp(std::round(v * kDenominator), 0.0, double(std::numeric_limits<uint32_t>::max()))));
  put32(out, kDenominator);
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

struct MapValues {
  double min = 0, max = 0, gamma = 1, offset_sdr = 0, offset_hdr = 0;
  double capacity_min = 0, capacity_max = 0;  // log2 headroom of the base and of the HDR rendition
};

// The binary block: versions, flags (one channel, in the base's colour space),
// the two headrooms, then per channel minimum, maximum, gamma and offsets.
std::vector<uint8_t> iso_block(const MapValues& v) {
  std::vector<uint8_t> out(kIsoPrefix.begin(), kIsoPrefix.end());
  put16(out, 0);  // minimum version a reader needs
  put16(out, 0);  // writer version
  out.push_back(0x40);
  // Headrooms are unsigned; minimum and maximum gain are signed because log2 gains below a ratio
  // of 1 are negative.
  put_fraction(out, v.capacity_min);
  put_fraction(out, v.capacity_max);
  put_signed_fraction(out, v.min);
  put_signed_fraction(out, v.max);
  put_fraction(out, v.gamma);
  put_signed_fraction(out, v.offset_sdr);
  put_signed_fraction(out, v.offset_hdr);
  return out;
}

// In the base the block carries only the versions, announcing the map.
std::vector<uint8_t> iso_version_block() {
  std::vector<uint8_t> out(kIsoPrefix.begin(), kIsoPrefix.end());
  put16(out, 0);
  put16(out, 0);
  return out;
}

constexpr const char* kRdfOpen =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
constexpr const char* kRdfClose = "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// The map's own XMP in the hdrgm namespace; BaseRenditionIsHDR is False because the base image is
// the SDR rendition.
std::string map_xmp(const MapValues& v) {
  return std::string(kRdfOpen) +
         "<rdf:Description rdf:about=\"\" xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" hdrgm:Version=\"1.0\""
         " hdrgm:GainMapMin=\"" + number(v.min) + "\" hdrgm:GainMapMax=\"" + number(v.max) +
         "\" hdrgm:Gamma=\"" + number(v.gamma) + "\" hdrgm:OffsetSDR=\"" + number(v.offset_sdr) +
         "\" hdrgm:OffsetHDR=\"" + number(v.offset_hdr) + "\" hdrgm:HDRCapacityMin=\"" + number(v.capacity_min) +
         "\" hdrgm:HDRCapacityMax=\"" + number(v.capacity_max) + "\" hdrgm:BaseRenditionIsHDR=\"False\"/>" +
         kRdfClose;
}

// The base's description: the container directory of the two images, the
// gain-map version and the headrooms (log2) under the names other readers use.
std::string directory_description(const MapValues& v, size_t map_length) {
  // map_length is the encoded map's size in bytes, written as the Item:Length of the GainMap item;
  // BaseHeadroom and AlternateHeadroom repeat capacity_min and capacity_max.
  return "<rdf:Description rdf:about=\"\""
         " xmlns:Container=\"http://ns.google.com/photos/1.0/container/\""
         " xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\""
         " xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\""
         " xmlns:HDRGainMap=\"http://ns.apple.com/HDRGainMap/1.0/\""
         " xmlns:HDRToneMap=\"http://ns.apple.com/HDRToneMap/1.0/\""
         " hdrgm:Version=\"1.0\" HDRGainMap:HDRGainMapVersion=\"1.0\" HDRGainMap:HDRGainMapHeadroom=\"" +
         number(v.capacity_max) + "\" HDRToneMap:BaseHeadroom=\"" + number(v.capacity_min) +
         "\" HDRToneMap:AlternateHeadroom=\"" + number(v.capacity_max) +
         "\"><Container:Directory><rdf:Seq>"
         "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"Primary\" Item:Mime=\"image/jpeg\"/></rdf:li>"
         "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"GainMap\" Item:Mime=\"image/jpeg\""
         " Item:Length=\"" + std::to_string(map_length) + "\"/></rdf:li>"
         "</rdf:Seq></Container:Directory></rdf:Description>";
}

// The photo's packet with the directory as one more description, or a packet of its own.
CodecResult<std::vector<uint8_t>> base_xmp(const std::vector<uint8_t>& photo, const std::string& description) {
  std::string text(photo.begin(), photo.end());
  if (text.empty()) {
    text = kRdfOpen + description + kRdfClose;
  } else {
    // The description goes before the last closing rdf:RDF, so it sits beside the photo's own
    // descriptions; a packet without one is refused rather than altered.
    const size_t close = text.rfind("</rdf:RDF>");
    if (close == std::string::npos) return CodecError(Encode{"the photo's XMP packet has no rdf:RDF element"});
    text.insert(close, description);
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The index with both images' sizes and offsets left zero until the base's length is known.
std::vector<uint8_t> mpf_placeholder() {
  // Big-endian TIFF header ('MM', 42) with its IFD at offset 8, so the IFD follows directly.
  std::vector<uint8_t> out(kMpfPrefix.begin(), kMpfPrefix.end());
  out.insert(out.end(), {'M', 'M', 0, 42});
  put32(out, 8);
  put16(out, kMpfIfdEntries);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(out, tag);
    put16(out, type);
    put32(out, count);
    put32(out, value);
  };
  // The version is four bytes of type 7 that fit inline in the value field, spelled '0', '1', '0',
  // '0'.
  entry(0xB000, 7, 4, uint32_t('0') << 24 | uint32_t('1') << 16 | uint32_t('0') << 8 | uint32_t('0'));
  entry(0xB001, 4, 1, 2);
  entry(0xB002, 7, 32, uint32_t(kMpfTableOffset));
  put32(out, 0);  // no further IFD
  put32(out, 0x20030000);  // representative baseline primary image
  // The rest of the primary entry: size, offset and two dependent-image fields, all zero; only the
  // size is patched later, and the base's offset stays 0.
  out.resize(out.size() + 12);
  put32(out, 0);  // the gain map: no type of its own
  out.resize(out.size() + 12);
  return out;
}

// Where the index's TIFF header starts in an encoded base.
size_t mpf_tiff_offset(const std::vector<uint8_t>& jpeg) {
  // Walks marker segments from just after SOI until start of scan (0xDA), a byte that is not 0xFF,
  // or the end of the data. It returns the position right after the MPF identifier of the first
  // matching APP2, or 0 when there is none.
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
    const size_t length = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
    const size_t payload = pos + 4;
    if (jpeg[pos + 1] == 0xE2 && length >= 2 + kMpfPrefix.size() &&
        std::equal(kMpfPrefix.begin(), kMpfPrefix.end(), jpeg.begin() + ptrdiff_t(payload)))
      return payload + kMpfPrefix.size();
    // The length field counts itself but not the marker, hence the extra 2.
    pos += 2 + length;
  }
  return 0;
}

}  // namespace

CodecResult<GainMapImage> compute_gain_map(const HdrPixels& hdr, const JpegPixels& sdr, GainMapSpace space,
                                           const GainMapParams& params) {
  if ((params.scale != 1 && params.scale != 2 && params.scale != 4) || !(params.gamma > 0) ||
      !(params.offset_sdr > 0) || !(params.offset_hdr > 0))
    return CodecError(Encode{"gain map: scale must be 1, 2 or 4, gamma and offset positive"});
  const uint64_t pixels = uint64_t(sdr.width) * sdr.height;
  if (hdr.width != sdr.width || hdr.height != sdr.height || hdr.rgb.size() < pixels * 3 ||
      (sdr.channels != 1 && sdr.channels != 3) || sdr.samples.size() < pixels * sdr.channels)
    return CodecError(Encode{"gain map: SDR and HDR renditions must match the image size"});

  // One table of 256 linear values per call turns each 8-bit base sample into linear light without
  // a pow per pixel.
  std::array<float, 256> to_linear{};
  for (int i = 0; i < 256; ++i) to_linear[size_t(i)] = float(linear(space, i / 255.0));
  const std::array<double, 3> weight = luminance_weights(space);
  GainMapImage map;
  const uint32_t s = params.scale;
  // Rounded up so edge pixels get a block: a width of 4001 at scale 4 gives 1001.
  map.width = (sdr.width + s - 1) / s;
  map.height = (sdr.height + s - 1) / s;
  std::vector<double> logs(size_t(map.width) * map.height, 0.0);
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (uint32_t my = 0; my < map.height; ++my)
    for (uint32_t mx = 0; mx < map.width; ++mx) {
      double sum = 0;
      int count = 0;
      // Each map sample averages an s × s block clipped to the image, so edge blocks may hold
      // fewer pixels.
      for (uint32_t y = my * s; y < std::min(sdr.height, (my + 1) * s); ++y)
        for (uint32_t x = mx * s; x < std::min(sdr.width, (mx + 1) * s); ++x) {
          const size_t i = size_t(y) * sdr.width + x;
          const float* h = &hdr.rgb[i * 3];
          const uint8_t* b = &sdr.samples[i * sdr.channels];
          const double base = sdr.channels == 1 ? to_linear[b[0]]
                                                : weight[0] * to_linear[b[0]] + weight[1] * to_linear[b[1]] +
                                                      weight[2] * to_linear[b[2]];
          // HDR samples are used as they are, as linear values, weighted by the same primaries.
          const double high = weight[0] * h[0] + weight[1] * h[1] + weight[2] * h[2];
          // The offsets keep the ratio defined near black: with high 0.5, base 0.25 and both
          // offsets 1/64, the ratio is 0.515625 / 0.265625 ≈ 1.94, and its log2 ≈ 0.957.
          const double ratio = (high + params.offset_hdr) / (base + params.offset_sdr);
          if (!(ratio > 0) || !std::isfinite(ratio)) continue;  // no defined gain here
          sum += std::log2(ratio);
          ++count;
        }
      // A block with no usable pixel gets gain 0, meaning no change.
      const double v = count > 0 ? sum / count : 0.0;
      logs[size_t(my) * map.width + mx] = v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  // min is never above 0 and max stays at least 0.0001 above it, so the range below is never zero;
  // a map of all zeros gets 0 and 0.0001.
  map.min = std::min(lo, 0.0);
  map.max = std::max(hi, map.min + 0.0001);
  map.samples.resize(logs.size());
  for (size_t i = 0; i < logs.size(); ++i) {
    const double t = std::clamp((logs[i] - map.min) / (map.max - map.min), 0.0, 1.0);
    // Normalised, then gamma-encoded: with min 0, max 2, gain 1 and gamma 1, t is 0.5 and the
    // sample is lround(127.5) = 128.
    map.samples[i] = uint8_t(std::lround(std::pow(t, 1.0 / params.gamma) * 255));
  }
  return map;
}

CodecResult<std::vector<uint8_t>> encode_gain_map_jpeg(const HdrPixels& hdr, const JpegPixels& sdr,
                                                       GainMapSpace space, const JpegEncodeOptions& options,
                                                       const JpegMetadata& metadata, const GainMapParams& params) {
  if (hdr.rgb.empty()) return CodecError(Encode{"HDR export needs a float HDR render"});
  if (hdr.width != sdr.width || hdr.height != sdr.height) return CodecError(Encode{"HDR and SDR renders differ in size"});
  auto map = compute_gain_map(hdr, sdr, space, params);
  if (!map) return map.error();

  // capacity_min is 0 because the base is SDR; capacity_max is the largest gain, the log2 headroom
  // of the HDR rendition.
  MapValues values{map->min, map->max, params.gamma, params.offset_sdr, params.offset_hdr, 0.0, map->max};
  const std::string xmp = map_xmp(values);
  // The map carries its XMP in APP1 behind the XMP namespace header and NUL, and the full ISO
  // block in APP2.
  const std::vector<JpegSegment> map_segments = {
      {0xE1, [&] {
         std::vector<uint8_t> p(std::string_view("http://ns.adobe.com/xap/1.0/\0"sv).begin(),
                                std::string_view("http://ns.adobe.com/xap/1.0/\0"sv).end());
         p.insert(p.end(), xmp.begin(), xmp.end());
         return p;
       }()},
      {0xE2, iso_block(values)}};
  JpegEncodeOptions map_options = options;
  map_options.chroma = JpegChroma::full;
  auto map_jpeg = encode_jpeg(JpegPixels{map->samples, map->width, map->height, 1}, map_options, map_segments, std::nullopt);
  if (!map_jpeg) return map_jpeg.error();

  JpegMetadata base_metadata = metadata;
  // This needs the map's encoded length, so the map must be encoded first.
  auto packet = base_xmp(metadata.xmp, directory_description(values, map_jpeg->size()));
  if (!packet) return packet.error();
  base_metadata.xmp = std::move(packet.value());
  auto segments = jpeg_metadata_segments(base_metadata);
  if (!segments) return segments.error();
  segments->push_back({0xE2, iso_version_block()});
  segments->push_back({0xE2, mpf_placeholder()});
  auto base = encode_jpeg(sdr, options, segments.value(), metadata.ppi);
  if (!base) return base.error();

  std::vector<uint8_t> out = std::move(base.value());
  const size_t tiff = mpf_tiff_offset(out);
  if (out.size() + map_jpeg->size() > std::numeric_limits<uint32_t>::max())
    return CodecError(Encode{"an HDR JPEG is limited to 4 GiB"});
  uint8_t* table = out.data() + tiff + kMpfTableOffset;
  // The primary image's size is the whole base, since the map starts right after it.
  store32(table + 4, uint32_t(out.size()));
  store32(table + 16 + 4, uint32_t(map_jpeg->size()));
  // The map's offset is relative to the TIFF header: a 1,000,000-byte base with the header at 40
  // gives 999,960.
  store32(table + 16 + 8, uint32_t(out.size() - tiff));
  out.insert(out.end(), map_jpeg->begin(), map_jpeg->end());
  return out;
}

}  // namespace pm::codecs
