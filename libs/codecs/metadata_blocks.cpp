// The container walk: where each format keeps its EXIF, XMP, ICC and IPTC.
#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#include "base/iso_boxes.h"
#include "codecs/decoded_image.h"
#include "codecs/metadata_blocks.h"
#include "codecs/psd_resources.h"
#include "tiff/endian.h"
#include "tiff/tiff.h"

namespace pm::codecs {
namespace {

using Bytes = std::span<const uint8_t>;
using tiff::ByteOrder;
using namespace std::string_view_literals;

constexpr std::string_view kXmpSig("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view kExtendedXmpSig("http://ns.adobe.com/xmp/extension/\0", 35);

bool starts(Bytes s, std::string_view sig) {
  return s.size() >= sig.size() && std::memcmp(s.data(), sig.data(), sig.size()) == 0;
}
std::vector<uint8_t> copy(Bytes s) { return {s.begin(), s.end()}; }
std::string as_text(Bytes s) {
  std::string t(reinterpret_cast<const char*>(s.data()), s.size());
  while (!t.empty() && t.back() == 0) t.pop_back();
  return t;
}
// An EXIF chunk may or may not begin with the JPEG Exif\0\0 marker. It is removed when present, so
// both forms give the same block.
Bytes skip_exif_marker(Bytes s) { return starts(s, "Exif\0\0"sv) ? s.subspan(6) : s; }

// Starts after SOI and stops at EOI or the first SOS, so segments after the scan data are never
// read. Each step needs four bytes for the marker and the length.
void walk_jpeg(Bytes b, MetadataBlocks& out) {
  std::map<uint8_t, std::vector<uint8_t>> icc;
  // Keyed by chunk offset, so the pieces join in document order whatever order the segments arrive
  // in.
  std::map<uint32_t, std::vector<uint8_t>> extended;  // by chunk offset
  std::string extended_guid;
  size_t pos = 2;
  while (pos + 4 <= b.size()) {
    if (b[pos] != 0xFF) {
      ++pos;
      continue;
    }
    uint8_t marker = b[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;
    size_t length = (size_t{b[pos + 2]} << 8) | b[pos + 3];
    if (length < 2) break;
    Bytes payload = b.subspan(pos + 4, std::min(b.size(), pos + 2 + length) - (pos + 4));
    if (marker == 0xE1) {
      if (!out.exif && starts(payload, "Exif\0\0"sv)) {
        out.exif = copy(payload.subspan(6));
      } else if (!out.xmp && starts(payload, kXmpSig)) {
        out.xmp = as_text(payload.subspan(kXmpSig.size()));
      } else if (starts(payload, kExtendedXmpSig) && payload.size() >= kExtendedXmpSig.size() + 40) {
        Bytes rest = payload.subspan(kExtendedXmpSig.size());
        std::string guid(reinterpret_cast<const char*>(rest.data()), 32);
        if (extended_guid.empty()) extended_guid = guid;
        uint32_t offset = static_cast<uint32_t>(tiff::load(rest.data() + 36, 4, ByteOrder::Big));
        if (guid == extended_guid) extended.emplace(offset, copy(rest.subspan(40)));
      }
    } else if (marker == 0xE2 && starts(payload, "ICC_PROFILE\0"sv) && payload.size() >= 14) {
      // Keyed by the sequence byte; emplace keeps the first chunk of a repeated number.
      icc.emplace(payload[12], copy(payload.subspan(14)));
    } else if (marker == 0xED && starts(payload, "Photoshop 3.0\0"sv) && !out.iptc) {
      // The Photoshop 3.0\0 signature is 14 bytes; the resource block after it is searched for
      // resource 1028.
      if (auto iptc = psd_resource(payload.subspan(14), 1028)) out.iptc = copy(*iptc);
    }
    pos += 2 + length;
  }
  if (!icc.empty()) {
    std::vector<uint8_t> joined;
    for (auto& [seq, chunk] : icc) joined.insert(joined.end(), chunk.begin(), chunk.end());
    out.icc = std::move(joined);
  }
  if (!extended.empty()) {
    // The extended part is a second XMP document; joined by offsets it is read after the main packet.
    std::string joined;
    for (auto& [offset, chunk] : extended) joined.append(chunk.begin(), chunk.end());
    // The extended text goes after the main packet, separated by a newline, or stands alone when
    // there is no main packet.
    out.xmp = out.xmp ? *out.xmp + "\n" + joined : joined;
  }
}

void walk_png(Bytes b, MetadataBlocks& out) {
  // Chunks start after the 8-byte signature. Each is a 4-byte length, a 4-byte type, the data and
  // a 4-byte CRC, so 12 bytes surround the data.
  size_t pos = 8;
  while (pos + 12 <= b.size()) {
    uint64_t length = tiff::load(b.data() + pos, 4, ByteOrder::Big);
    std::string_view type(reinterpret_cast<const char*>(b.data() + pos + 4), 4);
    if (length > b.size() - pos - 12) break;
    Bytes data = b.subspan(pos + 8, length);
    if (type == "eXIf" && !out.exif) out.exif = copy(skip_exif_marker(data));
    if (type == "iTXt" && starts(data, "XML:com.adobe.xmp\0"sv) && !out.xmp) {
      // keyword, NUL, compression flag, method, language NUL, translated keyword NUL, text
      size_t p = 18;
      if (p + 2 <= data.size() && data[p] == 0) {
        p += 2;
        for (int skip = 0; skip < 2 && p < data.size(); ++skip)
          while (p < data.size() && data[p++] != 0) {}
        out.xmp = as_text(data.subspan(std::min(p, data.size())));
      }
    }
    if (type == "IEND") break;
    pos += 12 + length;
  }
}

void walk_webp(Bytes b, MetadataBlocks& out) {
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    std::string_view type(reinterpret_cast<const char*>(b.data() + pos), 4);
    uint64_t size = tiff::load(b.data() + pos + 4, 4, ByteOrder::Little);
    if (size > b.size() - pos - 8) break;
    Bytes data = b.subspan(pos + 8, size);
    if (type == "EXIF" && !out.exif) out.exif = copy(skip_exif_marker(data));
    if (type == "XMP " && !out.xmp) out.xmp = as_text(data);
    if (type == "ICCP" && !out.icc) out.icc = copy(data);
    // Odd sizes are padded to even, so a 5-byte chunk moves pos by 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
}

void walk_tiff(Bytes b, MetadataBlocks& out, TiffExif tiff_exif) {
  auto t = tiff::read_tiff(b);
  if (!t) return;
  // With TiffExif::copied the whole file becomes the EXIF block. Otherwise only exif_is_file is
  // set.
  if (tiff_exif == TiffExif::copied) out.exif = copy(b);
  else out.exif_is_file = true;
  const tiff::Ifd& ifd0 = t->ifds[0];
  if (auto x = tiff::get_bytes(ifd0, 700)) out.xmp = as_text(*x);
  if (auto icc = tiff::get_bytes(ifd0, 34675)) out.icc = copy(*icc);
  // IPTC is often stored as LONG values; take the raw bytes either way.
  if (const tiff::Entry* e = tiff::find(ifd0, 33723)) {
    // The bytes are kept only when count times the entry width lies within the file.
    uint64_t size = e->count * (e->type == tiff::kLong ? 4 : 1);
    if (tiff::in_range(e->data_offset, size, b.size())) out.iptc = copy(b.subspan(e->data_offset, size));
  }
  // For header magic 0x55, tag 0x2E holds a JPEG stream. Only the EXIF found in it is kept, as
  // embedded_exif.
  if (t->header.magic == 0x55)
    if (const tiff::Entry* e = tiff::find(ifd0, 0x2E); e && tiff::in_range(e->data_offset, e->count, b.size())) {
      MetadataBlocks jpeg;
      Bytes stream = b.subspan(e->data_offset, e->count);
      if (starts(stream, "\xFF\xD8"sv)) walk_jpeg(stream, jpeg);
      out.embedded_exif = std::move(jpeg.exif);
    }
}

void walk_cr3(Bytes b, MetadataBlocks& out) {
  static const uint8_t canon[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                    0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
  // CMT1, CMT2 and CMT4 are looked up inside the uuid box under moov that carries this 16-byte
  // identifier. A missing level leaves all three fields untouched.
  auto moov = find_box(b, "moov");
  if (!moov) return;
  auto meta = find_box(*moov, "uuid", canon);
  if (!meta) return;
  if (auto cmt1 = find_box(*meta, "CMT1")) out.exif = copy(*cmt1);
  if (auto cmt2 = find_box(*meta, "CMT2")) out.cr3_exif = copy(*cmt2);
  if (auto cmt4 = find_box(*meta, "CMT4")) out.cr3_gps = copy(*cmt4);
}

}  // namespace

// Chooses the walk from the leading bytes, testing each signature in turn with the generic TIFF
// header last. An unrecognised file returns empty blocks.
MetadataBlocks find_metadata_blocks(Bytes b, TiffExif tiff_exif) {
  MetadataBlocks out;
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
    walk_jpeg(b, out);
  } else if (starts(b, "\x89PNG\r\n\x1a\n"sv)) {
    walk_png(b, out);
  } else if (starts(b, "RIFF"sv) && b.size() >= 12 && std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
    walk_webp(b, out);
  } else if (starts(b, "8BPS"sv)) {
    if (auto sections = psd_sections(b)) {
      Bytes res = sections->image_resources;
      out.psd_resources = copy(res);
      if (auto e = psd_resource(res, 1058)) out.exif = copy(*e);
      if (auto x = psd_resource(res, 1060)) out.xmp = as_text(*x);
      if (auto i = psd_resource(res, 1028)) out.iptc = copy(*i);
      if (auto c = psd_resource(res, 1039)) out.icc = copy(*c);
    }
  } else if (starts(b, "FUJIFILMCCD-RAW"sv)) {
    // A big-endian offset and length at bytes 84 and 88 locate a JPEG stream, which is walked when
    // it lies within the file.
    auto offset = tiff::read_uint(b, 84, 4, ByteOrder::Big), length = tiff::read_uint(b, 88, 4, ByteOrder::Big);
    if (offset && length && tiff::in_range(*offset, *length, b.size()) && *length >= 4)
      walk_jpeg(b.subspan(*offset, *length), out);
  } else if (starts(b, "\0MRM"sv)) {
    // Blocks follow an 8-byte header: 4-byte name and big-endian length each.
    uint64_t end = 8 + tiff::read_uint(b, 4, 4, ByteOrder::Big).value_or(0);
    for (uint64_t pos = 8; pos + 8 <= std::min<uint64_t>(end, b.size());) {
      uint64_t size = tiff::load(b.data() + pos + 4, 4, ByteOrder::Big);
      if (!tiff::in_range(pos + 8, size, b.size())) break;
      if (std::memcmp(b.data() + pos, "\0TTW", 4) == 0) {
        out.exif = copy(b.subspan(pos + 8, size));
        break;
      }
      pos += 8 + size;
    }
  } else if (b.size() >= 12 && std::memcmp(b.data() + 4, "ftyp", 4) == 0) {
    walk_cr3(b, out);
  } else if (tiff::read_header(b).ok()) {
    walk_tiff(b, out, tiff_exif);
  }
  return out;
}

// Only exif, xmp and icc move into the image, with the XMP text turned into bytes. iptc and the
// other fields stay behind in blocks.
void take_blocks(MetadataBlocks&& blocks, DecodedImage& image) {
  image.exif = std::move(blocks.exif);
  if (blocks.xmp) image.xmp = std::vector<uint8_t>(blocks.xmp->begin(), blocks.xmp->end());
  image.icc = std::move(blocks.icc);
}

}  // namespace pm::codecs
