#include <gtest/gtest.h>

#include "base/crc32.h"
#include "base/json.h"
#include "base/parallel_for.h"

#include <atomic>

namespace pm {

TEST(Crc32, MatchesTheZlibCheckValues) {
  EXPECT_EQ(crc32(std::string_view("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32(std::string_view("")), 0u);
  // Continuing a checksum gives the same as checksumming the whole text.
  EXPECT_EQ(crc32(std::string_view("6789"), crc32(std::string_view("12345"))), crc32(std::string_view("123456789")));
  std::string odd(1001, 'x');
  uint32_t bytewise = 0;
  for (char ch : odd) bytewise = crc32(&ch, 1, bytewise);
  EXPECT_EQ(crc32(odd), bytewise);
}

TEST(Json, WholeNumbersAreReadStrictly) {
  EXPECT_EQ(as_u64(Json(3)), 3u);
  EXPECT_EQ(as_u64(Json(3.0)), 3u);
  EXPECT_FALSE(as_u64(Json(3.5)));
  EXPECT_FALSE(as_u64(Json(-1)));
  EXPECT_FALSE(as_u64(Json("3")));
  EXPECT_EQ(as_i64(Json(-4)), -4);
  EXPECT_FALSE(as_i64(Json(18446744073709551615ull)));
}

TEST(Json, LargeParseGivesWhatParseGives) {
  const char* texts[] = {R"({"b":1,"a":[1,2.5,{"z":null,"y":true}],"c":{"x":"s","w":-3},"d":18446744073709551615})",
                         "[]", "7", R"("x")", "{}"};
  for (const char* t : texts) EXPECT_EQ(dump_compact(parse_large(t)), dump_compact(Json::parse(t))) << t;
  EXPECT_THROW(parse_large("{\"a\":"), Json::parse_error);
  EXPECT_THROW(parse_large(""), Json::parse_error);
  Json big = Json::object();
  for (int i = 0; i < 50000; ++i) append_member(big, std::to_string(i), i);
  const std::string text = dump_compact(big);
  Json back = parse_large(text);
  ASSERT_EQ(back.size(), 50000u);
  EXPECT_EQ(back.begin().key(), "0");
  EXPECT_EQ(dump_compact(back), text);
}

TEST(Json, StreamedMembersAreHandedOverAndLeftOut) {
  std::vector<std::pair<std::string, std::string>> taken;
  const MemberStream stream{{"c", "p"}, [&](std::string k, Json v) { taken.emplace_back(k, dump_compact(v)); }};
  // The streamed object's members (scalars, nested containers) are taken in
  // order; an object of that name elsewhere, or a "p" that isn't an object, is kept.
  Json rest = parse_large(R"({"p":{"0":1},"c":{"a":[{"p":{"x":1}}],"p":{"1":{"k":[1,{"q":2}]},"2":"s","1":null},"z":3}})",
                          stream);
  EXPECT_EQ(dump_compact(rest), R"({"p":{"0":1},"c":{"a":[{"p":{"x":1}}],"p":{},"z":3}})");
  EXPECT_EQ(taken, (std::vector<std::pair<std::string, std::string>>{
                       {"1", R"({"k":[1,{"q":2}]})"}, {"2", R"("s")"}, {"1", "null"}}));
  taken.clear();
  EXPECT_EQ(dump_compact(parse_large(R"({"c":{"p":[1,2]}})", stream)), R"({"c":{"p":[1,2]}})");
  EXPECT_TRUE(taken.empty());
  EXPECT_THROW(parse_large(R"({"c":{"p":{"1":{"k":)", stream), Json::parse_error);
}

TEST(ParallelFor, CoversTheRangeOnce) {
  std::vector<std::atomic<int>> hits(1000);
  parallel_for(hits.size(), 7, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) hits[i]++;
  });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

}  // namespace pm
