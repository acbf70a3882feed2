/*
 * Routes a raw kind to its vendor decoder, passing bytes and info_only unchanged; Nef and Nrw
 * share one decoder, NotRaw yields the not-raw error, and any other unlisted kind an unsupported
 * error naming it.
 */
#include <string>

#include "raw/vendor.h"

namespace pm {

RawResult<RawImage> decode_vendor(RawKind kind, std::span<const uint8_t> bytes, bool info_only) {
  switch (kind) {
    case RawKind::Cr2: return decode_cr2(bytes, info_only);
    case RawKind::Nef:
    case RawKind::Nrw: return decode_nef(bytes, info_only);
    case RawKind::Arw: return decode_arw(bytes, info_only);
    case RawKind::Orf: return decode_orf(bytes, info_only);
    case RawKind::Pef: return decode_pef(bytes, info_only);
    case RawKind::Raf: return decode_raf(bytes, info_only);
    case RawKind::Mrw: return decode_mrw(bytes, info_only);
    case RawKind::Srw: return decode_srw(bytes, info_only);
    case RawKind::Erf: return decode_erf(bytes, info_only);
    case RawKind::Mef: return decode_mef(bytes, info_only);
    case RawKind::Rw2: return decode_rw2(bytes, info_only);
    case RawKind::KodakDcs: return decode_kodak(bytes, info_only);
    case RawKind::NotRaw: return raw_not_raw();
    // Kinds without a decoder here report their name in the error text.
    default: return raw_unsupported(std::string(to_text(kind)) + " files are not decoded yet");
  }
}

}  // namespace pm
