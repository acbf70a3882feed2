// Queries and statistics over the catalog.
#include "catalog/match.h"
#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/session/view.h"

namespace pm {
namespace {

// Serves both as the ceiling on one page of results and as the page size when `limit` is absent,
// so an unbounded request still lists at most 100000 photos.
constexpr uint64_t kMaxLimit = 100000;

// The summary of a photo a query lists.
Json photo_summary(const Photo& p) {
  // Optional fields become JSON null rather than being left out, so every summary carries the same
  // keys.
  Json j = Json::object();
  j["id"] = p.id;
  j["fileName"] = p.file_name;
  j["kind"] = to_text(p.kind);
  j["format"] = p.format;
  j["width"] = p.width;
  j["height"] = p.height;
  j["fileSize"] = p.file_size;
  j["captured"] = p.captured ? Json(*p.captured) : Json(nullptr);
  j["imported"] = p.imported;
  j["rating"] = p.rating;
  j["flag"] = to_text(p.flag);
  j["label"] = p.label ? Json(to_text(*p.label)) : Json(nullptr);
  j["title"] = p.meta.title;
  j["keywords"] = p.meta.keywords;
  j["edited"] = photo_is_edited(p);
  j["deleted"] = p.deleted;
  return j;
}

// Lists one page of photos, either those matching a given filter or those of the current view, and
// answers with the page plus the number of all matches.
CommandResult<Json> catalog_query(Engine& e, const Json& p) {
  Params params("catalog.query", p);
  auto offset = params.opt_int("offset");
  if (!offset) return offset.error();
  auto limit = params.opt_int("limit");
  if (!limit) return limit.error();
  // An absent offset or limit counts as 0 here, so only a given negative value is refused.
  if (offset.value().value_or(0) < 0) return params.invalid("`offset` must not be negative");
  if (limit.value().value_or(0) < 0) return params.invalid("`limit` must not be negative");
  const Json* sort_json = member(p, "sort");
  // The view's sort is passed along with the given sort text, and an unreadable sort is reported
  // as a parameter error.
  auto sort = sort_from_json(sort_json ? *sort_json : Json(), e.view.sort);
  if (!sort) return params.invalid(sort.error().text);

  std::vector<PhotoId> ids;
  if (const Json* f = member(p, "filter")) {
    // Merging onto an empty object means the given filter is used alone, not combined with the
    // view's own filter.
    auto filter = merge_filter(Json::object(), *f);
    if (!filter) return params.invalid(filter.error().text);
    auto found = query_photos(e, filter.value(), sort.value());
    if (!found) return params.invalid(found.error().text);
    ids = std::move(found.value());
  } else {
    ids = current_view(e);
    // Without an explicit sort the view's order is kept as it is.
    if (sort_json) sort_photos(e.catalog, ids, sort.value());
  }
  // An offset past the end clamps to the end: with 10 matches and offset 25, from is 10, the page
  // is empty and total still says 10.
  const size_t from = std::min<size_t>(static_cast<size_t>(offset.value().value_or(0)), ids.size());
  // A limit above the cap is cut to it, so 500000 becomes 100000; a limit of 0 lists nothing.
  const size_t count = std::min<uint64_t>(static_cast<uint64_t>(limit.value().value_or(kMaxLimit)), kMaxLimit);
  Json photos = Json::array();
  for (size_t i = from; i < ids.size() && i - from < count; ++i) photos.push_back(photo_summary(*e.catalog.photo(ids[i])));
  // total counts every match, not only the listed page.
  return Json{{"total", ids.size()}, {"photos", photos}};
}

CommandResult<Json> catalog_statistics(Engine& e, const Json&) { return catalog_stats(e.catalog); }

}  // namespace

void add_catalog_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"catalog.query", "Query Photos", nullptr, "", R"pm({filter?: Filter, sort?: Sort, offset?, limit?} — omit filter to list the current view)pm", available::always, catalog_query, kQuery},
    {"catalog.stats", "Catalog Statistics", nullptr, "", R"pm({})pm", available::always, catalog_statistics, kQuery},
  };
  // Both rows are kQuery, so neither is journaled.
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
