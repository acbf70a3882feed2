/*
 * Turns smart-album rule JSON into prepared Rule and RuleSet values, publishes the field and
 * operator menus, and renders a rule set as an English phrase. Parsing descends from
 * rule_set_from_json through read_rule_set and read_item to read_value, which checks a value
 * against its field's kind and stores it trimmed, lower-cased or split into words once, ahead of
 * matching. Both kFields and kOpIds are indexed by the numeric value of RuleField and RuleOp, so
 * their entries must stay in enum order. Descriptions walk the same tree and take their words from
 * these tables and the per-kind operator lists.
 */
#include "catalog/rules.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"

namespace pm {
namespace {

using K = RuleKind;
using F = RuleField;

// Entries are in RuleField order because rule_field_info indexes this vector by the enum value;
// adding or moving an entry without the same change to the enum points every later field at the
// wrong info. RuleField::unknown sits one past the last entry, so it maps to nullptr.
const std::vector<RuleFieldInfo> kFields = {
    {F::rating, "rating", "Rating", K::number, nullptr, {}},
    {F::flag, "flag", "Pick Flag", K::choice, nullptr, {{"pick", "Picked"}, {"reject", "Rejected"}, {"none", "Unflagged"}}},
    {F::label, "label", "Color Label", K::choice, nullptr,
     {{"red", "Red"}, {"yellow", "Yellow"}, {"green", "Green"}, {"blue", "Blue"}, {"purple", "Purple"}, {"none", "No Label"}}},
    {F::text, "text", "Any Searchable Text", K::text, nullptr, {}},
    {F::album, "album", "Album", K::album, "Source", {}},
    {F::virtualCopy, "virtualCopy", "Virtual Copy", K::boolean, "Source", {}},
    {F::copyName, "copyName", "Copy Name", K::text, "Source", {}},
    {F::stacked, "stacked", "In a Stack", K::boolean, "Source", {}},
    {F::fileName, "fileName", "Filename", K::text, "File", {}},
    {F::extension, "extension", "File Extension", K::text, "File", {}},
    {F::filePath, "filePath", "File Path", K::text, "File", {}},
    {F::kind, "kind", "File Type", K::choice, "File", {{"image", "Image"}, {"raw", "Raw"}, {"video", "Video"}}},
    {F::format, "format", "File Format", K::text, "File", {}},
    {F::duration, "duration", "Video Duration", K::number, "File", {}},
    {F::captureDate, "captureDate", "Capture Date", K::date, "Date", {}},
    {F::importDate, "importDate", "Import Date", K::date, "Date", {}},
    {F::editDate, "editDate", "Edit Date", K::date, "Date", {}},
    {F::keywords, "keywords", "Keywords", K::keywords, "Keywords & People", {}},
    {F::keywordCount, "keywordCount", "Keyword Count", K::number, "Keywords & People", {}},
    {F::person, "person", "People", K::keywords, "Keywords & People", {}},
    {F::personCount, "personCount", "People Count", K::number, "Keywords & People", {}},
    {F::title, "title", "Title", K::text, "Description", {}},
    {F::caption, "caption", "Caption", K::text, "Description", {}},
    {F::altText, "altText", "Alt Text", K::text, "Description", {}},
    {F::creator, "creator", "Creator", K::text, "Description", {}},
    {F::copyright, "copyright", "Copyright", K::text, "Description", {}},
    {F::copyrightStatus, "copyrightStatus", "Copyright Status", K::choice, "Description",
     {{"copyrighted", "Copyrighted"}, {"publicDomain", "Public Domain"}, {"unknown", "Unknown"}}},
    {F::camera, "camera", "Camera", K::text, "Camera Info", {}},
    {F::lens, "lens", "Lens", K::text, "Camera Info", {}},
    {F::focalLength, "focalLength", "Focal Length", K::number, "Camera Info", {}},
    {F::aperture, "aperture", "Aperture", K::number, "Camera Info", {}},
    {F::shutterSpeed, "shutterSpeed", "Shutter Speed", K::number, "Camera Info", {}},
    {F::iso, "iso", "ISO Speed", K::number, "Camera Info", {}},
    {F::location, "location", "Location", K::text, "Location", {}},
    {F::city, "city", "City", K::text, "Location", {}},
    {F::state, "state", "State / Province", K::text, "Location", {}},
    {F::country, "country", "Country", K::text, "Location", {}},
    {F::hasGps, "hasGps", "Has GPS", K::boolean, "Location", {}},
    {F::longEdge, "longEdge", "Long Edge", K::number, "Size", {}},
    {F::shortEdge, "shortEdge", "Short Edge", K::number, "Size", {}},
    {F::aspect, "aspect", "Aspect Ratio", K::choice, "Size",
     {{"landscape", "Landscape (wide)"}, {"portrait", "Portrait (tall)"}, {"square", "Square"}}},
    {F::megapixels, "megapixels", "Megapixels", K::number, "Size", {}},
    {F::edited, "edited", "Has Edits", K::boolean, "Develop", {}},
    {F::cropped, "cropped", "Cropped", K::boolean, "Develop", {}},
    {F::treatment, "treatment", "Treatment", K::choice, "Develop", {{"color", "In Color"}, {"monochrome", "Black & White"}}},
    {F::sharpness, "sharpness", "Focus (assisted culling)", K::number, "Assisted Culling", {}},
    {F::bestOfGroup, "bestOfGroup", "Best of Similar Shots", K::boolean, "Assisted Culling", {}},
};

using O = RuleOp;
// Per-kind operators in menu order with their labels. kind_has_op accepts only an operator found
// in its kind's list, so an operator absent here leaves a rule of that kind invalid.
const std::vector<std::pair<RuleOp, const char*>> kTextOps = {
    {O::contains, "contains"}, {O::notContains, "doesn't contain"}, {O::is, "is"}, {O::isNot, "isn't"},
    {O::startsWith, "starts with"}, {O::endsWith, "ends with"}, {O::isEmpty, "is empty"}, {O::isNotEmpty, "isn't empty"}};
const std::vector<std::pair<RuleOp, const char*>> kKeywordOps = {
    {O::contains, "contains"}, {O::notContains, "doesn't contain"}, {O::is, "is"}, {O::startsWith, "starts with"},
    {O::isEmpty, "are empty"}, {O::isNotEmpty, "aren't empty"}};
const std::vector<std::pair<RuleOp, const char*>> kNumberOps = {
    {O::is, "is"}, {O::isNot, "isn't"}, {O::gte, "is ≥"}, {O::lte, "is ≤"}, {O::gt, "is >"}, {O::lt, "is <"},
    {O::between, "is between"}};
const std::vector<std::pair<RuleOp, const char*>> kDateOps = {
    {O::is, "is"}, {O::after, "is after"}, {O::before, "is before"}, {O::between, "is between"},
    {O::inLast, "is in the last"}, {O::notInLast, "isn't in the last"}, {O::isEmpty, "is unknown"}};
const std::vector<std::pair<RuleOp, const char*>> kIsIsNotOps = {{O::is, "is"}, {O::isNot, "isn't"}};
const std::vector<std::pair<RuleOp, const char*>> kBoolOps = {{O::is, "is"}};

// Wire ids of RuleOp, indexed by the enum value in both op_from_text and to_text(RuleOp). The
// order must match the enum exactly, with RuleOp::unknown one past the end.
constexpr const char* kOpIds[] = {"contains", "notContains", "is",      "isNot",  "startsWith", "endsWith",
                                  "isEmpty",  "isNotEmpty",  "gte",     "lte",    "gt",         "lt",
                                  "between",  "after",       "before",  "inLast", "notInLast"};

// The index of the matching id becomes the enum value, so "gte" yields RuleOp::gte. Unlisted or
// differently cased text gives unknown.
RuleOp op_from_text(std::string_view s) {
  for (size_t i = 0; i < std::size(kOpIds); ++i)
    if (s == kOpIds[i]) return static_cast<RuleOp>(i);
  return RuleOp::unknown;
}

// Matches the wire id, not the menu label, and is case-sensitive; no match gives
// RuleField::unknown.
RuleField field_from_text(std::string_view s) {
  for (const auto& f : kFields)
    if (s == f.id) return f.field;
  return RuleField::unknown;
}

// RuleOp::unknown appears in no list, so it always fails here.
bool kind_has_op(RuleKind k, RuleOp op) {
  const auto& ops = rule_ops(k);
  return std::any_of(ops.begin(), ops.end(), [&](const auto& o) { return o.first == op; });
}

// Reads the value for the rule's kind; false when it has the wrong type.
bool read_value(Rule& r, RuleKind kind) {
  const Json& v = r.value;
  switch (kind) {
    case K::text:
    case K::keywords:
      // The empty tests ignore the value entirely, so any value or none is accepted, and text and
      // words stay empty.
      if (r.op == O::isEmpty || r.op == O::isNotEmpty) return true;
      if (!v.is_string()) return false;
      // The value is lowered and trimmed here, and words come from that lowered text.
      r.text = to_lower(trim(v.get<std::string>()));
      r.words = split_words(r.text);
      return true;
    case K::number:
      // A between needs a two-element array of numbers; the bounds are ordered here, so [5, 2]
      // becomes number 2 and number2 5.
      if (r.op == O::between) {
        if (!v.is_array() || v.size() != 2) return false;
        auto a = as_number(v[0]), b = as_number(v[1]);
        // Both the JSON type test and as_number must pass, so a numeric string is rejected.
        if (!v[0].is_number() || !v[1].is_number() || !a || !b) return false;
        r.number = std::min(*a, *b);
        r.number2 = std::max(*a, *b);
        return true;
      } else {
        auto x = as_number(v);
        if (!v.is_number() || !x) return false;
        r.number = *x;
        return true;
      }
    case K::date:
      if (r.op == O::isEmpty) return true;
      if (r.op == O::inLast || r.op == O::notInLast) {
        auto x = as_number(v);
        // A day count from 0 to 1e6 inclusive; a negative or larger count leaves the rule invalid.
        if (!v.is_number() || !x || *x < 0 || *x > 1e6) return false;
        r.number = *x;
        return true;
      }
      if (r.op == O::between) {
        // Date bounds stay text: trimmed, but neither lower-cased nor parsed.
        if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string()) return false;
        std::string a = trim(v[0].get<std::string>()), b = trim(v[1].get<std::string>());
        // The bounds may come in either order: compare them at their common precision.
        const size_t n = std::min(a.size(), b.size());
        // With a 7-character bound and a 10-character one, only the first 7 characters decide;
        // equal prefixes keep the given order.
        if (a.compare(0, n, b, 0, n) > 0) std::swap(a, b);
        r.text = a;
        r.date2 = b;
        return true;
      }
      if (!v.is_string()) return false;
      // Any other date operator takes one trimmed string, whose format is not checked here.
      r.text = trim(v.get<std::string>());
      return true;
    case K::album: {
      // The id must be a JSON number that as_u64 also accepts.
      auto id = as_u64(v);
      if (!v.is_number() || !id) return false;
      r.album = *id;
      return true;
    }
    case K::choice:
      // The id is not checked against the field's choices, so an unlisted id still makes a valid
      // rule, which describe_rule prints in quotes.
      if (!v.is_string()) return false;
      r.text = trim(v.get<std::string>());
      return true;
    case K::boolean:
      // Only a real JSON boolean is accepted; 0, 1 or "true" leave the rule invalid.
      if (!v.is_boolean()) return false;
      r.flag = v.get<bool>();
      return true;
  }
  // Reached only for a value outside the RuleKind enumerators.
  return false;
}

// The top set is read at depth 0 and each "group" adds one, so sets down to depth 32 are read and
// a deeper one fails the whole parse.
constexpr int kMaxDepth = 32;

Result<RuleSet> read_rule_set(const Json& j, int depth);

// An object with a "group" member is read as a nested set and its other members are ignored; any
// other object becomes a Rule.
Result<RuleItem> read_item(const Json& j, int depth) {
  if (!j.is_object()) return fail("each rule must be an object {field, op, value} or {group}");
  if (auto it = j.find("group"); it != j.end()) {
    auto group = read_rule_set(*it, depth + 1);
    // A structural error inside a group fails the whole rule set, not only this item.
    if (!group) return group.error();
    return RuleItem(std::make_shared<const RuleSet>(std::move(group.value())));
  }
  Rule r;
  // A missing or non-string field or op stays unknown, which yields an invalid rule rather than an
  // error.
  const Json* field = member(j, "field");
  const Json* op = member(j, "op");
  if (field && field->is_string()) r.field = field_from_text(field->get<std::string>());
  if (op && op->is_string()) r.op = op_from_text(op->get<std::string>());
  // The raw value is kept on the rule whatever its type; describe_rule quotes text and keyword
  // values from it.
  if (auto it = j.find("value"); it != j.end()) r.value = *it;
  // read_value runs only for a known field with an operator of its kind; otherwise valid stays
  // false.
  if (const RuleFieldInfo* info = rule_field_info(r.field); info && kind_has_op(info->kind, r.op))
    r.valid = read_value(r, info->kind);
  return RuleItem(std::move(r));
}

Result<RuleSet> read_rule_set(const Json& j, int depth) {
  // Depth is checked before the type, so an over-deep group fails with the nesting error.
  if (depth > kMaxDepth) return fail("rule groups are nested too deeply");
  if (!j.is_object()) return fail("`ruleSet` must be an object {match, rules}");
  RuleSet set;
  // An absent match keeps the default all; a present one must be exactly "all", "any" or "none",
  // and a non-string counts as empty and fails.
  if (const Json* m = member(j, "match")) {
    const std::string s = m->is_string() ? m->get<std::string>() : "";
    if (s == "all") set.match = RuleMatch::all;
    else if (s == "any") set.match = RuleMatch::any;
    else if (s == "none") set.match = RuleMatch::none;
    else return fail("match must be all|any|none");
  }
  // An absent rules member gives a set with no rules; items are read in order and the first bad
  // one aborts.
  if (const Json* rules = member(j, "rules")) {
    if (!rules->is_array()) return fail("`rules` must be a list");
    for (const auto& item : *rules) {
      auto r = read_item(item, depth);
      if (!r) return r.error();
      set.rules.push_back(std::move(r.value()));
    }
  }
  return set;
}

}  // namespace

