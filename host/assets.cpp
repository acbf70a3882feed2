/*
 * Serves built-in files by path. find_asset maps an empty path or "/" to the index page and finds
 * the packed entry with exactly that path. It then Brotli-decompresses the entry into a buffer of
 * its recorded size and pairs it with a content type chosen from the extension.
 */
#include "host/assets.h"

#include <brotli/decode.h>

namespace pm::host {

const char* content_type_of(std::string_view path) {
  struct Type {
    std::string_view extension;
    const char* type;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},      {".js", "text/javascript"},   {".wasm", "application/wasm"},
      {".png", "image/png"},       {".json", "application/json"}, {".txt", "text/plain"},
      {".webmanifest", "application/manifest+json"},
  };
  // The first matching suffix wins. Matching is case-sensitive, so ".PNG" falls through to the
  // generic type.
  for (const auto& t : types)
    if (path.size() >= t.extension.size() && path.substr(path.size() - t.extension.size()) == t.extension)
      return t.type;
  return "application/octet-stream";
}

std::optional<Asset> find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& a : packed_assets()) {
    if (path != a.path) continue;
    std::string bytes(a.size, '\0');
    size_t size = a.size;
    // Decompression must produce exactly the recorded size. A failure or a short result gives no
    // asset rather than a partial one.
    if (BrotliDecoderDecompress(a.packed_size, a.packed, &size, reinterpret_cast<uint8_t*>(bytes.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != a.size)
      return std::nullopt;
    return Asset{std::move(bytes), content_type_of(path)};
  }
  return std::nullopt;
}

}  // namespace pm::host
