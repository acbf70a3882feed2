// The image codec table, in sniffing order: fixed signatures first, then
// camera raws (before the ISO base-media brands, so that a CR3 listing other
// brands stays a raw), then the brands, TIFF and BMP.
#include "codecs/decoders.h"

namespace pm::codecs {

extern const ImageCodec kJpegCodec, kPngCodec, kGifCodec, kWebPCodec, kPsdCodec, kRawOtherCodec, kRawTiffLikeCodec,
    kJxlCodec, kAvifCodec, kHeifCodec, kTiffCodec, kBmpCodec;

namespace {

const ImageCodec* const kImageCodecs[] = {
    &kJpegCodec, &kPngCodec,  &kGifCodec,  &kWebPCodec, &kPsdCodec,  &kRawOtherCodec,
    &kRawTiffLikeCodec, &kJxlCodec, &kAvifCodec, &kHeifCodec, &kTiffCodec, &kBmpCodec,
};

}  // namespace

ImageCodecs image_codecs() { return kImageCodecs; }

}  // namespace pm::codecs
