// The file-name template language shared by renaming, import and export: text
// with tags in braces, expanded for one photo and made a safe file name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "catalog/model.h"

namespace pm {

// What a template can say about one photo.
struct NamingFacts {
  std::string file_name;  // the original's name, extension included
  std::string folder;     // the name of the folder holding the original
  std::optional<std::string> captured;
  std::string imported;
  std::string camera, lens;
  std::optional<int64_t> iso;
  int rating = 0;
  std::string title, creator;
};

NamingFacts naming_facts(const Photo& photo);

enum class TagArgument {
  none,
  width,        // `:N`, N from 1 to 9
  date_format,  // `:format` with the date directives
};

// One row of the tag table: how it is typed, what it means and what it gives.
struct TemplateTag {
  const char* name;
  const char* alias;  // nullptr when none
  TagArgument argument;
  const char* shown_argument;  // the argument the table shows the tag with
  const char* meaning;
  std::string (*value)(const NamingFacts&, uint32_t seq, std::string_view argument);

  std::string shown() const;        // "{seq:3}"
  std::string shown_alias() const;  // "{n:3}", or "" without an alias
};

struct DateDirective {
  char letter;
  const char* meaning;
};

std::span<const TemplateTag> template_tags();
std::span<const DateDirective> date_directives();
// The language's rules, in the order the tag help states them.
std::span<const char* const> template_rules();

// The photo the tag help's examples are made for, and its description.
const NamingFacts& sample_photo();
inline constexpr const char* kSamplePhotoText = "IMG_0042.CR3, captured 2026-01-14 05:58:48";

// The name without its extension, and the extension without the dot ("" when none).
std::string_view name_stem(std::string_view file_name);
std::string_view name_extension(std::string_view file_name);

// The file name `tmpl` gives the photo with sequence number `seq`, ending in
// `extension` (default: the original's extension). A blank template keeps the
// original name.
std::string expand_file_name(std::string_view tmpl, const NamingFacts& photo, uint32_t seq,
                             std::optional<std::string_view> extension = std::nullopt);

// One level of a folder template (no "/"): its tags expanded and made a safe
// folder name that stays inside its parent; "unknown" when a tag it uses has
// nothing to say about the photo or the level comes out blank.
std::string expand_folder_level(std::string_view level, const NamingFacts& photo, uint32_t seq);

}  // namespace pm
