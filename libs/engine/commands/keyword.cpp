// The keyword list, keywords on photos and keyword sets.
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "catalog/album_order.h"
#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/session/selection.h"

namespace pm {
namespace {

constexpr const char* kRecent = "Recent Keywords";
// The deepest keyword path the library takes: the keyword list files hold no
// more, and the listing nests once per level.
constexpr size_t kMaxKeywordLevels = 64;

// True when `path` is `prefix` itself or lies inside it, so the character just after the prefix
// must be a bar. For example, "a|b" is under "a", but "ab" is not, because the character after "a"
// is 'b'.
bool under(const std::string& path, const std::string& prefix) {
  return path == prefix || (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                            path[prefix.size()] == '|');
}

// Callers check `under(path, from)` first. The result only swaps the prefix, so rebase("a|x", "a",
// "b|c") gives "b|c|x".
std::string rebase(const std::string& path, const std::string& from, const std::string& to) {
  return to + path.substr(from.size());
}

// Gives the last level of a path, such as "c" for "a|b|c", or the whole path when it has no bar.
std::string leaf(const std::string& path) {
  size_t bar = path.rfind('|');
  return bar == std::string::npos ? path : path.substr(bar + 1);
}

// An absent or empty parent puts the name at the top level. For example, join("a", "b") is "a|b"
// and join(nullopt, "b") is "b".
std::string join(const std::optional<std::string>& parent, const std::string& name) {
  return parent && !parent->empty() ? *parent + "|" + name : name;
}

// Photos of the library (not in Recently Deleted) carrying each keyword.
std::map<std::string, size_t> usage(const Catalog& c) {
  // Counts exact paths only, once per occurrence, so a photo with "a|b" adds to "a|b" and not to
  // "a".
  std::map<std::string, size_t> out;
  for (const auto& [id, ph] : c.photos)
    if (!ph.deleted)
      for (const auto& k : ph.meta.keywords) ++out[k];
  return out;
}

// A path counts as known when it is listed, or when it is an ancestor of a listed keyword or of
// any photo's keyword. Photos in Recently Deleted count here, unlike in usage(). For example, "a"
// is known when only "a|b" sits on some photo.
bool known(const Catalog& c, const std::string& path) {
  if (c.keyword_list.count(path)) return true;
  for (const auto& [k, info] : c.keyword_list)
    if (under(k, path)) return true;
  for (const auto& [id, ph] : c.photos)
    for (const auto& k : ph.meta.keywords)
      if (under(k, path)) return true;
  return false;
}

// Returns the first flagged entry in keyword_list order. keyword_setDefaultParent clears every
// other flag, so it leaves at most one flagged entry.
std::optional<std::string> default_parent(const Catalog& c) {
  for (const auto& [k, info] : c.keyword_list)
    if (info.new_keywords_inside) return k;
  return std::nullopt;
}

// Replaces every keyword under `from` (children included) by the same path
// under `to`, on photos and in the keyword list; an existing `to` merges.
void rebase_everywhere(const Catalog& c, const std::string& from, const std::string& to, std::vector<Change>& changes,
                       size_t* photos_changed = nullptr) {
  // Photos in Recently Deleted are rewritten too. Only photos that carry some keyword under `from`
  // get a SetMeta.
  for (const auto& [id, ph] : c.photos) {
    if (std::none_of(ph.meta.keywords.begin(), ph.meta.keywords.end(), [&](const auto& k) { return under(k, from); }))
      continue;
    Meta m = ph.meta;
    std::vector<std::string> out;
    for (const auto& k : ph.meta.keywords) {
      std::string nk = under(k, from) ? rebase(k, from, to) : k;
      // Keeps the first occurrence only. For example, a photo with both "a|x" and "b|x" ends up
      // with a single "b|x" when "a" is rebased to "b".
      if (std::find(out.begin(), out.end(), nk) == out.end()) out.push_back(nk);
    }
    m.keywords = std::move(out);
    changes.push_back(op::SetMeta{id, std::move(m)});
    if (photos_changed) ++*photos_changed;
  }
  // Each listed keyword under `from` is removed under its old path and set again under its new
  // one. The removal is pushed first.
  for (const auto& [k, info] : c.keyword_list) {
    if (!under(k, from)) continue;
    std::string nk = rebase(k, from, to);
    changes.push_back(op::SetKeyword{k, std::nullopt});
    auto existing = c.keyword_list.find(nk);
    KeywordInfo merged = info;
    // An entry already at the destination keeps its own flags and gains the moved entry's synonyms
    // that it lacks. For example, [y] merged with [x, y] gives [y, x]. A destination that is
    // itself under `from` is moved away in this same loop, so it is not used as the base.
    if (existing != c.keyword_list.end() && !under(nk, from)) {
      merged = existing->second;
      for (const auto& s : info.synonyms)
        if (std::find(merged.synonyms.begin(), merged.synonyms.end(), s) == merged.synonyms.end())
          merged.synonyms.push_back(s);
    }
    changes.push_back(op::SetKeyword{nk, merged});
  }
}

// One more than the number of bars. For example, "a|b|c" has 3 levels, and "" has 1.
size_t levels(std::string_view path) { return static_cast<size_t>(std::count(path.begin(), path.end(), '|')) + 1; }

// Refuses a keyword path that would nest deeper than the library takes:
// `path` itself, or, when `from` moves there with the keywords inside it, the
// deepest of those.
CommandResult<void> check_depth(const Catalog& c, const Params& params, const std::string& path,
                                const std::optional<std::string>& from = std::nullopt) {
  // For example, moving "a" (which holds "a|b|c") to "x|y|a" gives levels("x|y|a") = 3 and below =
  // 3 − 1 = 2, so deepest is 5. That is then compared against kMaxKeywordLevels.
  size_t deepest = levels(path);
  if (from) {
    size_t below = 0;
    // Scans both the keyword list and every photo's keywords, since a child may exist in only one
    // of them.
    auto note = [&](const std::string& k) {
      if (under(k, *from)) below = std::max(below, levels(k) - levels(*from));
    };
    for (const auto& [k, info] : c.keyword_list) note(k);
    for (const auto& [id, ph] : c.photos)
      for (const auto& k : ph.meta.keywords) note(k);
    deepest += below;
  }
  if (deepest > kMaxKeywordLevels)
    return params.invalid("keywords nest " + std::to_string(kMaxKeywordLevels) + " levels deep at most");
  return {};
}

// Returns an invalid error for an empty name and not_found for an unknown path. A keyword that is
// in use but not listed still passes.
CommandResult<std::string> keyword_param(const Engine& e, const Params& params, const char* name = "keyword") {
  auto k = params.text(name);
  if (!k) return k.error();
  if (k.value().empty()) return params.invalid("keyword names can't be empty");
  if (!known(e.catalog, k.value())) return CommandError::of(CommandError::Kind::not_found, "no keyword " + k.value());
  return k;
}

// Only fields present in the parameters are overwritten, so `info` must already hold the current
// values. Synonyms are replaced as a whole rather than merged.
CommandResult<void> read_info(const Params& params, KeywordInfo& info) {
  auto syn = params.opt_texts("synonyms");
  if (!syn) return syn.error();
  if (syn.value()) info.synonyms = *syn.value();
  struct Flag {
    const char* name;
    bool KeywordInfo::*member;
  };
  // Member pointers let one loop read the four boolean flags. A wrong type on any of them stops
  // with that error, and fields already written stay in `info`.
  for (Flag f : {Flag{"includeOnExport", &KeywordInfo::include_on_export},
                 Flag{"exportContaining", &KeywordInfo::export_containing},
                 Flag{"exportSynonyms", &KeywordInfo::export_synonyms}, Flag{"person", &KeywordInfo::person}}) {
    auto v = params.opt_bool(f.name);
    if (!v) return v.error();
    if (v.value()) info.*f.member = *v.value();
  }
  return {};
}

CommandResult<void> check_name(const Params& params, const std::string& name) {
  // Only one level is allowed, because the name is joined under a parent with a bar.
  if (name.empty()) return params.invalid("keyword names can't be empty");
  if (name.find('|') != std::string::npos) return params.invalid("a keyword name is one level: no `|`");
  return {};
}

// Adds or removes one keyword on photos.
void keyword_on(const Catalog& c, const std::vector<PhotoId>& ids, const std::string& path, bool add,
                std::vector<Change>& changes) {
  // Dereferences c.photo(id) without a check. Every caller runs require_photos on the ids first.
  for (PhotoId id : ids) {
    const Photo& ph = *c.photo(id);
    auto pos = std::find(ph.meta.keywords.begin(), ph.meta.keywords.end(), path);
    // Skips photos already in the wanted state, so no SetMeta is produced that would change
    // nothing.
    if (add == (pos != ph.meta.keywords.end())) continue;
    Meta m = ph.meta;
    if (add) m.keywords.push_back(path);
    else m.keywords.erase(m.keywords.begin() + (pos - ph.meta.keywords.begin()));
    changes.push_back(op::SetMeta{id, std::move(m)});
  }
}

// ---- the keyword list ----

// Where a keyword hangs in the listing: the bar before its last level, or, for
// a keyword deeper than kMaxKeywordLevels (from an older library), the bar
// before its deepest listed level, whose name then holds the rest.
size_t listing_bar(const std::string& path) {
  // Records at most kMaxKeywordLevels − 1 bars. For example, "a|b|c" returns the bar at offset 3.
  // A 70-level path stops at its 63rd bar, so the listed name joins levels 64 to 70.
  size_t bar = std::string::npos, levels = 1;
  for (size_t at = path.find('|'); at != std::string::npos && levels < kMaxKeywordLevels; at = path.find('|', at + 1)) {
    bar = at;
    ++levels;
  }
  return bar;
}

// Builds a tree from every used or listed keyword. Each node carries its exact-path photo count
// and its children, sorted case-insensitively by name.
CommandResult<Json> keyword_list(Engine& e, const Json&) {
  auto counts = usage(e.catalog);
  std::set<std::string> paths;
  auto add_with_parents = [&](const std::string& p) {
    const size_t last = listing_bar(p);
    // Inserts every prefix that ends at a bar up to the listing bar, so that each node's parent
    // exists when index.at looks it up below.
    if (last != std::string::npos)
      for (size_t bar = p.find('|'); bar <= last; bar = p.find('|', bar + 1)) paths.insert(p.substr(0, bar));
    paths.insert(p);
  };
  for (const auto& [k, n] : counts) add_with_parents(k);
  for (const auto& [k, info] : e.catalog.keyword_list) add_with_parents(k);

  // One pass to find each keyword's parent, then the tree is built from the
  // leaves up: a parent sorts before the keywords inside it.
  const std::vector<std::string> nodes(paths.begin(), paths.end());
  // The string_view keys point into `nodes`, which is never resized after this point.
  std::map<std::string_view, size_t> index;
  for (size_t i = 0; i < nodes.size(); ++i) index.emplace(nodes[i], i);
  std::vector<std::vector<size_t>> children(nodes.size());
  std::vector<size_t> top;
  std::vector<std::string> names(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    // The parent is the prefix before the listing bar. add_with_parents guaranteed that prefix is
    // in `nodes`.
    const size_t bar = listing_bar(nodes[i]);
    names[i] = bar == std::string::npos ? nodes[i] : nodes[i].substr(bar + 1);
    if (bar == std::string::npos) top.push_back(i);
    else children[index.at(std::string_view(nodes[i]).substr(0, bar))].push_back(i);
  }
  std::vector<std::string> sort_keys(nodes.size());
  // Names are lowercased in ASCII only. The sort is stable, so "Apple" and "apple" keep the byte
  // order of the std::set, with "Apple" first.
  for (size_t i = 0; i < nodes.size(); ++i) sort_keys[i] = lower_ascii(names[i]);
  auto by_name = [&](std::vector<size_t>& list) {
    std::stable_sort(list.begin(), list.end(), [&](size_t a, size_t b) { return sort_keys[a] < sort_keys[b]; });
  };
  std::vector<Json> built(nodes.size());
  // In the sorted set a parent is a prefix of its children and so sorts before them. Walking
  // backwards therefore finishes every child before its parent moves it into "children".
  for (size_t i = nodes.size(); i-- > 0;) {
    by_name(children[i]);
    Json inside = Json::array();
    for (size_t c : children[i]) inside.push_back(std::move(built[c]));
    // A parent shows only the photos that carry its exact path. An ancestor that was added just to
    // hold children shows 0.
    auto it = counts.find(nodes[i]);
    built[i] = Json{{"name", names[i]}, {"path", nodes[i]}, {"count", it == counts.end() ? 0 : it->second},
                    {"children", std::move(inside)}};
  }
  by_name(top);
  Json out = Json::array();
  for (size_t i : top) out.push_back(std::move(built[i]));
  return out;
}

// A keyword that is known only from photos or as an ancestor reports listed: false, along with
// default KeywordInfo values.
CommandResult<Json> keyword_info(Engine& e, const Json& p) {
  Params params("keyword.info", p);
  auto k = keyword_param(e, params);
  if (!k) return k.error();
  auto counts = usage(e.catalog);
  auto listed = e.catalog.keyword_list.find(k.value());
  KeywordInfo info = listed == e.catalog.keyword_list.end() ? KeywordInfo{} : listed->second;
  return Json{{"path", k.value()},
              {"listed", listed != e.catalog.keyword_list.end()},
              {"count", counts[k.value()]},
              {"synonyms", info.synonyms},
              {"includeOnExport", info.include_on_export},
              {"exportContaining", info.export_containing},
              {"exportSynonyms", info.export_synonyms},
              {"person", info.person}};
}

CommandResult<Json> keyword_suggest(Engine& e, const Json& p) {
  Params params("keyword.suggest", p);
  auto prefix = params.opt_text("prefix");
  if (!prefix) return prefix.error();
  auto limit = params.opt_int("limit");
  if (!limit) return limit.error();
  // The limit defaults to 12. Negative limits are clamped to 0, which returns an empty array.
  const size_t max = static_cast<size_t>(std::max<int64_t>(0, limit.value().value_or(12)));
  auto targets = photo_targets(e, "keyword.suggest", p);
  if (!targets) return targets.error();
  std::set<std::string> have;
  for (PhotoId id : targets.value())
    if (const Photo* ph = e.catalog.photo(id)) have.insert(ph->meta.keywords.begin(), ph->meta.keywords.end());
  auto counts = usage(e.catalog);
  // emplace adds unused listed keywords with a score of 0 without overwriting real counts.
  for (const auto& [k, info] : e.catalog.keyword_list) counts.emplace(k, 0);
  std::map<std::string, size_t> score;
  if (prefix.value() && !prefix.value()->empty()) {
    std::string want = lower_ascii(*prefix.value());
    for (const auto& [k, n] : counts)
      if (lower_ascii(leaf(k)).rfind(want, 0) == 0 || lower_ascii(k).rfind(want, 0) == 0) score[k] = n;
  } else if (!have.empty()) {
    // Keywords that appear together with the photos' own ones.
    for (const auto& [id, ph] : e.catalog.photos) {
      // Each non-deleted photo that shares one of the targets' keywords adds 1 to every keyword it
      // carries. The targets' own keywords are dropped below.
      if (ph.deleted) continue;
      bool shares = std::any_of(ph.meta.keywords.begin(), ph.meta.keywords.end(),
                                [&](const auto& k) { return have.count(k) > 0; });
      if (shares)
        for (const auto& k : ph.meta.keywords) ++score[k];
    }
  } else {
    // With no prefix and no keywords on the targets, every known keyword is ranked by overall use.
    score = counts;
  }
  std::vector<std::pair<std::string, size_t>> ranked;
  for (const auto& [k, n] : score)
    if (!have.count(k)) ranked.emplace_back(k, n);
  // Sorts by score, highest first. Ties keep the alphabetical order of the map.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Json out = Json::array();
  for (size_t i = 0; i < ranked.size() && i < max; ++i) out.push_back(ranked[i].first);
  return out;
}

CommandResult<Json> keyword_create(Engine& e, const Json& p) {
  Params params("keyword.create", p);
  auto name = params.text("name");
  if (!name) return name.error();
  if (auto ok = check_name(params, name.value()); !ok) return ok.error();
  // Without a "parent" member the default parent applies. A member that is present but null resets
  // to the top level.
  std::optional<std::string> parent = default_parent(e.catalog);
  if (p.is_object() && p.contains("parent")) {
    parent.reset();
    if (const Json* v = member(p, "parent")) {
      if (!v->is_string()) return params.invalid("`parent` must be a keyword or null");
      parent = v->get<std::string>();
      if (!known(e.catalog, *parent)) return CommandError::of(CommandError::Kind::not_found, "no keyword " + *parent);
    }
  }
  const std::string path = join(parent, name.value());
  if (auto deep = check_depth(e.catalog, params, path); !deep) return deep.error();
  // Only listed paths conflict, so a keyword that so far lives only on photos can be added to the
  // list.
  if (e.catalog.keyword_list.count(path)) return CommandError::of(CommandError::Kind::conflict, "keyword " + path + " already exists");
  KeywordInfo info;
  if (auto ok = read_info(params, info); !ok) return ok.error();
  // The list entry comes before the photo changes, in one commit, so a single undo step covers
  // both.
  std::vector<Change> changes{op::SetKeyword{path, info}};
  auto add = params.opt_bool("addToSelected");
  if (!add) return add.error();
  if (add.value().value_or(false)) {
    auto targets = photo_targets(e, "keyword.create", p);
    if (!targets) return targets.error();
    if (auto ok = require_photos(e, targets.value()); !ok) return ok.error();
    keyword_on(e.catalog, targets.value(), path, true, changes);
    e.note_recent_keyword(path);
  }
  if (auto ok = e.commit("Create Keyword", std::move(changes)); !ok) return ok.error();
  return Json{{"keyword", path}};
}

CommandResult<Json> keyword_edit(Engine& e, const Json& p) {
  Params params("keyword.edit", p);
  auto k = keyword_param(e, params);
  if (!k) return k.error();
  auto name = params.opt_text("name");
  if (!name) return name.error();
  std::string path = k.value();
  std::vector<Change> changes;
  // A name equal to the current leaf counts as no rename, and only the info is updated.
  if (name.value() && *name.value() != leaf(path)) {
    if (auto ok = check_name(params, *name.value()); !ok) return ok.error();
    size_t bar = path.rfind('|');
    // The new path stays a sibling: same parent, new leaf.
    std::string to = join(bar == std::string::npos ? std::nullopt : std::optional(path.substr(0, bar)), *name.value());
    // Unlike keyword.move, a rename onto a known keyword is always refused.
    if (known(e.catalog, to)) return CommandError::of(CommandError::Kind::conflict, "keyword " + to + " already exists");
    rebase_everywhere(e.catalog, path, to, changes);
    path = to;
  }
  // The info is read under the old path. It is pushed last, after the rebase changes, so it
  // replaces the copy rebase_everywhere wrote at the new path. An unlisted keyword becomes listed
  // here.
  auto listed = e.catalog.keyword_list.find(k.value());
  KeywordInfo info = listed == e.catalog.keyword_list.end() ? KeywordInfo{} : listed->second;
  if (auto ok = read_info(params, info); !ok) return ok.error();
  changes.push_back(op::SetKeyword{path, info});
  if (auto ok = e.commit("Edit Keyword", std::move(changes)); !ok) return ok.error();
  return Json{{"keyword", path}};
}

CommandResult<Json> keyword_move(Engine& e, const Json& p) {
  Params params("keyword.move", p);
  auto k = keyword_param(e, params);
  if (!k) return k.error();
  // `parent` must be present but may be null, which means the top level.
  if (!p.contains("parent")) return params.invalid("missing `parent`");
  std::optional<std::string> parent;
  if (const Json* v = member(p, "parent")) {
    if (!v->is_string()) return params.invalid("`parent` must be a keyword or null");
    parent = v->get<std::string>();
    if (!known(e.catalog, *parent)) return CommandError::of(CommandError::Kind::not_found, "no keyword " + *parent);
    // under() also holds for equality, so this refuses both the keyword itself and any keyword
    // below it.
    if (under(*parent, k.value())) return CommandError::failed("can't move a keyword inside itself");
  }
  auto merge = params.opt_bool("merge");
  if (!merge) return merge.error();
  const std::string to = join(parent, leaf(k.value()));
  // When the keyword is already there, nothing is committed.
  if (to == k.value()) return Json{{"keyword", to}};
  if (auto deep = check_depth(e.catalog, params, to, k.value()); !deep) return deep.error();
  // A taken destination needs merge: true. rebase_everywhere then combines the two.
  if (known(e.catalog, to) && !merge.value().value_or(false))
    return CommandError::of(CommandError::Kind::conflict, "keyword " + to + " already exists (merge to combine them)");
  std::vector<Change> changes;
  rebase_everywhere(e.catalog, k.value(), to, changes);
  if (auto ok = e.commit("Move Keyword", std::move(changes)); !ok) return ok.error();
  return Json{{"keyword", to}};
}

// Unlike edit, `to` may be a whole path of several levels, and an existing `to` merges without a
// flag.
CommandResult<Json> keyword_rename(Engine& e, const Json& p) {
  Params params("keyword.rename", p);
  auto from = keyword_param(e, params, "from");
  if (!from) return from.error();
  auto to = params.text("to");
  if (!to) return to.error();
  if (to.value().empty()) return params.invalid("keyword names can't be empty");
  // Renaming to the same path passes this check and commits an empty change list, reporting 0
  // photos.
  if (under(to.value(), from.value()) && to.value() != from.value())
    return CommandError::failed("can't rename a keyword into itself");
  if (auto deep = check_depth(e.catalog, params, to.value(), from.value()); !deep) return deep.error();
  std::vector<Change> changes;
  size_t photos = 0;
  if (to.value() != from.value()) rebase_everywhere(e.catalog, from.value(), to.value(), changes, &photos);
  if (auto ok = e.commit("Rename Keyword", std::move(changes)); !ok) return ok.error();
  return Json{{"keyword", to.value()}, {"photos", photos}};
}

CommandResult<Json> keyword_delete(Engine& e, const Json& p) {
  Params params("keyword.delete", p);
  auto k = keyword_param(e, params);
  if (!k) return k.error();
  std::vector<Change> changes;
  size_t photos = 0;
  // Photos in Recently Deleted lose the keyword as well. erase_if returns how many were removed,
  // so a zero means the photo is left alone.
  for (const auto& [id, ph] : e.catalog.photos) {
    Meta m = ph.meta;
    if (std::erase_if(m.keywords, [&](const auto& x) { return under(x, k.value()); }) == 0) continue;
    changes.push_back(op::SetMeta{id, std::move(m)});
    ++photos;
  }
  for (const auto& [path, info] : e.catalog.keyword_list)
    if (under(path, k.value())) changes.push_back(op::SetKeyword{path, std::nullopt});
  if (auto ok = e.commit("Delete Keyword", std::move(changes)); !ok) return ok.error();
  // The recent list is pruned only after the commit succeeded. Because it is session state outside
  // the commit, an undo won't bring these entries back.
  std::erase_if(e.recent_keywords, [&](const auto& x) { return under(x, k.value()); });
  return Json{{"photos", photos}};
}

CommandResult<Json> keyword_merge(Engine& e, const Json& p) {
  Params params("keyword.merge", p);
  auto from = params.opt_texts("from");
  if (!from) return from.error();
  if (!from.value()) return params.invalid("missing `from`");
  auto into = params.text("into");
  if (!into) return into.error();
  if (into.value().empty()) return params.invalid("keyword names can't be empty");
  // Applied one after another on a scratch catalog, so that later merges see earlier ones.
  Catalog scratch = e.catalog;
  std::vector<Change> changes;
  for (const auto& f : *from.value()) {
    // A `from` equal to `into` is skipped rather than refused.
    if (f == into.value()) continue;
    // Checked against the scratch copy. For example, merging ["a", "a|b"] into "c" moves "a|b" to
    // "c|b" in the first step, so the second step returns not_found.
    if (!known(scratch, f)) return CommandError::of(CommandError::Kind::not_found, "no keyword " + f);
    if (under(into.value(), f)) return CommandError::failed("can't merge a keyword into one inside it");
    if (auto deep = check_depth(scratch, params, into.value(), f); !deep) return deep.error();
    std::vector<Change> step;
    rebase_everywhere(scratch, f, into.value(), step);
    for (auto& c : step) {
      // Each change is applied to the scratch copy as it is collected. All of them still go
      // through one commit, so nothing reaches the catalog when any step fails.
      if (!apply_change(scratch, c)) return CommandError::failed("can't merge " + f);
      changes.push_back(std::move(c));
    }
  }
  if (auto ok = e.commit("Merge Keywords", std::move(changes)); !ok) return ok.error();
  return Json{{"keyword", into.value()}};
}

CommandResult<Json> keyword_purgeUnused(Engine& e, const Json&) {
  auto counts = usage(e.catalog);
  std::vector<Change> changes;
  for (const auto& entry : e.catalog.keyword_list) {
    const std::string& path = entry.first;
    // A listed keyword stays when it or any keyword below it is on a non-deleted photo. Keywords
    // found only on deleted photos are dropped from the list, and the photos keep them.
    bool used = std::any_of(counts.begin(), counts.end(), [&](const auto& kv) { return under(kv.first, path); });
    if (!used) changes.push_back(op::SetKeyword{path, std::nullopt});
  }
  // The count is taken before `changes` is moved into the commit.
  const size_t n = changes.size();
  if (auto ok = e.commit("Purge Unused Keywords", std::move(changes)); !ok) return ok.error();
  return Json{{"purged", n}};
}

CommandResult<Json> keyword_setDefaultParent(Engine& e, const Json& p) {
  Params params("keyword.setDefaultParent", p);
  std::optional<std::string> want;
  // An absent or null `keyword` leaves `want` empty, meaning the top level.
  if (const Json* v = member(p, "keyword")) {
    if (!v->is_string()) return params.invalid("`keyword` must be a keyword or null");
    want = v->get<std::string>();
    if (!known(e.catalog, *want)) return CommandError::of(CommandError::Kind::not_found, "no keyword " + *want);
  }
  std::vector<Change> changes;
  for (const auto& [path, info] : e.catalog.keyword_list)
    if (info.new_keywords_inside && path != want) {
      KeywordInfo off = info;
      off.new_keywords_inside = false;
      changes.push_back(op::SetKeyword{path, off});
    }
  if (want) {
    auto it = e.catalog.keyword_list.find(*want);
    // A keyword known only from photos is listed here with default info. No change is pushed when
    // it is already flagged.
    KeywordInfo on = it == e.catalog.keyword_list.end() ? KeywordInfo{} : it->second;
    if (!on.new_keywords_inside) {
      on.new_keywords_inside = true;
      changes.push_back(op::SetKeyword{*want, on});
    }
  }
  if (auto ok = e.commit("Put New Keywords Inside", std::move(changes)); !ok) return ok.error();
  return Json{{"keyword", want ? Json(*want) : Json(nullptr)}};
}

// ---- keyword sets ----

std::array<std::string, 9> set_keywords(const Engine& e, const std::string& name) {
  // Recent Keywords takes the first nine recent entries. An unknown set name gives nine empty
  // slots.
  std::array<std::string, 9> out;
  if (name == kRecent) {
    for (size_t i = 0; i < e.recent_keywords.size() && i < 9; ++i) out[i] = e.recent_keywords[i];
    return out;
  }
  for (const auto& s : e.keyword_sets)
    if (s.name == name) return s.keywords;
  return out;
}

// User sets come in their stored order, with Recent Keywords always last. This is the cycle
// next/previous step through.
std::vector<std::string> set_names(const Engine& e) {
  std::vector<std::string> out;
  for (const auto& s : e.keyword_sets) out.push_back(s.name);
  out.push_back(kRecent);
  return out;
}

CommandResult<Json> keyword_sets(Engine& e, const Json&) {
  Json sets = Json::array();
  for (const auto& s : e.keyword_sets) sets.push_back(Json{{"name", s.name}, {"keywords", s.keywords}});
  // Recent Keywords is not stored in keyword_sets and is appended here, after the user sets.
  sets.push_back(Json{{"name", kRecent}, {"keywords", set_keywords(e, kRecent)}});
  return Json{{"sets", sets}, {"current", e.current_keyword_set}, {"keywords", set_keywords(e, e.current_keyword_set)}};
}

CommandResult<Json> keyword_useSet(Engine& e, const Json& p) {
  Params params("keyword.useSet", p);
  auto name = params.text("name");
  if (!name) return name.error();
  // Only a stored set or Recent Keywords is accepted. Unlike save and delete, this does not call
  // preferences_changed.
  auto names = set_names(e);
  if (std::find(names.begin(), names.end(), name.value()) == names.end())
    return CommandError::failed("no keyword set " + name.value());
  e.current_keyword_set = name.value();
  return keyword_sets(e, Json::object());
}

CommandResult<Json> step_set(Engine& e, int step) {
  auto names = set_names(e);
  auto it = std::find(names.begin(), names.end(), e.current_keyword_set);
  // A current name that matches no set is treated as Recent Keywords, the last index.
  long i = it == names.end() ? static_cast<long>(names.size()) - 1 : it - names.begin();
  long n = static_cast<long>(names.size());
  // C++ `%` keeps the sign of a negative operand, hence the second modulo. For example, i = 0,
  // step = −1, n = 3 gives (−1 % 3 + 3) % 3 = 2, the last name.
  e.current_keyword_set = names[static_cast<size_t>(((i + step) % n + n) % n)];
  return keyword_sets(e, Json::object());
}

CommandResult<Json> keyword_nextSet(Engine& e, const Json&) { return step_set(e, 1); }
CommandResult<Json> keyword_previousSet(Engine& e, const Json&) { return step_set(e, -1); }

CommandResult<Json> keyword_saveSet(Engine& e, const Json& p) {
  Params params("keyword.saveSet", p);
  auto name = params.text("name");
  if (!name) return name.error();
  if (name.value().empty()) return params.invalid("empty name");
  if (name.value() == kRecent) return CommandError::failed("Recent Keywords can't be replaced");
  auto replace = params.opt_text("replace");
  if (!replace) return replace.error();
  auto is_new = params.opt_bool("new");
  if (!is_new) return is_new.error();
  auto find = [&](const std::string& n) {
    return std::find_if(e.keyword_sets.begin(), e.keyword_sets.end(), [&](const auto& s) { return s.name == n; });
  };
  auto same = find(name.value());
  // `new` refuses a taken name unless the set being renamed is the one that already holds it.
  if (is_new.value().value_or(false) && same != e.keyword_sets.end() &&
      (!replace.value() || *replace.value() != name.value()))
    return CommandError::of(CommandError::Kind::conflict, "a keyword set named " + name.value() + " exists already");
  // Starts with nine empty slots. Fewer than nine given keywords leave the trailing slots as "".
  Engine::KeywordSet set{name.value(), {}};
  auto kws = params.opt_texts("keywords");
  if (!kws) return kws.error();
  if (kws.value()) {
    if (kws.value()->size() > 9) return params.invalid("a keyword set holds up to 9 keywords");
    for (size_t i = 0; i < kws.value()->size(); ++i) set.keywords[i] = (*kws.value())[i];
  } else {
    // Without `keywords`, the set copies the nine of the renamed set, or of the current set when
    // nothing is renamed.
    set.keywords = set_keywords(e, replace.value() ? *replace.value() : e.current_keyword_set);
  }
  // The target slot is the renamed set, else a set with the same name. When neither exists, the
  // set is appended.
  auto slot = replace.value() ? find(*replace.value()) : same;
  if (replace.value() && slot == e.keyword_sets.end()) return CommandError::failed("no keyword set " + *replace.value());
  if (slot != e.keyword_sets.end()) {
    *slot = set;
    // A rename onto another set's name replaces that set too.
    auto dup = std::find_if(e.keyword_sets.begin(), e.keyword_sets.end(),
                            [&](const auto& s) { return s.name == set.name && &s != &*slot; });
    if (dup != e.keyword_sets.end()) e.keyword_sets.erase(dup);
  } else {
    e.keyword_sets.push_back(set);
  }
  e.current_keyword_set = set.name;
  // Only the keyword set changes are persisted through preferences_changed. The current set alone
  // is not.
  if (e.library) e.library->preferences_changed(e);
  return keyword_sets(e, Json::object());
}

CommandResult<Json> keyword_deleteSet(Engine& e, const Json& p) {
  Params params("keyword.deleteSet", p);
  auto name = params.text("name");
  if (!name) return name.error();
  auto it = std::find_if(e.keyword_sets.begin(), e.keyword_sets.end(), [&](const auto& s) { return s.name == name.value(); });
  // Recent Keywords is never stored in keyword_sets, so deleting it fails here.
  if (it == e.keyword_sets.end()) return CommandError::failed("no keyword set " + name.value());
  e.keyword_sets.erase(it);
  // Falls back to Recent Keywords, which always exists.
  if (e.current_keyword_set == name.value()) e.current_keyword_set = kRecent;
  if (e.library) e.library->preferences_changed(e);
  return keyword_sets(e, Json::object());
}

CommandResult<Json> keyword_toggleFromSet(Engine& e, const Json& p) {
  Params params("keyword.toggleFromSet", p);
  auto index = params.opt_int("index");
  if (!index) return index.error();
  // The index is required and is 1-based. It maps to slots 0 to 8.
  if (!index.value() || *index.value() < 1 || *index.value() > 9) return params.invalid("`index` must be 1..9");
  const std::string kw = set_keywords(e, e.current_keyword_set)[static_cast<size_t>(*index.value() - 1)];
  if (kw.empty()) return CommandError::failed("keyword " + std::to_string(*index.value()) + " of the set is empty");
  auto targets = photo_targets(e, "keyword.toggleFromSet", p);
  if (!targets) return targets.error();
  if (auto ok = require_photos(e, targets.value()); !ok) return ok.error();
  // If every target already has the keyword, it is removed from all of them. Otherwise it is added
  // only to those that lack it.
  bool all_have = std::all_of(targets.value().begin(), targets.value().end(), [&](PhotoId id) {
    const auto& k = e.catalog.photo(id)->meta.keywords;
    return std::find(k.begin(), k.end(), kw) != k.end();
  });
  std::vector<Change> changes;
  keyword_on(e.catalog, targets.value(), kw, !all_have, changes);
  if (auto ok = e.commit(all_have ? "Remove Keyword" : "Add Keyword", std::move(changes)); !ok) return ok.error();
  // Only an add counts as recent use, and it is noted after the commit has succeeded.
  if (!all_have) e.note_recent_keyword(kw);
  return Json{{"keyword", kw}, {"added", !all_have}};
}

}  // namespace

void add_keyword_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"keyword.sets", "Keyword Sets", nullptr, "", R"pm({} → {sets: [{name, keywords}], current, keywords: the nine ⌥1–⌥9 apply})pm", available::always, keyword_sets, kQuery},
    {"keyword.useSet", "Use Keyword Set", nullptr, "", R"pm({name} ("Recent Keywords" = the recently added ones))pm", available::always, keyword_useSet, kJournaled},
    {"keyword.nextSet", "Next Keyword Set", "Alt+0", "", R"pm({}: the set after the current one (after the last, Recent Keywords))pm", available::always, keyword_nextSet, kJournaled},
    {"keyword.previousSet", "Previous Keyword Set", "Alt+Shift+0", "", R"pm({}: the set before the current one (before Recent Keywords, the last))pm", available::always, keyword_previousSet, kJournaled},
    {"keyword.saveSet", "Save Keyword Set", nullptr, "", R"pm({name, keywords?: [up to 9, "" = an empty slot] (default: the renamed set's, else the current nine), replace?: the set it renames, new?: refuse a name another set has} — replaces a set of that name (or `replace`, in its place) and makes it current)pm", available::always, keyword_saveSet, kJournaled},
    {"keyword.deleteSet", "Delete Keyword Set", nullptr, "", R"pm({name})pm", available::always, keyword_deleteSet, kJournaled},
    {"keyword.toggleFromSet", "Toggle Keyword from Set", nullptr, "", R"pm({index: 1..9, ids?} — the set's keyword N: added to the target photos, or removed when they all have it)pm", available::photos_selected, keyword_toggleFromSet, kJournaled},
    {"keyword.list", "Keywords", nullptr, "", R"pm({} → [{name, path, count, children}] keyword tree (`a|b|c` keywords are hierarchical))pm", available::always, keyword_list, kQuery},
    {"keyword.suggest", "Keyword Suggestions", nullptr, "", R"pm({prefix?: typed text, ids?, limit?: 12} → keywords to suggest for the photos (co-occurring / most used, or matching the prefix))pm", available::always, keyword_suggest, kQuery},
    {"keyword.info", "Keyword Info", nullptr, "", R"pm({keyword} → {path, listed, count, synonyms, includeOnExport, exportContaining, exportSynonyms, person})pm", available::always, keyword_info, kQuery},
    {"keyword.create", "Create Keyword", nullptr, "", R"pm({name, parent?: keyword | null (default: the default parent; null = the top level), synonyms?, includeOnExport?, exportContaining?, exportSynonyms?, person?, addToSelected?: bool, ids?} → {keyword})pm", available::always, keyword_create, kJournaled},
    {"keyword.edit", "Edit Keyword", nullptr, "", R"pm({keyword, name?: its new name (one level), synonyms?, includeOnExport?, exportContaining?, exportSynonyms?, person?} — what isn't given keeps its value)pm", available::always, keyword_edit, kJournaled},
    {"keyword.move", "Move Keyword", nullptr, "", R"pm({keyword, parent: keyword | null (the top level), merge?: bool} — with the keywords below it; onto a name that is taken only with `merge: true`)pm", available::always, keyword_move, kJournaled},
    {"keyword.purgeUnused", "Purge Unused Keywords", nullptr, "", R"pm({} — takes off the keyword list the keywords no photo has → {purged})pm", available::always, keyword_purgeUnused, kJournaled},
    {"keyword.setDefaultParent", "Put New Keywords Inside", nullptr, "", R"pm({keyword: keyword | null} — the parent keyword.create puts new keywords inside (null: the top level))pm", available::always, keyword_setDefaultParent, kJournaled},
    {"keyword.rename", "Rename Keyword", nullptr, "", R"pm({from, to} — on every photo, children included (`a` → `b` renames `a|x` to `b|x`); renaming onto an existing keyword merges them)pm", available::always, keyword_rename, kJournaled},
    {"keyword.delete", "Delete Keyword", nullptr, "", R"pm({keyword} — removes it (and the keywords below it) from every photo)pm", available::always, keyword_delete, kJournaled},
    {"keyword.merge", "Merge Keywords", nullptr, "", R"pm({from: [keyword], into: keyword} — replaces each `from` keyword (children included) with `into` on every photo)pm", available::always, keyword_merge, kJournaled},
  };
  // Appends the rows in this order after whatever `out` already holds.
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
