// A photo's picture decoded at one level, with what the renderer needs to
// interpret it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "media/source_level.h"
#include "meta/metadata.h"
#include "source/render_input.h"

namespace pm {

// The lens as the file's metadata names it.
struct LensDescription {
  std::optional<std::string> make, model;
  std::optional<meta::LensSpecification> specification;
};

// Whether the pixels are raw sensor data, the as-shot white (temperature and
// tint) and whether that white is relative (and by the older rule) are the
// descriptor's white balance; a render takes `input` as it is.
struct DecodedSource {
  RenderInput input;
  uint32_t native_long_edge = 0;  // of the original, in pixels
  bool embedded_preview = false;  // the camera's JPEG stands in for a raw's sensor data
  LensDescription lens;
  // What the source was decoded from (the caller's name for the original and
  // the request's choices), so that a holder can tell a stale one.
  std::string decoded_from;
};

// Bytes the source holds for the memory budget: its pixel buffers and a fixed
// share of bookkeeping.
inline constexpr uint64_t kSourceBookkeepingBytes = 2112;
uint64_t accounted_bytes(const DecodedSource& source);

struct LevelRequest {
  SourceLevel level = SourceLevel::full;
  // thumb: the requested thumbnail's long edge; preview: the view's. 0 asks
  // for the picture's own size.
  uint32_t long_edge = 0;
  uint32_t preview_limit = 0;  // the Preview size setting's cap of `preview`; 0 = Automatic
  bool edited = false;        // an edited raw's thumbnail is rendered from its sensor data
  bool preview_only = false;  // the raw's sensor data can't be decoded: its camera JPEG serves every level
};

// The long edge a level's picture is fitted to (0: its own size).
uint32_t fitted_edge(const LevelRequest& request);

// thumb: an unedited raw's smallest embedded camera JPEG that reaches the
// requested edge, else the picture decoded reduced (a fast raw development,
// an image's reduced decode); preview: the fast development or the full
// decode fitted to the view; full: the whole original at quality. A file that
// can't be decoded fails with its decoder's text.
Result<DecodedSource> decode_source(std::span<const uint8_t> bytes, const std::string& file_name,
                                    const LevelRequest& request);

}  // namespace pm
