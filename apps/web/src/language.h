// The interface languages and how the page picks one at start: the language
// kept in "ui.json" when there is one, else the first of the browser's
// preferred language tags that matches a language, else English.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pm::web {

struct Language {
  std::string_view code;    // kept in "ui.json" as `language`
  std::string_view name;    // in the language itself
  std::string_view script;  // ISO 15924; decides the fonts
};

// In their fixed order, English first.
extern const std::array<Language, 18> kLanguages;

// The language a browser language tag ("de_AT.UTF-8", "zh-Hant-HK") names, as
// an index into kLanguages.
std::optional<size_t> match_language_tag(std::string_view tag);

// The first of the browser's tags, in its order, that names a language.
std::optional<size_t> default_language(const std::vector<std::string>& browser_tags);

// The language the interface starts in: the `language` of the interface state
// ("ui.json", absent or unreadable: none) when it is one of ours, else
// `browser_default`, else English.
size_t start_language(const std::optional<std::string>& ui_json, std::optional<size_t> browser_default);

}  // namespace pm::web
