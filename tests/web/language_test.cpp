// Picking the interface language: browser tags matched to languages, the
// first matching tag winning, and a language kept in "ui.json" winning over them.
#include "../../apps/web/src/language.h"

#include <gtest/gtest.h>

namespace pm::web {
namespace {

// Turns a chosen index into its language code, or "(none)" when nothing matched, so that results
// compare as plain strings.
std::string code(std::optional<size_t> i) { return i ? std::string(kLanguages[*i].code) : "(none)"; }

TEST(Language, BrowserTagsMatchByLanguageScriptAndRegion) {
  // Expected matching: letter case is ignored, "_" counts as a separator, and suffixes after "."
  // or "@" are dropped. Plain zh and zh-CN or zh-SG give simplified, while TW and HK give
  // traditional unless a Hans script is named. Any pt goes to pt-br, and sr-Latn, nl and the empty
  // tag match nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"de", "de"},           {"DE", "de"},           {"de_AT.UTF-8", "de"},   {"fr-CA", "fr"},
      {"en-US", "en"},        {"zh", "zh-hans"},      {"zh-CN", "zh-hans"},    {"zh-SG", "zh-hans"},
      {"zh-TW", "zh-hant"},   {"zh-HK", "zh-hant"},   {"zh-Hant-HK", "zh-hant"}, {"zh-Hans-HK", "zh-hans"},
      {"ZH-HANT", "zh-hant"}, {"pt-PT", "pt-br"},     {"pt_BR", "pt-br"},      {"sr-Latn", "(none)"},
      {"nl", "(none)"},       {"", "(none)"},         {"ka-GE@latin", "ka"},   {"id", "id"},
  };
  for (const auto& [tag, expected] : cases) EXPECT_EQ(code(match_language_tag(tag)), expected) << tag;
}

TEST(Language, FirstMatchingBrowserTagWinsAndAStoredLanguageWinsOverAll) {
  // The tags are tried in order and the first one that matches wins. An unmatched tag such as "nl"
  // is skipped, and an empty list gives no language.
  EXPECT_EQ(code(default_language({"fr-CA", "en"})), "fr");
  EXPECT_EQ(code(default_language({"nl", "de"})), "de");
  EXPECT_EQ(code(default_language({"nl"})), "(none)");
  EXPECT_EQ(code(default_language({})), "(none)");

  auto de = default_language({"de"});
  // A stored "language" wins only when it is a string naming a known code. An unknown code, a
  // non-string value, text that isn't JSON, or JSON that isn't an object all fall back to the
  // browser's choice, "de" here.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "de"},
      {R"({"language":"ja"})", "ja"},
      {R"({"language":"xx"})", "de"},
      {R"({"language":7})", "de"},
      {"not json", "de"},
      {"[]", "de"},
  };
  for (const auto& [ui, expected] : cases) EXPECT_EQ(kLanguages[start_language(ui, de)].code, expected) << ui.value_or("-");
  // With neither a stored language nor a browser match, start_language settles on "en".
  EXPECT_EQ(kLanguages[start_language(std::nullopt, std::nullopt)].code, "en");
}

}  // namespace
}  // namespace pm::web
