/*
 * Maps `ExportOptions` to and from JSON through one table, `fields()`. Each row gives a JSON name,
 * a writer and a validating reader that returns an error text or nothing. `export_options_json`
 * writes every row. `read_export_options` applies the keys present over a base record, then checks
 * the bit depth against the resulting format. The name lists are indexed by enum value in both
 * directions, so their order must follow the enums. `unknown_member` rejects stray keys and
 * suggests a near name by edit distance.
 */
#include "engine/export/export_options.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/text.h"

namespace pm {
namespace {

using Names = std::vector<const char*>;

// Positions here are `ExportFormat` values: `format_name` indexes by the enum, and the `format`
// row converts a found index back to the enum.
const Names kFormats{"jpeg", "png", "tiff", "psd", "webp", "avif", "jxl", "original", "dng"};
const Names kModes{"longEdge", "shortEdge", "width", "height", "widthHeight", "dimensions", "megapixels", "percent"};
const Names kAnchors{"topLeft", "top", "topRight", "left", "center", "right", "bottomLeft", "bottom", "bottomRight"};

// Puts the separator only between names, so {"a","b"} with "|" gives "a|b".
std::string joined(const Names& names, const char* separator) {
  std::string out;
  for (const char* n : names) out += (out.empty() ? "" : separator) + std::string(n);
  return out;
}

std::string quoted(const std::string& name) { return "`" + name + "`"; }

// An exact, case-sensitive match; a non-string or unknown name gives nothing.
std::optional<size_t> choice_index(const Json& v, const Names& names) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  for (size_t i = 0; i < names.size(); ++i)
    if (s == names[i]) return i;
  return std::nullopt;
}

// A whole number given as a JSON integer or an integral float.
std::optional<int64_t> whole(const Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9e15) return int64_t(d);
  }
  return std::nullopt;
}

