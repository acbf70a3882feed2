// The media cache of one open library: decoded sources in three lanes and the
// rendered thumbnails in memory, under one memory budget.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "media/decoded_source.h"
#include "media/memory_budget.h"
#include "media/memory_report.h"
#include "media/sequence.h"
#include "media/source_level.h"
#include "media/thumbnail_cache.h"
#include "pipeline/render_types.h"

namespace pm {

// A cached source and the bytes it counts for (accounted_bytes for a real one).
struct SourceEntry {
  std::shared_ptr<const DecodedSource> source;
  uint64_t bytes = 0;
};
SourceEntry source_entry(DecodedSource&& source);

struct MediaCacheOptions {
  size_t preview_count = 0;  // P; 0 keeps four
  size_t full_count = 0;     // F, the pinned one included; 0 keeps two
  std::function<uint64_t()> sequence = next_sequence;
};

class MediaCache {
 public:
  static constexpr size_t kDefaultPreviewCount = 4;
  // The photo on screen and one more (Compare's other pane, the next photo).
  static constexpr size_t kDefaultFullCount = 2;

  explicit MediaCache(uint64_t budget = process_budget(), MediaCacheOptions options = {});

  // The newest cached source of the photo at the level, or null.
  std::shared_ptr<const DecodedSource> find(uint64_t photo, SourceLevel level) const;
  // Stores the entry under a new sequence number, trims its lane and evicts.
  void insert(uint64_t photo, SourceLevel level, SourceEntry entry);

  // The photo whose full source stays and counts for nothing; evicts at once.
  void set_pinned(std::optional<uint64_t> photo);
  std::optional<uint64_t> pinned() const { return pinned_; }

  // B = max(bytes, 64 MiB) and the limits that follow; trims and evicts.
  void set_budget(uint64_t bytes);
  const MemoryLimits& limits() const { return limits_; }

  // The rendered thumbnails in memory are the thumbnail cache's memory part;
  // the forms here run eviction after they add to it.
  std::shared_ptr<const pipeline::RenderedImage> rendered(const ThumbKey& key) const;
  // Keeps the rendered thumbnails within their own limit (the newest stays).
  void put_rendered(const ThumbKey& key, RenderedEntry entry);
  // Thumbnail get and put through the thumbnail cache (memory, then disk).
  std::shared_ptr<const pipeline::RenderedImage> thumbnail(const ThumbKey& key);
  Status put_thumbnail(const ThumbKey& key, std::shared_ptr<const pipeline::RenderedImage> image);
  ThumbnailCache& thumbnails() { return thumbnails_; }
  const ThumbnailCache& thumbnails() const { return thumbnails_; }

  // Every decoded source goes, and the thumbnail cache's memory part.
  void clear_sources();
  // Discard Preview Cache: clear_sources, and the thumbnail cache discards
  // (next generation, disk part reset).
  void clear();

  MemoryReport report() const;

 private:
  struct Listed {
    uint64_t photo = 0, sequence = 0;
    SourceEntry entry;
  };
  struct Keyed {
    uint64_t sequence = 0;
    SourceEntry entry;
  };
  enum class Lane { thumb, preview, full, rendered };

  void evict();
  void trim_thumbs();
  // Drops the oldest entries until `keep` remain; with `spare_pinned`, the
  // pinned photo's go last, since its full source must stay.
  void trim_list(std::vector<Listed>& list, uint64_t& bytes, size_t keep, bool spare_pinned) const;
  void remove_thumb(uint64_t photo);

  MediaCacheOptions options_;
  MemoryLimits limits_;
  std::optional<uint64_t> pinned_;

  std::map<uint64_t, Keyed> thumbs_;                      // by photo
  std::set<std::pair<uint64_t, uint64_t>> thumb_order_;  // (sequence, photo)
  uint64_t thumb_bytes_ = 0;
  std::vector<Listed> previews_, fulls_;  // in insertion order
  uint64_t preview_bytes_ = 0, full_bytes_ = 0;

  ThumbnailCache thumbnails_;
};

}  // namespace pm