const std::vector<RuleFieldInfo>& rule_fields() { return kFields; }

const RuleFieldInfo* rule_field_info(RuleField f) {
  // Correct only while kFields follows enum order; unknown and any larger value give nullptr.
  const auto i = static_cast<size_t>(f);
  return i < kFields.size() ? &kFields[i] : nullptr;
}

const char* to_text(RuleKind k) {
  switch (k) {
    case K::text: return "text";
    case K::keywords: return "keywords";
    case K::number: return "number";
    case K::date: return "date";
    case K::album: return "album";
    case K::choice: return "choice";
    case K::boolean: return "bool";
  }
  // Fallback for a value outside the enumerators.
  return "text";
}

const char* to_text(RuleOp op) {
  const auto i = static_cast<size_t>(op);
  // Out-of-range values, unknown included, give "unknown", which op_from_text maps back to
  // RuleOp::unknown.
  return i < std::size(kOpIds) ? kOpIds[i] : "unknown";
}

const std::vector<std::pair<RuleOp, const char*>>& rule_ops(RuleKind k) {
  switch (k) {
    case K::text: return kTextOps;
    case K::keywords: return kKeywordOps;
    case K::number: return kNumberOps;
    case K::date: return kDateOps;
    case K::album:
    // Album and choice fields share the is/isn't list.
    case K::choice: return kIsIsNotOps;
    case K::boolean: return kBoolOps;
  }
  return kBoolOps;
}

