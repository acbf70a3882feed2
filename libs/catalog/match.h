// Matching photos against a Filter and against smart-album rules.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalog/filter.h"
#include "catalog/model.h"

namespace pm {

// What matching needs besides the photo: the catalog (albums, stacks, label
// names) and today's date. It caches album memberships, so one context serves
// one pass over an unchanging catalog.
class MatchContext {
 public:
  // `now_ms` is the wall clock for the "in the last n days" rules.
  MatchContext(const Catalog& catalog, int64_t now_ms);

  const Catalog& catalog() const { return catalog_; }
  // Membership of an album: a regular album's photos, a smart album's matches,
  // a folder of albums nothing. Smart albums that refer to one another in a
  // cycle (a smart album that refers to itself, or A to B and B back to A)
  // see every album of that cycle as empty while their own rules are matched,
  // so the answer doesn't depend on which of them is asked first. Chains of
  // references of any length are evaluated without recursion.
  bool in_album(AlbumId album, PhotoId photo) const;
  bool stacked(PhotoId photo) const;
  // "YYYY-MM-DD" of the day `days` days before today.
  const std::string& day_before(double days) const;

 private:
  const std::unordered_set<PhotoId>& members(AlbumId album) const;
  // The albums a smart album's rules refer to (nothing for other albums).
  const std::vector<AlbumId>& references(AlbumId album) const;
  // Evaluates `album` and every album it depends on, cycle by cycle, the
  // depended-on first.
  void evaluate(AlbumId album) const;
  void evaluate_cycle(const std::vector<AlbumId>& cycle) const;

  const Catalog& catalog_;
  int64_t now_ms_;
  mutable std::map<AlbumId, std::shared_ptr<const std::unordered_set<PhotoId>>> albums_;
  mutable std::map<AlbumId, std::shared_ptr<const Filter>> rules_;  // null: no usable rules
  mutable std::map<AlbumId, std::vector<AlbumId>> references_;
  mutable std::set<AlbumId> cycle_;  // the albums being matched, seen as empty
  mutable bool evaluating_ = false;
  mutable std::optional<std::unordered_set<PhotoId>> stacked_;
  mutable std::map<double, std::string> days_;
};

bool filter_matches(const MatchContext& ctx, const Filter& filter, const Photo& photo);
bool rule_set_matches(const MatchContext& ctx, const RuleSet& rules, const Photo& photo);
bool rule_matches(const MatchContext& ctx, const Rule& rule, const Photo& photo);

// Photo facts shared with sorting and the statistics.
// The photo carries an edit time (`edited`): its settings differ from its
// starting state.
bool photo_is_edited(const Photo& photo);
// The rule field `text`: the photo's searchable text in lower case.
std::string searchable_text(const Photo& photo);
// "landscape", "portrait", "square", or nothing for a zero dimension.
std::optional<const char*> photo_aspect(const Photo& photo);
// Shutter speed in seconds from texts like "1/250", "2.5" or "15\"".
std::optional<double> shutter_seconds(std::string_view text);
// A file path inside a folder: directly, or at any depth with `subfolders`; a
// trailing slash or backslash of the folder is ignored.
bool path_in_folder(std::string_view path, std::string_view folder, bool subfolders);

}  // namespace pm
