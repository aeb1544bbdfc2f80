// Binding the patch page: each branch slot the translated game's detours jump to reaches its hook
// through the dispatcher.
#include "core/boot/gamelib.h"
#include "core/patch/frame_step.h"
#include "core/patch/patch.h"
#include "core/patch/patch_int.h"
#include "core/patch/race_scene.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"
#include "sdk/ov/ov_zstd.h"

u64 camera_absent_fn;
u64 camera_unavailable_fn;

void camera_absent(Cpu *c) { c->x[0] = 1988; }
void camera_unavailable(Cpu *c) { c->x[0] = 1476; }

void rt_patch_hosts(void) {
  const RtGame *g = rt_game_try();
  if (!g) return;
  if (g->npatch_sets > 0) {
    const u64 page = g->patch_page;
    zstd_patch_hosts(page);
    race_scene_host(page);
    frame_rate_host(page);
    // Each slot is bound at page plus offset, so host_aspect sits at page + 0xF80. The
    // frame-update slot is missing here because frame_rate_host binds it.
    const struct {
      u64 off;
      GuestFn fn;
    } slots[] = {
        {PATCH_UI_ROWS2, host_ui_rows2},         {PATCH_CAMERA_EVENT, host_camera_event},
        {PATCH_UI_ROWS, host_ui_rows},           {PATCH_UI_PROJ, host_ui_proj},
        {PATCH_ASPECT, host_aspect},             {PATCH_SHADOW_POOL, host_shadow_pool},
        {PATCH_SEED_TICK, host_seed_tick},       {PATCH_SHADOW_RB, host_shadow_rb},
    };
    for (const auto &s : slots) rt_register_host(page + s.off, s.fn);
  }
  // Needs no patch page, so it stands outside the patch-set test. While either address is 0,
  // install_stand_in leaves the game's service pointer null.
  if (rt_version()->camera_service) {
    camera_absent_fn = hostfn_register("camera: absent", camera_absent);
    camera_unavailable_fn = hostfn_register("camera: unavailable", camera_unavailable);
  }
}
