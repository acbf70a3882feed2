#include "pipeline/plane_cache.h"

namespace pm::pipeline {

PlaneCache::Entry* PlaneCache::find(const std::string& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key != key) continue;
    entries_.splice(entries_.begin(), entries_, it);
    ++hits_;
    return &entries_.front();
  }
  ++misses_;
  return nullptr;
}

void PlaneCache::insert(Entry entry) {
  entry.bytes = (entry.image ? entry.image->pixels.size() : 0) * sizeof(float) +
                (entry.plane ? entry.plane->values.size() : 0) * sizeof(float);
  bytes_ += entry.bytes;
  entries_.push_front(std::move(entry));
  trim();
}

void PlaneCache::trim() {
  while (entries_.size() > 1 && (entries_.size() > max_entries_ || bytes_ > max_bytes_)) {
    bytes_ -= entries_.back().bytes;
    entries_.pop_back();
  }
}

void PlaneCache::set_max_bytes(size_t max_bytes) {
  max_bytes_ = max_bytes;
  trim();
}

std::shared_ptr<const RgbImage> PlaneCache::image(const std::string& key, const std::function<RgbImage()>& make) {
  if (Entry* e = find(key); e && e->image) return e->image;
  auto value = std::make_shared<const RgbImage>(make());
  insert({key, value, nullptr});
  return value;
}

std::shared_ptr<const Plane> PlaneCache::plane(const std::string& key, const std::function<Plane()>& make) {
  if (Entry* e = find(key); e && e->plane) return e->plane;
  auto value = std::make_shared<const Plane>(make());
  insert({key, nullptr, value});
  return value;
}

}  // namespace pm::pipeline