// Refuses NaN and the infinities, so the range checks that follow compare real numbers.
std::optional<double> finite(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// One field of the record: its name in the stored JSON, how it is written and
// how it is read (an error text, or nothing). Null means "keep" except where
// null is a value of the field (no resize, no size limit, no watermark, the
// format's own depth).
struct ExportField {
  const char* name;
  std::function<Json(const ExportOptions&)> write;
  std::function<std::optional<std::string>(const Json&, ExportOptions&)> read;
  // When false, `read_export_options` skips a null key and the base value stays; when true, null
  // goes to `read` and clears the field.
  bool null_is_value = false;
};

// The writer looks up the name by the member's enum value, and the reader casts the found index
// back to `E`. A given `message` replaces the generated list of choices.
template <class E>
ExportField choice(const char* name, Names names, E ExportOptions::*member, const char* message = nullptr) {
  const std::string error = message ? message : quoted(name) + " must be one of " + joined(names, "|");
  return {name, [names, member](const ExportOptions& o) { return Json(names[size_t(o.*member)]); },
          [names, member, error](const Json& v, ExportOptions& o) -> std::optional<std::string> {
            auto i = choice_index(v, names);
            if (!i) return error;
            o.*member = E(*i);
            return std::nullopt;
          }};
}

// Bounds are inclusive, and through `whole` an integral float such as 90.0 is accepted.
ExportField integer(const char* name, int low, int high, int ExportOptions::*member) {
  const std::string error = quoted(name) + " must be an integer " + std::to_string(low) + ".." + std::to_string(high);
  return {name, [member](const ExportOptions& o) { return Json(o.*member); },
          [=](const Json& v, ExportOptions& o) -> std::optional<std::string> {
            auto n = whole(v);
            if (!n || *n < low || *n > high) return error;
            o.*member = int(*n);
            return std::nullopt;
          }};
}

// Only JSON booleans are accepted; 0 and 1 are refused.
ExportField flag(const char* name, bool ExportOptions::*member) {
  return {name, [member](const ExportOptions& o) { return Json(o.*member); },
          [name, member](const Json& v, ExportOptions& o) -> std::optional<std::string> {
            if (!v.is_boolean()) return quoted(name) + " must be true or false";
            o.*member = v.get<bool>();
            return std::nullopt;
          }};
}

// On any error `out` is left as it was.
std::optional<std::string> read_text(const std::string& name, const Json& v, std::string& out) {
  if (!v.is_string()) return quoted(name) + " must be a string";
  const auto& s = v.get_ref<const std::string&>();
  if (s.find('\0') != std::string::npos) return quoted(name) + " can't contain a NUL character";
  out = s;
  return std::nullopt;
}

ExportField text(const char* name, std::string ExportOptions::*member) {
  return {name, [member](const ExportOptions& o) { return Json(o.*member); },
          [name, member](const Json& v, ExportOptions& o) { return read_text(name, v, o.*member); }};
}

// Writes all four keys every time, including a zero height.
Json resize_json(const ResizeSpec& r) {
  return Json{{"mode", kModes[size_t(r.mode)]}, {"value", r.value}, {"height", r.height}, {"dontEnlarge", r.dont_enlarge}};
}

// Null clears the resize. Otherwise a fresh `ResizeSpec` replaces the base's whole, so omitted
// optional keys take the defaults rather than the old values. For example
// {"mode":"longEdge","value":2048} gives that mode and value with the default height and
// `dont_enlarge`.
std::optional<std::string> read_resize(const Json& v, ExportOptions& o) {
  const std::string shape = "`resize` must be an object {mode, value, height?, dontEnlarge?}";
  if (v.is_null()) {
    o.resize.reset();
    return std::nullopt;
  }
  if (!v.is_object() || !v.contains("mode") || !v.contains("value")) return shape;
  ResizeSpec r;
  auto mode = choice_index(v["mode"], kModes);
  if (!mode) return "`resize.mode` must be one of " + joined(kModes, "|");
  r.mode = ResizeMode(*mode);
  auto value = finite(v["value"]);
  if (!value || *value < 0 || *value > 1e9) return "`resize.value` must be a number 0..1000000000";
  r.value = float(*value);
  if (v.contains("height") && !v["height"].is_null()) {
    auto h = whole(v["height"]);
    if (!h || *h < 0 || *h > 1000000000) return "`resize.height` must be an integer 0..1000000000";
    r.height = uint32_t(*h);
  }
  if (v.contains("dontEnlarge") && !v["dontEnlarge"].is_null()) {
    if (!v["dontEnlarge"].is_boolean()) return "`resize.dontEnlarge` must be true or false";
    r.dont_enlarge = v["dontEnlarge"].get<bool>();
  }
  // Stray keys are looked for only after the known ones pass, so a bad mode or value is reported
  // first.
  for (const auto& [key, _] : v.items())
    if (key != "mode" && key != "value" && key != "height" && key != "dontEnlarge") return shape;
  o.resize = r;
  return std::nullopt;
}

// The watermark record's keys in order, with the fault texts of each.
const std::vector<std::string>& watermark_keys() {
  // `read_watermark` checks object keys against this list through `unknown_member`, which also
  // gives suggestions.
  static const std::vector<std::string> keys{"text",    "vertical", "size",  "opacity", "anchor", "insetX",
                                             "insetY",  "inset",    "rotation", "color", "shadow", "image",
                                             "imageWidth"};
  return keys;
}

std::optional<std::string> watermark_number(const Json& v, const char* key, double low, double high,
                                            const char* meaning, double& out) {
  // The bounds are inclusive. The message trims `std::to_string`'s zeros: 0.005 reads "0.005", 1
  // reads "1" after the lone '.' goes, and 0 reads "0".
  auto d = finite(v);
  if (!d || *d < low || *d > high) {
    auto number = [](double x) {
      std::string s = std::to_string(x);
      s.erase(s.find_last_not_of('0') + 1);
      if (s.back() == '.') s.pop_back();
      return s;
    };
    return "`watermark." + std::string(key) + "` must be a number " + number(low) + ".." + number(high) + " (" +
           meaning + ")";
  }
  out = *d;
  return std::nullopt;
}

// Null clears the watermark. A bare string is a default spec with that text. An object also starts
// from a default spec, not the base's, so omitted keys reset. Unknown keys fail before any value
// is read, and null members are skipped.
std::optional<std::string> read_watermark(const Json& v, ExportOptions& o) {
  if (v.is_null()) {
    o.watermark.reset();
    return std::nullopt;
  }
  WatermarkSpec w;
  if (v.is_string()) {
    if (auto bad = read_text("watermark", v, w.text)) return bad;
    o.watermark = w;
    return std::nullopt;
  }
  if (!v.is_object())
    return "`watermark` must be text or an object {text, vertical, size, opacity, anchor, insetX, insetY, inset, "
           "rotation, color, shadow, image, imageWidth}";
  if (auto unknown = unknown_member(v, watermark_keys(), "watermark key")) return unknown;
  const char* edge = "fraction of the short edge";
  for (const auto& [key, value] : v.items()) {
    if (value.is_null()) continue;
    std::optional<std::string> bad;
    if (key == "text") bad = read_text("watermark.text", value, w.text);
    else if (key == "image") {
      std::string path;
      bad = read_text("watermark.image", value, path);
      if (!bad) w.image = path;
    } else if (key == "vertical" || key == "shadow") {
      if (!value.is_boolean()) bad = "`watermark." + key + "` must be true or false";
      else (key == "vertical" ? w.vertical : w.shadow) = value.get<bool>();
    } else if (key == "size") bad = watermark_number(value, "size", 0.005, 0.5, edge, w.size);
    else if (key == "opacity") bad = watermark_number(value, "opacity", 0, 1, "0 = invisible, 1 = solid", w.opacity);
    else if (key == "insetX") bad = watermark_number(value, "insetX", 0, 0.4, edge, w.inset_x);
    else if (key == "insetY") bad = watermark_number(value, "insetY", 0, 0.4, edge, w.inset_y);
    else if (key == "inset") {
      // "inset" writes both insets. Since it may be visited after an explicit insetX or insetY,
      // those are re-applied after the loop.
      bad = watermark_number(value, "inset", 0, 0.4, edge, w.inset_x);
      if (!bad) w.inset_y = w.inset_x;
    } else if (key == "imageWidth")
      bad = watermark_number(value, "imageWidth", 0.01, 1, "fraction of the photo's width", w.image_width);
    else if (key == "anchor") {
      auto i = choice_index(value, kAnchors);
      if (!i) bad = "`watermark.anchor` must be one of " + joined(kAnchors, "|");
      else w.anchor = WatermarkAnchor(*i);
    } else if (key == "rotation") {
      auto r = whole(value);
      // Whole numbers only, through `whole`, so 90.0 passes as well as 90.
      if (!r || (*r != 0 && *r != 90 && *r != 180 && *r != 270))
        bad = "`watermark.rotation` must be 0, 90, 180 or 270 (degrees clockwise)";
      else w.rotation = int(*r);
    } else if (key == "color") {
      // Needs exactly three whole numbers, each 0..255. Channels written before a failing one do
      // not matter, since the error discards `w`.
      bool ok = value.is_array() && value.size() == 3;
      for (size_t i = 0; ok && i < 3; ++i) {
        auto c = whole(value[i]);
        ok = c && *c >= 0 && *c <= 255;
        if (ok) w.color[i] = int(*c);
      }
      if (!ok) bad = "`watermark.color` must be [r, g, b] with 0..255 each (sRGB)";
    }
    if (bad) return bad;
  }
  // "inset" sets both, but an explicit insetX or insetY given with it wins.
  if (v.contains("inset") && v.contains("insetX") && !v["insetX"].is_null()) w.inset_x = v["insetX"].get<double>();
  if (v.contains("inset") && v.contains("insetY") && !v["insetY"].is_null()) w.inset_y = v["insetY"].get<double>();
  o.watermark = w;
  return std::nullopt;
}

// Writes every key, with "image" null when there is none. "inset" is never written, so reading the
// result back sets both insets explicitly.
Json watermark_json(const WatermarkSpec& w) {
  Json j{{"text", w.text},         {"vertical", w.vertical},  {"size", w.size},
         {"opacity", w.opacity},   {"anchor", kAnchors[size_t(w.anchor)]},
         {"insetX", w.inset_x},    {"insetY", w.inset_y},     {"rotation", w.rotation},
         {"color", w.color},       {"shadow", w.shadow}};
  j["image"] = w.image ? Json(*w.image) : Json(nullptr);
  j["imageWidth"] = w.image_width;
  return j;
}

// Built once, on the first call, as a function-local static. Rows are written and read in this
// order, and each reader touches only its own member.
const std::vector<ExportField>& fields() {
  static const std::vector<ExportField> rows = [] {
    std::vector<ExportField> r;
    r.push_back(choice("format", kFormats, &ExportOptions::format,
                       "`format` must be one of jpeg|png|tiff|webp|avif|jxl|dng|original"));
    r.push_back(integer("quality", 1, 100, &ExportOptions::quality));
    r.push_back({"resize", [](const ExportOptions& o) { return o.resize ? resize_json(*o.resize) : Json(nullptr); },
                 read_resize, true});
    r.push_back(integer("ppi", 1, 65535, &ExportOptions::ppi));
    // Null clears the limit. Otherwise any finite number from 0 to 1e9 is accepted, fractions
    // included.
    r.push_back({"limitKb", [](const ExportOptions& o) { return o.limit_kb ? Json(*o.limit_kb) : Json(nullptr); },
                 [](const Json& v, ExportOptions& o) -> std::optional<std::string> {
                   if (v.is_null()) {
                     o.limit_kb.reset();
                     return std::nullopt;
                   }
                   auto d = finite(v);
                   if (!d || *d < 0 || *d > 1e9) return "`limitKb` must be a number 0..1000000000";
                   o.limit_kb = *d;
                   return std::nullopt;
                 },
                 true});
    r.push_back(choice("sharpen", {"none", "screen", "matte", "glossy"}, &ExportOptions::sharpen));
    r.push_back(choice("sharpenAmount", {"low", "standard", "high"}, &ExportOptions::sharpen_amount));
    r.push_back(text("naming", &ExportOptions::naming));
    r.push_back(integer("startNumber", 0, 999999, &ExportOptions::start_number));
    r.push_back(choice("destinationMode", {"specificFolder", "sameAsOriginal"}, &ExportOptions::destination_mode));
    r.push_back(text("subfolder", &ExportOptions::subfolder));
    r.push_back(choice("conflict", {"unique", "overwrite", "skip"}, &ExportOptions::conflict));
    r.push_back(choice("tiffCompression", {"none", "lzw", "zip", "deflate"}, &ExportOptions::tiff_compression));
    r.push_back(choice("dngCompression", {"lossless", "deflate", "uncompressed", "lossy"},
                       &ExportOptions::dng_compression,
                       "`dngCompression` must be one of lossless|deflate|uncompressed|lossy"));
    // The names follow `MetadataLevel`'s order, which `export_exif` and `export_xmp` switch on.
    r.push_back(choice("metadata", {"all", "allExceptCamera", "copyright", "none"}, &ExportOptions::metadata));
    r.push_back(flag("removeLocation", &ExportOptions::remove_location));
    r.push_back({"watermark", [](const ExportOptions& o) { return o.watermark ? watermark_json(*o.watermark) : Json(nullptr); },
                 read_watermark, true});
    r.push_back(choice("colorSpace", {"srgb", "displayP3", "adobeRgb", "proPhoto", "rec2020"},
                       &ExportOptions::color_space,
                       "`colorSpace` must be one of srgb|displayP3|adobeRgb|proPhoto|rec2020"));
    // Any of these four depths passes here; whether the format supports it is checked after all
    // fields are read.
    r.push_back({"bitDepth", [](const ExportOptions& o) { return o.bit_depth ? Json(*o.bit_depth) : Json(nullptr); },
                 [](const Json& v, ExportOptions& o) -> std::optional<std::string> {
                   if (v.is_null()) {
                     o.bit_depth.reset();
                     return std::nullopt;
                   }
                   auto n = whole(v);
                   if (!n || (*n != 8 && *n != 10 && *n != 16 && *n != 32)) return "`bitDepth` must be 8, 10, 16 or 32";
                   o.bit_depth = int(*n);
                   return std::nullopt;
                 },
                 true});
    r.push_back(flag("hdr", &ExportOptions::hdr));
    r.push_back(flag("jxlLossless", &ExportOptions::jxl_lossless));
    r.push_back(choice("jxlEffort", {"fast", "normal"}, &ExportOptions::jxl_effort));
    r.push_back(flag("jxlProgressive", &ExportOptions::jxl_progressive));
    r.push_back(flag("addToPhotos", &ExportOptions::add_to_photos));
    r.push_back(text("photosAlbum", &ExportOptions::photos_album));
    r.push_back(choice("hdrTransfer", {"pq", "hlg"}, &ExportOptions::hdr_transfer));
    return r;
  }();
  return rows;
}

// Levenshtein distance kept in one row, where `diagonal` holds the previous row's value at j-1.
// For example "ppy" against "ppi" gives 1.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Joins with ", " for the list of names in the unknown-key message.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

const char* format_name(ExportFormat f) { return kFormats[size_t(f)]; }

// The first depth of each list is the format's default, so the lists are not in ascending order:
// TIFF defaults to 16. An empty list means no depth applies, and any `bitDepth` then passes the
// check in `read_export_options`.
std::vector<int> format_depths(ExportFormat f) {
  switch (f) {
    case ExportFormat::jpeg:
    case ExportFormat::webp: return {8};
    case ExportFormat::png:
    case ExportFormat::jxl: return {8, 16};
    case ExportFormat::tiff: return {16, 8, 32};
    case ExportFormat::psd: return {16, 8};
    case ExportFormat::avif: return {8, 10};
    case ExportFormat::original:
    case ExportFormat::dng: return {};
  }
  return {};
}

// An explicit depth wins. 0 means the format has no depth of its own, as with `original` and
// `dng`.
int output_depth(const ExportOptions& options) {
  if (options.bit_depth) return *options.bit_depth;
  const auto depths = format_depths(options.format);
  return depths.empty() ? 0 : depths.front();
}

// Every row is written, nulls included, so the record always holds the full set of keys.
Json export_options_json(const ExportOptions& options) {
  Json j = Json::object();
  for (const ExportField& f : fields()) j[f.name] = f.write(options);
  return j;
}

// Keys that are absent keep the base's values, and the first failing field ends the read. Unknown
// keys are not checked here; `unknown_member` does that. The depth check runs on the final format,
// so a base depth that a newly chosen format lacks also fails.
Result<ExportOptions> read_export_options(const Json& params, ExportOptions base) {
  if (!params.is_object()) return fail("export options must be an object");
  for (const ExportField& f : fields()) {
    if (!params.contains(f.name)) continue;
    const Json& v = params[f.name];
    if (v.is_null() && !f.null_is_value) continue;
    if (auto bad = f.read(v, base)) return fail(*bad);
  }
  const auto depths = format_depths(base.format);
  if (base.bit_depth && !depths.empty() &&
      std::find(depths.begin(), depths.end(), *base.bit_depth) == depths.end()) {
    std::vector<int> sorted = depths;
    std::sort(sorted.begin(), sorted.end());
    std::string list;
    for (size_t i = 0; i < sorted.size(); ++i)
      list += (i == 0 ? "" : i + 1 == sorted.size() ? " or " : ", ") + std::to_string(sorted[i]);
    return fail("`bitDepth` must be " + list + " for " + format_name(base.format));
  }
  return base;
}

const std::vector<std::string>& export_command_extras() {
  // Command keys accepted besides the table's fields; `read_export_options` ignores them, since no
  // row has their names.
  static const std::vector<std::string> extras{"id",     "ids",       "path",   "dir",   "preset", "background",
                                               "longEdge", "shortEdge", "megapixels", "percent", "width", "height",
                                               "fit",    "dontEnlarge"};
  return extras;
}

// The table's names come first, then the extras; this is the list a caller can pass to
// `unknown_member`.
std::vector<std::string> export_parameter_names() {
  std::vector<std::string> names;
  for (const ExportField& f : fields()) names.emplace_back(f.name);
  for (const auto& e : export_command_extras()) names.push_back(e);
  return names;
}

// Reports only the first unknown key. Names are compared in lower case against each allowed name,
// and ties keep the earlier name. The slip allowance is max(2, length / 3): "Quallity" is 1 edit
// from "quality" and gets a suggestion, while "xyz" is 3 from its nearest name and gets the full
// list instead.
std::optional<std::string> unknown_member(const Json& params, const std::vector<std::string>& names, const char* what) {
  if (!params.is_object()) return std::nullopt;
  for (const auto& [key, _] : params.items()) {
    if (std::find(names.begin(), names.end(), key) != names.end()) continue;
    // The closest name, letter case aside, when it is close enough to be a slip.
    const std::string lower = to_lower(key);
    const std::string* best = nullptr;
    size_t best_distance = 0;
    for (const auto& n : names) {
      const size_t d = edit_distance(lower, to_lower(n));
      if (!best || d < best_distance) best = &n, best_distance = d;
    }
    const size_t allowed = std::max<size_t>(2, key.size() / 3);
    if (best && best_distance <= allowed)
      return "unknown " + std::string(what) + " `" + key + "` (did you mean `" + *best + "`?)";
    return "unknown " + std::string(what) + " `" + key + "` (one of " + joined(names) + ")";
  }
  return std::nullopt;
}

const std::vector<ExportPreset>& builtin_export_presets() {
  // "longEdge" is one of the command extras, so `read_export_options` skips it and leaves it to
  // the export command.
  static const std::vector<ExportPreset> presets{
      {"JPEG (Small)", Json{{"format", "jpeg"}, {"quality", 85}, {"longEdge", 2048}, {"colorSpace", "srgb"}}, true},
      {"JPEG (Large)", Json{{"format", "jpeg"}, {"quality", 92}, {"longEdge", 0}, {"colorSpace", "srgb"}}, true},
      {"Original + Settings", Json{{"format", "original"}}, true},
      {"DNG", Json{{"format", "dng"}}, true},
  };
  return presets;
}

}  // namespace pm
