// Small text helpers: ASCII case folding, trimming, words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pm {

std::string to_lower(std::string_view s);
std::string trim(std::string_view s);
// The whitespace-separated words of a text.
std::vector<std::string> split_words(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace pm
