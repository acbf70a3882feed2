// The raw format table. Signature rows are tried before TIFF rows; among TIFF
// rows the order is the precedence (maker rows before the generic ones).
#include "raw/raw_format.h"

namespace pm {

extern const RawFormat kDngFormat, kCr2Format, kCr3Format, kRafFormat, kOrfFormat, kRw2Format, kMrwFormat, kX3fFormat,
    kCrwFormat, kNefFormat, kNrwFormat, kArwFormat, kPefFormat, kSrwFormat, kErfFormat, kMefFormat, kKodakDcsFormat,
    kCfaTiffFormat, kOtherTiffFormat;

namespace {

const RawFormat* const kRawFormats[] = {
    &kDngFormat,  &kCr2Format, &kCr3Format, &kRafFormat, &kOrfFormat, &kRw2Format,      &kMrwFormat,
    &kX3fFormat,  &kCrwFormat, &kNefFormat, &kNrwFormat, &kArwFormat, &kPefFormat,      &kSrwFormat,
    &kErfFormat,  &kMefFormat, &kKodakDcsFormat, &kCfaTiffFormat, &kOtherTiffFormat,
};

}  // namespace

RawFormats raw_formats() { return kRawFormats; }

}  // namespace pm
