/*
 * Reads the parameters of "library.import" from JSON into ImportOptions, and says which file names
 * an import accepts. Each optional key goes through opt_text or opt_bool: an absent or null key
 * keeps the default, and a wrong type returns an error naming the key. The first fault ends
 * parsing. The rules that tie `local`, `dng` and `mode` together are checked only after all three
 * are read.
 */
#include "engine/import/import_options.h"

#include <algorithm>

#include "base/text.h"

namespace pm::import {
namespace {

// Lower-case extensions without the dot, compared exactly with a lowered file extension.
constexpr const char* kExtensions[] = {
    "jpg", "jpeg", "png", "tif", "tiff", "webp", "dng", "cr2", "cr3", "nef", "nrw", "arw", "sr2",
    "srf", "raf", "orf", "rw2", "rwl", "raw", "pef", "srw", "psd", "psb", "jxl", "gif", "bmp",
    "heic", "heif", "avif", "iiq", "crw", "mrw", "x3f", "kdc", "mos", "erf", "3fr", "fff", "mef",
};

std::string extension_of(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  // A name without a dot, or with its only dot first (such as ".jpg"), has no extension. "photo."
  // gives an empty one.
  if (dot == std::string_view::npos || dot == 0) return {};
  return to_lower(name.substr(dot + 1));
}

Result<std::optional<std::string>> opt_text(const Json& p, const char* name) {
  auto it = p.find(name);
  // An empty optional means "not given", which is distinct from a type error.
  if (it == p.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("`") + name + "` must be a text");
  return std::optional<std::string>(it->get<std::string>());
}

Result<bool> opt_bool(const Json& p, const char* name) {
  auto it = p.find(name);
  // An absent or null flag reads as false.
  if (it == p.end() || it->is_null()) return false;
  if (!it->is_boolean()) return fail(std::string("`") + name + "` must be true or false");
  return it->get<bool>();
}

}  // namespace

std::span<const char* const> importable_extensions() { return kExtensions; }

bool is_importable(std::string_view file_name) {
  const std::string ext = extension_of(file_name);
  // Matches the lowered last extension only. "IMG.JPG" gives "jpg" and is accepted; "a.jpg.zip"
  // gives "zip" and is refused.
  return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return ext == e; });
}

bool is_heif_name(std::string_view file_name) {
  const std::string ext = extension_of(file_name);
  return ext == "heic" || ext == "heif";
}

