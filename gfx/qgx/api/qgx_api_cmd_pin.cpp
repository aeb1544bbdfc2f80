// Texture pins and view captures for recordings. A recording must outlive the game's texture
// objects (the game may finalise or reuse one while a submit still replays), so records point at
// a heap copy of the texture record made once per initialisation (its serial), and views are
// copied by value.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "gfx/qgx/api/qgx_hmap.h"
#include "platform/plat_thread.h"

namespace {
PlatMutex pin_lock;
// serial -> heap copy of the 128-byte record; copies live for the whole process.
qgx_hmap pins GUARDED_BY(pin_lock) = {nullptr, nullptr, 8, 0, 0};
}  // namespace

tex_t *cmd_tex_pin(const tex_t *obj) {
  if (!obj) return nullptr;
  const u64 serial = obj->serial;
  if (!serial) rt_fatal("qgx: a recording references the uninitialized texture object %p", (const void *)obj);
  plat_mutex_lock_shared(&pin_lock);
  tex_t *hit = (tex_t *)qgx_hm_get(&pins, &serial);
  plat_mutex_unlock_shared(&pin_lock);
  if (hit) return hit;
  plat_mutex_lock(&pin_lock);
  // Another thread may have pinned the same initialisation meanwhile.
  hit = (tex_t *)qgx_hm_get(&pins, &serial);
  if (!hit) {
    hit = (tex_t *)malloc(sizeof(tex_t));
    if (!hit) rt_fatal("qgx: texture pin copy");
    memcpy(hit, obj, sizeof(tex_t));
    qgx_hm_put(&pins, &serial, hit);
  }
  plat_mutex_unlock(&pin_lock);
  return hit;
}

void cmd_copy_view(view_t *dst, u8 *has, const view_t *view) {
  if (!view) {
    *has = 0;
    return;
  }
  *has = 1;
  const view_t v = *view;
  memset(dst, 0, sizeof *dst);
  // Only the fields whose set bit is on mean anything; the rest of the game's object may hold
  // leftovers that must not reach a back end's cache keys.
  dst->flags = v.flags & 0x3F;
  if (v.flags & QGX_VIEW_LEVELS) {
    dst->base_level = v.base_level;
    dst->nlevels = v.nlevels;
  }
  if (v.flags & QGX_VIEW_LAYERS) {
    dst->min_layer = v.min_layer;
    dst->nlayers = v.nlayers;
  }
  if (v.flags & QGX_VIEW_FORMAT) dst->format = v.format;
  if (v.flags & QGX_VIEW_TARGET) dst->target = v.target;
  if (v.flags & QGX_VIEW_SWIZZLE) memcpy(dst->swz, v.swz, sizeof dst->swz);
  if (v.flags & QGX_VIEW_DSMODE) dst->flags |= v.flags & 0xC0;
}
