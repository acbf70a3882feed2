// The thumbnail key (a stable 128-bit hash) and the thumbnail cache: its memory
// part, its disk part in a library store (files, index, limit, pruning order)
// and Discard Preview Cache's generation.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "media/hash128.h"
#include "media/media_cache.h"
#include "media/thumbnail_cache.h"
#include "store/memory_store.h"

namespace pm {
namespace {

// A small picture whose pixels tell it apart from another of another `shade`.
std::shared_ptr<const pipeline::RenderedImage> picture(uint32_t w, uint32_t h, uint8_t shade) {
  pipeline::RenderedImage image;
  image.width = w;
  image.height = h;
  std::vector<uint8_t> rgba(size_t(w) * h * 4, 255);
  for (size_t i = 0; i < size_t(w) * h; ++i) rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = shade;
  image.pixels = std::move(rgba);
  return std::make_shared<const pipeline::RenderedImage>(std::move(image));
}

size_t thumb_files(const MemoryStore& store) {
  size_t n = 0;
  for (const auto& [name, bytes] : store.files())
    if (name.ends_with(".pmthumb") && !bytes.empty()) ++n;
  return n;
}

TEST(ThumbKey, Murmur3MatchesItsPublishedVerificationValueAndKeysAreStable) {
  // The reference implementation's self-check: keys 0, 01, 012 … of lengths 0
  // to 255 hashed with seed 256 - length, then their hashes hashed with seed 0.
  std::vector<uint8_t> key(256), hashes;
  for (int i = 0; i < 256; ++i) {
    key[size_t(i)] = uint8_t(i);
    const Hash128 h = murmur3_x64_128({key.data(), size_t(i)}, uint32_t(256 - i));
    for (uint64_t part : {h.h1, h.h2})
      for (int b = 0; b < 8; ++b) hashes.push_back(uint8_t(part >> (8 * b)));
  }
  const Hash128 all = murmur3_x64_128(hashes, 0);
  EXPECT_EQ(uint32_t(all.h1 & 0xffffffffu), 0x6384BA69u);
  EXPECT_EQ(murmur3_x64_128({}, 0).h1, 0u);

  // A key written today must name the same file in every later run.
  const ThumbKey k = thumb_key("/photos/a.jpg\n1234\nabcd", 512, R"({"exposure":0.5})");
  EXPECT_EQ(thumb_hex(k), thumb_hex(thumb_key("/photos/a.jpg\n1234\nabcd", 512, R"({"exposure":0.5})")));
  EXPECT_EQ(thumb_hex(k), "03694e218681e823805fbf7cf5d96c3d");
  EXPECT_EQ(thumb_file_name(k), "thumbs/03/03694e218681e823805fbf7cf5d96c3d.pmthumb");
  EXPECT_EQ(parse_thumb_hex(thumb_hex(k)), k);
  // Each field changes the key, and moving bytes between fields does too.
  for (const ThumbKey& other : {thumb_key("/photos/a.jpg\n1234\nabce", 512, R"({"exposure":0.5})"),
                                thumb_key("/photos/a.jpg\n1234\nabcd", 2048, R"({"exposure":0.5})"),
                                thumb_key("/photos/a.jpg\n1234\nabcd", 512, R"({"exposure":0.6})"),
                                thumb_key("/photos/a.jpg\n1234\nabc", 512, R"(d{"exposure":0.5})")})
    EXPECT_NE(other, k);
  for (const char* bad : {"", "D1EF23EC0E24AD8B9AD7A1C6B3F2DEB8", "d1ef23ec0e24ad8b9ad7a1c6b3f2deb", "g1ef23ec0e24ad8b9ad7a1c6b3f2deb8"})
    EXPECT_FALSE(parse_thumb_hex(bad)) << bad;
}

TEST(ThumbnailCache, LimitsAndGenerations) {
  EXPECT_EQ(thumb_disk_limit(0), 2048 * kMiB);
  EXPECT_EQ(thumb_disk_limit(512), 512 * kMiB);
  const uint64_t all_ones = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(next_generation(0), 1u);
  EXPECT_EQ(next_generation(all_ones - 2), all_ones - 1);
  EXPECT_EQ(next_generation(all_ones - 1), 0u);  // the all-ones value is skipped
}

TEST(ThumbnailCache, DiskPartKeepsJpegFilesPrunesTheOldestAndSurvivesReopening) {
  auto store = std::make_shared<MemoryStore>();
  const ThumbKey a{1, 1}, b{2, 2}, c{3, 3};
  {
    ThumbnailCache cache(kMiB);
    cache.open_disk(store, 10 * kMiB);
    for (auto [key, shade] : {std::pair{a, uint8_t(10)}, {b, uint8_t(128)}, {c, uint8_t(250)}})
      ASSERT_TRUE(cache.put(key, picture(64, 48, shade)));
    EXPECT_EQ(thumb_files(*store), 3u);
    ASSERT_TRUE(cache.flush());
    // Files hold JPEG bytes.
    EXPECT_TRUE(store->files().at(thumb_file_name(a)).starts_with("\xFF\xD8\xFF"));
  }
  ThumbnailCache reopened(kMiB);
  reopened.open_disk(store, 10 * kMiB);
  EXPECT_EQ(reopened.disk_usage().count, 3u);
  EXPECT_EQ(reopened.memory_usage().count, 0u);
  auto shown = reopened.get(b);  // from disk, decoded and kept in memory
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 64u);
  EXPECT_NEAR(std::get<std::vector<uint8_t>>(shown->pixels)[0], 128, 3);
  EXPECT_EQ(reopened.memory_usage().count, 1u);

