// The per-source cache of the geometry-corrected image and its auxiliary
// planes, keyed by everything that affects each (geometry, white balance,
// detail, which plane and its radius, process), so that moving a tone or
// colour slider re-runs only the per-pixel chain.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "color/rgb_image.h"
#include "pipeline/plane.h"

namespace pm::pipeline {

// Least recently used entries go first when there are more than `max_entries` or
// they hold more than `max_bytes` together; the newest entry always stays. The
// default byte limit is half the default memory budget of 1,536 MiB, the share
// the caches of decoded pictures get.
class PlaneCache {
 public:
  static constexpr size_t kDefaultMaxBytes = size_t(768) << 20;
  explicit PlaneCache(size_t max_entries = 12, size_t max_bytes = kDefaultMaxBytes)
      : max_entries_(max_entries), max_bytes_(max_bytes) {}

  std::shared_ptr<const RgbImage> image(const std::string& key, const std::function<RgbImage()>& make);
  std::shared_ptr<const Plane> plane(const std::string& key, const std::function<Plane()>& make);

  // A new byte limit, applied at once.
  void set_max_bytes(size_t max_bytes);

  size_t hits() const { return hits_; }
  size_t misses() const { return misses_; }
  size_t bytes() const { return bytes_; }
  size_t size() const { return entries_.size(); }
  void clear() {
    entries_.clear();
    bytes_ = 0;
  }

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const RgbImage> image;
    std::shared_ptr<const Plane> plane;
    size_t bytes = 0;
  };
  Entry* find(const std::string& key);
  void insert(Entry entry);
  void trim();

  size_t max_entries_, max_bytes_;
  std::list<Entry> entries_;  // most recently used first
  size_t bytes_ = 0;
  size_t hits_ = 0, misses_ = 0;
};

}  // namespace pm::pipeline
