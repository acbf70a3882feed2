/*
 * Sorts lists of photo ids, splits a sorted view into date groups and summarises the catalog as
 * JSON, and converts the sort settings to and from JSON. sort_photos and date_groups take the key
 * from the same date_for, so date_groups only yields one group per date when the view was sorted
 * by the key it is given. group_key turns a date into a fixed-width prefix that serves both as the
 * group key and as the input of group_label and catalog_stats.
 */
#include "catalog/query.h"

#include <algorithm>
#include <map>

#include "catalog/match.h"
#include "base/text.h"

namespace pm {
namespace {

// The position of each name is the enum value: to_text indexes these arrays by the value, and
// sort_from_json and grouping_from_text cast the index back, so the order must match SortKey and
// Grouping.
constexpr const char* kKeys[] = {"captureDate", "importDate", "editDate", "fileName", "rating", "fileSize", "random"};
constexpr const char* kGroupings[] = {"auto", "none", "day", "month", "year"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Scrambles the bits of a 64-bit value so that nearby ids end up far apart in a random sort.
uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// A missing capture or edit date comes back empty, which compares below any real date and so sorts
// first when ascending.
std::string_view date_for(const Photo& p, SortKey key) {
  switch (key) {
    case SortKey::importDate: return p.imported;
    case SortKey::editDate: return p.edited ? std::string_view(*p.edited) : std::string_view();
    default: return p.captured ? std::string_view(*p.captured) : std::string_view();
  }
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The group key of a date at a precision: "YYYY", "YYYY-MM" or "YYYY-MM-DD";
// empty for a missing or malformed date.
std::string group_key(std::string_view date, Grouping by) {
  // Only the prefix is checked, so "2021-03-04T10:00" at month precision gives "2021-03"; digit
  // values such as month 13 are not range-checked.
  const size_t n = by == Grouping::year ? 4 : by == Grouping::month ? 7 : 10;
  if (date.size() < n) return "";
  std::string_view k = date.substr(0, n);
  if (!is_digits(k.substr(0, 4))) return "";
  if (n >= 7 && (k[4] != '-' || !is_digits(k.substr(5, 2)))) return "";
  if (n == 10 && (k[7] != '-' || !is_digits(k.substr(8, 2)))) return "";
  return std::string(k);
}

std::string group_label(const std::string& key) {
  if (key.empty()) return "Unknown Date";
  if (key.size() == 4) return key;
  // stoi drops the leading zero, so "2021-03-04" becomes "March 4, 2021"; a month outside 1..12 is
  // shown as its two digits, as in "13 2021".
  const int month = std::stoi(key.substr(5, 2));
  const std::string name = month >= 1 && month <= 12 ? kMonths[month - 1] : key.substr(5, 2);
  if (key.size() == 7) return name + " " + key.substr(0, 4);
  return name + " " + std::to_string(std::stoi(key.substr(8, 2))) + ", " + key.substr(0, 4);
}

}  // namespace

const char* to_text(SortKey k) { return kKeys[static_cast<int>(k)]; }
const char* to_text(Grouping g) { return kGroupings[static_cast<int>(g)]; }

std::optional<Grouping> grouping_from_text(std::string_view s) {
  for (size_t i = 0; i < std::size(kGroupings); ++i)
    if (s == kGroupings[i]) return static_cast<Grouping>(i);
  return std::nullopt;
}

Json to_json(const Sort& s) {
  return Json{{"key", to_text(s.key)}, {"ascending", s.ascending}, {"group", to_text(s.group)}, {"seed", s.seed}};
}

// Starts from the given sort, so a null value or a missing member keeps its current setting; the
// first bad member makes the whole call fail.
Result<Sort> sort_from_json(const Json& j, Sort s) {
  if (j.is_null()) return s;
  if (!j.is_object()) return fail("a sort must be an object");
  if (const Json* k = member(j, "key")) {
    bool found = false;
    for (size_t i = 0; i < std::size(kKeys); ++i)
      if (k->is_string() && k->get<std::string>() == kKeys[i]) {
        s.key = static_cast<SortKey>(i);
        found = true;
      }
    if (!found) return fail("key must be captureDate|importDate|editDate|fileName|rating|fileSize|random");
  }
  if (const Json* a = member(j, "ascending")) {
    if (!a->is_boolean()) return fail("`ascending` must be true or false");
    s.ascending = a->get<bool>();
  }
  if (const Json* g = member(j, "group")) {
    auto grouping = g->is_string() ? grouping_from_text(g->get<std::string>()) : std::nullopt;
    if (!grouping) return fail("group must be auto|none|day|month|year");
    s.group = *grouping;
  }
  if (const Json* seed = member(j, "seed")) {
    auto x = as_u64(*seed);
    // The value must be a JSON number that as_u64 accepts and must not exceed kMaxSeed.
    if (!seed->is_number() || !x || *x > kMaxSeed) return fail("`seed` must be a whole number 0..2^53-1");
    s.seed = *x;
  }
  return s;
}

// Ids with no photo in the catalog are dropped from the result. Each key is computed once per
// photo before sorting, not on every comparison.
void sort_photos(const Catalog& catalog, std::vector<PhotoId>& ids, const Sort& sort) {
  struct Item {
    PhotoId id;
    const Photo* photo;
    uint64_t number;
    std::string text;
  };
  std::vector<Item> items;
  items.reserve(ids.size());
  for (PhotoId id : ids) {
    const Photo* p = catalog.photo(id);
    if (!p) continue;
    Item it{id, p, 0, {}};
    switch (sort.key) {
      case SortKey::fileName: it.text = to_lower(p->file_name); break;
      // Negative ratings sort as 0.
      case SortKey::rating: it.number = static_cast<uint64_t>(std::max(p->rating, 0)); break;
      case SortKey::fileSize: it.number = p->file_size; break;
      // The photo's own id is mixed before the seed is applied, so one seed always gives the same
      // order and a different seed gives a different one.
      case SortKey::random: it.number = mix(sort.seed ^ mix(id)); break;
      default: break;
    }
    items.push_back(std::move(it));
  }
  auto key_cmp = [&](const Item& a, const Item& b) -> int {
    switch (sort.key) {
      case SortKey::captureDate:
      case SortKey::importDate:
      case SortKey::editDate: return date_for(*a.photo, sort.key).compare(date_for(*b.photo, sort.key));
      case SortKey::fileName: {
        int c = a.text.compare(b.text);
        // Names that differ only in case are then ordered case-sensitively.
        return c != 0 ? c : a.photo->file_name.compare(b.photo->file_name);
      }
      default: return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    }
  };
  // Direction means nothing for a random order, so it is always ascending.
  const bool ascending = sort.ascending || sort.key == SortKey::random;
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    int c = key_cmp(a, b);
    if (c != 0) return ascending ? c < 0 : c > 0;
    // Equal keys fall back to ascending id in either direction, which makes the order repeatable
    // even though std::sort is not stable.
    return a.id < b.id;
  });
  ids.clear();
  for (const auto& it : items) ids.push_back(it.id);
}

std::vector<DateGroup> date_groups(const Catalog& catalog, const std::vector<PhotoId>& view, Grouping by,
                                   SortKey key) {
  std::vector<DateGroup> out;
  if (by == Grouping::none) return out;
  // Automatic grouping is treated as grouping by day.
  if (by == Grouping::automatic) by = Grouping::day;
  for (size_t i = 0; i < view.size(); ++i) {
    const Photo* p = catalog.photo(view[i]);
    std::string k = p ? group_key(date_for(*p, key), by) : "";
    // A group is a run of neighbouring photos that share a key. For example, keys "2021-03-04",
    // "2021-03-04", "" give {start 0, count 2} and {start 2, count 1, "Unknown Date"}. Missing
    // photos get the empty key.
    if (out.empty() || out.back().key != k) out.push_back({k, group_label(k), i, 0});
    ++out.back().count;
  }
  return out;
}

Json to_json(const DateGroup& g) {
  return Json{{"key", g.key}, {"label", g.label}, {"start", g.start}, {"count", g.count}};
}

Json catalog_stats(const Catalog& catalog) {
  size_t photos = 0, edited = 0, picks = 0, rejects = 0, deleted = 0, albums = 0;
  struct Year {
    size_t count = 0;
    std::map<int, size_t> months;
    std::map<std::string, size_t> days;
  };
  std::map<int, Year> years;
  std::map<std::string, size_t> keywords;
  for (const auto& [id, p] : catalog.photos) {
    // Deleted photos are counted before the in_library filter, but they are excluded from every
    // other figure, and so are local photos.
    if (p.deleted) ++deleted;
    if (!p.in_library()) continue;
    ++photos;
    if (photo_is_edited(p)) ++edited;
    if (p.flag == Flag::pick) ++picks;
    if (p.flag == Flag::reject) ++rejects;
    if (p.captured) {
      const std::string day = group_key(*p.captured, Grouping::day);
      if (!day.empty()) {
        Year& y = years[std::stoi(day.substr(0, 4))];
        ++y.count;
        ++y.months[std::stoi(day.substr(5, 2))];
        ++y.days[day];
      }
    }
    for (const auto& k : p.meta.keywords)
      if (!trim(k).empty()) ++keywords[k];
  }
  for (const auto& [id, a] : catalog.albums)
    if (!a.folder) ++albums;
  Json by_date = Json::array();
  // The ordered maps yield years, months, days and keywords in ascending order.
  for (const auto& [year, y] : years) {
    Json months = Json::array(), days = Json::array();
    for (const auto& [m, n] : y.months) months.push_back(Json{{"month", m}, {"count", n}});
    for (const auto& [d, n] : y.days) days.push_back(Json{{"day", d}, {"count", n}});
    by_date.push_back(Json{{"year", year}, {"count", y.count}, {"months", months}, {"days", days}});
  }
  Json kw = Json::array();
  for (const auto& [k, n] : keywords) kw.push_back(Json::array({k, n}));
  return Json{{"photos", photos},   {"edited", edited}, {"picks", picks},    {"rejects", rejects},
              {"deleted", deleted}, {"albums", albums}, {"byDate", by_date}, {"keywords", kw}};
}

}  // namespace pm
