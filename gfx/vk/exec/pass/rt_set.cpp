// The game's render-target set turned into the targets of the next pass and the pass's size.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/base/host.h"
#include "gfx/vk/exec/vk_exec.h"

namespace {

std::atomic<int> noatt_logs{0};

}  // namespace

void resolve_rt(VkExec *ex) {
  // The result stands until rt_resolved is cleared, so repeated calls cost nothing; whoever
  // changes an input of the set or its size must clear it.
  if (ex->rt_resolved) return;
  ex->rt_resolved = 1;
  const p_set_rt &rt = ex->rt;
  for (int i = 0; i < 8; i++) {
    VkExecTarget &t = ex->color[i];
    // Slots past rt.n are resolved from null, which wipes targets left by an earlier set.
    if (i < rt.n) resolve_target(rt.color[i], &rt.cview[i], rt.has_cview[i], 0, &t);
    else resolve_target(nullptr, nullptr, 0, 0, &t);
    ex->pass_color[i] = t.image ? t.format : VK_FORMAT_UNDEFINED;
    ex->pipe.color_fmt[i] = t.image ? t.qgx_format : 0;
  }
  VkExecTarget &d = ex->depth;
  resolve_target(rt.depth, &rt.dview, rt.has_dview, 1, &d);
  ex->pass_depth = d.image && (d.aspect & VK_IMAGE_ASPECT_DEPTH_BIT) ? d.format : VK_FORMAT_UNDEFINED;
  ex->pass_stencil = d.image && (d.aspect & VK_IMAGE_ASPECT_STENCIL_BIT) ? d.format : VK_FORMAT_UNDEFINED;
  ex->pipe.depth_fmt = d.image ? d.qgx_format : 0;

  // The pass takes the smallest size and layer count of its targets: 1280x720 with 1024x1024 gives
  // 1024x720. The first target present sets the sample count.
  u32 w = ~0u, h = ~0u, layers = ~0u, samples = 0;
  auto take = [&](const VkExecTarget &t) {
    if (!t.image) return;
    w = std::min(w, t.width), h = std::min(h, t.height), layers = std::min(layers, t.layers);
    if (!samples) samples = t.samples;
  };
  for (const VkExecTarget &t : ex->color) take(t);
  take(d);
  // Each target reports at least one sample, so 0 here means that take() saw none.
  ex->pass_noatt = samples == 0;
  if (ex->pass_noatt) {
    vk_exec_noatt_dims(ex, &w, &h);
    layers = 1;
    const float *v = ex->vp[0];
    if (ex->has_vp && (v[0] != 0 || v[1] != 0 || v[2] != (float)w || v[3] != (float)h) &&
        noatt_logs.fetch_add(1, std::memory_order_relaxed) < 8)
      rt_log("vk_exec: pass without attachments %ux%u for viewport %g,%g %gx%g", w, h, v[0], v[1], v[2], v[3]);
  }
  ex->pass_w = w, ex->pass_h = h, ex->pass_layers = layers;
  ex->pass_ncolor = (u32)std::clamp(rt.n, 0, 8);
  ex->pass_samples = std::max(1u, samples);
  ex->pipe.samples = (u8)ex->pass_samples;
}

void vk_exec_noatt_dims(const VkExec *ex, u32 *w, u32 *h) {
  // The right and bottom edges of viewport 0, whichever way it faces.
  auto edge = [](float pos, float ext) -> double {
    const double e = (double)pos + ext;
    // A viewport with negative extent starts at its far edge: y 720 with height -720 gives 720. A
    // NaN position stays NaN.
    return pos != pos ? e : std::ceil(std::max((double)pos, e));
  };
  double x = 0, y = 0;
  if (ex->has_vp) x = edge(ex->vp[0][0], ex->vp[0][2]), y = edge(ex->vp[0][1], ex->vp[0][3]);
  // A viewport edge below 1 or NaN fails the test, and the scissor's far corner is used instead.
  if (!(ex->has_vp && x >= 1 && y >= 1) && ex->has_scissor)
    x = (double)ex->scissor.x + ex->scissor.w, y = (double)ex->scissor.y + ex->scissor.h;
  // Fractions are cut, and anything below 1, NaN included, becomes 1.
  auto fit = [](double v) -> u32 { return v >= 16384 ? 16384u : v >= 1 ? (u32)v : 1u; };
  *w = fit(x), *h = fit(y);
}
