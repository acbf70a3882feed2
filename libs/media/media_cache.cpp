/*
 * Caches decoded sources for one library in three lanes, plus rendered thumbnails through
 * `ThumbnailCache`, under one budget. Thumb sources are kept one per photo, ordered by a
 * (sequence, photo) set. Previews and fulls are vectors that may hold several entries per photo,
 * in insertion order. Every insert stamps a sequence number, trims its lane by count (or, for
 * thumbs, by bytes) and then runs `evict`. `evict` drops the oldest candidate across all lanes
 * until the unpinned total fits `cache_budget`. The three byte counters must change with every add
 * and removal, since eviction trusts them.
 */
#include "media/media_cache.h"

#include <algorithm>

namespace pm {
namespace {

// The index of the newest entry of a list that `pred(index)` admits (the later
// one on equal numbers).
template <class List, class Pred>
std::optional<size_t> newest(const List& list, Pred pred) {
  std::optional<size_t> best;
  for (size_t i = 0; i < list.size(); ++i)
    if (pred(i) && (!best || list[i].sequence >= list[*best].sequence)) best = i;
  return best;
}

// The index of the oldest admitted entry (the earlier one on equal numbers).
template <class List, class Pred>
std::optional<size_t> oldest(const List& list, Pred pred) {
  std::optional<size_t> best;
  for (size_t i = 0; i < list.size(); ++i)
    if (pred(i) && (!best || list[i].sequence < list[*best].sequence)) best = i;
  return best;
}

bool any(size_t) { return true; }

// Saturating subtraction: less_by(10, 30) is 0, not a wrapped value.
uint64_t less_by(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

SourceEntry source_entry(DecodedSource&& source) {
  // The bytes are counted before the move, which leaves `source` emptied.
  const uint64_t bytes = accounted_bytes(source);
  return {std::make_shared<const DecodedSource>(std::move(source)), bytes};
}

MediaCache::MediaCache(uint64_t budget, MediaCacheOptions options)
    : options_(std::move(options)),
      limits_(memory_limits(budget)),
      thumbnails_(limits_.rendered_limit, options_.sequence ? options_.sequence : next_sequence) {
  // Counts of zero become the defaults, so `trim_list` always keeps at least one entry.
  if (options_.preview_count == 0) options_.preview_count = kDefaultPreviewCount;
  if (options_.full_count == 0) options_.full_count = kDefaultFullCount;
  if (!options_.sequence) options_.sequence = next_sequence;
}

std::shared_ptr<const DecodedSource> MediaCache::find(uint64_t photo, SourceLevel level) const {
  if (level == SourceLevel::thumb) {
    const auto it = thumbs_.find(photo);
    return it == thumbs_.end() ? nullptr : it->second.entry.source;
  }
  const std::vector<Listed>& list = level == SourceLevel::preview ? previews_ : fulls_;
  // A photo may have several previews or fulls cached; the newest wins.
  const auto i = newest(list, [&](size_t i) { return list[i].photo == photo; });
  return i ? list[*i].entry.source : nullptr;
}

void MediaCache::insert(uint64_t photo, SourceLevel level, SourceEntry entry) {
  const uint64_t sequence = options_.sequence();
  switch (level) {
    case SourceLevel::thumb:
      // Removing the old thumb first keeps the byte count and the order set free of the replaced
      // entry.
      remove_thumb(photo);
      thumb_bytes_ += entry.bytes;
      thumbs_[photo] = Keyed{sequence, std::move(entry)};
      thumb_order_.insert({sequence, photo});
      trim_thumbs();
      break;
    case SourceLevel::preview:
      preview_bytes_ += entry.bytes;
      previews_.push_back({photo, sequence, std::move(entry)});
      // Previews are trimmed by age alone; fulls spare the pinned photo's entries.
      trim_list(previews_, preview_bytes_, options_.preview_count, false);
      break;
    case SourceLevel::full:
      full_bytes_ += entry.bytes;
      fulls_.push_back({photo, sequence, std::move(entry)});
      trim_list(fulls_, full_bytes_, options_.full_count, true);
      break;
  }
  evict();
}

void MediaCache::set_pinned(std::optional<uint64_t> photo) {
  pinned_ = photo;
  evict();
}

void MediaCache::set_budget(uint64_t bytes) {
  limits_ = memory_limits(bytes);
  thumbnails_.set_memory_limit(limits_.rendered_limit);
  evict();
}

std::shared_ptr<const pipeline::RenderedImage> MediaCache::rendered(const ThumbKey& key) const {
  return thumbnails_.find(key);
}

void MediaCache::put_rendered(const ThumbKey& key, RenderedEntry entry) {
  thumbnails_.put_memory(key, std::move(entry));
  evict();
}

std::shared_ptr<const pipeline::RenderedImage> MediaCache::thumbnail(const ThumbKey& key) {
  auto image = thumbnails_.get(key);
  evict();
  return image;
}

Status MediaCache::put_thumbnail(const ThumbKey& key, std::shared_ptr<const pipeline::RenderedImage> image) {
  Status put = thumbnails_.put(key, std::move(image));
  evict();
  return put;
}

void MediaCache::clear_sources() {
  thumbs_.clear();
  thumb_order_.clear();
  previews_.clear();
  fulls_.clear();
  thumb_bytes_ = preview_bytes_ = full_bytes_ = 0;
  // The limits are recomputed from the same budget.
  limits_ = memory_limits(limits_.budget);
  thumbnails_.clear_memory();
  thumbnails_.set_memory_limit(limits_.rendered_limit);
}

void MediaCache::clear() {
  clear_sources();
  thumbnails_.discard();
}

MemoryReport MediaCache::report() const {
  MemoryReport r;
  r.thumb_sources = {thumbs_.size(), thumb_bytes_};
  r.preview_sources = {previews_.size(), preview_bytes_};
  r.full_source = {fulls_.size(), full_bytes_};
  r.rendered = thumbnails_.memory_usage();
  // Bytes of the three source lanes plus the rendered thumbnails in memory.
  r.engine_bytes = thumb_bytes_ + preview_bytes_ + full_bytes_ + r.rendered.bytes;
  r.budget = limits_.budget;
  r.cache_budget = limits_.cache_budget;
  r.work_limit = limits_.work_limit;
  return r;
}

void MediaCache::evict() {
  const uint64_t total = thumb_bytes_ + preview_bytes_ + full_bytes_ + thumbnails_.memory_usage().bytes;
  uint64_t pinned_bytes = 0;
  // Every full entry of the pinned photo is left out of the total, so it never forces eviction.
  for (const Listed& l : fulls_)
    if (pinned_ && l.photo == *pinned_) pinned_bytes += l.entry.bytes;
  uint64_t effective = less_by(total, pinned_bytes);
  // Example: a 1536 MiB budget gives a cache budget of 768 MiB; a 900 MiB total with 200 MiB
  // pinned is 700 MiB, so nothing is dropped.
  while (effective > limits_.cache_budget) {
    // Candidates in the order that wins on equal numbers: thumb, preview, full, rendered.
    std::optional<Lane> lane;
    uint64_t sequence = 0;
    const auto offer = [&](Lane l, uint64_t s) {
      // Offers come in the order thumb, preview, full, rendered, and only a strictly smaller
      // sequence replaces the choice, so the earlier lane wins a tie.
      if (!lane || s < sequence) lane = l, sequence = s;
    };
    if (!thumb_order_.empty()) offer(Lane::thumb, thumb_order_.begin()->first);
    // The newest preview is the one on screen and never a candidate.
    const auto on_screen = newest(previews_, any);
    const auto preview = oldest(previews_, [&](size_t i) { return i != on_screen; });
    if (preview) offer(Lane::preview, previews_[*preview].sequence);
    const auto full = oldest(fulls_, [&](size_t i) { return !pinned_ || fulls_[i].photo != *pinned_; });
    if (full) offer(Lane::full, fulls_[*full].sequence);
    const auto rendered = thumbnails_.oldest();
    if (rendered) offer(Lane::rendered, rendered->first);
    // When only the on-screen preview and the pinned fulls remain, the loop stops even above the
    // budget.
    if (!lane) break;
    uint64_t freed = 0;
    switch (*lane) {
      case Lane::thumb: {
        // The set orders by sequence first, so its first element is the oldest thumb.
        const uint64_t photo = thumb_order_.begin()->second;
        freed = thumbs_.at(photo).entry.bytes;
        remove_thumb(photo);
        break;
      }
      case Lane::preview:
        freed = previews_[*preview].entry.bytes;
        preview_bytes_ -= freed;
        previews_.erase(previews_.begin() + ptrdiff_t(*preview));
        break;
      case Lane::full:
        freed = fulls_[*full].entry.bytes;
        full_bytes_ -= freed;
        fulls_.erase(fulls_.begin() + ptrdiff_t(*full));
        break;
      case Lane::rendered:
        freed = thumbnails_.drop(rendered->second);
        break;
    }
    // The running total is reduced by what was freed rather than re-summed.
    effective = less_by(effective, freed);
  }
}

void MediaCache::trim_thumbs() {
  while (thumb_bytes_ > limits_.thumb_source_limit && thumbs_.size() >= 2) remove_thumb(thumb_order_.begin()->second);
}

void MediaCache::trim_list(std::vector<Listed>& list, uint64_t& bytes, size_t keep, bool spare_pinned) const {
  while (list.size() > keep) {
    auto i = oldest(list, [&](size_t k) { return !spare_pinned || !pinned_ || list[k].photo != *pinned_; });
    // When every entry belongs to the pinned photo, the oldest of them goes anyway, so that the
    // count still holds.
    if (!i) i = oldest(list, any);
    bytes -= list[*i].entry.bytes;
    list.erase(list.begin() + ptrdiff_t(*i));
  }
}

void MediaCache::remove_thumb(uint64_t photo) {
  const auto it = thumbs_.find(photo);
  if (it == thumbs_.end()) return;
  thumb_bytes_ -= it->second.entry.bytes;
  // The pair erased must carry the stored sequence, which is why it is read from the entry.
  thumb_order_.erase({it->second.sequence, photo});
  thumbs_.erase(it);
}

}  // namespace pm
