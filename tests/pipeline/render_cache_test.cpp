#include <gtest/gtest.h>

#include "develop/controls.h"
#include "render_test_util.h"

namespace pm::pipeline {
namespace {

using test::float_request;
using test::floats;

// A value of the control away from its default, inside its range: `share`
// of the way to its maximum (or minimum).
double moved(const develop::ControlSpec& c, double share) {
  return c.def < c.max ? c.def + (c.max - c.def) * share : c.def - (c.def - c.min) * share;
}

// Planes cached for one value of a control must never stand in for another:
// every control renders from a cache warmed at another of its values exactly
// as it does without a cache.
TEST(PlaneCache, EveryControlRendersAsWithoutTheCache) {
  const RgbImage src = test::textured(48, 32);
  const develop::PhotoFacts facts{std::nullopt, double(src.width), double(src.height)};
  for (const auto& control : develop::static_controls()) {
    SCOPED_TRACE(control.id);
    RenderContext ctx{std::make_shared<const RgbImage>(src), {}, PlaneCache()};
    develop::DevelopSettings s;
    ASSERT_TRUE(develop::set_control(s, control.id, moved(control, 0.3), facts));
    ASSERT_TRUE(render(ctx, s, float_request()));
    ASSERT_TRUE(develop::set_control(s, control.id, moved(control, 0.6), facts));
    auto cached = render(ctx, s, float_request());
    auto fresh = render(src, {}, s, float_request());
    ASSERT_TRUE(cached);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(floats(cached.value()), floats(fresh.value()));
  }
}

}  // namespace
}  // namespace pm::pipeline
