/*
 * Keeps rendered thumbnails in a memory map evicted by sequence number and, when a library store
 * is attached, as JPEG files whose keys, byte counts and order live in an index. get tries memory,
 * then decodes a listed file into memory; put stores into memory, encodes outside the lock and
 * writes the file, then prunes the oldest files. Both parts evict oldest first but keep at least
 * one entry. A generation, advanced by discard and saved in the index, drops puts tagged with an
 * older one. Changes mark the index dirty; flush, open, close, discard and limit changes write it.
 */
#include "media/thumbnail_cache.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <variant>

#include "base/clock.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/log.h"
#include "codecs/decode.h"
#include "codecs/encode_jpeg.h"

namespace pm {
namespace {

constexpr const char* kTarget = "photonmill_media::thumbnails";

uint64_t pixel_bytes(const pipeline::RenderedImage& image) {
  // The element count times the element size: 400 uint16_t values give 800 bytes.
  return std::visit([](const auto& v) { return uint64_t(v.size() * sizeof(v[0])); }, image.pixels);
}

uint8_t byte_of(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The image's RGB bytes for the encoder; an HDR float image is clipped.
std::vector<uint8_t> rgb_bytes(const pipeline::RenderedImage& image) {
  const size_t n = size_t(image.width) * image.height;
  std::vector<uint8_t> rgb(n * 3);
  if (const auto* rgba = std::get_if<std::vector<uint8_t>>(&image.pixels)) {
    // The 8-bit variant is read as 4 bytes per pixel, with the fourth dropped; a short buffer
    // stops the loop and leaves the rest of rgb zero.
    for (size_t i = 0; i < n && i * 4 + 2 < rgba->size(); ++i)
      for (size_t c = 0; c < 3; ++c) rgb[i * 3 + c] = (*rgba)[i * 4 + c];
  } else if (const auto* words = std::get_if<std::vector<uint16_t>>(&image.pixels)) {
    // For the 16-bit and float variants, element i goes to byte i, so they are read as packed
    // 3-channel data; 16-bit values keep their high byte, so 0xABCD becomes 0xAB.
    for (size_t i = 0; i < rgb.size() && i < words->size(); ++i) rgb[i] = uint8_t((*words)[i] >> 8);
  } else {
    const auto& floats = std::get<std::vector<float>>(image.pixels);
    for (size_t i = 0; i < rgb.size() && i < floats.size(); ++i) rgb[i] = byte_of(floats[i]);
  }
  return rgb;
}

// A .pmthumb file's JPEG as the RGBA bytes a thumbnail is shown from.
Result<pipeline::RenderedImage> image_of_jpeg(const std::string& bytes) {
  auto decoded = codecs::decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  if (!decoded) return fail(codecs::message(decoded.error()));
  const codecs::DecodedImage& d = decoded.value();
  pipeline::RenderedImage image;
  image.width = d.width;
  image.height = d.height;
  // Alpha starts at 255 everywhere, and only the first three bytes of each pixel are overwritten
  // from the decoded values through byte_of.
  std::vector<uint8_t> rgba(size_t(d.width) * d.height * 4, 255);
  for (size_t i = 0; i < size_t(d.width) * d.height && i * 3 + 2 < d.rgb.size(); ++i)
    for (size_t c = 0; c < 3; ++c) rgba[i * 4 + c] = byte_of(d.rgb[i * 3 + c]);
  image.pixels = std::move(rgba);
  return image;
}

// Adds half a MiB before shifting by 20, which rounds to the nearest MB: 1572864 bytes give 2, and
// 524287 bytes give 0.
uint64_t mb_rounded(uint64_t bytes) { return (bytes + (1u << 19)) >> 20; }

}  // namespace

RenderedEntry rendered_entry(std::shared_ptr<const pipeline::RenderedImage> image) {
  const uint64_t bytes = pixel_bytes(*image);
  return {std::move(image), bytes};
}

// 0 stands for 2048 MB; 3 gives 3145728 bytes.
uint64_t thumb_disk_limit(uint64_t cache_mb) { return (cache_mb == 0 ? kDefaultThumbDiskMb : cache_mb) << 20; }

uint64_t next_generation(uint64_t g) {
  ++g;
  // Stepping onto the all-ones value steps once more, so max minus 1 is followed by 0 after the
  // wrap.
  if (g == std::numeric_limits<uint64_t>::max()) ++g;
  return g;
}

std::string thumb_index_text(const ThumbIndex& index) {
  Json entries = Json::array();
  for (const auto& e : index.entries) entries.push_back(Json::array({thumb_hex(e.key), e.bytes}));
  // The generation is a decimal text: JSON numbers lose whole numbers above 2^53.
  Json j{{"format", kThumbIndexFormat},
         {"version", 1},
         {"generation", std::to_string(index.generation)},
         {"entries", std::move(entries)}};
  // Each entry is a [hex key, bytes] pair in the list's order, and the whole index is one compact
  // line ending in a newline.
  return dump_compact(j) + "\n";
}

Result<ThumbIndex> parse_thumb_index(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error().text);
  const Json& j = parsed.value();
  if (!j.is_object() || !j.contains("format") || j["format"] != kThumbIndexFormat)
    return fail(std::string("not a thumbnail index (format is not \"") + kThumbIndexFormat + "\")");
  if (!j.contains("version") || j["version"] != 1) return fail("thumbnail index version is not 1");
  ThumbIndex index;
  const Json* generation = j.contains("generation") ? &j["generation"] : nullptr;
  if (!generation || !generation->is_string()) return fail("`generation` must be a decimal text");
  const std::string& g = generation->get_ref<const std::string&>();
  // The text can only be 1 to 20 ASCII digits. The only overflow left is a 20-digit value above
  // 18446744073709551615, which strtoull reports as ERANGE.
  if (g.empty() || g.size() > 20 || g.find_first_not_of("0123456789") != std::string::npos)
    return fail("`generation` must be a decimal text");
  // errno is cleared first because strtoull sets it only on failure.
  errno = 0;
  const unsigned long long value = std::strtoull(g.c_str(), nullptr, 10);
  if (errno == ERANGE) return fail("`generation` must be a decimal text");
  index.generation = value;
  const Json* entries = j.contains("entries") ? &j["entries"] : nullptr;
  if (!entries || !entries->is_array()) return fail("`entries` must be a list");
  // The count is checked before any entry is read, which bounds the work done on a damaged file.
  if (entries->size() > kMaxThumbIndexEntries) return fail("too many thumbnail index entries");
  for (const Json& e : *entries) {
    std::optional<ThumbKey> key;
    std::optional<uint64_t> bytes;
    if (e.is_array() && e.size() == 2 && e[0].is_string()) {
      key = parse_thumb_hex(e[0].get_ref<const std::string&>());
      bytes = as_u64(e[1]);
    }
    // One bad entry fails the whole index rather than being skipped. Duplicate keys pass here and
    // are resolved by open_disk.
    if (!key || !bytes || *bytes > kMaxThumbFileBytes)
      return fail("a thumbnail index entry must be [32 hex digits, bytes]");
    index.entries.push_back({*key, *bytes});
  }
  return index;
}

// An empty function falls back to next_sequence, so the numbers compare with those of its other
// users.
ThumbnailCache::ThumbnailCache(uint64_t memory_limit, std::function<uint64_t()> sequence)
    : sequence_(sequence ? std::move(sequence) : next_sequence), memory_limit_(memory_limit) {}

std::shared_ptr<const pipeline::RenderedImage> ThumbnailCache::find(const ThumbKey& key) const {
  std::lock_guard lock(mutex_);
  const auto it = memory_.find(key);
  // A hit does not renew the entry's sequence, so reading never changes eviction order.
  return it == memory_.end() ? nullptr : it->second.entry.image;
}

void ThumbnailCache::put_memory(const ThumbKey& key, RenderedEntry entry) {
  std::lock_guard lock(mutex_);
  put_memory_locked(key, std::move(entry));
}

void ThumbnailCache::set_memory_limit(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  memory_limit_ = bytes;
  trim_memory_locked();
}

void ThumbnailCache::clear_memory() {
  std::lock_guard lock(mutex_);
  memory_.clear();
  // The map and the order set are cleared together, because drop and trim look each key up in
  // both.
  memory_order_.clear();
  memory_bytes_ = 0;
}

Usage ThumbnailCache::memory_usage() const {
  std::lock_guard lock(mutex_);
  return {memory_.size(), memory_bytes_};
}

std::optional<std::pair<uint64_t, ThumbKey>> ThumbnailCache::oldest() const {
  std::lock_guard lock(mutex_);
  if (memory_order_.empty()) return std::nullopt;
  // The smallest sequence, which is the entry put earliest, since lookups never reorder.
  return *memory_order_.begin();
}

uint64_t ThumbnailCache::drop(const ThumbKey& key) {
  std::lock_guard lock(mutex_);
  return drop_locked(key);
}

std::shared_ptr<const pipeline::RenderedImage> ThumbnailCache::get(const ThumbKey& key) {
  std::lock_guard lock(mutex_);
  if (const auto it = memory_.find(key); it != memory_.end()) return it->second.entry.image;
  // Only keys listed in disk_ are read; a file that is not listed is never opened.
  if (!store_ || !disk_.count(key)) return nullptr;
  const std::string name = thumb_file_name(key);
  auto read = store_->read(name);
  std::optional<std::string> problem;
  // Holds a failure until the decode branch runs, and every path that skips the decode sets
  // problem.
  Result<pipeline::RenderedImage> image = fail("missing");
  if (!read) problem = read.error().text;
  else if (!read.value() || read.value()->empty()) problem = "the file is gone";
  else if (image = image_of_jpeg(*read.value()); !image) problem = image.error().text;
  if (problem) {
    log(LogLevel::warning, kTarget, "thumbnail " + name + " dropped: " + *problem);
    // The listing goes without truncating the file, and the index is only marked dirty here.
    forget_file_locked(key, false);
    return nullptr;
  }
  // A disk hit re-enters memory with a fresh sequence and may trim older memory entries.
  RenderedEntry entry = rendered_entry(std::make_shared<const pipeline::RenderedImage>(std::move(image.value())));
  // The pointer is copied before the entry moves into memory_, so the return value does not depend
  // on what trimming drops.
  auto shown = entry.image;
  put_memory_locked(key, std::move(entry));
  return shown;
}

Status ThumbnailCache::put(const ThumbKey& key, std::shared_ptr<const pipeline::RenderedImage> image,
                           std::optional<uint64_t> generation) {
  std::shared_ptr<LibraryStore> store;
  {
    std::lock_guard lock(mutex_);
    // The generation is checked before encoding and again after it, because a discard can run
    // while the encoder works. A stale put then stores nothing, not even in memory.
    if (generation && *generation != generation_) return {};
    // The captured store lets the code below see a close or reopen that happened during encoding.
    store = store_;
  }
  // Encoding is the slow part and needs no lock.
  codecs::CodecResult<std::vector<uint8_t>> jpeg = std::vector<uint8_t>{};
  // With no store nothing is encoded, and jpeg stays an empty success.
  if (store) jpeg = codecs::encode_jpeg(rgb_bytes(*image), image->width, image->height, {kThumbJpegQuality});
  std::lock_guard lock(mutex_);
  if (generation && *generation != generation_) return {};
  // Memory takes the image before any disk check, so a failed encode or write still leaves it
  // cached.
  put_memory_locked(key, rendered_entry(std::move(image)));
  // If the disk part was closed or replaced during encoding, the JPEG is not written into the
  // wrong library.
  if (!store_ || store_ != store) return {};
  if (!jpeg) return fail("thumbnail: " + codecs::message(jpeg.error()));
  const std::vector<uint8_t>& bytes = jpeg.value();
  const std::string name = thumb_file_name(key);
  if (Status written = store_->write(name, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}); !written)
    return written;
  // A rewritten key loses its old listing without truncation, because the new file replaces it. It
  // is then listed as the newest with a fresh order number.
  forget_file_locked(key, false);
  disk_[key] = OnDisk{next_order_, bytes.size()};
  disk_order_.insert({next_order_++, key});
  disk_bytes_ += bytes.size();
  index_dirty_ = true;
  // Pruning removes the oldest first and stops at one, so the file just written is the last to go.
  prune_disk_locked();
  return {};
}

