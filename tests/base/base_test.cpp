/*
 * Tests the base utilities: CRC-32 against its check values and when continued in pieces, and
 * strict whole-number reading from JSON. It also compares the large-text JSON parser with
 * Json::parse and checks parse_json's error texts and depth limit. It then covers member
 * streaming, smoothstep values and parallel_for's coverage, chunking, nesting, concurrent callers,
 * exceptions and thread reuse. Each test builds its own inputs; only the thread pool and one
 * thread_local flag outlive a test.
 */
#include <gtest/gtest.h>

#include "base/crc32.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/parallel_for.h"
#include "base/smoothstep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace pm {

TEST(Crc32, MatchesTheZlibCheckValues) {
  // 0xCBF43926 is the standard CRC-32 check value of "123456789", and the empty text gives 0.
  EXPECT_EQ(crc32(std::string_view("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32(std::string_view("")), 0u);
  // Continuing a checksum gives the same as checksumming the whole text.
  EXPECT_EQ(crc32(std::string_view("6789"), crc32(std::string_view("12345"))), crc32(std::string_view("123456789")));
  // An odd length of 1001 bytes, checksummed one byte at a time by passing each result on as the
  // start value, must equal a single pass.
  std::string odd(1001, 'x');
  uint32_t bytewise = 0;
  for (char ch : odd) bytewise = crc32(&ch, 1, bytewise);
  EXPECT_EQ(crc32(odd), bytewise);
}

TEST(Json, WholeNumbersAreReadStrictly) {
  EXPECT_EQ(as_u64(Json(3)), 3u);
  // A double counts when it is whole; 3.5, a negative number and the text "3" do not.
  EXPECT_EQ(as_u64(Json(3.0)), 3u);
  EXPECT_FALSE(as_u64(Json(3.5)));
  EXPECT_FALSE(as_u64(Json(-1)));
  EXPECT_FALSE(as_u64(Json("3")));
  EXPECT_EQ(as_i64(Json(-4)), -4);
  // 2^64 − 1 does not fit in a signed 64-bit value.
  EXPECT_FALSE(as_i64(Json(18446744073709551615ull)));
}

TEST(Json, LargeParseGivesWhatParseGives) {
  // The texts cover nested containers, the largest unsigned 64-bit number and bare scalars.
  // Comparing compact dumps checks both values and member order.
  const char* texts[] = {R"({"b":1,"a":[1,2.5,{"z":null,"y":true}],"c":{"x":"s","w":-3},"d":18446744073709551615})",
                         "[]", "7", R"("x")", "{}"};
  for (const char* t : texts) EXPECT_EQ(dump_compact(parse_large(t)), dump_compact(Json::parse(t))) << t;
  EXPECT_THROW(parse_large("{\"a\":"), Json::parse_error);
  EXPECT_THROW(parse_large(""), Json::parse_error);
  Json big = Json::object();
  // 50,000 members with keys "0" to "49999" must come back as exactly the same text.
  for (int i = 0; i < 50000; ++i) append_member(big, std::to_string(i), i);
  const std::string text = dump_compact(big);
  Json back = parse_large(text);
  ASSERT_EQ(back.size(), 50000u);
  EXPECT_EQ(back.begin().key(), "0");
  EXPECT_EQ(dump_compact(back), text);
}

// nested(2) gives "[[1]]"; nested(2, "{\"a\":", "}") gives {"a":{"a":1}}.
std::string nested(size_t depth, const char* open = "[", const char* close = "]") {
  std::string t;
  for (size_t i = 0; i < depth; ++i) t += open;
  t += "1";
  for (size_t i = 0; i < depth; ++i) t += close;
  return t;
}

TEST(Json, OutsideTextGivesEveryReaderErrorAsText) {
  struct Case {
    std::string text;
    const char* error;  // a part of the message; nullptr: parses
  };
  // The messages show kMaxJsonDepth is 128. Exactly that depth parses, one more fails, and 100,000
  // levels gives the same message. 18446744073709551616 is one past the unsigned 64-bit maximum
  // and still parses.
  const Case cases[] = {
      {R"({"x":1e400})", "number overflow parsing '1e400'"},
      {R"({"x":-1e400})", "number overflow"},
      {"[1e999999999]", "number overflow"},
      {"", "line 1, column 1"},
      {R"({"a":)", "unexpected end of input"},
      {"[1,]", "syntax error"},
      {nested(kMaxJsonDepth + 1), "nesting deeper than 128 levels"},
      {nested(100000), "nesting deeper than 128 levels"},
      {nested(100000, R"({"a":)", "}"), "nesting deeper than 128 levels"},
      {nested(kMaxJsonDepth), nullptr},
      {R"({"id":18446744073709551616,"x":1e300})", nullptr},
      {R"({"a":1,"a":2})", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    // Only 40 characters of each text are shown, so the 100,000-level cases do not flood the
    // output.
    const std::string shown = c.text.substr(0, 40);
    if (!c.error) {
      EXPECT_TRUE(parsed.ok()) << shown << ": " << (parsed.ok() ? "" : parsed.error().text);
      continue;
    }
    ASSERT_FALSE(parsed.ok()) << shown;
    EXPECT_NE(parsed.error().text.find(c.error), std::string::npos) << shown << ": " << parsed.error().text;
  }
  // A member given twice keeps its last value, as Json::parse does.
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})").value()["a"], 2);
  // The large-file reader refuses the same texts by throwing its parse error.
  EXPECT_THROW(parse_large(R"({"x":1e400})"), Json::parse_error);
  EXPECT_THROW(parse_large(nested(100000)), Json::parse_error);
  EXPECT_NO_THROW(parse_large(nested(kMaxJsonDepth)));
}

TEST(Json, DepthIsMeasuredWithoutRecursing) {
  // A scalar has depth 0 and an empty array depth 1; the function is true when the depth exceeds
  // the limit.
  EXPECT_FALSE(json_deeper_than(Json(1), 0));
  EXPECT_FALSE(json_deeper_than(Json::array(), 1));
  EXPECT_TRUE(json_deeper_than(Json::array(), 0));
  EXPECT_FALSE(json_deeper_than(parse_json(nested(kMaxJsonDepth)).value(), kMaxJsonDepth));
  EXPECT_TRUE(json_deeper_than(parse_json(nested(kMaxJsonDepth)).value(), kMaxJsonDepth - 1));
  // A value built far deeper than any text may be (its destruction does not recurse).
  Json deep = 1;
  // Each round wraps the value in one more array, ending at depth 200,000.
  for (int i = 0; i < 200000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_TRUE(json_deeper_than(deep, kMaxJsonDepth));
  // A depth of exactly 200,000 is not deeper than 200,000.
  EXPECT_FALSE(json_deeper_than(deep, 200000));
}

TEST(Json, StreamedMembersAreHandedOverAndLeftOut) {
  std::vector<std::pair<std::string, std::string>> taken;
  // Members of the object at the path c.p are passed to the callback as key and value, and left
  // out of the result.
  const MemberStream stream{{"c", "p"}, [&](std::string k, Json v) { taken.emplace_back(k, dump_compact(v)); }};
  // The streamed object's members (scalars, nested containers) are taken in
  // order; an object of that name elsewhere, or a "p" that isn't an object, is kept.
  Json rest = parse_large(R"({"p":{"0":1},"c":{"a":[{"p":{"x":1}}],"p":{"1":{"k":[1,{"q":2}]},"2":"s","1":null},"z":3}})",
                          stream);
  // Only c.p is emptied; the top-level "p" and the "p" inside c.a stay.
  EXPECT_EQ(dump_compact(rest), R"({"p":{"0":1},"c":{"a":[{"p":{"x":1}}],"p":{},"z":3}})");
  EXPECT_EQ(taken, (std::vector<std::pair<std::string, std::string>>{
                       {"1", R"({"k":[1,{"q":2}]})"}, {"2", R"("s")"}, {"1", "null"}}));
  taken.clear();
  // A "p" holding an array is not an object, so nothing is streamed.
  EXPECT_EQ(dump_compact(parse_large(R"({"c":{"p":[1,2]}})", stream)), R"({"c":{"p":[1,2]}})");
  EXPECT_TRUE(taken.empty());
  // Text that breaks off inside a streamed member still throws.
  EXPECT_THROW(parse_large(R"({"c":{"p":{"1":{"k":)", stream), Json::parse_error);
}

TEST(Smoothstep, ClampsAndEasesInBothPrecisions) {
  struct Case {
    double x, want;
  };
  // With 3x² − 2x³, 0.25 gives 0.1875 − 0.03125 = 0.15625 and 0.75 gives 1.6875 − 0.84375 =
  // 0.84375. These are exact in binary, so equality holds.
  const Case cases[] = {{-1.0, 0.0}, {0.0, 0.0}, {0.25, 0.15625}, {0.5, 0.5}, {0.75, 0.84375}, {1.0, 1.0}, {7.0, 1.0}};
  for (const Case& c : cases) {
    EXPECT_EQ(smoothstep(c.x), c.want) << c.x;
    EXPECT_EQ(smoothstep(float(c.x)), float(c.want)) << c.x;
  }
  // Symmetric about the middle, in both precisions.
  for (double x = 0; x <= 1; x += 1.0 / 64) {
    EXPECT_NEAR(smoothstep(x) + smoothstep(1 - x), 1.0, 1e-15) << x;
    EXPECT_NEAR(smoothstep(float(x)) + smoothstep(float(1 - x)), 1.0f, 1e-6f) << x;
  }
}

TEST(ParallelFor, CoversTheRangeOnce) {
  // Atomic counters, because chunks run at the same time.
  std::vector<std::atomic<int>> hits(1000);
  parallel_for(hits.size(), 7, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) hits[i]++;
  });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

// Every item once, in chunks that do not overlap, never more chunks than threads.
TEST(ParallelFor, SplitsEveryRangeIntoDisjointChunks) {
  struct Case {
    size_t count, grain;
  };
  const size_t threads = parallel_threads();
  // The cases sit around the grain boundary and the thread count, and include a grain of 0 and a
  // grain larger than the count.
  const Case cases[] = {{0, 1},   {1, 1},      {1, 64},       {5, 64},      {63, 64},  {64, 64},
                        {65, 64}, {10, 4},     {threads, 1},  {threads + 1, 1},         {3 * threads + 2, 1},
                        {100000, 0}, {100000, 1000}, {100000, 200000}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> hits(c.count);
    std::mutex m;
    std::vector<std::pair<size_t, size_t>> chunks;
    parallel_for(c.count, c.grain, [&](size_t b, size_t e) {
      {
        std::lock_guard lock(m);
        chunks.emplace_back(b, e);
      }
      for (size_t i = b; i < e; ++i) hits[i]++;
    });
    const std::string where = std::to_string(c.count) + " items, grain " + std::to_string(c.grain);
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[i].load(), 1) << where << ", item " << i;
    EXPECT_LE(chunks.size(), threads) << where;
    EXPECT_EQ(chunks.empty(), c.count == 0) << where;
    for (const auto& [b, e] : chunks) EXPECT_LT(b, e) << where;
    // When the count fits in one grain (a grain of 0 counts as 1), the range must not be split.
    if (c.count > 0 && c.count <= std::max<size_t>(c.grain, 1)) {
      EXPECT_EQ(chunks.size(), 1u) << where;
    }
  }
}

// A body that runs its own parallel loop finishes, with every inner item once.
TEST(ParallelFor, NestedCallsComplete) {
  constexpr size_t kOuter = 16, kInner = 1000;
  std::vector<std::atomic<int>> hits(kOuter * kInner);
  parallel_for(kOuter, 1, [&](size_t b, size_t e) {
    for (size_t o = b; o < e; ++o)
      parallel_for(kInner, 8, [&](size_t ib, size_t ie) {
        for (size_t i = ib; i < ie; ++i) hits[o * kInner + i]++;
        // A third level as well.
        parallel_for(2, 1, [](size_t, size_t) {});
      });
  });
  for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << i;
}

// Loops started from several threads at once share the pool without mixing up their work.
#ifndef __EMSCRIPTEN__  // the page has no threads to call from
TEST(ParallelFor, CallsFromSeveralThreadsAtOnce) {
  // Four callers each run 50 rounds, so every item must end at 50.
  constexpr size_t kCallers = 4, kCount = 5000;
  std::vector<std::vector<std::atomic<int>>> hits(kCallers);
  for (auto& h : hits) h = std::vector<std::atomic<int>>(kCount);
  std::vector<std::thread> callers;
  for (size_t t = 0; t < kCallers; ++t)
    callers.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round)
        parallel_for(kCount, 16, [&](size_t b, size_t e) {
          for (size_t i = b; i < e; ++i) hits[t][i]++;
        });
    });
  for (auto& c : callers) c.join();
  for (size_t t = 0; t < kCallers; ++t)
    for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(hits[t][i].load(), 50) << t << " " << i;
}
#endif