bool valid_folder_template(std::string_view organize) {
  if (organize.empty() || organize.front() == '/' || organize.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = organize.find('/', start);
    // Takes the text between slashes. A trailing slash or "//" yields an empty level, which is
    // refused below.
    const std::string_view level = organize.substr(start, slash == std::string_view::npos ? organize.npos : slash - start);
    // trim also refuses levels made only of spaces. For example, "{date:%Y}/.." fails on its
    // second level.
    if (trim(level).empty() || level == "." || level == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

const char* to_text(Transfer mode) {
  switch (mode) {
    case Transfer::add: return "add";
    case Transfer::copy: return "copy";
    case Transfer::move: return "move";
  }
  // Reached only for a value outside the three enumerators.
  return "add";
}

Result<ImportOptions> parse_import_options(const Json& p) {
  if (!p.is_object()) return fail("parameters must be an object");
  ImportOptions o;
  auto paths = p.find("paths");
  // An empty list counts the same as a missing one.
  if (paths == p.end() || paths->is_null() || (paths->is_array() && paths->empty())) return fail("no paths");
  if (!paths->is_array()) return fail("`paths` must be a list of files and folders");
  for (const Json& path : *paths) {
    if (!path.is_string() || path.get<std::string>().empty()) return fail("`paths` must be a list of files and folders");
    const std::string text = path.get<std::string>();
    // Repeated paths are dropped, keeping the first occurrence and the given order.
    if (std::find(o.paths.begin(), o.paths.end(), text) == o.paths.end()) o.paths.push_back(text);
  }
  auto mode = opt_text(p, "mode");
  if (!mode) return mode.error();
  if (*mode) {
    if (**mode == "add") o.mode = Transfer::add;
    else if (**mode == "copy") o.mode = Transfer::copy;
    else if (**mode == "move") o.mode = Transfer::move;
    else return fail("unknown mode `" + **mode + "` (add|copy|move)");
  }
  auto organize = opt_text(p, "organize");
  if (!organize) return organize.error();
  if (*organize) {
    // Anything other than the three keywords must pass as a folder template.
    if (**organize != "date" && **organize != "month" && **organize != "flat" && !valid_folder_template(**organize))
      return fail("unknown organize `" + **organize +
                  "` (date|month|flat, or a folder template like {date:%Y}/{date:%Y%m%d})");
    o.organize = **organize;
  }
  auto on_deleted = opt_text(p, "onDeleted");
  if (!on_deleted) return on_deleted.error();
  if (*on_deleted) {
    if (**on_deleted == "restore") o.on_deleted = OnDeleted::restore;
    else if (**on_deleted == "skip") o.on_deleted = OnDeleted::skip;
    else if (**on_deleted == "fresh") o.on_deleted = OnDeleted::fresh;
    else return fail("unknown onDeleted `" + **on_deleted + "` (restore|skip|fresh)");
  }
  // Both keys share the same text checks and write through pointers to their fields. An absent key
  // leaves the default empty string.
  for (auto [name, target] : {std::pair{"destination", &o.destination}, std::pair{"rename", &o.rename}}) {
    auto text = opt_text(p, name);
    if (!text) return text.error();
    if (*text) *target = **text;
  }
  if (auto start = p.find("renameStart"); start != p.end() && !start->is_null()) {
    if (!start->is_number_integer()) return fail("`renameStart` must be a whole number");
    const int64_t n = start->get<int64_t>();
    // Clamped to 1 … 999999999: for example, 0 or -5 becomes 1.
    o.rename_start = n < 1 ? 1 : uint32_t(std::min<int64_t>(n, 999999999));
  }
  auto metadata_preset = opt_text(p, "metadataPreset");
  if (!metadata_preset) return metadata_preset.error();
  o.metadata_preset = *metadata_preset;
  auto preset = opt_text(p, "preset");
  if (!preset) return preset.error();
  o.preset = *preset;
  auto album_name = opt_text(p, "albumName");
  if (!album_name) return album_name.error();
  if (*album_name && !trim(**album_name).empty()) o.album_name = trim(**album_name);
  if (auto album = p.find("album"); album != p.end() && !album->is_null()) {
    // Only a JSON unsigned integer is taken, so negative or fractional ids are refused.
    if (!album->is_number_unsigned()) return fail("album must be a regular album");
    o.album = album->get<AlbumId>();
  }
  if (auto keywords = p.find("keywords"); keywords != p.end() && !keywords->is_null()) {
    if (!keywords->is_array()) return fail("`keywords` must be a list of texts");
    for (const Json& k : *keywords) {
      if (!k.is_string()) return fail("`keywords` must be a list of texts");
      // Keywords are trimmed and blank ones are dropped; repeats are kept.
      if (!trim(k.get<std::string>()).empty()) o.keywords.push_back(trim(k.get<std::string>()));
    }
  }
  auto dng = opt_bool(p, "dng");
  if (!dng) return dng.error();
  o.dng = *dng;
  auto local = opt_bool(p, "local");
  if (!local) return local.error();
  o.local = *local;
  // Browsing a folder in place (`local`) allows only add mode.
  if (o.local && o.mode == Transfer::move) return fail("browsing a folder never moves its files");
  if (o.local && o.mode == Transfer::copy) return fail("browsing a folder never copies its files");
  // Because `dng` demands copy, `dng` combined with `local` always fails on one of these checks.
  if (o.dng && o.mode != Transfer::copy) return fail("`dng` copies raw files as DNG: copy mode only");
  return o;
}

}  // namespace pm::import
