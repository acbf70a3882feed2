// Raw-kind detection: vendor signatures first, then the TIFF structure's make,
// model and raw signs.
#include <algorithm>
#include <cstring>
#include <string>

#include "raw/lossless_jpeg.h"
#include "raw/raw_decode.h"
#include "raw/raw_tiff.h"
#include "tiff/tiff.h"

namespace pm {

namespace {

bool starts(std::span<const uint8_t> b, size_t at, const char* text, size_t n) {
  return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

void all_ifds(const tiff::Ifd& ifd, std::vector<const tiff::Ifd*>& out, bool sub_only) {
  out.push_back(&ifd);
  for (const tiff::Ifd& c : ifd.children)
    if (!sub_only || c.via_tag == 330) all_ifds(c, out, sub_only);
}

bool has_compression(const tiff::Ifd& ifd, std::initializer_list<uint32_t> values) {
  auto c = tiff::get_u32(ifd, 259);
  return c && std::find(values.begin(), values.end(), *c) != values.end();
}

bool bits_are(const tiff::Ifd& ifd, uint32_t bits) {
  auto b = tiff::get_u64_list(ifd, 258);
  return !b.empty() && b[0] == bits;
}

}  // namespace

RawKind detect_raw(std::span<const uint8_t> b) {
  if (b.size() > 11 && starts(b, 4, "ftypcrx ", 8)) return RawKind::Cr3;
  if (starts(b, 0, "FUJIFILMCCD-RAW", 15)) return RawKind::Raf;
  if (b.size() >= 4) {
    if (starts(b, 0, "IIRO", 4) || starts(b, 0, "IIRS", 4) || starts(b, 0, "MMOR", 4)) return RawKind::Orf;
    if (starts(b, 0, "IIU\0", 4)) return RawKind::Rw2;
    if (starts(b, 0, "\0MRM", 4)) return RawKind::Mrw;
    if (starts(b, 0, "FOVb", 4)) return RawKind::X3f;
    if (b.size() >= 14 && starts(b, 0, "II", 2) && starts(b, 6, "HEAPCCDR", 8)) return RawKind::Crw;
    if (b.size() >= 10 && starts(b, 0, "II*\0", 4) && starts(b, 8, "CR", 2)) return RawKind::Cr2;
  }
  auto file = tiff::read_tiff(b);
  if (!file || file->ifds.empty()) return RawKind::NotRaw;
  const tiff::Ifd& ifd0 = file->ifds[0];
  if (tiff::find(ifd0, 50706)) return RawKind::Dng;

  const std::string make = upper_ascii(tiff::get_text(ifd0, 271).value_or(""));
  const std::string model = upper_ascii(tiff::get_text(ifd0, 272).value_or(""));
  std::vector<const tiff::Ifd*> ifds;
  for (const tiff::Ifd& top : file->ifds) all_ifds(top, ifds, false);
  size_t image_ifds = 0;  // the chain and sub-IFDs, without EXIF/GPS children
  {
    std::vector<const tiff::Ifd*> sub;
    for (const tiff::Ifd& top : file->ifds) all_ifds(top, sub, true);
    image_ifds = sub.size();
  }

  bool raw_looking = false, any_32767 = false, sony_tag = false, comp_32769_73 = false;
  for (const tiff::Ifd* d : ifds) {
    if (tiff::get_u32(*d, 262) == 32803u || has_compression(*d, {32767, 32769, 32770, 34713, 65535, 99}) ||
        tiff::find(*d, 33422) || tiff::find(*d, 33421) || tiff::find(*d, 28688))
      raw_looking = true;
    any_32767 = any_32767 || has_compression(*d, {32767});
    sony_tag = sony_tag || tiff::find(*d, 28688);
    comp_32769_73 = comp_32769_73 || has_compression(*d, {32769, 32770, 32771, 32772, 32773});
  }
  const tiff::Ifd* exif = tiff::child(ifd0, 34665);
  const bool b_sign = raw_looking || (exif && tiff::find(*exif, 41730));
  const bool c_sign = raw_looking || comp_32769_73;
  bool d_sign = raw_looking;
  for (uint64_t bits : tiff::get_u64_list(ifd0, 258)) d_sign = d_sign || bits == 12 || bits == 14;
  if (model == "DSLR-A100" && has_compression(ifd0, {6}) && tiff::find(ifd0, 330)) d_sign = true;

  if (make.rfind("CANON", 0) == 0 && file->ifds.size() > 3 && has_compression(file->ifds[3], {6})) return RawKind::Cr2;
  if (make.rfind("NIKON", 0) == 0 && raw_looking) return image_ifds > 1 ? RawKind::Nef : RawKind::Nrw;
  if (make.rfind("SONY", 0) == 0 && d_sign) return RawKind::Arw;
  if (make.rfind("HASSELBLAD", 0) == 0 && (any_32767 || sony_tag)) return RawKind::Arw;
  if ((make.rfind("PENTAX", 0) == 0 || make.rfind("RICOH", 0) == 0) && b_sign) return RawKind::Pef;
  if (make.rfind("SAMSUNG", 0) == 0) {
    if (b_sign && exif) {
      if (const tiff::Entry* note = tiff::find(*exif, 37500)) {
        uint64_t at = note->data_offset;
        if (starts(b, size_t(at), "AOC\0", 4) || starts(b, size_t(at), "PENTAX ", 7)) return RawKind::Pef;
      }
    }
    if (c_sign) return RawKind::Srw;
  }

  const tiff::Ifd* cfa = find_cfa_ifd(*file);
  if (cfa) {
    if (make.find("EPSON") != std::string::npos && has_compression(*cfa, {32769}) && bits_are(*cfa, 12))
      return RawKind::Erf;
    if (make.rfind("MAMIYA", 0) == 0 && has_compression(*cfa, {1}) && bits_are(*cfa, 12)) return RawKind::Mef;
    if (make.rfind("KODAK", 0) == 0 && has_compression(*cfa, {7})) {
      auto chunks = tiff::image_chunks(*cfa, b.size());
      if (chunks && !chunks->empty() && (*chunks)[0].offset < b.size()) {
        auto first = b.subspan(size_t((*chunks)[0].offset));
        if (read_lossless_jpeg_header(first.first(std::min<size_t>(first.size(), size_t((*chunks)[0].byte_count)))))
          return RawKind::KodakDcs;
      }
    }
    if (generic_cfa_readable(*cfa, b.size())) return RawKind::CfaTiff;
    return RawKind::OtherTiff;
  }
  if (raw_looking) return RawKind::OtherTiff;
  return RawKind::NotRaw;
}

}  // namespace pm
