/*
 * Builds lookup keys for the camera tables by splitting make and model strings into lower-case
 * words at spaces, tabs and NUL bytes. make_key keeps the make's first word, and model_key joins
 * the model's words with single spaces, leaving out any word that also appears among the make's
 * words.
 */
#include "rawcolor/camera_names.h"

#include <vector>

namespace pm {
namespace {

std::vector<std::string> lower_words(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  for (char ch : s) {
    if (ch == ' ' || ch == '\t' || ch == '\0') {
      if (!cur.empty()) words.push_back(std::move(cur)), cur.clear();
    } else {
      // Only ASCII A–Z are lowered; other bytes, including UTF-8 sequences, pass through
      // unchanged.
      cur += (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

}  // namespace

std::string make_key(std::string_view make) {
  const auto words = lower_words(make);
  return words.empty() ? std::string() : words.front();
}

std::string model_key(std::string_view make, std::string_view model) {
  const auto make_words = lower_words(make);
  std::string key;
  for (const auto& w : lower_words(model)) {
    bool repeats_make = false;
    for (const auto& m : make_words) repeats_make = repeats_make || m == w;
    if (repeats_make) continue;
    if (!key.empty()) key += ' ';
    key += w;
  }
  return key;
}

}  // namespace pm
