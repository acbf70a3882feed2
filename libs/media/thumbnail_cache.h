// The thumbnail cache of rendered images: a memory part under its own limit and,
// for a library that holds files, a disk part in its "thumbs" folder (JPEG
// files named by key, listed oldest first in "thumbs/index.json"). Render
// workers put into it while the engine reads, so one lock guards it all.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "base/result.h"
#include "media/memory_report.h"
#include "media/sequence.h"
#include "media/thumb_key.h"
#include "pipeline/render_types.h"
#include "store/library_store.h"

namespace pm {

struct RenderedEntry {
  std::shared_ptr<const pipeline::RenderedImage> image;
  uint64_t bytes = 0;
};
// An image and the bytes of its pixels.
RenderedEntry rendered_entry(std::shared_ptr<const pipeline::RenderedImage> image);

inline constexpr const char* kThumbIndexFile = "thumbs/index.json";
inline constexpr const char* kThumbIndexFormat = "photonmill.thumbIndex";
inline constexpr uint64_t kDefaultThumbDiskMb = 2048;
inline constexpr uint64_t kMaxThumbDiskMb = uint64_t{1} << 20;  // the largest `cacheMb` taken
// More entries than this in an index is damage, not a cache.
inline constexpr uint64_t kMaxThumbIndexEntries = 1u << 22;
// No thumbnail file is larger; bigger counts in an index are damage.
inline constexpr uint64_t kMaxThumbFileBytes = uint64_t{1} << 30;
inline constexpr int kThumbJpegQuality = 88;

// The disk limit the library preference `cacheMb` stands for (0: the default).
uint64_t thumb_disk_limit(uint64_t cache_mb);

// The generation after `g`: one more, skipping the all-ones value.
uint64_t next_generation(uint64_t g);

// `thumbs/index.json`: the disk part's generation and its entries, oldest first.
struct ThumbIndex {
  uint64_t generation = 0;
  struct Entry {
    ThumbKey key;
    uint64_t bytes = 0;
  };
  std::vector<Entry> entries;
};
std::string thumb_index_text(const ThumbIndex& index);
// A damaged or foreign text gives its reason.
Result<ThumbIndex> parse_thumb_index(std::string_view text);

class ThumbnailCache {
 public:
  explicit ThumbnailCache(uint64_t memory_limit, std::function<uint64_t()> sequence = next_sequence);

  // Memory part only.
  std::shared_ptr<const pipeline::RenderedImage> find(const ThumbKey& key) const;
  // Keeps the memory part within its limit (the newest stays).
  void put_memory(const ThumbKey& key, RenderedEntry entry);
  void set_memory_limit(uint64_t bytes);
  void clear_memory();
  Usage memory_usage() const;
  // The oldest entry in memory (sequence and key), the media cache's eviction candidate.
  std::optional<std::pair<uint64_t, ThumbKey>> oldest() const;
  // Drops one entry from memory; the bytes it held.
  uint64_t drop(const ThumbKey& key);

  // Memory, else disk (the file decoded and kept in memory), else nothing. A
  // file that can't be read or decoded leaves the index.
  std::shared_ptr<const pipeline::RenderedImage> get(const ThumbKey& key);
  // Into memory and, with a disk part, into its file; a put made for an older
  // generation (a render started before a discard) is dropped. The error is the
  // disk's; the memory part has the image either way.
  Status put(const ThumbKey& key, std::shared_ptr<const pipeline::RenderedImage> image,
             std::optional<uint64_t> generation = std::nullopt);

  // Attaches the disk part of a library: reads its index and prunes to `limit`.
  void open_disk(std::shared_ptr<LibraryStore> store, uint64_t limit);
  void close_disk();
  bool has_disk() const;
  void set_disk_limit(uint64_t bytes);
  uint64_t disk_limit() const;
  Usage disk_usage() const;
  // Writes the index when it changed since it was last written.
  Status flush();

  // Discard Preview Cache: the next generation, memory emptied and the disk
  // part reset (its files go and the index is rewritten empty).
  void discard();
  uint64_t generation() const;

 private:
  struct Held {
    uint64_t sequence = 0;
    RenderedEntry entry;
  };
  struct OnDisk {
    uint64_t order = 0;
    uint64_t bytes = 0;
  };
  void put_memory_locked(const ThumbKey& key, RenderedEntry entry);
  uint64_t drop_locked(const ThumbKey& key);
  void trim_memory_locked();
  void forget_file_locked(const ThumbKey& key, bool remove);
  void prune_disk_locked();
  Status flush_locked();

  mutable std::mutex mutex_;
  std::function<uint64_t()> sequence_;
  uint64_t generation_ = 0;

  std::map<ThumbKey, Held> memory_;
  std::set<std::pair<uint64_t, ThumbKey>> memory_order_;
  uint64_t memory_bytes_ = 0, memory_limit_ = 0;

  std::shared_ptr<LibraryStore> store_;
  std::map<ThumbKey, OnDisk> disk_;
  std::set<std::pair<uint64_t, ThumbKey>> disk_order_;
  uint64_t disk_bytes_ = 0, disk_limit_ = 0, next_order_ = 0;
  bool index_dirty_ = false;
};

}  // namespace pm
