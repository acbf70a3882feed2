// The media cache: its lanes, the eviction order across them, the pinned
// original, and the budget with the limits that follow from it.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "media/media_cache.h"

namespace pm {
namespace {

// The stored source is empty; the cache accounts only for the byte count given.
SourceEntry sized(uint64_t bytes) { return {std::make_shared<const DecodedSource>(), bytes}; }
RenderedEntry rendered_of(uint64_t bytes) { return {std::make_shared<const pipeline::RenderedImage>(), bytes}; }

struct Counts {
  uint64_t thumb, preview, full, rendered;
  bool operator==(const Counts&) const = default;
};
// Counts come from the report, not from lookups, so they include pinned entries.
Counts counts(const MediaCache& c) {
  const MemoryReport r = c.report();
  return {r.thumb_sources.count, r.preview_sources.count, r.full_source.count, r.rendered.count};
}
// Lets gtest print Counts when a comparison fails.
std::ostream& operator<<(std::ostream& o, const Counts& c) {
  return o << "{" << c.thumb << ", " << c.preview << ", " << c.full << ", " << c.rendered << "}";
}

TEST(MediaCache, APinnedOriginalOutlivesASmallBudgetAndGoesWhenUnpinned) {
  MediaCache cache(1536 * kMiB);
  // 40 MiB of thumbs, 36 MiB of previews, 20 MiB for photo 7's full source and 3 MiB of rendered
  // images.
  for (uint64_t p = 1; p <= 10; ++p) cache.insert(p, SourceLevel::thumb, sized(4 * kMiB));
  for (uint64_t p = 1; p <= 3; ++p) cache.insert(p, SourceLevel::preview, sized(12 * kMiB));
  cache.insert(7, SourceLevel::full, sized(20 * kMiB));
  for (uint64_t k = 1; k <= 3; ++k) cache.put_rendered({0, k}, rendered_of(kMiB));
  const uint64_t original = 800'000'000;
  cache.set_pinned(5);
  // The pinned full source is 800,000,000 bytes, far above the budget.
  cache.insert(5, SourceLevel::full, sized(original));
  EXPECT_EQ(counts(cache), (Counts{10, 3, 2, 3}));  // the original counts for nothing

  cache.set_budget(64 * kMiB);
  ASSERT_TRUE(cache.find(5, SourceLevel::full));
  const MemoryReport small = cache.report();
  // The cache budget is half of the 64 MiB budget.
  EXPECT_EQ(small.cache_budget, 32 * kMiB);
  // Oldest first until the rest fits: the thumbs, two previews, photo 7's full
  // source; the preview on screen and the rendered thumbnails are left.
  EXPECT_EQ(counts(cache), (Counts{0, 1, 1, 3}));
  // What remains besides the original is the 12 MiB preview and 3 × 1 MiB of rendered images.
  // Keeping photo 7's full source would make 35 MiB, more than 32.
  EXPECT_EQ(small.engine_bytes - original, 15 * kMiB);
  EXPECT_TRUE(cache.find(3, SourceLevel::preview));

  cache.set_pinned(std::nullopt);
  // Unpinning drops the original at once.
  EXPECT_FALSE(cache.find(5, SourceLevel::full));
  EXPECT_LE(cache.report().engine_bytes, 32 * kMiB);
  EXPECT_TRUE(cache.find(3, SourceLevel::preview));
}

TEST(MediaCache, EqualSequenceNumbersEvictThumbPreviewFullRenderedAndKeepTheLastPreview) {
  // Every entry takes the same number; each budget step forces out one more.
  MediaCache cache(1024 * kMiB, {.sequence = [] { return uint64_t{7}; }});
  cache.insert(1, SourceLevel::thumb, sized(100 * kMiB));
  cache.insert(2, SourceLevel::preview, sized(100 * kMiB));
  cache.insert(3, SourceLevel::preview, sized(100 * kMiB));
  cache.insert(4, SourceLevel::full, sized(100 * kMiB));
  cache.put_rendered({1, 1}, rendered_of(100 * kMiB));
  ASSERT_EQ(counts(cache), (Counts{1, 2, 1, 1}));
  struct Step {
    uint64_t budget_mb;
    Counts left;
  };
  // The entries total 500 MiB, and each budget halves to a cache budget. 998 gives 499, so the
  // thumb goes; 798 gives 399, so one preview goes; 598 gives 299, so the full source goes; 398
  // gives 199, so the rendered image goes. 64 gives 32, yet the last preview stays.
  for (const Step& s : {Step{998, {0, 2, 1, 1}}, Step{798, {0, 1, 1, 1}}, Step{598, {0, 1, 0, 1}},
                        Step{398, {0, 1, 0, 0}}, Step{64, {0, 1, 0, 0}}}) {
    SCOPED_TRACE(s.budget_mb);
    cache.set_budget(s.budget_mb * kMiB);
    EXPECT_EQ(counts(cache), s.left);
    EXPECT_TRUE(cache.find(3, SourceLevel::preview));  // the newest preview, never a candidate
  }
}

TEST(MediaCache, LanesKeepTheirOwnLimits) {
  // These options limit previews and full sources to two entries each.
  MediaCache cache(1536 * kMiB, {.preview_count = 2, .full_count = 2});  // thumb sources 384 MiB, rendered 128 MiB

  cache.insert(1, SourceLevel::thumb, sized(200 * kMiB));
  cache.insert(1, SourceLevel::thumb, sized(150 * kMiB));  // replaces photo 1's entry
  EXPECT_EQ(cache.report().thumb_sources.bytes, 150 * kMiB);
  cache.insert(2, SourceLevel::thumb, sized(200 * kMiB));
  // 150 + 200 + 50 = 400 MiB exceeds 384, so photo 1, the oldest, goes and 250 MiB is left.
  cache.insert(3, SourceLevel::thumb, sized(50 * kMiB));  // 400 MiB: the oldest goes
  EXPECT_FALSE(cache.find(1, SourceLevel::thumb));
  EXPECT_TRUE(cache.find(2, SourceLevel::thumb));
  // Photos 2 and 3 are evicted to make room.
  cache.insert(4, SourceLevel::thumb, sized(500 * kMiB));  // alone above the limit, it stays
  EXPECT_EQ(counts(cache).thumb, 1u);
  EXPECT_TRUE(cache.find(4, SourceLevel::thumb));

  for (uint64_t p = 1; p <= 3; ++p) cache.insert(p, SourceLevel::preview, sized(kMiB));
  // A third preview goes beyond the two-entry limit and pushes out photo 1.
  EXPECT_FALSE(cache.find(1, SourceLevel::preview));
  EXPECT_TRUE(cache.find(2, SourceLevel::preview) && cache.find(3, SourceLevel::preview));

  // The pinned photo's full source stays when the lane is full, though oldest.
  cache.set_pinned(9);
  cache.insert(9, SourceLevel::full, sized(kMiB));
  cache.insert(10, SourceLevel::full, sized(kMiB));
  cache.insert(11, SourceLevel::full, sized(kMiB));
  EXPECT_TRUE(cache.find(9, SourceLevel::full));
  EXPECT_FALSE(cache.find(10, SourceLevel::full));
  EXPECT_TRUE(cache.find(11, SourceLevel::full));

  // 3 × 60 = 180 MiB exceeds the 128 MiB rendered limit, so key {0, 1} goes.
  for (uint64_t k = 1; k <= 3; ++k) cache.put_rendered({0, k}, rendered_of(60 * kMiB));
  EXPECT_FALSE(cache.rendered({0, 1}));
  EXPECT_TRUE(cache.rendered({0, 2}) && cache.rendered({0, 3}));
  cache.put_rendered({0, 4}, rendered_of(300 * kMiB));
  EXPECT_EQ(counts(cache).rendered, 1u);
  EXPECT_TRUE(cache.rendered({0, 4}));

  cache.clear();
  const MemoryReport r = cache.report();
  EXPECT_EQ(counts(cache), (Counts{0, 0, 0, 0}));
  EXPECT_EQ(r.engine_bytes, 0u);
  // clear() empties the lanes but keeps the budget.
  EXPECT_EQ(r.budget, 1536 * kMiB);
}

TEST(MediaCache, TheNewestEntryOfAPhotoIsFound) {
  MediaCache cache(1536 * kMiB);
  SourceEntry older = sized(kMiB), newer = sized(kMiB);
  const DecodedSource* expected = newer.source.get();
  cache.insert(1, SourceLevel::preview, std::move(older));
  // The second insert for the same photo and level replaces the first.
  cache.insert(1, SourceLevel::preview, std::move(newer));
  EXPECT_EQ(cache.find(1, SourceLevel::preview).get(), expected);
  EXPECT_FALSE(cache.find(1, SourceLevel::full));
  EXPECT_FALSE(cache.find(2, SourceLevel::preview));
}

TEST(MemoryBudget, LimitsFollowTheBudget) {
  struct Case {
    uint64_t requested;
    MemoryLimits expected;
  };
  const uint64_t max32 = std::numeric_limits<uint32_t>::max();
  for (const Case& c : {
           // The rows show a 64 MiB floor, a cache budget of half the budget and a work limit of a
           // quarter. The guard limit is twice the budget, capped at 2^32 − 1 bytes, as the 2048
           // MiB row shows. The thumb limit never exceeds 384 MiB.
           Case{10 * kMiB, {64 * kMiB, 32 * kMiB, 32 * kMiB, 8 * kMiB, 16 * kMiB, 128 * kMiB}},
           Case{64 * kMiB, {64 * kMiB, 32 * kMiB, 32 * kMiB, 8 * kMiB, 16 * kMiB, 128 * kMiB}},
           Case{1536 * kMiB, {1536 * kMiB, 768 * kMiB, 384 * kMiB, 128 * kMiB, 384 * kMiB, 3072 * kMiB}},
           Case{2048 * kMiB, {2048 * kMiB, 1024 * kMiB, 384 * kMiB, 128 * kMiB, 512 * kMiB, max32}},
       }) {
    SCOPED_TRACE(c.requested);
    const MemoryLimits l = memory_limits(c.requested);
    EXPECT_EQ(l.budget, c.expected.budget);
    EXPECT_EQ(l.cache_budget, c.expected.cache_budget);
    EXPECT_EQ(l.thumb_source_limit, c.expected.thumb_source_limit);
    EXPECT_EQ(l.rendered_limit, c.expected.rendered_limit);
    EXPECT_EQ(l.work_limit, c.expected.work_limit);
    EXPECT_EQ(l.guard_limit, c.expected.guard_limit);
  }
}

TEST(MemoryBudget, TheEnvironmentReplacesTheDefaultWithAWholeNumberAbove63) {
  struct Case {
    const char* value;
    uint64_t budget;
  };
  // Only plain digit strings of at least 64 are taken. Spaces, signs, fractions, suffixes, values
  // below 64 and numbers too large to parse all fall back to 1536 MiB.
  for (const Case& c : {Case{nullptr, 1536 * kMiB}, Case{"", 1536 * kMiB}, Case{"63", 1536 * kMiB},
                        Case{"64", 64 * kMiB}, Case{"4096", 4096 * kMiB}, Case{"100x", 1536 * kMiB},
                        Case{" 100", 1536 * kMiB}, Case{"-100", 1536 * kMiB}, Case{"1.5", 1536 * kMiB},
                        Case{"99999999999999999999999", 1536 * kMiB}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(budget_from_environment(c.value), c.budget);
  }
}

TEST(MemoryBudget, TheCommandsMbRangeAndTheReportsMembers) {
  // Both ends of 64..1048576 are accepted; NaN and anything outside are refused with the same
  // text.
  for (double mb : {63.0, 1048577.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    auto refused = budget_of_mb(mb);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "mb must be 64..1048576");
  }
  ASSERT_TRUE(budget_of_mb(1048576));
  auto bytes = budget_of_mb(64);
  ASSERT_TRUE(bytes);
  MediaCache cache(*bytes);
  cache.insert(1, SourceLevel::thumb, sized(1000));
  const Json j = to_json(cache.report());
  // 64 MiB is 67,108,864 bytes, with a cache budget of half and a work limit of a quarter. The
  // keys appear in a fixed order.
  EXPECT_EQ(dump_compact(j),
            "{\"thumbSources\":{\"count\":1,\"bytes\":1000},\"previewSources\":{\"count\":0,\"bytes\":0},"
            "\"fullSource\":{\"count\":0,\"bytes\":0},\"rendered\":{\"count\":0,\"bytes\":0},\"engineBytes\":1000,"
            "\"gpu\":{\"allocated\":0,\"pooled\":0,\"retired\":0},\"budget\":67108864,\"cacheBudget\":33554432,"
            "\"workBytes\":0,\"workLimit\":16777216}");
}

}  // namespace
}  // namespace pm