void ThumbnailCache::open_disk(std::shared_ptr<LibraryStore> store, uint64_t limit) {
  std::lock_guard lock(mutex_);
  const int64_t started = steady_ms();
  store_ = std::move(store);
  disk_.clear();
  disk_order_.clear();
  // Order numbers restart from 0 for each store, and generation_ stays unless the index supplies
  // one.
  disk_bytes_ = next_order_ = 0;
  disk_limit_ = limit;
  index_dirty_ = false;
  if (!store_) return;
  auto read = store_->read(kThumbIndexFile);
  // A read error is logged, while a missing index (an empty optional) silently starts an empty
  // listing.
  if (!read) {
    log(LogLevel::warning, kTarget, std::string(kThumbIndexFile) + " couldn't be read: " + read.error().text);
  } else if (read.value()) {
    auto index = parse_thumb_index(*read.value());
    if (!index) {
      // The files it listed are orphans now; their keys come back as they are
      // rendered again. Opening writes nothing: the first new file replaces the index.
      log(LogLevel::warning, kTarget, std::string(kThumbIndexFile) + " is damaged: " + index.error().text);
    } else {
      // The library's saved generation replaces the current one, so later tagged puts are compared
      // against it.
      generation_ = index->generation;
      for (const auto& e : index->entries) {
        // A key listed twice keeps only its later position and byte count. Forgetting marks the
        // index dirty, so the cleaned list is written by the flush below.
        forget_file_locked(e.key, false);
        disk_[e.key] = OnDisk{next_order_, e.bytes};
        disk_order_.insert({next_order_++, e.key});
        disk_bytes_ += e.bytes;
      }
    }
  }
  log(LogLevel::info, kTarget,
      "photonmill: storage " + store_->describe() + " opened in " + std::to_string(steady_ms() - started) + " ms (" +
          std::to_string(disk_.size()) + " thumbnails indexed, " + std::to_string(mb_rounded(disk_bytes_)) + " MB)");
  // Prunes to the new limit, then writes the index only if pruning or duplicates changed it.
  prune_disk_locked();
  (void)flush_locked();
}

