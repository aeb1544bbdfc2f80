// The picture before the HUD: the render passes of a frame are watched for the scene pass, an
// optional post-processing pass and the HUD pass, and the picture is copied once a frame at the
// moment just before the HUD is drawn.
#include "gfx/present/mv/mv_int.h"
#include "gfx/present/mv/vk_mv.h"

namespace {

int camera_size(const VkMvView *v) REQUIRES(g_mv.ml) {
  const VkMvTarget &c0 = v->color[0];
  return v->ncolor > 0 && c0.image && !c0.is3d && c0.w == g_mv.pend.w && c0.h == g_mv.pend.h;
}

}  // namespace

MvHudPick mv_hud_begin_pick(const VkMvView *v) {
  MvHudPick r{};
  if (g_mv.pend.frame != v->frame || g_mv.done_frame == v->frame || !v->ncolor) return r;
  const VkMvTarget &c0 = v->color[0];
  if (camera_size(v)) {
    if (c0.format != VK_FORMAT_B10G11R11_UFLOAT_PACK32) return r;
    if (v->depth.image && v->depth.image == g_mv.pend.depth) {
      g_mv.scene = c0;
      g_mv.scene_frame = v->frame;
    } else if (!v->depth.image && g_mv.scene_frame == v->frame) {
      if (c0.image == g_mv.scene.image) {
        r.take = 1;  // the HUD is about to be drawn into the scene itself
      } else {
        g_mv.smaa_target = c0.image;
        g_mv.smaa_frame = v->frame;
      }
    }
  } else if (c0.image && !c0.is3d && !v->depth.image && c0.format == VK_FORMAT_R8G8B8A8_SRGB &&
             g_mv.scene_frame == v->frame) {
    r.take = 1;  // the HUD drawn at another size after the scene
  }
  if (r.take) {
    r.src = g_mv.scene;
    r.layout = VK_IMAGE_LAYOUT_GENERAL;
    g_mv.done_frame = v->frame;
  }
  return r;
}

MvHudPick mv_hud_end_pick(const VkMvView *v) {
  MvHudPick r{};
  if (g_mv.pend.frame != v->frame || !camera_size(v) || v->depth.image) return r;
  const VkMvTarget &c0 = v->color[0];
  if (c0.format != VK_FORMAT_B10G11R11_UFLOAT_PACK32 || g_mv.smaa_frame != v->frame || c0.image != g_mv.smaa_target ||
      g_mv.done_frame == v->frame)
    return r;
  r.take = 1;
  r.src = c0;
  r.layout = (v->fbl_mask & 1) ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT : VK_IMAGE_LAYOUT_GENERAL;
  g_mv.done_frame = v->frame;
  return r;
}

int vk_mv_pass_begin(const VkMvView *v) {
  plat_mutex_lock(&g_mv.ml);
  const MvHudPick p = mv_hud_begin_pick(v);
  plat_mutex_unlock(&g_mv.ml);
  return p.take ? mv_seams.hud_copy(v, &p.src, p.layout, v->frame, 0) : 0;
}

int vk_mv_pass_end(const VkMvView *v) {
  plat_mutex_lock(&g_mv.ml);
  const MvHudPick p = mv_hud_end_pick(v);
  plat_mutex_unlock(&g_mv.ml);
  return p.take ? mv_seams.hud_copy(v, &p.src, p.layout, v->frame, 1) : 0;
}
