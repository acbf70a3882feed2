// Decoding errors; their messages are the display texts.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/result.h"
#include "codecs/image_kind.h"

namespace pm::codecs {

// Carries nothing; message gives it a fixed text.
struct UnrecognisedFormat {};
struct Unsupported {
  ImageKind kind;
  std::string reason;
};
struct Malformed {
  ImageKind kind;
  std::string detail;
};
// The message shows these as width×height.
struct TooLarge {
  uint64_t width = 0, height = 0;
};
struct Encode {
  std::string text;
};
using CodecError = std::variant<UnrecognisedFormat, Unsupported, Malformed, TooLarge, Encode>;

std::string message(const CodecError& error);

// A Result whose error type is CodecError, so message can render any failure.
template <class T>
using CodecResult = Result<T, CodecError>;

}  // namespace pm::codecs