  // A limit below what is held prunes the oldest files first, down to the limit.
  const uint64_t one_file = store->files().at(thumb_file_name(c)).size();
  reopened.set_disk_limit(one_file);
  EXPECT_EQ(reopened.disk_usage().count, 1u);
  EXPECT_TRUE(store->files().at(thumb_file_name(a)).empty());
  EXPECT_TRUE(store->files().at(thumb_file_name(b)).empty());
  EXPECT_FALSE(store->files().at(thumb_file_name(c)).empty());
  reopened.clear_memory();
  EXPECT_FALSE(reopened.get(a));
  EXPECT_TRUE(reopened.get(c));
  auto index = parse_thumb_index(*store->read(kThumbIndexFile).value());
  ASSERT_TRUE(index) << index.error().text;
  ASSERT_EQ(index->entries.size(), 1u);
  EXPECT_EQ(index->entries[0].key, c);
}

TEST(ThumbnailCache, DiscardRaisesTheGenerationEmptiesBothPartsAndDropsOlderPuts) {
  auto store = std::make_shared<MemoryStore>();
  const uint64_t all_ones = std::numeric_limits<uint64_t>::max();
  store->put(kThumbIndexFile, thumb_index_text({all_ones - 1, {}}));
  ThumbnailCache cache(kMiB);
  cache.open_disk(store, thumb_disk_limit(0));
  EXPECT_EQ(cache.generation(), all_ones - 1);
  ASSERT_TRUE(cache.put({1, 1}, picture(8, 8, 1)));
  const uint64_t before = cache.generation();
  cache.discard();
  EXPECT_EQ(cache.generation(), 0u);
  EXPECT_EQ(cache.memory_usage().count, 0u);
  EXPECT_EQ(cache.disk_usage().count, 0u);
  EXPECT_EQ(thumb_files(*store), 0u);
  // A render started before the discard is not kept.
  ASSERT_TRUE(cache.put({2, 2}, picture(8, 8, 1), before));
  EXPECT_FALSE(cache.get({2, 2}));
  ASSERT_TRUE(cache.put({2, 2}, picture(8, 8, 1), cache.generation()));
  EXPECT_TRUE(cache.get({2, 2}));
  ASSERT_TRUE(cache.flush());
  ThumbnailCache reopened(kMiB);
  reopened.open_disk(store, thumb_disk_limit(0));
  EXPECT_EQ(reopened.generation(), 0u);
  EXPECT_EQ(reopened.disk_usage().count, 1u);
}

TEST(ThumbnailCache, DamagedIndexesAndFilesAreDroppedNotTrusted) {
  for (const char* index : {"{", "[]", R"({"format":"other","version":1,"generation":"0","entries":[]})",
                            R"({"format":"photonmill.thumbIndex","version":2,"generation":"0","entries":[]})",
                            R"({"format":"photonmill.thumbIndex","version":1,"generation":"99999999999999999999","entries":[]})",
                            R"({"format":"photonmill.thumbIndex","version":1,"generation":0,"entries":[]})",
                            R"({"format":"photonmill.thumbIndex","version":1,"generation":"1","entries":[["zz",1]]})",
                            R"({"format":"photonmill.thumbIndex","version":1,"generation":"1","entries":[["00000000000000000000000000000001",-1]]})",
                            R"({"format":"photonmill.thumbIndex","version":1,"generation":"1","entries":[["00000000000000000000000000000001",18446744073709551615]]})"}) {
    SCOPED_TRACE(index);
    EXPECT_FALSE(parse_thumb_index(index));
    auto store = std::make_shared<MemoryStore>();
    store->put(kThumbIndexFile, index);
    ThumbnailCache cache(kMiB);
    cache.open_disk(store, thumb_disk_limit(0));
    EXPECT_EQ(cache.disk_usage().count, 0u);
    EXPECT_EQ(store->read(kThumbIndexFile).value().value(), index);  // opening writes nothing
  }
  // An indexed file that is no JPEG leaves the index on first use.
  auto store = std::make_shared<MemoryStore>();
  const ThumbKey k{7, 7};
  store->put(kThumbIndexFile, thumb_index_text({3, {{k, 5}}}));
  store->put(thumb_file_name(k), "junk!");
  ThumbnailCache cache(kMiB);
  cache.open_disk(store, thumb_disk_limit(0));
  EXPECT_EQ(cache.disk_usage().count, 1u);
  EXPECT_FALSE(cache.get(k));
  EXPECT_EQ(cache.disk_usage().count, 0u);
}

TEST(ThumbnailCache, IsTheMediaCachesRenderedLane) {
  MediaCache media(64 * kMiB);  // rendered memory limit 8 MiB
  ASSERT_TRUE(media.put_thumbnail({1, 1}, picture(1000, 1000, 9)));  // 4 MB
  ASSERT_TRUE(media.put_thumbnail({2, 2}, picture(1000, 1000, 9)));
  ASSERT_TRUE(media.put_thumbnail({3, 3}, picture(1000, 1000, 9)));  // the first goes
  EXPECT_EQ(media.report().rendered.count, 2u);
  EXPECT_EQ(media.report().rendered.bytes, media.thumbnails().memory_usage().bytes);
  EXPECT_FALSE(media.thumbnail({1, 1}));
  EXPECT_TRUE(media.rendered({3, 3}));
  media.clear();
  EXPECT_EQ(media.report().rendered.count, 0u);
  EXPECT_EQ(media.thumbnails().generation(), 1u);
}

}  // namespace
}  // namespace pm
