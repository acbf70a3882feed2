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

class PlaneCache {
 public:
  explicit PlaneCache(size_t max_entries = 12) : max_entries_(max_entries) {}

  std::shared_ptr<const RgbImage> image(const std::string& key, const std::function<RgbImage()>& make);
  std::shared_ptr<const Plane> plane(const std::string& key, const std::function<Plane()>& make);

  size_t hits() const { return hits_; }
  size_t misses() const { return misses_; }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const RgbImage> image;
    std::shared_ptr<const Plane> plane;
  };
  Entry* find(const std::string& key);
  void insert(Entry entry);

  size_t max_entries_;
  std::list<Entry> entries_;  // most recently used first
  size_t hits_ = 0, misses_ = 0;
};

}  // namespace pm::pipeline