void ThumbnailCache::close_disk() {
  std::lock_guard lock(mutex_);
  (void)flush_locked();
  store_.reset();
  // generation_ and next_order_ are kept; the next open_disk resets the order and may replace the
  // generation.
  disk_.clear();
  disk_order_.clear();
  disk_bytes_ = 0;
  index_dirty_ = false;
}

bool ThumbnailCache::has_disk() const {
  std::lock_guard lock(mutex_);
  return store_ != nullptr;
}

void ThumbnailCache::set_disk_limit(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  disk_limit_ = bytes;
  prune_disk_locked();
  (void)flush_locked();
}

uint64_t ThumbnailCache::disk_limit() const {
  std::lock_guard lock(mutex_);
  return disk_limit_;
}

Usage ThumbnailCache::disk_usage() const {
  std::lock_guard lock(mutex_);
  return {disk_.size(), disk_bytes_};
}

Status ThumbnailCache::flush() {
  std::lock_guard lock(mutex_);
  return flush_locked();
}

void ThumbnailCache::discard() {
  std::lock_guard lock(mutex_);
  // The generation moves first, so renders already under way for the old one are dropped when put
  // checks it again.
  generation_ = next_generation(generation_);
  memory_.clear();
  memory_order_.clear();
  memory_bytes_ = 0;
  if (!store_) return;
  while (!disk_order_.empty()) forget_file_locked(disk_order_.begin()->second, true);
  // Marked dirty even when no file was listed, so the new generation still reaches the index.
  index_dirty_ = true;
  if (Status written = flush_locked(); !written)
    log(LogLevel::error, kTarget, "thumbnail index: " + written.error().text);
}

