// The render's frame: orientation, crop, output size, draft against full,
// and the plane cache.
#include <gtest/gtest.h>

#include <algorithm>

#include "pipeline/demo_scene.h"
#include "pipeline/geometry.h"
#include "render_test_util.h"

namespace pm::pipeline {
namespace {

using test::flat;
using test::floats;
using test::float_request;

// A 3 × 2 stored picture whose pixels carry their own index in red.
RgbImage indexed() {
  RgbImage img = flat(3, 2, 0, 0, 0);
  for (size_t i = 0; i < 6; ++i) img.pixels[i * 3] = img.pixels[i * 3 + 1] = img.pixels[i * 3 + 2] = 0.1f * float(i + 1);
  return img;
}

std::vector<int> indices(const RenderedImage& out) {
  std::vector<int> v;
  for (size_t i = 0; i < size_t(out.width) * out.height; ++i) v.push_back(int(std::lround(floats(out)[i * 3] * 10)) - 1);
  return v;
}

TEST(RenderGeometry, FileOrientationThenSettingsOrientation) {
  struct Case {
    uint16_t file;
    develop::Orientation settings;
    uint32_t width, height;
    std::vector<int> order;  // stored index at each output pixel, row-major
  };
  const Case cases[] = {
      {1, develop::Orientation::Normal, 3, 2, {0, 1, 2, 3, 4, 5}},
      // Rotate 90° clockwise to view: the stored bottom-left comes first.
      {6, develop::Orientation::Normal, 2, 3, {3, 0, 4, 1, 5, 2}},
      {8, develop::Orientation::Normal, 2, 3, {2, 5, 1, 4, 0, 3}},
      {3, develop::Orientation::Normal, 3, 2, {5, 4, 3, 2, 1, 0}},
      {2, develop::Orientation::Normal, 3, 2, {2, 1, 0, 5, 4, 3}},
      // The photo's own turn back by the settings' opposite turn.
      {6, develop::Orientation::Rotate270, 3, 2, {0, 1, 2, 3, 4, 5}},
      {1, develop::Orientation::Rotate90, 2, 3, {3, 0, 4, 1, 5, 2}},
  };
  for (const Case& c : cases) {
    SourceDescriptor d;
    d.file_orientation = c.file;
    develop::DevelopSettings s;
    s.orientation = c.settings;
    auto out = render(indexed(), d, s, float_request());
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->width, c.width) << c.file;
    EXPECT_EQ(out->height, c.height) << c.file;
    EXPECT_EQ(indices(*out), c.order) << c.file << " " << develop::to_text(c.settings);
  }
}

TEST(RenderGeometry, CropAndOutputSize) {
  RgbImage src = flat(200, 100, 0, 0, 0);
  for (size_t y = 0; y < 100; ++y)
    for (size_t x = 0; x < 200; ++x) src.at(x, y)[0] = src.at(x, y)[1] = src.at(x, y)[2] = float(x) / 200;
  develop::DevelopSettings s;
  s.crop.rect = {0.5, 0, 1, 1};  // the right half: 100 × 100
  struct Case {
    uint32_t w, h, want_w, want_h;
  };
  for (const Case c : {Case{0, 0, 100, 100}, Case{50, 0, 50, 50}, Case{80, 40, 40, 40}, Case{0, 30, 30, 30}}) {
    RenderRequest r = float_request();
    r.width = c.w;
    r.height = c.h;
    auto out = render(src, {}, s, r);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->width, c.want_w);
    EXPECT_EQ(out->height, c.want_h);
    EXPECT_NEAR(floats(*out)[0], 0.5, 0.02);  // the crop's left edge is the picture's middle
  }
  RenderRequest r = float_request();
  r.region = Region{0.5, 0.5, 1, 1};
  auto part = render(src, {}, s, r);
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(part->width, 50u);
  EXPECT_NEAR(floats(*part)[0], 0.75, 0.01);
}

TEST(RenderGeometry, SlimCropAskedForByOneSideIsRefusedNotWrapped) {
  // A crop a few millionths wide (or high), asked for by width (or height)
  // alone, scales the other side beyond 32 bits.
  struct Case {
    develop::CropRect rect;
    uint32_t w, h;
  };
  for (const Case& c : {Case{{0.5, 0, 0.500002, 1}, 60000, 0}, Case{{0, 0.5, 1, 0.500002}, 0, 60000},
                        Case{{0.5, 0, 0.500002, 1}, 0, 0}}) {
    develop::DevelopSettings s;
    s.crop.rect = c.rect;
    RenderRequest r = float_request();
    r.width = c.w;
    r.height = c.h;
    auto frame = plan_frame(200, 100, 1, s, r);
    if (c.w || c.h) {
      ASSERT_FALSE(frame.ok());
      EXPECT_EQ(frame.error().text, "the render is too large");
    } else {
      ASSERT_TRUE(frame.ok());  // at its own size it is one pixel wide
      EXPECT_EQ(frame->crop_width, 1u);
    }
  }
}

