// The page's files, stored brotli-compressed inside the executable.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pm::host {

struct PackedAsset {
  const char* path;  // absolute request path, e.g. "/velkor-pellatra/index.html"
  const unsigned char* packed;
  size_t packed_size;
  size_t size;
};

// The table generated at build time from the built page.
const std::vector<PackedAsset>& packed_assets();

struct Asset {
  std::string bytes;
  const char* content_type;
};

// The file for a request path ("/" is "/index.html"), decompressed; nothing
// when the path is not in the table or its entry is damaged.
std::optional<Asset> find_asset(std::string_view path);

// The content type for a file name, by its extension.
const char* content_type_of(std::string_view path);

}  // namespace pm::host
