#include <gtest/gtest.h>

#include "develop/controls.h"
#include "render_test_util.h"

namespace pm::pipeline {
namespace {

using test::float_request;
using test::floats;

// A value of the control away from its default, inside its range.
double moved(const develop::ControlSpec& c) { return c.def < c.max ? c.def + (c.max - c.def) * 0.6 : c.min; }

// The planes cached for the default render must never stand in for a render
// whose control changes them: every control renders from a warm cache exactly
// as it does without one.
TEST(PlaneCache, EveryControlRendersAsWithoutTheCache) {
  const RgbImage src = test::textured(48, 32);
  const develop::PhotoFacts facts{std::nullopt, double(src.width), double(src.height)};
  for (const auto& control : develop::static_controls()) {
    SCOPED_TRACE(control.id);
    RenderContext ctx{std::make_shared<const RgbImage>(src), {}, PlaneCache()};
    ASSERT_TRUE(render(ctx, {}, float_request()));
    develop::DevelopSettings s;
    ASSERT_TRUE(develop::set_control(s, control.id, moved(control), facts));
    auto cached = render(ctx, s, float_request());
    auto fresh = render(src, {}, s, float_request());
    ASSERT_TRUE(cached);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(floats(cached.value()), floats(fresh.value()));
  }
}

}  // namespace
}  // namespace pm::pipeline
