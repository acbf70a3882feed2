/*
 * Turns filter JSON into a Filter record and merges partial edits onto a stored filter.
 * filter_from_json walks an object's members and hands each non-null one to read_member.
 * read_member checks the member's type and value, and normalises it: text is lower-cased, trimmed
 * or split into words, and ids are sorted. The first bad member stops the whole read. merge_filter
 * checks names against the same member list, builds its output in that list's order, and re-reads
 * the result through filter_from_json, so a merged filter that doesn't read is never returned.
 */
#include "catalog/filter.h"

#include <algorithm>

#include "base/json_member.h"
#include "base/text.h"

namespace pm {
namespace {

// Every member read_member accepts. merge_filter checks names against this list and writes its
// output in this order, so a new member belongs both here and in read_member.
const std::vector<const char*> kMembers = {
    "text",     "rating",        "ratingOp", "flag",   "label",   "only",     "onlyNone", "labels", "kind",
    "edited",   "album",         "deleted",  "date",   "libraryFolder", "keyword", "person", "camera", "lens",
    "dateFrom", "dateTo",        "imported", "importedFrom", "merged", "folder", "subfolders", "ruleSet"};

Result<ColorLabel> read_label(const Json& v) {
  // A non-string value is looked up by its compact JSON text, so a number or object gives the
  // "unknown label" error quoting that text rather than a type error.
  const std::string s = v.is_string() ? v.get<std::string>() : dump_compact(v);
  if (auto l = color_label_from_text(s)) return *l;
  return fail("unknown label `" + s + "`");
}

// Reads one member into the record; `r` reads the filter object strictly.
Status read_member(Filter& f, MemberReader& r, const std::string& name, const Json& v) {
  // Both helpers read through the strict MemberReader, whose status reports a wrong type for the
  // named member; they set the field only when the read succeeds.
  auto text = [&](std::optional<std::string>& out) -> Status {
    std::string s;
    if (!r.read(name.c_str(), v, s)) return r.status();
    out = std::move(s);
    return {};
  };
  auto boolean = [&](auto&& set) -> Status {
    bool b = false;
    if (!r.read(name.c_str(), v, b)) return r.status();
    set(b);
    return {};
  };
  if (name == "text") {
    if (auto ok = text(f.text); !ok) return ok;
    // text keeps the spelling as given, while text_words holds its words taken after lower-casing.
    f.text_words = split_words(to_lower(*f.text));
  } else if (name == "rating") {
    auto r = as_u64(v);
    // Both is_number and as_u64 must succeed, and values above 5 fail: 0 through 5 are stored, 6
    // is refused.
    if (!v.is_number() || !r || *r > 5) return fail("`rating` must be a whole number 0..5");
    f.rating = static_cast<int64_t>(*r);
  } else if (name == "ratingOp") {
    // A non-string becomes empty text and falls through to the error, like an unknown operator
    // name.
    const std::string s = v.is_string() ? v.get<std::string>() : "";
    if (s == "atLeast") f.rating_op = RatingOp::atLeast;
    else if (s == "exactly") f.rating_op = RatingOp::exactly;
    else if (s == "atMost") f.rating_op = RatingOp::atMost;
    else return fail("ratingOp must be atLeast|exactly|atMost");
  } else if (name == "flag") {
    auto fl = v.is_string() ? flag_from_text(v.get<std::string>()) : std::nullopt;
    if (!fl) return fail("flag must be pick|reject|none");
    f.flag = *fl;
  } else if (name == "label") {
    auto l = read_label(v);
    if (!l) return l.error();
    f.label = l.value();
  } else if (name == "only") {
    // A single non-number element fails the whole member. Ids are appended with duplicates kept,
    // then sorted to keep the record's sorted invariant.
    if (!v.is_array()) return fail("`only` must be a list of photo ids");
    for (const auto& x : v) {
      auto id = as_u64(x);
      if (!x.is_number() || !id) return fail("`only` must be a list of photo ids");
      f.only.push_back(*id);
    }
    std::sort(f.only.begin(), f.only.end());
  } else if (name == "onlyNone") {
    return boolean([&](bool b) { f.only_none = b; });
  } else if (name == "labels") {
    // Labels keep the order and duplicates given; one unreadable label fails the whole list.
    if (!v.is_array()) return fail("`labels` must be a list of colour labels");
    for (const auto& x : v) {
      auto l = read_label(x);
      if (!l) return l.error();
      f.labels.push_back(l.value());
    }
  } else if (name == "kind") {
    auto k = v.is_string() ? photo_kind_from_text(v.get<std::string>()) : std::nullopt;
    if (!k) return fail("kind must be image|raw|video");
    f.kind = *k;
  } else if (name == "edited") {
    return boolean([&](bool b) { f.edited = b; });
  } else if (name == "album") {
    auto id = as_u64(v);
    if (!v.is_number() || !id) return fail("`album` must be an album id");
    f.album = *id;
  } else if (name == "deleted") {
    return boolean([&](bool b) { f.deleted = b; });
  } else if (name == "date") {
    return text(f.date);
  } else if (name == "libraryFolder") {
    return text(f.library_folder);
  } else if (name == "keyword") {
    if (auto ok = text(f.keyword); !ok) return ok;
    f.keyword = to_lower(*f.keyword);
  } else if (name == "person") {
    if (auto ok = text(f.person); !ok) return ok;
    // person is trimmed as well as lower-cased, unlike keyword, camera and lens.
    f.person = to_lower(trim(*f.person));
  } else if (name == "camera") {
    if (auto ok = text(f.camera); !ok) return ok;
    f.camera = to_lower(*f.camera);
  } else if (name == "lens") {
    if (auto ok = text(f.lens); !ok) return ok;
    f.lens = to_lower(*f.lens);
  } else if (name == "dateFrom") {
    return text(f.date_from);
  } else if (name == "dateTo") {
    return text(f.date_to);
  } else if (name == "imported") {
    return text(f.imported);
  } else if (name == "importedFrom") {
    return text(f.imported_from);
  } else if (name == "merged") {
    const std::string s = v.is_string() ? v.get<std::string>() : "";
    if (s == "hdr") f.merged = MergeKind::hdr;
    else if (s == "panorama") f.merged = MergeKind::panorama;
    else if (s == "hdrPanorama") f.merged = MergeKind::hdrPanorama;
    else if (s == "any") f.merged = MergeKind::any;
    else return fail("merged must be hdr|panorama|hdrPanorama|any");
  } else if (name == "folder") {
    return text(f.folder);
  } else if (name == "subfolders") {
    return boolean([&](bool b) { f.subfolders = b; });
  } else if (name == "ruleSet") {
    // The rule set is read by rule_set_from_json, and its error is passed up unchanged.
    auto rs = rule_set_from_json(v);
    if (!rs) return rs.error();
    f.rule_set = std::move(rs.value());
  } else {
    return fail("unknown filter member `" + name + "`");
  }
  return {};
}

}  // namespace

const std::vector<const char*>& filter_members() { return kMembers; }

Result<Filter> filter_from_json(const Json& j) {
  Filter f;
  // A null filter reads as the default Filter, which narrows nothing, matching filter_is_empty.
  if (j.is_null()) return f;
  if (!j.is_object()) return fail("a filter must be an object");
  ReadFaults faults = ReadFaults::strict();
  MemberReader r(j, faults, "");
  for (auto it = j.begin(); it != j.end(); ++it) {
    // A null member counts as unset, the same as an absent one.
    if (it.value().is_null()) continue;
    if (auto ok = read_member(f, r, it.key(), it.value()); !ok) return ok.error();
  }
  return f;
}

Result<Json> merge_filter(const Json& base, const Json& partial) {
  if (!partial.is_object()) return fail("a filter must be an object");
  // A base that isn't an object starts empty. Base names are not checked here; any unknown ones
  // are dropped when out is rebuilt below.
  Json merged = base.is_object() ? base : Json::object();
  for (auto it = partial.begin(); it != partial.end(); ++it) {
    // Every name in partial is checked, even one set to null, so clearing an unknown member is an
    // error.
    if (std::find_if(kMembers.begin(), kMembers.end(), [&](const char* m) { return it.key() == m; }) == kMembers.end())
      return fail("unknown filter member `" + it.key() + "`");
    if (it.value().is_null()) merged.erase(it.key());
    else merged[it.key()] = it.value();
  }
  // Example: base {"rating":3,"flag":"pick"} with partial {"flag":null,"text":"sea"} gives
  // {"text":"sea","rating":3}.
  Json out = Json::object();
  for (const char* m : kMembers)
    if (auto it = merged.find(m); it != merged.end() && !it->is_null()) out[m] = *it;
  // The Filter read here is discarded; only whether it reads matters.
  if (auto checked = filter_from_json(out); !checked) return checked.error();
  return out;
}

bool filter_is_empty(const Json& filter) {
  // A member set to false still counts as set, so {"deleted":false} is not empty, while
  // {"rating":null} is.
  if (!filter.is_object()) return true;
  for (auto it = filter.begin(); it != filter.end(); ++it)
    if (!it.value().is_null()) return false;
  return true;
}

}  // namespace pm
