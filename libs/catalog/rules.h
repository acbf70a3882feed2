// The rule language of smart albums: fields, operators and values, read into
// prepared rules so that matching a hundred thousand photos parses nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace pm {

enum class RuleKind { text, keywords, number, date, album, choice, boolean };

enum class RuleField {
  rating, flag, label, text, album, virtualCopy, copyName, stacked, fileName, extension, filePath, kind, format,
  duration, captureDate, importDate, editDate, keywords, keywordCount, person, personCount, title, caption, altText,
  creator, copyright, copyrightStatus, camera, lens, focalLength, aperture, shutterSpeed, iso, location, city, state,
  country, hasGps, longEdge, shortEdge, aspect, megapixels, edited, cropped, treatment, sharpness, bestOfGroup,
  unknown,
};

enum class RuleOp {
  contains, notContains, is, isNot, startsWith, endsWith, isEmpty, isNotEmpty, gte, lte, gt, lt, between, after,
  before, inLast, notInLast, unknown,
};

struct RuleChoice {
  const char* id;
  const char* label;
};

struct RuleFieldInfo {
  RuleField field;
  const char* id;
  const char* label;
  RuleKind kind;
  const char* group;  // the submenu; nullptr for the first four
  std::vector<RuleChoice> choices;
};

// Every field in menu order.
const std::vector<RuleFieldInfo>& rule_fields();
const RuleFieldInfo* rule_field_info(RuleField f);
const char* to_text(RuleKind k);
// The operators of a kind in menu order, with their menu labels.
const std::vector<std::pair<RuleOp, const char*>>& rule_ops(RuleKind k);
const char* to_text(RuleOp op);

// "album.ruleFields": the fields with their operators and choices.
Json rule_fields_json();

// A rule with its value read for its field's kind. A value of the wrong type
// leaves `valid` false, and the rule then never matches.
struct Rule {
  RuleField field = RuleField::unknown;
  RuleOp op = RuleOp::unknown;
  Json value;
  bool valid = false;
  std::vector<std::string> words;  // text / keywords: the value's words, lower case
  std::string text;                // text / keywords / date / choice: the value, trimmed (lower case but dates)
  double number = 0, number2 = 0;  // number (and the upper bound of "between"); inLast days
  std::string date2;               // date "between": the upper bound
  bool flag = false;               // bool
  uint64_t album = 0;              // album
};

struct RuleSet;
using RuleItem = std::variant<Rule, std::shared_ptr<const RuleSet>>;

enum class RuleMatch { all, any, none };

struct RuleSet {
  RuleMatch match = RuleMatch::all;
  std::vector<RuleItem> rules;
};

// Reads a RuleSet {match, rules: [{field, op, value} | {group: RuleSet}]}. The
// structure must be right (else an error naming what is wrong); an unknown
// field or operator, or a value of the wrong type, is kept as a rule that never
// matches.
Result<RuleSet> rule_set_from_json(const Json& j);

// A rule set in words, from the field, operator and choice labels: rules joined
// by "and", "or" or "nor" (match all, any, none), groups in parentheses, "an
// empty group" for a group without rules. `album_name` names an album rule's
// album (nothing: "album {id}").
std::string describe_rule_set(const RuleSet& set,
                              const std::function<std::optional<std::string>(uint64_t)>& album_name = {});

}  // namespace pm
