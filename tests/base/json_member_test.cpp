/*
 * Tests MemberReader in strict and tolerant modes. Each case reads one member and compares the
 * strict error and the tolerant warning with the expected texts. fault_of runs a case in one mode:
 * strict mode reports through ReadFaults::status(), while tolerant mode stays ok and appends to a
 * warning list. The second test shows that strict reading fails every read after the first fault,
 * while tolerant reading keeps defaults and continues.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/json_member.h"

namespace pm {
namespace {

// One member read in both modes: what each mode says about it.
struct Case {
  const char* json;
  // Returns the reader's own result, which fault_of ignores; only the messages are compared.
  std::function<bool(MemberReader&)> read;
  const char* strict;    // the error, or "" when the read succeeds
  const char* tolerant;  // the warning, or ""
};

std::string fault_of(const Case& c, ReadMode mode) {
  std::vector<std::string> warnings;
  ReadFaults faults = mode == ReadMode::strict ? ReadFaults::strict() : ReadFaults::tolerant(&warnings);
  const Json j = Json::parse(c.json);
  // The strict context appears in paths such as `rec.a`; the tolerant one becomes the "record:"
  // prefix of a warning.
  MemberReader r(j, faults, mode == ReadMode::strict ? "rec" : "record");
  c.read(r);
  if (mode == ReadMode::strict) return faults.status() ? "" : faults.status().error().text;
  EXPECT_TRUE(faults.status());
  // A single read may give at most one warning.
  EXPECT_LE(warnings.size(), 1u);
  return warnings.empty() ? "" : warnings.front();
}

enum class Colour { red, blue };
// Unknown text gives nothing, which enumeration reports as an unknown value.
std::optional<Colour> colour_from_text(std::string_view s) {
  if (s == "red") return Colour::red;
  if (s == "blue") return Colour::blue;
  return std::nullopt;
}

TEST(JsonMember, EachTypeHasOneWordingInBothModes) {
  std::string s;
  bool b = false;
  double d = 0;
  uint64_t u = 0;
  int64_t i = 0;
  Json o;
  std::array<double, 2> pair{};
  std::vector<std::string> texts;
  std::vector<uint64_t> ids;
  std::optional<uint64_t> maybe;
  Colour colour = Colour::red;
  // A tolerant list keeps its good elements without a warning. need() makes a missing member a
  // fault in both modes. The nested case names the full path in strict mode but only the innermost
  // object, "b", in tolerant mode.
  const Case cases[] = {
      {R"({"a":"x"})", [&](auto& r) { return r.read("a", s); }, "", ""},
      {R"({"a":1})", [&](auto& r) { return r.read("a", s); }, "`rec.a` must be a text",
       "record: `a` is not a text; using the default"},
      {R"({"a":1})", [&](auto& r) { return r.read("a", b); }, "`rec.a` must be true or false",
       "record: `a` is not true or false; using the default"},
      {R"({"a":"1"})", [&](auto& r) { return r.read("a", d); }, "`rec.a` must be a number",
       "record: `a` is not a number; using the default"},
      {R"({"a":-1})", [&](auto& r) { return r.read("a", u); }, "`rec.a` must be a whole number",
       "record: `a` is not a whole number; using the default"},
      {R"({"a":-1})", [&](auto& r) { return r.read("a", i); }, "", ""},
      {R"({"a":1.5})", [&](auto& r) { return r.read("a", i); }, "`rec.a` must be a whole number",
       "record: `a` is not a whole number; using the default"},
      {R"({"a":[]})", [&](auto& r) { return r.read("a", o); }, "`rec.a` must be an object",
       "record: `a` is not an object; using the default"},
      {R"({"a":[1]})", [&](auto& r) { return r.read("a", pair); }, "`rec.a` must be a pair of numbers",
       "record: `a` is not a pair of numbers; using the default"},
      // Tolerant lists skip the elements of another type.
      {R"({"a":["x",1]})", [&](auto& r) { return r.read("a", texts); }, "`rec.a` must be a list of texts", ""},
      {R"({"a":[1,"x"]})", [&](auto& r) { return r.read("a", ids); }, "`rec.a` must be a list of identifiers", ""},
      {R"({"a":{}})", [&](auto& r) { return r.list("a") != nullptr; }, "`rec.a` must be a list",
       "record: `a` is not a list; using the default"},
      {R"({"a":"x"})", [&](auto& r) { return r.read("a", maybe); }, "`rec.a` must be a whole number or null",
       "record: `a` is not a whole number; using the default"},
      {R"({"a":"green"})", [&](auto& r) { return r.enumeration("a", colour, colour_from_text); },
       "`rec.a` has an unknown value \"green\"", "record: `a` is not one of its known values; using the default"},
      // Missing and null keep the default unless the member is required.
      {R"({"a":null})", [&](auto& r) { return r.read("a", s); }, "", ""},
      {R"({})", [&](auto& r) { return r.need("a", u); }, "missing `a`", "missing `a`"},
      {R"({"a":null})", [&](auto& r) { return r.need("a", u); }, "`rec.a` must be a whole number",
       "record: `a` is not a whole number; using the default"},
      {R"({"a":null})", [&](auto& r) { return r.need("a", maybe); }, "", ""},
      {R"({"a":{"b":{"c":true}}})", [&](auto& r) { return r.object("a").object("b").read("c", d); },
       "`rec.a.b.c` must be a number", "b: `c` is not a number; using the default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(fault_of(c, ReadMode::strict), c.strict);
    EXPECT_EQ(fault_of(c, ReadMode::tolerant), c.tolerant);
  }
}

TEST(JsonMember, StrictReadingStopsAtTheFirstFaultAndTolerantKeepsDefaults) {
  const Json j = Json::parse(R"({"a":"x","b":true,"c":7})");
  ReadFaults strict = ReadFaults::strict();
  MemberReader r(j, strict, "");
  uint64_t a = 1, c = 1;
  bool b = false;
  // After the first fault, even the valid "b" and "c" reads return false, and `a` keeps its value
  // of 1.
  EXPECT_FALSE(r.read("a", a));
  EXPECT_FALSE(r.read("b", b));
  EXPECT_FALSE(r.read("c", c));
  // An empty context leaves the path as just `a`, and the first error is the one kept.
  EXPECT_EQ(strict.status().error().text, "`a` must be a whole number");
  EXPECT_EQ(a, 1u);

  std::vector<std::string> warnings;
  ReadFaults tolerant = ReadFaults::tolerant(&warnings);
  MemberReader t(j, tolerant, "rec");
  // Only the bad member fails; the others are read, and exactly one warning is given.
  EXPECT_FALSE(t.read("a", a));
  EXPECT_TRUE(t.read("b", b));
  EXPECT_TRUE(t.read("c", c));
  EXPECT_EQ(a, 1u);
  EXPECT_TRUE(b);
  EXPECT_EQ(c, 7u);
  EXPECT_EQ(warnings.size(), 1u);
}

}  // namespace
}  // namespace pm
