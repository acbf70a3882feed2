/*
 * Holds the interface languages and maps browser tags and stored state to an index into
 * kLanguages. match_language_tag normalises a tag, tries an exact code, then falls back to the
 * first entry with the same primary subtag and, when the second subtag names a Chinese script or
 * region, that script. default_language and start_language build on it and on by_code, so each
 * result is a valid index or none, with English as the last resort.
 */
#include "language.h"

#include "base/json.h"

namespace pm::web {

// The fallback takes the first match, so a bare "zh" picks zh-hans.
const std::array<Language, 18> kLanguages = {{
    {"en", "English", "Latn"},
    {"zh-hans", "简体中文", "Hans"},
    {"zh-hant", "繁體中文（台灣）", "Hant"},
    {"ja", "日本語", "Jpan"},
    {"pt-br", "Português (Brasil)", "Latn"},
    {"es", "Español", "Latn"},
    {"de", "Deutsch", "Latn"},
    {"ru", "Русский", "Cyrl"},
    {"fr", "Français", "Latn"},
    {"uk", "Українська", "Cyrl"},
    {"pl", "Polski", "Latn"},
    {"cs", "Čeština", "Latn"},
    {"it", "Italiano", "Latn"},
    {"ka", "ქართული", "Geor"},
    {"sv", "Svenska", "Latn"},
    {"fi", "Suomi", "Latn"},
    {"id", "Bahasa Indonesia", "Latn"},
    {"vi", "Tiếng Việt", "Latn"},
}};

namespace {

std::string_view first_part(std::string_view s) { return s.substr(0, s.find('-')); }

// The script a tag's second part names, by itself or by its region.
std::string_view script_named(std::string_view part) {
  // Compared in lowercase because match_language_tag lowercases the whole tag first.
  if (part == "hans" || part == "cn" || part == "sg") return "Hans";
  if (part == "hant" || part == "tw" || part == "hk" || part == "mo") return "Hant";
  return {};
}

std::optional<size_t> by_code(std::string_view code) {
  for (size_t i = 0; i < kLanguages.size(); ++i)
    if (kLanguages[i].code == code) return i;
  return std::nullopt;
}

}  // namespace

std::optional<size_t> match_language_tag(std::string_view raw) {
  // Cuts at the first "." or "@": "de_AT.UTF-8" becomes "de_AT", then "de-at".
  std::string tag(raw.substr(0, raw.find_first_of(".@")));
  for (char& c : tag) {
    if (c == '_') c = '-';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (auto exact = by_code(tag)) return exact;
  std::string_view language = first_part(tag);
  std::string_view script;
  // "zh-tw" gives Hant, picking zh-hant over the earlier zh-hans; "de-at" names no script, so any
  // "de" entry matches.
  if (language.size() < tag.size()) script = script_named(first_part(std::string_view(tag).substr(language.size() + 1)));
  for (size_t i = 0; i < kLanguages.size(); ++i)
    if (first_part(kLanguages[i].code) == language && (script.empty() || kLanguages[i].script == script)) return i;
  return std::nullopt;
}

std::optional<size_t> default_language(const std::vector<std::string>& browser_tags) {
  for (const auto& tag : browser_tags)
    if (auto found = match_language_tag(tag)) return found;
  return std::nullopt;
}

size_t start_language(const std::optional<std::string>& ui_json, std::optional<size_t> browser_default) {
  if (ui_json) {
    // Parsed with exceptions off, so unreadable text is not an object and falls through to the
    // browser default.
    Json state = Json::parse(*ui_json, nullptr, false);
    if (state.is_object() && state.contains("language") && state["language"].is_string())
      if (auto stored = by_code(state["language"].get<std::string>())) return *stored;
  }
  return browser_default.value_or(0);
}

}  // namespace pm::web