// One object per field in kFields order: wire id, label, kind name, submenu group (null when
// absent) and the kind's operators; only fields with choices also get the ids in order and an
// id-to-label map.
Json rule_fields_json() {
  Json out = Json::array();
  for (const auto& f : kFields) {
    Json j = Json::object();
    j["field"] = f.id;
    j["label"] = f.label;
    j["kind"] = to_text(f.kind);
    j["group"] = f.group ? Json(f.group) : Json(nullptr);
    Json ops = Json::array();
    for (const auto& [op, label] : rule_ops(f.kind)) ops.push_back(Json{{"op", to_text(op)}, {"label", label}});
    j["ops"] = std::move(ops);
    if (!f.choices.empty()) {
      Json ids = Json::array(), labels = Json::object();
      for (const auto& c : f.choices) {
        ids.push_back(c.id);
        labels[c.id] = c.label;
      }
      j["choices"] = std::move(ids);
      j["choiceLabels"] = std::move(labels);
    }
    out.push_back(std::move(j));
  }
  return out;
}

Result<RuleSet> rule_set_from_json(const Json& j) { return read_rule_set(j, 0); }

namespace {

std::string number_text(double x) {
  char buf[32];
  // At most six significant digits: 0.004 prints as "0.004", 1234567 as "1.23457e+06".
  std::snprintf(buf, sizeof buf, "%.6g", x);
  return buf;
}

// nullptr when op is not offered for kind.
const char* op_label(RuleKind kind, RuleOp op) {
  for (const auto& [o, label] : rule_ops(kind))
    if (o == op) return label;
  return nullptr;
}

// The phrase is the field label, the operator label, then the value: a rating rule with gte and 3
// reads "Rating is ≥ 3".
std::string describe_rule(const Rule& r, const std::function<std::optional<std::string>(uint64_t)>& album_name) {
  const RuleFieldInfo* info = rule_field_info(r.field);
  const char* op = info ? op_label(info->kind, r.op) : nullptr;
  if (!info || !op) return "an unknown rule";
  std::string out = std::string(info->label) + " " + op;
  // The empty tests carry no value, so they are finished before the validity check.
  if (r.op == O::isEmpty || r.op == O::isNotEmpty) return out;
  if (!r.valid) return out + " (an unusable value)";
  const Json& v = r.value;
  switch (info->kind) {
    case K::text:
    case K::keywords:
      // Quotes the original value, not the lowered text; valid guarantees the value is a string
      // here.
      return out + " \"" + v.get<std::string>() + "\"";
    case K::number:
      // A between prints the already ordered bounds.
      if (r.op == O::between) return out + " " + number_text(r.number) + " and " + number_text(r.number2);
      return out + " " + number_text(r.number);
    case K::date:
      if (r.op == O::inLast || r.op == O::notInLast)
        return out + " " + number_text(r.number) + (r.number == 1 ? " day" : " days");
      if (r.op == O::between) return out + " " + r.text + " and " + r.date2;
      return out + " " + r.text;
    case K::album: {
      // Without a callback, or when it returns nothing, the album shows by id, as "album 7".
      std::optional<std::string> name = album_name ? album_name(r.album) : std::nullopt;
      return out + " " + (name ? "\"" + *name + "\"" : "album " + std::to_string(r.album));
    }
    case K::choice:
      // A listed choice prints its label unquoted; an unlisted id prints quoted.
      for (const auto& c : info->choices)
        if (r.text == c.id) return out + " " + c.label;
      return out + " \"" + r.text + "\"";
    case K::boolean:
      return out + (r.flag ? " true" : " false");
  }
  return out;
}

// nested is false only at the top. A nested group is parenthesised when it has more than one item
// or matches none, so a one-rule all or any group reads as its rule alone.
std::string describe_set(const RuleSet& set, const std::function<std::optional<std::string>(uint64_t)>& album_name,
                         bool nested) {
  // Applies whatever the match and depth, without parentheses.
  if (set.rules.empty()) return "an empty group";
  const char* joint = set.match == RuleMatch::all ? " and " : set.match == RuleMatch::any ? " or " : " nor ";
  std::string out;
  for (const auto& item : set.rules) {
    if (!out.empty()) out += joint;
    if (const Rule* r = std::get_if<Rule>(&item)) out += describe_rule(*r, album_name);
    else out += describe_set(*std::get<std::shared_ptr<const RuleSet>>(item), album_name, true);
  }
  // "none" reads as "neither … nor …" only with a lead-in; a lone rule keeps it.
  if (set.match == RuleMatch::none) out = (set.rules.size() > 1 ? "neither " : "not ") + out;
  // A nested none group with rules A and B gives "(neither A nor B)"; a top-level any set with A
  // and B gives "A or B".
  return nested && (set.rules.size() > 1 || set.match == RuleMatch::none) ? "(" + out + ")" : out;
}

}  // namespace

// The top level is never parenthesised.
std::string describe_rule_set(const RuleSet& set,
                              const std::function<std::optional<std::string>(uint64_t)>& album_name) {
  return describe_set(set, album_name, false);
}

}  // namespace pm
