// Kinds sniffing recognises that this library does not decode: camera raws
// (recognised by raw's own detection rule, decoded there) and the HEIF family.
#include <algorithm>
#include <initializer_list>
#include <string>

#include "codecs/decoders.h"
#include "raw/raw_decode.h"
#include "raw/raw_format.h"

namespace pm::codecs {
namespace {

// Detects the raw format from the bytes and looks it up; true only when a format is found and its
// container is the one asked for, which splits raws between two codecs.
bool raw_in(Bytes b, RawContainer container) {
  const RawFormat* format = find_raw_format(detect_raw(b));
  return format && format->container == container;
}

// True when any ftyp brand equals any wanted name, regardless of the order brands are listed in.
bool any_brand(Bytes b, std::initializer_list<const char*> wanted) {
  const auto brands = ftyp_brands(b);
  return std::any_of(brands.begin(), brands.end(), [&](const std::string& x) {
    return std::find(wanted.begin(), wanted.end(), x) != wanted.end();
  });
}

// Shared refusal text of both raw codecs.
const char* kRawReason = "camera raw: decode with photonmill-raw";

}  // namespace

// Sniffs raws whose container is Other; the refusal text is reported instead of decoding.
extern const ImageCodec kRawOtherCodec{.kind = ImageKind::RawOther,
                                       .name = "RawOther",
                                       .sniff = [](Bytes b) { return raw_in(b, RawContainer::Other); },
                                       .refusal = kRawReason};
extern const ImageCodec kRawTiffLikeCodec{.kind = ImageKind::RawTiffLike,
                                          .name = "RawTiffLike",
                                          .sniff = [](Bytes b) { return raw_in(b, RawContainer::Tiff); },
                                          .refusal = kRawReason};
extern const ImageCodec kAvifCodec{.kind = ImageKind::Avif,
                                   .name = "Avif",
                                   .sniff = [](Bytes b) { return any_brand(b, {"avif", "avis"}); },
                                   .refusal = "no AV1 decoder is available in this build yet"};
// Comes after the Avif codec in the table, so a file listing both an AV1 brand and a brand such as
// "mif1" sniffs as Avif.
extern const ImageCodec kHeifCodec{
    .kind = ImageKind::Heif,
    .name = "Heif",
    .sniff = [](Bytes b) {
      return any_brand(b, {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"});
    },
    .refusal = "HEIC/HEIF support isn't included in this build of Velkor Pellatra"};

}  // namespace pm::codecs