uint64_t ThumbnailCache::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void ThumbnailCache::put_memory_locked(const ThumbKey& key, RenderedEntry entry) {
  const uint64_t sequence = sequence_();
  // A repeated key first loses its old entry, so memory_bytes_ counts each key once and the key
  // moves to the newest place.
  drop_locked(key);
  memory_bytes_ += entry.bytes;
  memory_[key] = Held{sequence, std::move(entry)};
  memory_order_.insert({sequence, key});
  trim_memory_locked();
}

uint64_t ThumbnailCache::drop_locked(const ThumbKey& key) {
  const auto it = memory_.find(key);
  if (it == memory_.end()) return 0;
  const uint64_t bytes = it->second.entry.bytes;
  memory_bytes_ -= bytes;
  memory_order_.erase({it->second.sequence, key});
  memory_.erase(it);
  return bytes;
}

void ThumbnailCache::trim_memory_locked() {
  while (memory_bytes_ > memory_limit_ && memory_.size() >= 2) drop_locked(memory_order_.begin()->second);
}

void ThumbnailCache::forget_file_locked(const ThumbKey& key, bool remove) {
  const auto it = disk_.find(key);
  if (it == disk_.end()) return;
  // The store has no removal: an emptied file holds no bytes and reads as gone.
  if (remove)
    if (Status cut = store_->truncate(thumb_file_name(key), 0); !cut)
      log(LogLevel::warning, kTarget, "thumbnail " + thumb_file_name(key) + ": " + cut.error().text);
  // Subtracts no more than is counted, so byte counts that disagree cannot wrap disk_bytes_ below
  // zero.
  disk_bytes_ -= std::min(disk_bytes_, it->second.bytes);
  disk_order_.erase({it->second.order, key});
  disk_.erase(it);
  index_dirty_ = true;
}

void ThumbnailCache::prune_disk_locked() {
  while (disk_bytes_ > disk_limit_ && disk_.size() >= 2) forget_file_locked(disk_order_.begin()->second, true);
}

Status ThumbnailCache::flush_locked() {
  // With no store or no change, nothing is written; after a failed write the index stays dirty, so
  // a later flush tries again.
  if (!store_ || !index_dirty_) return {};
  ThumbIndex index;
  index.generation = generation_;
  // Entries are written in order-number order, oldest first, which open_disk reads back in the
  // same order.
  for (const auto& [order, key] : disk_order_) index.entries.push_back({key, disk_.at(key).bytes});
  if (Status written = store_->write(kThumbIndexFile, thumb_index_text(index)); !written) return written;
  index_dirty_ = false;
  return {};
}

}  // namespace pm