TEST(RenderGeometry, DraftAndFullAgreeAfterDownsampling) {
  const RgbImage src = test::textured(800, 600);
  develop::DevelopSettings s;
  s.light.highlights = -60;
  s.light.shadows = 50;
  s.effects.clarity = 30;
  s.light.exposure = 0.3;
  RenderRequest full = float_request(), draft = float_request();
  draft.quality = Quality::draft;
  draft.width = 400;
  auto big = render(src, {}, s, full);
  auto small = render(src, {}, s, draft);
  ASSERT_TRUE(big.ok() && small.ok());
  ASSERT_EQ(small->width, 400u);
  ASSERT_EQ(small->height, 300u);
  // The full render averaged over 2 × 2 blocks against the draft: within 2 %
  // on average, and 99 % of the values within 5 % (hard edges differ most:
  // averaging after the local gain is not the gain of the average).
  std::vector<float> reduced(size_t(400) * 300 * 3);
  for (size_t y = 0; y < 300; ++y)
    for (size_t x = 0; x < 400; ++x)
      for (size_t c = 0; c < 3; ++c) {
        float sum = 0;
        for (size_t dy = 0; dy < 2; ++dy)
          for (size_t dx = 0; dx < 2; ++dx) sum += floats(*big)[((2 * y + dy) * 800 + 2 * x + dx) * 3 + c];
        reduced[(y * 400 + x) * 3 + c] = sum / 4;
      }
  EXPECT_LT(test::mean_abs_diff(reduced, floats(*small)), 0.02);
  size_t far = 0;
  for (size_t i = 0; i < reduced.size(); ++i) far += std::abs(reduced[i] - floats(*small)[i]) > 0.05f;
  EXPECT_LT(double(far), 0.01 * double(reduced.size()));
}

TEST(RenderGeometry, ExposureChangeReusesTheCachedPlanes) {
  RenderContext ctx{std::make_shared<const RgbImage>(test::textured(160, 120)), {}, PlaneCache()};
  develop::DevelopSettings s;
  s.light.highlights = -50;
  s.effects.texture = 40;
  RenderRequest r = float_request();
  r.width = 100;
  auto first = render(ctx, s, r);
  ASSERT_TRUE(first.ok());
  const size_t misses = ctx.cache.misses();
  s.light.exposure = 0.7;
  s.light.contrast = 20;
  auto second = render(ctx, s, r);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(ctx.cache.misses(), misses);
  EXPECT_NE(floats(*first), floats(*second));
  // Uncached, the same answer.
  auto fresh = render(*ctx.source, {}, s, r);
  EXPECT_EQ(floats(*fresh), floats(*second));
  // Geometry does change the planes.
  s.crop.rect = {0.1, 0.1, 0.9, 0.9};
  ASSERT_TRUE(render(ctx, s, r).ok());
  EXPECT_GT(ctx.cache.misses(), misses);
}

TEST(RenderGeometry, PlaneCacheKeepsToItsByteLimit) {
  // Room for two 100 x 100 planes (40,000 bytes each) but not three.
  PlaneCache cache(12, 100000);
  auto make = [] { return Plane(100, 100); };
  cache.plane("a", make);
  cache.plane("b", make);
  EXPECT_EQ(cache.bytes(), 80000u);
  cache.plane("a", make);  // a is now the most recently used
  cache.plane("c", make);  // b goes
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.bytes(), 80000u);
  const size_t misses = cache.misses();
  cache.plane("a", make);
  cache.plane("c", make);
  EXPECT_EQ(cache.misses(), misses);
  cache.plane("b", make);
  EXPECT_EQ(cache.misses(), misses + 1);
  // A single entry over the limit is still kept: the render that made it uses it.
  cache.plane("huge", [] { return Plane(400, 400); });
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.bytes(), 640000u);
}

TEST(RenderGeometry, DemoScenesRenderAtTheirOwnShape) {
  struct Case {
    int scene;
    uint32_t width, height;
  };
  for (const Case c : {Case{1, 150, 100}, Case{4, 100, 150}}) {
    auto picture = demo_scene(c.scene, 300);
    ASSERT_TRUE(picture.ok());
    SourceDescriptor d;
    d.scene_referred = true;
    RenderRequest r;
    r.width = r.height = 150;
    auto out = render(picture.value(), d, {}, r);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->width, c.width) << c.scene;
    EXPECT_EQ(out->height, c.height) << c.scene;
    // A picture, not a flat field: sky, hills and ground differ.
    const auto& px = test::bytes(*out);
    uint8_t lo = 255, hi = 0;
    for (size_t i = 1; i < px.size(); i += 4) lo = std::min(lo, px[i]), hi = std::max(hi, px[i]);
    EXPECT_GT(hi - lo, 60) << c.scene;
  }
  EXPECT_EQ(demo_scene(0, 300).error().text, "`scene` must be 1 to 24");
  EXPECT_FALSE(demo_scene(25, 300).ok());
  EXPECT_FALSE(demo_scene(1, 8).ok());
}

}  // namespace
}  // namespace pm::pipeline
