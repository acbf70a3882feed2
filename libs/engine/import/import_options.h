// What an import is asked to do: the options of "library.import", checked
// before any file is touched, and which files it takes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "catalog/model.h"

namespace pm::import {

enum class Transfer { add, copy, move };
enum class OnDeleted { restore, skip, fresh };

struct ImportOptions {
  std::vector<std::string> paths;  // in the order given, without repeats
  Transfer mode = Transfer::add;
  std::string destination;         // as given; empty: the library's Originals
  std::string organize = "date";   // date, month, flat or a folder template
  std::string rename;              // blank keeps the names
  uint32_t rename_start = 1;
  std::optional<std::string> metadata_preset;
  bool dng = false;
  bool local = false;
  std::optional<AlbumId> album;
  std::optional<std::string> album_name;
  std::optional<std::string> preset;
  std::vector<std::string> keywords;
  OnDeleted on_deleted = OnDeleted::restore;
};

// Reads the options; the first fault gives the command's error text.
Result<ImportOptions> parse_import_options(const Json& params);

// The extensions an import takes (lower case, without the dot).
std::span<const char* const> importable_extensions();
bool is_importable(std::string_view file_name);
// HEIC and HEIF files, which this build does not decode.
bool is_heif_name(std::string_view file_name);
inline constexpr const char* kHeifRefused = "HEIC/HEIF support isn't included in this build";

// Whether a folder template can only lead below the destination: relative,
// no empty, "." or ".." levels.
bool valid_folder_template(std::string_view organize);

const char* to_text(Transfer mode);

}  // namespace pm::import
