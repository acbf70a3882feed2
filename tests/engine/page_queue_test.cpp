/*
 * Checks that PageCommandQueue holds pushed commands until drain, then runs them in push order
 * through the Dispatcher, whose added layer claims only view.gridToggle and returns nullopt for
 * the rest so they fall through. Each command ends in exactly one resolve or reject call with
 * text.
 */
#include "../../apps/web/src/dispatch.h"
#include "engine_test_util.h"

namespace pm {

TEST(PageQueue, RunsInOrderAndRejectsBadJsonAlone) {
  Engine e;
  Dispatcher d(e);
  bool claimed = false;
  d.add_layer([&](std::string_view id, const Json&) -> std::optional<CommandResult<Json>> {
    if (id != "view.gridToggle") return std::nullopt;
    claimed = true;
    return Json{{"view", "grid"}};
  });
  PageCommandQueue q;
  std::vector<std::string> log;
  auto resolve = [&](std::string s) { log.push_back("ok " + s); };
  auto reject = [&](std::string s) { log.push_back("err " + s); };
  // An empty parameter string is not valid JSON, so only this entry is rejected, with the parser's
  // line and column; the three after it still run.
  q.push("library.info", "", resolve, reject);
  q.push("web.stats", "{}", resolve, reject);
  q.push("view.gridToggle", "{}", resolve, reject);
  q.push("edit.undo", "{}", resolve, reject);
  EXPECT_EQ(q.size(), 4u);
  WebStats stats;
  stats.storage = "opfs";
  // drain takes a callback producing the WebStats that web.stats reports, which is why "opfs"
  // leads the second resolved text.
  q.drain(d, [&] { return stats; });
  EXPECT_EQ(q.size(), 0u);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].rfind("err library.info: ", 0), 0u) << log[0];
  EXPECT_NE(log[0].find("line 1, column 1"), std::string::npos) << log[0];
  EXPECT_EQ(log[1].rfind("ok {\"storage\":\"opfs\",\"library\":\"\",\"dirty\":false", 0), 0u) << log[1];
  EXPECT_EQ(log[2], "ok {\"view\":\"grid\"}");
  EXPECT_TRUE(claimed);
  EXPECT_EQ(log[3], "err command `edit.undo` is not available right now: nothing to undo");
  EXPECT_TRUE(e.journal.empty());
}

}  // namespace pm
