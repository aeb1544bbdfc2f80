// The patch page and the patch-set decisions taken at boot.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/patch/frame_step.h"
#include "core/patch/patch.h"
#include "core/patch/patch_int.h"
#include "core/patch/patch_picture_int.h"
#include "platform/plat_vm.h"
#include "sdk/fs/romfs.h"

float aspect_out;
float aspect_scale;
u32 shadow_size;
u32 rb_extra_mib;
u32 scene_lines;

namespace {

constexpr u64 PAGE_BYTES = 4096;

// A set's own setting: a key of the settings table reads as that row's boolean; any other key is
// on when set to anything but "0"; unset, the game's default stands.
int set_wanted(const RtPatchSet &s) {
  if (s.env && cfg_meta(s.env)) return cfg_bool(s.env);
  const char *v = s.env ? cfg_get(s.env) : nullptr;
  if (v && *v) return strcmp(v, "0") != 0;
  return s.on != 0;
}

void log_sets(const RtGame *g) {
  char list[512];
  size_t n = 0;
  list[0] = 0;
  for (int i = 0; i < g->npatch_sets && n < sizeof list - 1; ++i) {
    int w = snprintf(list + n, sizeof list - n, "%s%s %s", i ? ", " : "", g->patch_sets[i].name,
                     g->patch_on[i] ? "on" : "off");
    if (w < 0) break;
    n += (size_t)w;
  }
  rt_log("patches: %s (page %#llx)", list, (unsigned long long)g->patch_page);
}

}  // namespace

int patch_parse_count(const char *text, u32 *out) {
  if (!text || *text < '0' || *text > '9') return 0;
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || *end != 0 || v > 0xFFFFFFFFull) return 0;
  *out = (u32)v;
  return 1;
}

namespace {

// Shadow maps and the second render-buffer pool.
void decide_shadows(const RtGame *g) {
  const char *size = cfg_value("KZV_SHADOW_SIZE");
  shadow_size = 0;
  if (strcmp(size, "console") != 0 && !patch_parse_count(size, &shadow_size)) {
    rt_log("patches: KZV_SHADOW_SIZE %s is not a size; the game's own shadow maps stay", size);
    shadow_size = 0;
  }
  // This key has no row in the settings table (the typed readers would end the process on it),
  // so it is read and parsed here.
  const char *extra = cfg_get("KZV_RB_EXTRA_MIB");
  rb_extra_mib = 0;
  if (extra && *extra && !patch_parse_count(extra, &rb_extra_mib)) {
    rt_log("patches: KZV_RB_EXTRA_MIB %s is not a number of MiB; no extra render-buffer memory", extra);
    rb_extra_mib = 0;
  }
  const int lines = romfs_render_lines();
  scene_lines = lines > 0 ? (u32)lines : 0;
  const int set = patch_set_index(g, "shadow");
  if (set >= 0) rt_patch_switch(set, shadow_size != 0 || second_pool_bytes() > 0);
}

}  // namespace

void rt_patches_init(void) {
  const RtGame *g = rt_game();
  if (g->npatch_sets <= 0) return;
  if (!plat_mem_commit(g->patch_page, PAGE_BYTES)) {
    rt_fatal("patches: cannot commit the patch page at %#llx", (unsigned long long)g->patch_page);
  }
  for (int i = 0; i < g->npatch_sets; ++i) rt_patch_switch(i, set_wanted(g->patch_sets[i]));
  log_sets(g);
  picture_apply(g);
  decide_shadows(g);
  const int seed = patch_set_index(g, "seed");
  if (seed >= 0) {
    const char *v = cfg_get("KZV_SEED");
    rt_patch_switch(seed, v && *v);
  }
  frame_rate_init(g->patch_page);
}

void rt_patch_switch(int set, int on) {
  const RtGame *g = rt_game_try();
  if (!g || set < 0 || set >= g->npatch_sets) return;
  __atomic_store_n(&g->patch_on[set], (u8)(on ? 1 : 0), __ATOMIC_RELAXED);
}
