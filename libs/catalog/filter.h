// The Filter record: what the filter bar narrows the view to, and the rules of
// a smart album. Kept as canonical JSON by its owners and read into this record
// (with its rules prepared for matching) when a view is computed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "catalog/model.h"
#include "catalog/rules.h"

namespace pm {

enum class RatingOp { atLeast, exactly, atMost };
enum class MergeKind { hdr, panorama, hdrPanorama, any };

struct Filter {
  std::optional<std::string> text;
  std::optional<int64_t> rating;
  RatingOp rating_op = RatingOp::atLeast;
  std::optional<Flag> flag;
  std::optional<ColorLabel> label;
  std::vector<PhotoId> only;  // sorted
  bool only_none = false;
  std::vector<ColorLabel> labels;
  std::optional<PhotoKind> kind;
  std::optional<bool> edited;
  std::optional<AlbumId> album;
  bool deleted = false;
  std::optional<std::string> date;
  std::optional<std::string> library_folder;
  std::optional<std::string> keyword;  // lower case
  std::optional<std::string> person;   // trimmed, lower case
  std::optional<std::string> camera;   // lower case
  std::optional<std::string> lens;     // lower case
  std::optional<std::string> date_from, date_to;
  std::optional<std::string> imported, imported_from;
  std::optional<MergeKind> merged;
  std::optional<std::string> folder;
  bool subfolders = false;
  std::optional<RuleSet> rule_set;
  std::vector<std::string> text_words;  // the words of `text`, lower case
};

// The members of a Filter in their canonical order.
const std::vector<const char*>& filter_members();

// Reads a whole Filter. Members of the wrong type or with unknown values are
// errors naming the member; an unknown member is an error too.
Result<Filter> filter_from_json(const Json& j);

// A partial Filter merged member by member onto `base` (null clears a member);
// the result is checked and its members put in canonical order.
Result<Json> merge_filter(const Json& base, const Json& partial);

// True when the filter narrows nothing (no member set).
bool filter_is_empty(const Json& filter);

}  // namespace pm
