/*
 * Turns each CodecError alternative into its display text, with the image kind and the detail it
 * carries; a value matching none of the first four checks is an Encode, read with std::get.
 */
#include "codecs/codec_error.h"

namespace pm::codecs {

std::string message(const CodecError& error) {
  if (std::holds_alternative<UnrecognisedFormat>(error)) return "unrecognised image format";
  if (const auto* e = std::get_if<Unsupported>(&error))
    return kind_name(e->kind) + " decoding is not supported: " + e->reason;
  if (const auto* e = std::get_if<Malformed>(&error)) return "malformed " + kind_name(e->kind) + " data: " + e->detail;
  if (const auto* e = std::get_if<TooLarge>(&error))
    return "image too large: " + std::to_string(e->width) + "\u00d7" + std::to_string(e->height);
  return "encode error: " + std::get<Encode>(error).text;
}

}  // namespace pm::codecs
