// Ordering and tallying photos: the Sort record, date groups and the
// catalog statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "catalog/model.h"

namespace pm {

enum class SortKey { captureDate, importDate, editDate, fileName, rating, fileSize, random };
enum class Grouping { automatic, none, day, month, year };

struct Sort {
  SortKey key = SortKey::captureDate;
  bool ascending = true;
  Grouping group = Grouping::automatic;
  uint64_t seed = 0;  // the shuffle of a random sort
  bool operator==(const Sort&) const = default;
};

inline constexpr uint64_t kMaxSeed = (uint64_t{1} << 53) - 1;

const char* to_text(SortKey k);
const char* to_text(Grouping g);
std::optional<Grouping> grouping_from_text(std::string_view s);
Json to_json(const Sort& s);
// Merges the members given in `j` onto `base`, checking each.
Result<Sort> sort_from_json(const Json& j, Sort base);

// Orders photos by the sort, ties by photo id (ascending either way). A random
// sort is a shuffle fixed by its seed.
void sort_photos(const Catalog& catalog, std::vector<PhotoId>& ids, const Sort& sort);

struct DateGroup {
  std::string key;    // "2026-09-30", "2026-09", "2026"; "" for photos without the date
  std::string label;  // "September 30, 2026", "September 2026", "2026", "Unknown Date"
  size_t start = 0;   // index of its first photo in the view
  size_t count = 0;
};

// The date headers of a view: runs of consecutive photos with the same day,
// month or year of the date the sort orders by (capture date unless the sort
// is by import or edit date). `by` automatic means day; none gives no groups.
std::vector<DateGroup> date_groups(const Catalog& catalog, const std::vector<PhotoId>& view, Grouping by,
                                   SortKey key);
Json to_json(const DateGroup& g);

// "catalog.stats".
Json catalog_stats(const Catalog& catalog);

}  // namespace pm