// The first exception of a body reaches the caller after every chunk ran, and
// the pool keeps working afterwards.
TEST(ParallelFor, ExceptionsFromBodiesReachTheCaller) {
  struct Case {
    const char* name;
    size_t count, grain;
    bool (*throws)(size_t begin, size_t end, size_t count);
  };
  const Case cases[] = {
      {"first chunk", 1000, 1, [](size_t b, size_t, size_t) { return b == 0; }},
      {"last chunk", 1000, 1, [](size_t, size_t e, size_t n) { return e == n; }},
      {"every chunk", 1000, 1, [](size_t, size_t, size_t) { return true; }},
      {"single chunk", 10, 100, [](size_t, size_t, size_t) { return true; }},
  };
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> hits(c.count);
    EXPECT_THROW(parallel_for(c.count, c.grain,
                              [&](size_t b, size_t e) {
                                for (size_t i = b; i < e; ++i) hits[i]++;
                                if (c.throws(b, e, c.count)) throw std::runtime_error(c.name);
                              }),
                 std::runtime_error)
        << c.name;
    // Every item was hit once despite the throws, so the chunks that did not throw still ran.
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[i].load(), 1) << c.name << ", item " << i;
  }
  // A plain loop after the throwing cases shows the pool still covers a full range.
  std::atomic<size_t> total{0};
  parallel_for(1000, 1, [&](size_t b, size_t e) { total += e - b; });
  EXPECT_EQ(total.load(), 1000u);
}

// Many short loops run on the same threads rather than on new ones each time.
thread_local bool t_seen_by_loop = false;

TEST(ParallelFor, ConsecutiveCallsReuseThePool) {
  std::atomic<unsigned> threads_seen{0};
  for (int call = 0; call < 1000; ++call)
    parallel_for(64, 1, [&](size_t, size_t) {
      // Each thread counts itself once across all 1000 calls; a total no larger than
      // parallel_threads() means no new threads were started.
      if (!t_seen_by_loop) {
        t_seen_by_loop = true;
        ++threads_seen;
      }
    });
  EXPECT_GE(threads_seen.load(), 1u);
  EXPECT_LE(threads_seen.load(), parallel_threads());
}

}  // namespace pm
