/*
 * Turns preset files into mask effects. read_effect_file picks a reader by extension.
 * read_lrtemplate works on the Json that read_lua_table yields, and read_crs_local_preset on crs
 * properties collected from the parsed XMP tree. Both foreign readers run the same loop:
 * bookkeeping names are skipped, an amount key sets adjust.amount and with_amount, and a numeric
 * value that maps to a local slider is set through set_crs_slider. Anything else is kept verbatim
 * in `extra` and listed in `unmapped`. A file that names no type and maps no slider is refused,
 * and check_extra caps the size of what was kept.
 */
#include "engine/mask_effects/effect_import.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>

#include "engine/mask_effects/lua_table.h"
#include "meta/xml_tree.h"
#include "meta/xmp_namespaces.h"
#include "xmp/crs_mapping.h"

namespace pm::effects {
namespace {

// The same limit the error text in read_crs_local_preset states; it is checked before parsing, so
// oversized XML never reaches parse_xml.
constexpr size_t kMaxXmpBytes = 4 << 20;

// ASCII-only and locale-independent: bytes of multibyte UTF-8 characters pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Only `s` is lower-cased, so callers must pass a lower-case tail; "PHOTO.XMP" then matches
// ".xmp".
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && lower(s.substr(s.size() - tail.size())) == tail;
}

// Drops the directory (either slash kind) and the last extension, so "a/b/Soft.Light.xmp" gives
// "Soft.Light". Because dot > 0 is required, a name like ".xmp" is kept whole rather than emptied.
std::string stem(std::string_view name) {
  if (size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

// Only spaces and tabs are trimmed; line breaks stay.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Cut to at most `limit` bytes without splitting a character.
std::string clipped(std::string s, size_t limit) {
  if (s.size() <= limit) return s;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on a character's first
  // byte. s[n] is in range because s.size() > limit at this point.
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
  s.resize(n);
  return s;
}

// Takes the first non-empty of the title, the fallback's stem and a fixed text, each made valid
// UTF-8 and trimmed, then clips it to kMaxEffectName bytes. For example, a blank title with
// fallback "x/Warm.xmp" yields "Warm".
std::string effect_name(std::string title, std::string_view fallback) {
  title = trim(with_valid_utf8(title));
  if (title.empty()) title = trim(with_valid_utf8(stem(fallback)));
  if (title.empty()) title = "Imported effect";
  return clipped(std::move(title), kMaxEffectName);
}

// Sets one slider from a value on the other program's scale; false when the
// name has no counterpart here.
bool set_crs_slider(MaskEffect& e, std::string_view crs_name, double value) {
  // crs_local gives the local slider and a scale factor; multiplying by that scale brings the
  // value onto this program's range.
  const auto local = develop::crs_local(crs_name);
  if (!local) return false;
  const auto* slider = develop::find_local_slider(local->slider);
  if (!slider) return false;
  double v = value * local->scale;
  // A non-finite product becomes the bound on its sign's side, or 0 for hue. NaN is not > 0, so it
  // takes the minimum.
  if (!std::isfinite(v)) v = slider->name == "color_hue" ? 0 : v > 0 ? slider->max : slider->min;
  // Hue wraps into [0, 360) instead of being clamped: -30 becomes 330 and 725 becomes 5.
  if (slider->name == "color_hue") v = std::fmod(std::fmod(v, 360.0) + 360.0, 360.0);
  e.adjust.*slider->field = std::clamp(v, slider->min, slider->max);
  return true;
}

// Lightroom spells a local slider in lower camel case, with or without the
// "local" prefix ("exposure", "localExposure2012", "toningHue").
bool set_lightroom_slider(MaskEffect& e, std::string_view key, double value) {
  // The key is first tried as a crs name unchanged, then rebuilt. "localExposure2012" becomes
  // "LocalExposure2012", and "exposure" becomes "LocalExposure", with the character after "Local"
  // upper-cased.
  if (set_crs_slider(e, key, value)) return true;
  std::string_view base = key;
  // The prefix test ignores case, and substr(0, 5) also works on keys shorter than five bytes.
  if (lower(base.substr(0, 5)) == "local") base.remove_prefix(5);
  // A key that is only the prefix leaves nothing to map.
  if (base.empty()) return false;
  std::string crs = "Local" + std::string(base);
  crs[5] = static_cast<char>(std::toupper(static_cast<unsigned char>(crs[5])));
  return set_crs_slider(e, crs, value);
}

// Measures `extra` as compact JSON text against kMaxExtraBytes, the same cap mask_effect_from_json
// applies when the effect is read back.
Status check_extra(const MaskEffect& e) {
  if (dump_compact(e.extra).size() > kMaxExtraBytes)
    return fail("the settings without a counterpart here are too many to keep");
  return {};
}

// Case-insensitive, so "CorrectionAmount" and "amount" both count.
bool is_amount_key(std::string_view key) {
  const std::string k = lower(key);
  return k == "amount" || k == "correctionamount";
}

}  // namespace

bool is_zip_name(std::string_view name) { return ends_with(name, ".zip"); }

bool is_effect_file_name(std::string_view name) {
  return ends_with(name, ".lrtemplate") || ends_with(name, ".xmp") || ends_with(name, ".pmeffect");
}

// Digits, spaces and tabs are trimmed at both ends. The title then needs at least three leading
// dashes and, if anything is left, at least three trailing ones. "-----" gives an empty group, and
// "-- A --" is no divider.
std::optional<std::string> divider_group(std::string_view title) {
  std::string_view t = title;
  auto strip_digits_and_space = [](std::string_view& s, bool front) {
    auto at = [&](void) { return front ? s.front() : s.back(); };
    while (!s.empty() && ((at() >= '0' && at() <= '9') || at() == ' ' || at() == '\t'))
      front ? s.remove_prefix(1) : s.remove_suffix(1);
  };
  auto strip_dashes = [](std::string_view& s, bool front) {
    size_t n = 0;
    while (!s.empty() && (front ? s.front() : s.back()) == '-') front ? s.remove_prefix(1) : s.remove_suffix(1), ++n;
    return n;
  };
  strip_digits_and_space(t, true);
  strip_digits_and_space(t, false);
  if (strip_dashes(t, true) < 3) return std::nullopt;
  if (t.empty()) return std::string();  // a bare rule: no group
  if (strip_dashes(t, false) < 3) return std::nullopt;
  return trim(t);
}

Result<EffectFile> read_lrtemplate(std::string_view bytes, std::string_view fallback_name) {
  // A Lua syntax error is passed on with its byte offset.
  auto table = read_lua_table(bytes);
  if (!table) return table.error();
  const Json& root = table.value();
  if (!root.is_object()) return fail("not a Lightroom template (no settings table)");
  auto text_of = [&](const char* key) -> std::string {
    const Json* v = member(root, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  std::string title = text_of("title");
  // internalName stands in for an empty title.
  if (title.empty()) title = text_of("internalName");
  EffectFile out;
  // A divider title makes the whole file a divider: the type and value checks are skipped and
  // `effects` stays empty.
  if (auto group = divider_group(title)) {
    out.divider = EffectDivider{effect_name(title, fallback_name), *group};
    return out;
  }
  const std::string type = text_of("type");
  // An absent type is accepted, but such a file must then map at least one slider.
  if (!type.empty() && type != "LocalAdjustment" && type != "LocalCorrection")
    return fail("not a local adjustment preset (a Lightroom \"" + type + "\" template)");
  const Json* value = member(root, "value");
  if (!value || !value->is_object()) return fail("not a local adjustment preset (no `value` table)");

  ImportedEffect item;
  MaskEffect& e = item.effect;
  e.name = effect_name(title, fallback_name);
  size_t sliders = 0;
  // Compared after lower-casing, so "UUID" or "CorrectionActive" are skipped as well; these names
  // never reach `extra`.
  static const std::set<std::string> kBookkeeping = {"uuid", "id", "correctionactive", "what", "version"};
  for (const auto& [key, v] : value->items()) {
    if (kBookkeeping.count(lower(key))) continue;
    const auto n = as_number(v);
    if (n && is_amount_key(key)) {
      // Template amounts are fractions: 0.5 becomes 50, and 3 is clamped to 200.
      e.adjust.amount = std::clamp(*n * 100, 0.0, 200.0);
      e.with_amount = true;
      continue;
    }
    if (n && set_lightroom_slider(e, key, *n)) {
      ++sliders;
      continue;
    }
    // Non-numeric values and numeric keys with no counterpart are kept verbatim under their own
    // names.
    e.extra[key] = v;
    item.unmapped.push_back(key);
  }
  if (type.empty() && sliders == 0) return fail("not a local adjustment preset (no local sliders)");
  if (auto kept = check_extra(e); !kept) return kept.error();
  out.effects.push_back(std::move(item));
  return out;
}

namespace {

// The text of a simple property, or of the first item of its array (a
// language alternative's default).
std::string property_text(const meta::XmlNode& n) {
  // Searches depth-first and returns the first non-empty leaf text; an element whose leaves are
  // all empty gives an empty string.
  if (n.children.empty()) return n.text;
  for (const meta::XmlNode& c : n.children) {
    std::string t = property_text(c);
    if (!t.empty()) return t;
  }
  return std::string();
}

// Gathers crs properties from each rdf:Description within depth 16. Attributes are keyed as the
// namespace URI, a space, then the local name, and they carry no element pointer. Child elements
// carry a pointer to their node. The children of a Description are not searched for further
// Descriptions.
void collect_crs(const meta::XmlNode& n, xmp::CrsProperties& props, int depth) {
  if (depth > 16) return;
  if (n.ns == meta::ns::kRdf && n.name == "Description") {
    const std::string prefix = std::string(meta::ns::kCrs) + " ";
    for (const auto& [k, v] : n.attributes)
      if (k.rfind(prefix, 0) == 0) props.emplace(k.substr(prefix.size()), xmp::CrsValue{v, nullptr});
    for (const meta::XmlNode& c : n.children)
      if (c.ns == meta::ns::kCrs) props.emplace(c.name, xmp::CrsValue{property_text(c), &c});
    return;
  }
  for (const meta::XmlNode& c : n.children) collect_crs(c, props, depth + 1);
}

}  // namespace

Result<EffectFile> read_crs_local_preset(std::string_view bytes, std::string_view fallback_name) {
  if (bytes.size() > kMaxXmpBytes) return fail("an XMP preset is larger than 4 MiB");
  auto tree = meta::parse_xml(bytes);
  if (!tree) return fail("XMP is not well-formed XML: " + tree.error().text);
  xmp::CrsProperties props;
  collect_crs(tree.value(), props, 0);
  auto text = [&](const char* key) {
    const auto it = props.find(key);
    return it == props.end() ? std::string() : it->second.text;
  };
  const std::string type = text("PresetType");
  // As with templates, a missing PresetType is accepted, but the file then needs a mapped slider.
  if (!type.empty() && type != "Local") return fail("not a local correction preset (a Camera Raw \"" + type + "\" preset)");
  ImportedEffect item;
  MaskEffect& e = item.effect;
  e.name = effect_name(text("Name"), fallback_name);
  e.group = clipped(trim(text("Group")), kMaxEffectName);
  size_t sliders = 0;
  for (const auto& [name, value] : props) {
    if (xmp::is_bookkeeping(name)) continue;
    char* end = nullptr;
    const double n = std::strtod(value.text.c_str(), &end);
    // Numeric only when the whole text parses, is finite and came from an attribute rather than an
    // element. "0.5" qualifies; "0.5x", "" and "inf" do not.
    const bool numeric = !value.text.empty() && end && *end == '\0' && std::isfinite(n) && !value.element;
    if (numeric && (name == "LocalAmount" || name == "CorrectionAmount")) {
      // Here too amounts are fractions: 0.25 becomes 25.
      e.adjust.amount = std::clamp(n * 100, 0.0, 200.0);
      e.with_amount = true;
      continue;
    }
    if (numeric && set_crs_slider(e, name, n)) {
      ++sliders;
      continue;
    }
    // Kept as text, so an element property keeps only the text property_text finds, not its
    // structure.
    e.extra[name] = value.text;
    item.unmapped.push_back(name);
  }
  if (type.empty() && sliders == 0) return fail("not a local correction preset (no local sliders)");
  if (auto kept = check_extra(e); !kept) return kept.error();
  EffectFile out;
  out.effects.push_back(std::move(item));
  return out;
}

Result<EffectFile> read_effect_file(std::string_view name, std::string_view bytes) {
  // Extensions are tested case-insensitively, in this order; a .zip name is not read here and
  // falls through to the final error.
  if (ends_with(name, ".lrtemplate")) return read_lrtemplate(bytes, name);
  if (ends_with(name, ".xmp")) return read_crs_local_preset(bytes, name);
  if (ends_with(name, ".pmeffect")) {
    auto list = read_pmeffect(bytes);
    if (!list) return list.error();
    EffectFile out;
    for (MaskEffect& e : list.value()) {
      std::vector<std::string> unmapped;
      // Every key of a pmeffect's `extra` counts as unmapped, matching what the foreign readers
      // leave there.
      for (const auto& [key, v] : e.extra.items()) unmapped.push_back(key);
      out.effects.push_back({std::move(e), std::move(unmapped)});
    }
    return out;
  }
  return fail("not a mask effect preset (.lrtemplate, .xmp, .pmeffect or .zip)");
}

}  // namespace pm::effects
