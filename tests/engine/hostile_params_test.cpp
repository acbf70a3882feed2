// Every command meets the same hostile parameters through the command entry:
// each answers with a result or an error, and the session goes on.
#include <cmath>
#include <limits>

#include "base/json_read.h"
#include "../../apps/web/src/dispatch.h"
#include "engine_test_util.h"

namespace pm {
using namespace test;

namespace {

// A value nested `depth` levels deep, built without recursing.
Json nested_value(size_t depth) {
  Json v = 1;
  for (size_t i = 0; i < depth; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

std::string nested_text(size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// A session with something to act on: the demonstration photos, two of them
// selected (2 active), a stack, and copied settings.
void prepare(Engine& e) {
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [1, 2], "active": 2})");
  ok(e, "stack.group", R"({"collapsed": false})");
  ok(e, "develop.copy");
}

struct HostileCase {
  const char* name;
  Json params;
};

std::vector<HostileCase> hostile_cases() {
  const std::string big(10u << 20, 'x');
  const double inf = std::numeric_limits<double>::infinity();
  Json huge_texts = Json::object();
  for (const char* m : {"name", "keyword", "path", "text", "from", "to", "control", "template", "label", "section"})
    huge_texts[m] = big;
  Json not_finite = Json::object();
  for (const char* m : {"rating", "value", "delta", "x", "y", "index", "limit", "id"}) not_finite[m] = inf;
  not_finite["ids"] = Json::array({inf, -inf});
  // Moved in one by one: an initializer list would copy the deep values, and
  // copying recurses once per level.
  std::vector<HostileCase> out;
  out.push_back({"empty ids", Json{{"ids", Json::array()}}});
  out.push_back({"duplicate ids", Json{{"ids", Json::array({2, 2, 2})}, {"id", 2}, {"rating", 3}, {"flag", "pick"}}});
  out.push_back({"an id of 2^64", Json{{"ids", Json::array({18446744073709551616.0})}, {"id", 18446744073709551616.0}}});
  out.push_back({"the largest id", Json{{"ids", Json::array({std::numeric_limits<uint64_t>::max()})},
                                        {"id", std::numeric_limits<uint64_t>::max()}}});
  out.push_back({"numbers out of range", std::move(not_finite)});
  out.push_back({"texts of 10 MB", std::move(huge_texts)});
  Json deep_members = Json::object();
  deep_members["ids"] = nested_value(1000);
  deep_members["rules"] = nested_value(1000);
  out.push_back({"deep members", std::move(deep_members)});
  out.push_back({"nesting 100,000 deep", nested_value(100000)});
  return out;
}

}  // namespace

TEST(HostileParams, EveryCommandAnswersAndTheNextStillRuns) {
  const auto cases = hostile_cases();
  for (const auto& spec : command_registry()) {
    for (const auto& c : cases) {
      Engine e;
      prepare(e);
      auto r = execute(e, spec.id, c.params);
      if (!r) {
        // An error is an answer, but a fault caught by the guard is a bug.
        EXPECT_EQ(r.error().text().find("failed unexpectedly"), std::string::npos)
            << spec.id << " with " << c.name << ": " << r.error().text();
      }
      auto next = execute(e, "library.state", Json::object());
      EXPECT_TRUE(next.ok()) << "after " << spec.id << " with " << c.name;
      // Whatever stayed selected is still a photo.
      for (PhotoId id : e.selection) EXPECT_TRUE(e.catalog.photo(id)) << spec.id << " with " << c.name;
    }
  }
}

TEST(HostileParams, DeepParametersAreRefusedBeforeAnythingCopiesThem) {
  Engine e;
  prepare(e);
  auto r = execute(e, "library.info", nested_value(100000));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "invalid parameters for `library.info`: parameters nest deeper than 128 levels");
  // Refused, so not journaled, and the journal still lists.
  const size_t before = e.journal.size();
  EXPECT_FALSE(execute(e, "photo.rate", Json{{"rating", 1}, {"x", nested_value(200)}}).ok());
  EXPECT_EQ(e.journal.size(), before);
  ok(e, "journal.list");
}

TEST(HostileParams, PageQueueSettlesEveryEntryAlone) {
  Engine e;
  prepare(e);
  Dispatcher d(e);
  d.add_layer([](std::string_view id, const Json&) -> std::optional<CommandResult<Json>> {
    if (id == "ui.broken") throw std::runtime_error("layer fault");
    return std::nullopt;
  });
  PageCommandQueue q;
  std::vector<std::string> log;
  auto resolve = [&](std::string s) { log.push_back("ok " + s.substr(0, 30)); };
  auto reject = [&](std::string s) { log.push_back("err " + s); };
  q.push("library.info", R"({"x":1e400})", resolve, reject);
  q.push("library.info", nested_text(100000), resolve, reject);
  q.push("ui.broken", "{}", resolve, reject);
  q.push("photo.rate", std::string(R"({"rating": 1, "note": ")") + std::string(10u << 20, 'x') + "\"}", resolve,
         reject);
  q.push("photo.increaseRating", R"({"ids": [5, 5, 5]})", resolve, reject);
  q.drain(d, [] { return WebStats{}; });
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].rfind("err library.info: ", 0), 0u) << log[0];
  EXPECT_NE(log[0].find("number overflow parsing '1e400'"), std::string::npos) << log[0];
  EXPECT_EQ(log[1], "err library.info: nesting deeper than 128 levels");
  EXPECT_EQ(log[2], "err ui.broken: layer fault");
  EXPECT_EQ(log[3].rfind("ok ", 0), 0u) << log[3];
  EXPECT_EQ(log[4], "ok {\"changed\":1}");
  EXPECT_EQ(e.catalog.photo(5)->rating, 1);
}

TEST(HostileParams, EmptyIdListsChangeNothing) {
  // Every command that takes photo ids answers an empty list without a fault
  // (the table above), and the editing ones report nothing changed.
  Engine e;
  prepare(e);
  const std::string before = catalog_text(e);
  for (const char* id : {"photo.rate", "photo.increaseRating", "photo.delete", "develop.set", "develop.reset",
                         "develop.quickAdjust"}) {
    Json params = {{"ids", Json::array()}, {"rating", 2}, {"control", "light.exposure"}, {"value", 1},
                   {"delta", 1}};
    auto r = execute(e, id, params);
    ASSERT_TRUE(r.ok()) << id << ": " << r.error().text();
    const Json& result = r.value();
    EXPECT_EQ(result.contains("changed") ? result["changed"] : result["deleted"], 0) << id << " " << dump_compact(result);
  }
  EXPECT_EQ(catalog_text(e), before);
  EXPECT_EQ(error_of(e, "develop.set", R"({"ids": [], "control": "no.such", "value": 1})"), "unknown control `no.such`");
  EXPECT_EQ(error_of(e, "develop.set", R"({"control": "no.such", "value": 1})"), "unknown control `no.such`");
}

}  // namespace pm
