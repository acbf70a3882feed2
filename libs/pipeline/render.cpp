#include "pipeline/render.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/sha256.h"
#include "develop/masks.h"
#include "develop/settings_fields.h"
#include "pipeline/aux_planes.h"
#include "pipeline/blur.h"
#include "pipeline/defringe.h"
#include "pipeline/geometry.h"
#include "pipeline/mask_planes.h"
#include "pipeline/neutral_sections.h"
#include "pipeline/noise_reduction.h"
#include "pipeline/pixel_chain.h"

namespace pm::pipeline {
namespace {

// Cache keys: every value that affects a plane, written exactly.
struct Key {
  std::string text;
  Key& add(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g,", v);
    text += buf;
    return *this;
  }
};

std::string geometry_key(const develop::DevelopSettings& s, const FrameMap& f, uint16_t file_orientation,
                         const std::optional<Mat3>& wb, double nr_scale) {
  Key k;
  k.add(file_orientation);
  // The settings that shape the kept planes, as the field table marks them.
  for (const auto& field : develop::settings_fields())
    if (field.feeds_planes) {
      Json value = Json::object();
      field.write(s, value, "v", develop::JsonForm::full);
      k.text += dump_compact(value) + ",";
    }
  k.add(f.width).add(f.height).add(f.x0).add(f.y0).add(f.crop_width).add(f.crop_height);
  // The whole mapping: the rendered crop, the homography and every optics quantity.
  const SourceMap& m = *f.map;
  k.text += "map:";
  k.add(m.rect.x0).add(m.rect.y0).add(m.rect.x1).add(m.rect.y1).add(m.angle).add(m.flip_h).add(m.flip_v);
  for (double v : m.homography) k.add(v);
  const OpticsParams& o = m.optics;
  k.add(o.distortion).add(o.vignetting).add(o.vignetting_exponent).add(o.ca_scale[0]).add(o.ca_scale[2]);
  k.add(o.remove_ca).add(o.profile_distortion).add(o.profile_vignetting).add(o.lens != nullptr);
  const DefringeParams& d = o.defringe;
  k.add(d.purple_amount).add(d.purple_hue_lo).add(d.purple_hue_hi).add(d.green_amount).add(d.green_hue_lo);
  k.add(d.green_hue_hi);
  k.text += "wb:";
  if (wb)
    for (const auto& row : *wb)
      for (double v : row) k.add(v);
  if (s.detail.nr_luminance > 0 || s.detail.nr_color > 0) k.add(nr_scale);
  return k.text;
}

std::string plane_key(const std::string& geometry, const char* name, double radius, double levels = 0) {
  Key k{geometry + "|" + name + ":"};
  return k.add(radius).add(levels).text;
}

}  // namespace

WhiteBalanceSettings white_balance_settings(const develop::WhiteBalance& wb) {
  WhiteBalanceSettings out;
  out.mode = wb.mode;
  out.scale = wb.scale;
  out.temp = wb.temp;
  out.tint = wb.tint;
  return out;
}

namespace {

// Remove Chromatic Aberration: the red and blue scales measured on the photo
// stand in for the manual sliders. The scales are about the picture's centre,
// so the stored plane tells them whatever its orientation; they are measured
// once per decoded picture and kept with its planes.
develop::DevelopSettings with_measured_ca(RenderContext& ctx, develop::DevelopSettings s) {
  if (!s.optics.remove_ca) return s;
  const auto scales = ctx.cache.plane("remove-ca", [&] {
    const auto sc = estimate_ca_scales(*ctx.source);
    Plane p(2, 1);
    p.values = {float(sc[0]), float(sc[1])};
    return p;
  });
  // The optics stage reads the sliders as 0.003 × value / 100.
  s.optics.ca_red = double(scales->values[0]) / 0.003 * 100;
  s.optics.ca_blue = double(scales->values[1]) / 0.003 * 100;
  return s;
}

}  // namespace

Result<RenderedImage> render(RenderContext& ctx, const develop::DevelopSettings& settings,
                             const RenderRequest& request) {
  if (!ctx.source) return fail("no decoded picture to render");
  const RgbImage& src = *ctx.source;
  if (src.width == 0 || src.height == 0 || src.pixels.size() != src.width * src.height * 3)
    return fail("the decoded picture is empty or inconsistent");
  const SourceDescriptor& desc = ctx.descriptor;
  const develop::DevelopSettings s = with_measured_ca(ctx, with_sections_neutral(settings));
  auto planned = plan_frame(uint32_t(src.width), uint32_t(src.height), desc.file_orientation, s, request, desc.lens);
  if (!planned) return planned.error();
  const FrameMap& frame = planned.value();
  auto params = render_params(s, desc, request, frame);
  if (!params) return params.error();
  RenderParams& p = params.value();
  auto masks = develop::masks_from_json(s.masks);
  if (!masks) return masks.error();
  std::vector<const develop::Mask*> active;
  for (const develop::Mask& m : masks.value()) {
    if (!m.visible || !has_local_effect(m.adjust)) continue;
    if (auto ok = check_mask(m, frame); !ok) return ok.error();
    active.push_back(&m);
    const develop::LocalAdjustments& a = m.adjust;
    p.masks.tone |= a.highlights != 0 || a.shadows != 0;
    p.masks.clarity |= a.clarity != 0;
    p.masks.texture |= a.texture != 0 || a.sharpness != 0 || a.noise != 0 || a.moire > 0 || a.defringe > 0;
    p.masks.haze |= a.dehaze != 0;
    p.masks.chroma |= a.moire != 0 || a.noise > 0;
  }

  const std::optional<Mat3> wb = white_balance_correction(desc.white_balance, white_balance_settings(s.wb));
  const double source_long = double(std::max(src.width, src.height));
  const double full_long = std::max<double>(std::max(desc.full_width, desc.full_height), source_long);
  const double nr_scale = frame.scale * source_long / full_long;
  const std::string gkey = geometry_key(s, frame, desc.file_orientation, wb, nr_scale);

  const double S = frame.long_side();
  const auto image = ctx.cache.image(gkey, [&] {
    RgbImage img = resample_frame(src, frame, wb);
    defringe(img, frame.map->optics.defringe, S);
    reduce_noise(img, s.detail, nr_scale);
    return img;
  });
  const auto l0 = ctx.cache.plane(gkey + "|L0", [&] { return log_luminance(*image); });
  std::shared_ptr<const Plane> tone, clarity, texture, haze;
  if (p.needs_tone_base()) {
    const double r = tone_base_radius(S, request.quality);
    const int levels = tone_base_levels(S, s.process);
    tone = ctx.cache.plane(plane_key(gkey, "tone", r, levels), [&] { return tone_base(*l0, r, levels); });
  }
  if (p.needs_clarity_base()) {
    const double r = clarity_base_radius(S);
    clarity = ctx.cache.plane(plane_key(gkey, "clarity", r), [&] { return gaussian_blur(*l0, r); });
  }
  if (p.needs_texture_base()) {
    const double r = texture_base_radius(S);
    texture = ctx.cache.plane(plane_key(gkey, "texture", r), [&] { return gaussian_blur(*l0, r); });
  }
  if (p.needs_haze()) {
    const double r = haze_radius(S);
    haze = ctx.cache.plane(plane_key(gkey, "haze", r), [&] { return haze_plane(*image, r); });
  }
  ChainPlanes planes;
  planes.l0 = l0.get(), planes.tone_base = tone.get(), planes.clarity_base = clarity.get();
  planes.texture_base = texture.get(), planes.haze = haze.get();
  std::vector<std::shared_ptr<const Plane>> kept;
  if (p.needs_chroma()) {
    const double r = chroma_radius(S);
    for (int k = 0; k < 3; ++k) {
      const std::string name = "chroma" + std::to_string(k);
      kept.push_back(ctx.cache.plane(plane_key(gkey, name.c_str(), r), [&] { return chroma_plane(*image, k, r); }));
      planes.chroma[size_t(k)] = kept.back().get();
    }
  }
  const MaskInputs inputs{frame, *image, *l0, p.exposure};
  for (const develop::Mask* m : active) {
    // The weights depend on the shapes, refine, invert and Amount, never on the other sliders.
    Json shape = to_json(*m);
    shape.erase("adjust");
    shape.erase("name");
    shape["amount"] = m->adjust.amount;
    Key k{gkey + "|mask:" + sha256_hex(dump_compact(shape)) + ":"};
    kept.push_back(ctx.cache.plane(k.add(p.exposure).text, [&] {
      auto w = mask_weights(*m, inputs);
      return w ? std::move(w.value()) : Plane(frame.width, frame.height);
    }));
    planes.masks.push_back({local_record(m->adjust), kept.back().get()});
  }
  return run_chain(p, *image, planes, frame);
}

Result<RenderedImage> render(const RgbImage& source, const SourceDescriptor& descriptor,
                             const develop::DevelopSettings& settings, const RenderRequest& request) {
  RenderContext ctx{std::shared_ptr<const RgbImage>(&source, [](const RgbImage*) {}), descriptor, PlaneCache(8)};
  return render(ctx, settings, request);
}

}  // namespace pm::pipeline
