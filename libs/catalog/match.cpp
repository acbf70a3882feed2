/*
 * Decides whether a photo matches a Filter or a tree of smart-album rules. filter_matches checks
 * the filter's fixed criteria in turn and hands its rule set to rule_set_matches, which combines
 * rule_matches over nested groups; each rule reads one photo value (text, keywords, number, date,
 * choice, boolean or album membership) and applies its operator. MatchContext holds the catalog
 * and clock and lazily caches album memberships, stacked photos and day bounds. Album rules reach
 * other albums through members, which evaluates smart albums in dependency order, whole reference
 * cycles together, before any membership is read.
 */
#include "catalog/match.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/clock.h"
#include "base/text.h"

namespace pm {
namespace {

// Milliseconds per day, used by day_before to step back from now_ms.
constexpr double kDay = 86400000.0;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Only file sources have a path; demo sources yield "", which path_in_folder never places in a
// folder.
std::string original_path(const Photo& p) { return p.source.type == Source::Type::file ? p.source.path : ""; }

std::optional<std::string> date_of(const std::optional<std::string>& d) {
  // An empty date string counts as no date, so date rules treat it like a missing one.
  if (!d || d->empty()) return std::nullopt;
  return d;
}

std::vector<std::string> person_names(const Photo& p) {
  std::vector<std::string> out;
  for (const auto& r : p.meta.regions)
    if (r.kind == "Face" && !trim(r.name).empty()) out.push_back(r.name);
  return out;
}

size_t person_count(const Photo& p) {
  std::set<std::string> names;
  // Names are trimmed and lower-cased before the set, so "Ann" and " ann" count once.
  for (const auto& n : person_names(p)) names.insert(to_lower(trim(n)));
  return names.size();
}

// ---- rules by kind ----

bool contains_word(std::string_view text, const std::string& word) { return text.find(word) != std::string_view::npos; }

bool text_op(const Rule& r, const std::string& raw) {
  // Compared after trimming and lower-casing.
  const std::string t = to_lower(trim(raw));
  switch (r.op) {
    case RuleOp::contains:
      // Every word must occur somewhere in the text, in any order.
      return std::all_of(r.words.begin(), r.words.end(), [&](const auto& w) { return contains_word(t, w); });
    case RuleOp::notContains:
      return std::none_of(r.words.begin(), r.words.end(), [&](const auto& w) { return contains_word(t, w); });
    case RuleOp::is: return t == r.text;
    case RuleOp::isNot: return t != r.text;
    case RuleOp::startsWith: return starts_with(t, r.text);
    case RuleOp::endsWith: return ends_with(t, r.text);
    case RuleOp::isEmpty: return t.empty();
    case RuleOp::isNotEmpty: return !t.empty();
    default: return false;
  }
}

bool keywords_op(const Rule& r, const std::vector<std::string>& items) {
  const bool any_filled =
      std::any_of(items.begin(), items.end(), [](const auto& k) { return !trim(k).empty(); });
  switch (r.op) {
    // Blank keywords count as no keyword, so a photo holding only "  " is empty.
    case RuleOp::isEmpty: return !any_filled;
    case RuleOp::isNotEmpty: return any_filled;
    case RuleOp::notContains: {
      // "Doesn't contain" means no keyword contains the words: were it applied
      // to each keyword, any photo with one other keyword would match.
      Rule contains = r;
      contains.op = RuleOp::contains;
      return std::none_of(items.begin(), items.end(), [&](const auto& k) { return text_op(contains, k); });
    }
    // For the other operators one matching keyword is enough.
    default: return std::any_of(items.begin(), items.end(), [&](const auto& k) { return text_op(r, k); });
  }
}

bool number_op(const Rule& r, std::optional<double> x) {
  // A missing value matches only isNot; every other operator fails.
  if (!x) return r.op == RuleOp::isNot;
  const double v = r.number;
  switch (r.op) {
    // Equality allows a difference below 1e-6, so a stored 2.8000001 still is 2.8.
    case RuleOp::is: return std::fabs(*x - v) < 0.000001;
    case RuleOp::isNot: return std::fabs(*x - v) >= 0.000001;
    // gte, lte and between allow 1e-9 of slack at the bound; gt and lt are exact.
    case RuleOp::gte: return *x >= v - 0.000000001;
    case RuleOp::lte: return *x <= v + 0.000000001;
    case RuleOp::gt: return *x > v;
    case RuleOp::lt: return *x < v;
    case RuleOp::between: return *x >= r.number - 0.000000001 && *x <= r.number2 + 0.000000001;
    default: return false;
  }
}

// Compares a date with a bound over the bound's length (its precision).
int compare_at(std::string_view date, std::string_view bound) { return date.substr(0, bound.size()).compare(bound); }

bool date_op(const MatchContext& ctx, const Rule& r, const std::optional<std::string>& d) {
  // A photo without the date matches isEmpty and notInLast only.
  if (!d) return r.op == RuleOp::isEmpty || r.op == RuleOp::notInLast;
  switch (r.op) {
    case RuleOp::is: return starts_with(*d, r.text);
    case RuleOp::after: return compare_at(*d, r.text) > 0;
    case RuleOp::before: return compare_at(*d, r.text) < 0;
    // Inclusive at both ends, each at its own bound's precision.
    case RuleOp::between: return compare_at(*d, r.text) >= 0 && compare_at(*d, r.date2) <= 0;
    // On or after the day n days back counts as in the last n days; see day_before.
    case RuleOp::inLast: return compare_at(*d, ctx.day_before(r.number)) >= 0;
    case RuleOp::notInLast: return compare_at(*d, ctx.day_before(r.number)) < 0;
    case RuleOp::isEmpty: return false;
    default: return false;
  }
}

bool choice_op(const Rule& r, std::optional<std::string_view> value, bool accepted_alias) {
  // accepted_alias forces a match whatever the value, as for a label matched by its display name.
  const bool equal = accepted_alias || (value && *value == r.text);
  if (r.op == RuleOp::is) return equal;
  if (r.op == RuleOp::isNot) return !equal;
  return false;
}

std::optional<double> opt(std::optional<double> v) { return v; }
std::optional<double> dim_value(const Photo& p, double v) {
  if (p.width == 0 || p.height == 0) return std::nullopt;
  return v;
}

std::string rule_text(const Photo& p, RuleField f) {
  const Meta& m = p.meta;
  switch (f) {
    case RuleField::text: return searchable_text(p);
    case RuleField::copyName: return p.copy_name.value_or("");
    case RuleField::fileName: return p.file_name;
    case RuleField::extension: {
      size_t dot = p.file_name.rfind('.');
      // Text after the last dot; a name without a dot has no extension.
      return dot == std::string::npos ? "" : p.file_name.substr(dot + 1);
    }
    case RuleField::filePath: return original_path(p);
    case RuleField::format: return p.format;
    case RuleField::title: return m.title;
    case RuleField::caption: return m.caption;
    case RuleField::altText: return m.alt_text;
    case RuleField::creator: return m.creator;
    case RuleField::copyright: return m.copyright;
    case RuleField::camera: return m.camera;
    case RuleField::lens: return m.lens;
    // Joined with spaces so one contains rule can hit any of the four place fields.
    case RuleField::location: return m.location + " " + m.city + " " + m.state + " " + m.country;
    case RuleField::city: return m.city;
    case RuleField::state: return m.state;
    case RuleField::country: return m.country;
    default: return "";
  }
}

std::optional<double> rule_number(const MatchContext&, const Photo& p, RuleField f) {
  const Meta& m = p.meta;
  switch (f) {
    case RuleField::rating: return p.rating;
    // Only videos have a duration; other kinds have none, even if one is stored.
    case RuleField::duration: return p.kind == PhotoKind::video ? opt(p.duration) : std::nullopt;
    case RuleField::keywordCount:
      return static_cast<double>(
          std::count_if(m.keywords.begin(), m.keywords.end(), [](const auto& k) { return !trim(k).empty(); }));
    case RuleField::personCount: return static_cast<double>(person_count(p));
    case RuleField::focalLength: return m.focal_mm;
    case RuleField::aperture: return m.aperture;
    case RuleField::shutterSpeed: return shutter_seconds(m.shutter);
    case RuleField::iso: return m.iso ? std::optional<double>(static_cast<double>(*m.iso)) : std::nullopt;
    case RuleField::longEdge: return dim_value(p, static_cast<double>(std::max(p.width, p.height)));
    case RuleField::shortEdge: return dim_value(p, static_cast<double>(std::min(p.width, p.height)));
    // A 6000 by 4000 photo gives 24.
    case RuleField::megapixels: return dim_value(p, static_cast<double>(p.width) * static_cast<double>(p.height) / 1e6);
    case RuleField::sharpness: return p.analysis ? std::optional<double>(p.analysis->sharpness) : std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<std::string> rule_date(const Photo& p, RuleField f) {
  switch (f) {
    case RuleField::captureDate: return date_of(p.captured);
    case RuleField::importDate: return date_of(p.imported);
    case RuleField::editDate: return date_of(p.edited);
    default: return std::nullopt;
  }
}

bool is_cropped(const Photo& p) {
  // Missing crop, geometry, angle or rect members all read as uncropped.
  const Json* crop = member(p.develop, "crop");
  const Json* geometry = crop ? member(*crop, "geometry") : nullptr;
  if (!geometry) return false;
  if (const Json* angle = member(*geometry, "angle"))
    if (auto a = as_number(*angle); a && *a != 0) return true;
  if (const Json* rect = member(*geometry, "rect")) {
    const char* names[] = {"x0", "y0", "x1", "y1"};
    const double full[] = {0, 0, 1, 1};
    // A rect member differing from the full frame (0,0)-(1,1) by over 1e-9 marks a crop; absent
    // members count as full.
    for (int i = 0; i < 4; ++i)
      if (const Json* v = member(*rect, names[i]))
        if (auto x = as_number(*v); x && std::fabs(*x - full[i]) > 1e-9) return true;
  }
  return false;
}

bool rule_bool(const MatchContext& ctx, const Photo& p, RuleField f) {
  switch (f) {
    case RuleField::virtualCopy: return p.copy_of.has_value();
    case RuleField::stacked: return ctx.stacked(p.id);
    case RuleField::hasGps: return p.meta.gps.has_value();
    case RuleField::edited: return photo_is_edited(p);
    case RuleField::cropped: return is_cropped(p);
    // An analysed photo that is either in no group or the chosen best of its group.
    case RuleField::bestOfGroup: return p.analysis && (!p.analysis->group || p.analysis->best);
    default: return false;
  }
}

bool choice_rule(const MatchContext& ctx, const Rule& r, const Photo& p) {
  switch (r.field) {
    case RuleField::flag: {
      // "picked" and "rejected" are accepted as aliases of the stored flag texts.
      std::string_view v = r.text == "picked" ? "pick" : r.text == "rejected" ? "reject" : std::string_view(r.text);
      Rule alias = r;
      alias.text = std::string(v);
      return choice_op(alias, to_text(p.flag), false);
    }
    case RuleField::label: {
      // The rule text may also be the catalog's display name for the label, compared ignoring
      // case.
      const bool named = p.label && equals_ignoring_case(r.text, ctx.catalog().label_name(*p.label));
      // A photo without a label compares as "none".
      return choice_op(r, p.label ? to_text(*p.label) : "none", named);
    }
    case RuleField::kind: return choice_op(r, to_text(p.kind), false);
    case RuleField::copyrightStatus: return choice_op(r, to_text(p.meta.copyright_status), false);
    case RuleField::aspect: {
      auto a = photo_aspect(p);
      return choice_op(r, a ? std::optional<std::string_view>(*a) : std::nullopt, false);
    }
    case RuleField::treatment: {
      const Json* t = member(p.develop, "treatment");
      // Only a string treatment of "bw" is monochrome; anything else, or none, is color.
      const bool mono = t && t->is_string() && t->get<std::string>() == "bw";
      return choice_op(r, mono ? "monochrome" : "color", false);
    }
    default: return false;
  }
}

}  // namespace

// ---- context ----

MatchContext::MatchContext(const Catalog& catalog, int64_t now_ms) : catalog_(catalog), now_ms_(now_ms) {}

namespace {

// Collects the album of every valid album-kind rule, descending into nested groups.
void rule_set_albums(const RuleSet& set, std::vector<AlbumId>& out) {
  // Groups nest at most 32 deep (the rule reader refuses deeper ones).
  for (const auto& item : set.rules) {
    if (const Rule* r = std::get_if<Rule>(&item)) {
      const RuleFieldInfo* info = rule_field_info(r->field);
      if (r->valid && info && info->kind == RuleKind::album) out.push_back(r->album);
    } else {
      rule_set_albums(*std::get<std::shared_ptr<const RuleSet>>(item), out);
    }
  }
}

}  // namespace

// Memoized per album. Also stores the album's parsed rules in rules_, which evaluate_cycle later
// reads, so references must run for an album before it is evaluated; evaluate guarantees this.
const std::vector<AlbumId>& MatchContext::references(AlbumId id) const {
  if (auto it = references_.find(id); it != references_.end()) return it->second;
  std::vector<AlbumId> out;
  std::shared_ptr<const Filter> rules;
  const Album* a = catalog_.album(id);
  // Folders, regular albums and smart rules that fail to parse have no references and null rules.
  if (a && !a->folder && a->smart)
    if (auto parsed = filter_from_json(*a->smart)) rules = std::make_shared<const Filter>(std::move(parsed.value()));
  if (rules) {
    if (rules->album) out.push_back(*rules->album);
    if (rules->rule_set) rule_set_albums(*rules->rule_set, out);
    // References to missing albums are dropped, then sorted and deduplicated so each is followed
    // once.
    std::erase_if(out, [&](AlbumId ref) { return !catalog_.album(ref); });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  rules_[id] = std::move(rules);
  return references_[id] = std::move(out);
}

void MatchContext::evaluate_cycle(const std::vector<AlbumId>& cycle) const {
  // Marking the whole cycle first makes members return empty for any of its albums while their
  // rules are matched.
  cycle_.insert(cycle.begin(), cycle.end());
  for (AlbumId id : cycle) {
    auto set = std::make_shared<std::unordered_set<PhotoId>>();
    const Album* a = catalog_.album(id);
    // Regular albums take their stored photo list; folders and albums without usable rules end
    // with an empty set.
    if (a && !a->folder && !a->smart) {
      set->insert(a->photos.begin(), a->photos.end());
    } else if (const auto& rules = rules_[id]) {
      // Smart albums test every catalog photo; album rules inside see earlier components through
      // albums_ and this cycle as empty.
      for (const auto& [pid, photo] : catalog_.photos)
        if (filter_matches(*this, *rules, photo)) set->insert(pid);
    }
    albums_[id] = std::move(set);
  }
  cycle_.clear();
}

// Tarjan's strongly connected components over album references, with an
// explicit stack: each component (a cycle, or one album) is evaluated once all
// the albums it refers to outside it are.
void MatchContext::evaluate(AlbumId root) const {
  struct Node {
    size_t index, low;
    bool on_stack;
  };
  struct Frame {
    AlbumId id;
    size_t next;  // the next reference to follow
  };
  std::map<AlbumId, Node> nodes;
  std::vector<AlbumId> open;
  std::vector<Frame> walk;
  size_t counter = 0;
  auto enter = [&](AlbumId id) {
    // index and low start equal; low falls when a reference reaches an album still on the open
    // stack.
    nodes[id] = Node{counter, counter, true};
    ++counter;
    open.push_back(id);
    walk.push_back(Frame{id, 0});
  };
  // Tells members not to start a nested evaluation for an album without a result yet.
  evaluating_ = true;
  enter(root);
  while (!walk.empty()) {
    const AlbumId at = walk.back().id;
    const std::vector<AlbumId>& refs = references(at);
    if (walk.back().next < refs.size()) {
      const AlbumId to = refs[walk.back().next++];
      // Albums already evaluated, here or in an earlier call, are leaves and need no node.
      if (albums_.count(to)) continue;
      auto seen = nodes.find(to);
      if (seen == nodes.end()) enter(to);
      else if (seen->second.on_stack) nodes[at].low = std::min(nodes[at].low, seen->second.index);
      continue;
    }
    walk.pop_back();
    const Node node = nodes[at];
    if (!walk.empty()) {
      Node& parent = nodes[walk.back().id];
      // A finished child passes its low up to the album that followed it.
      parent.low = std::min(parent.low, node.low);
    }
    // Only the first-entered album of a component has low equal to index; others wait for it.
    if (node.low != node.index) continue;
    std::vector<AlbumId> cycle;
    AlbumId member = at;
    // Pops the open stack down to `at`: those albums form one component, evaluated together.
    do {
      member = open.back();
      open.pop_back();
      nodes[member].on_stack = false;
      cycle.push_back(member);
    } while (member != at);
    evaluate_cycle(cycle);
  }
  evaluating_ = false;
}

const std::unordered_set<PhotoId>& MatchContext::members(AlbumId id) const {
  static const std::unordered_set<PhotoId> kNone;
  // Albums of the cycle being evaluated read as empty.
  if (cycle_.count(id)) return kNone;
  if (auto it = albums_.find(id); it != albums_.end()) return *it->second;
  // Everything a running evaluation needs is evaluated before it is asked.
  if (evaluating_ || !catalog_.album(id)) return kNone;
  // evaluate always stores the root, so at() finds it.
  evaluate(id);
  return *albums_.at(id);
}

bool MatchContext::in_album(AlbumId album, PhotoId photo) const { return members(album).count(photo) > 0; }

bool MatchContext::stacked(PhotoId photo) const {
  if (!stacked_) {
    stacked_.emplace();
    // Built once per context: every photo in any stack.
    for (const auto& [sid, s] : catalog_.stacks) stacked_->insert(s.photos.begin(), s.photos.end());
  }
  return stacked_->count(photo) > 0;
}

const std::string& MatchContext::day_before(double days) const {
  auto it = days_.find(days);
  if (it != days_.end()) return it->second;
  // Fractional days are floored: 2.5 steps back two whole days from now_ms.
  const int64_t at = now_ms_ - static_cast<int64_t>(std::floor(days) * kDay);
  // Cached per day count; the first ten characters of the local time are the day.
  return days_[days] = format_local_time(at).substr(0, 10);
}

// ---- photo facts ----

// Every develop commit keeps `edited` in step with the record: set to the edit
// time, or cleared when the settings return to the photo's starting state.
bool photo_is_edited(const Photo& p) { return p.edited.has_value(); }

std::string searchable_text(const Photo& p) {
  const Meta& m = p.meta;
  std::string s;
  s.reserve(256);
  // Parts are joined with single spaces so words from two fields don't merge into one.
  for (const std::string* part : {&p.file_name, &m.title, &m.caption, &m.camera, &m.lens, &m.location, &m.city,
                                  &m.state, &m.country, &m.alt_text, &p.format}) {
    s += *part;
    s += ' ';
  }
  for (const auto& k : m.keywords) {
    s += k;
    s += ' ';
  }
  for (const auto& n : person_names(p)) {
    s += n;
    s += ' ';
  }
  if (p.copy_name) s += *p.copy_name;
  return to_lower(s);
}

std::optional<const char*> photo_aspect(const Photo& p) {
  if (p.width == 0 || p.height == 0) return std::nullopt;
  const uint64_t longer = std::max(p.width, p.height);
  const uint64_t diff = p.width > p.height ? p.width - p.height : p.height - p.width;
  // Square when the sides differ by at most 1% of the longer: 1000 by 995 differs by 5, under 10.
  if (static_cast<double>(diff) <= 0.01 * static_cast<double>(longer)) return "square";
  return p.width > p.height ? "landscape" : "portrait";
}

std::optional<double> shutter_seconds(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double a = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || !std::isfinite(a)) return std::nullopt;
  // "1/250" divides to 0.004; "15\"" stops strtod at the quote and yields 15.
  if (*end == '/') {
    const char* start = end + 1;
    const double b = std::strtod(start, &end);
    // A zero or unparsable denominator gives no value rather than infinity.
    if (end == start || !std::isfinite(b) || b == 0) return std::nullopt;
    return a / b;
  }
  return a;
}

bool path_in_folder(std::string_view path, std::string_view folder, bool subfolders) {
  while (!folder.empty() && is_separator(folder.back())) folder.remove_suffix(1);
  // The path needs at least one character past the folder and its separator, so the folder itself
  // never matches.
  if (folder.empty() || path.size() <= folder.size() + 1) return false;
  if (path.substr(0, folder.size()) != folder || !is_separator(path[folder.size()])) return false;
  if (subfolders) return true;
  std::string_view rest = path.substr(folder.size() + 1);
  // Without subfolders the rest must hold no separator: "/a/b/c.jpg" is in "/a/b", "/a/b/x/c.jpg"
  // is not.
  return std::none_of(rest.begin(), rest.end(), is_separator);
}

// ---- matching ----

bool rule_matches(const MatchContext& ctx, const Rule& r, const Photo& p) {
  if (!r.valid) return false;
  const RuleFieldInfo* info = rule_field_info(r.field);
  if (!info) return false;
  switch (info->kind) {
    case RuleKind::text: return text_op(r, rule_text(p, r.field));
    case RuleKind::keywords:
      return keywords_op(r, r.field == RuleField::person ? person_names(p) : p.meta.keywords);
    case RuleKind::number: return number_op(r, rule_number(ctx, p, r.field));
    case RuleKind::date: return date_op(ctx, r, rule_date(p, r.field));
    case RuleKind::album: {
      const bool in = ctx.in_album(r.album, p.id);
      // Album rules know only is and isNot; any other operator fails.
      return r.op == RuleOp::is ? in : r.op == RuleOp::isNot ? !in : false;
    }
    case RuleKind::choice: return choice_rule(ctx, r, p);
    // Boolean rules accept only is, comparing the fact with r.flag, so is false matches photos
    // lacking it.
    case RuleKind::boolean: return r.op == RuleOp::is && rule_bool(ctx, p, r.field) == r.flag;
  }
  return false;
}

bool rule_set_matches(const MatchContext& ctx, const RuleSet& set, const Photo& p) {
  // An empty group narrows nothing, whatever its match.
  if (set.rules.empty()) return true;
  auto item = [&](const RuleItem& it) {
    if (const Rule* r = std::get_if<Rule>(&it)) return rule_matches(ctx, *r, p);
    return rule_set_matches(ctx, *std::get<std::shared_ptr<const RuleSet>>(it), p);
  };
  switch (set.match) {
    case RuleMatch::all: return std::all_of(set.rules.begin(), set.rules.end(), item);
    case RuleMatch::any: return std::any_of(set.rules.begin(), set.rules.end(), item);
    case RuleMatch::none: return std::none_of(set.rules.begin(), set.rules.end(), item);
  }
  return false;
}

bool filter_matches(const MatchContext& ctx, const Filter& f, const Photo& p) {
  // Deleted photos match only deleted filters, and the reverse.
  if (p.deleted != f.deleted) return false;
  if (f.folder) {
    if (!path_in_folder(original_path(p), *f.folder, f.subfolders)) return false;
  } else if (p.local && !p.deleted) {
    return false;
  }
  // A rating of zero or less means no rating criterion.
  if (f.rating && *f.rating > 0) {
    const int64_t r = p.rating;
    switch (f.rating_op) {
      case RatingOp::atLeast: if (r < *f.rating) return false; break;
      case RatingOp::exactly: if (r != *f.rating) return false; break;
      case RatingOp::atMost: if (r > *f.rating) return false; break;
    }
  }
  if (f.flag && p.flag != *f.flag) return false;
  if (f.label && p.label != f.label) return false;
  if (f.kind && p.kind != *f.kind) return false;
  if (f.edited && photo_is_edited(p) != *f.edited) return false;
  if (f.rule_set && !rule_set_matches(ctx, *f.rule_set, p)) return false;
  if (!f.labels.empty() && (!p.label || std::find(f.labels.begin(), f.labels.end(), *p.label) == f.labels.end()))
    return false;
  // only_none matches no photo, but only once every earlier check has passed.
  if (f.only_none) return false;
  // f.only is searched by binary search, so it must be sorted by photo id.
  if (!f.only.empty() && !std::binary_search(f.only.begin(), f.only.end(), p.id)) return false;
  // The catalog records no merge results yet, so a merge filter finds nothing.
  if (f.merged) return false;
  if (f.album && !ctx.in_album(*f.album, p.id)) return false;
  // date_from compares whole strings while date_to compares at its own precision, so a day-long
  // date_to includes that whole day.
  if (f.date_from && (!p.captured || p.captured->compare(*f.date_from) < 0)) return false;
  if (f.date_to && (!p.captured || compare_at(*p.captured, *f.date_to) > 0)) return false;
  if (f.lens && to_lower(p.meta.lens).find(*f.lens) == std::string::npos) return false;
  if (f.date && (!p.captured || !starts_with(*p.captured, *f.date))) return false;
  if (f.library_folder && !path_in_folder(original_path(p), *f.library_folder, true)) return false;
  if (f.imported && !starts_with(p.imported, *f.imported)) return false;
  // imported must start with f.imported, or sort at or after f.imported_from as whole strings.
  if (f.imported_from && p.imported.compare(*f.imported_from) < 0) return false;
  if (f.keyword) {
    const std::string& k = *f.keyword;
    const bool has = std::any_of(p.meta.keywords.begin(), p.meta.keywords.end(), [&](const std::string& pk) {
      const std::string l = to_lower(pk);
      // Matches the keyword itself or any keyword below it: "animals" finds "animals|dog" but not
      // "animalsx".
      return l == k || (l.size() > k.size() && starts_with(l, k) && l[k.size()] == '|');
    });
    if (!has) return false;
  }
  if (f.person) {
    const auto names = person_names(p);
    if (std::none_of(names.begin(), names.end(), [&](const auto& n) { return to_lower(trim(n)) == *f.person; }))
      return false;
  }
  if (f.camera && !equals_ignoring_case(p.meta.camera, *f.camera)) return false;
  if (!f.text_words.empty()) {
    const std::string t = searchable_text(p);
    // Every word must appear in the searchable text; order and position don't matter.
    for (const auto& w : f.text_words)
      if (t.find(w) == std::string::npos) return false;
  }
  return true;
}

}  // namespace pm
