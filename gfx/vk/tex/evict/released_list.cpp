// The released list: textures the game let go, oldest first, kept so that the same description
// asked for again finds its image and content; and the size it may hold.
#include <vk_mem_alloc.h>

#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/tex/evict/evict_int.h"

Tex *rel_head;
Tex *rel_tail;
int nreleased;
u64 released_bytes;

namespace {

constexpr u64 kMiB = 1ull << 20;

u64 g_cap GUARDED_BY(tex_lock);
int g_cap_known GUARDED_BY(tex_lock);

// The setting as a whole number of MiB: 1 with *mib set, 0 when unset, empty, negative or not a
// number.
int setting_mib(u64 *mib) {
  i64 v = 0;
  if (!setting_number("KZV_TEX_RELEASED_MIB", &v) || v < 0) return 0;
  *mib = (u64)v;
  return 1;
}

}  // namespace

u64 own_bytes(const Tex *e) {
  VkCtx *c = vk_ctx();
  if (!c || !e->alloc) return 0;
  VmaAllocationInfo info{};
  vmaGetAllocationInfo(c->vma, e->alloc, &info);
  return info.size;
}

u64 released_cap(void) {
  if (g_cap_known) return g_cap;
  u64 mib = 0;
  if (setting_mib(&mib)) {
    // 0 keeps nothing that can be made again: one byte is over the cap already.
    g_cap = mib == 0 ? 1 : mib > (~0ull >> 20) ? ~0ull : mib * kMiB;
  } else {
    u64 used = 0, budget = 0;
    int exact = 0;
    g_cap = vk_mem_vram(&used, &budget, &exact) && budget ? budget / 12 : 512 * kMiB;
    if (g_cap < 256 * kMiB) g_cap = 256 * kMiB;
    if (g_cap > 2048 * kMiB) g_cap = 2048 * kMiB;
  }
  g_cap_known = 1;
  rt_log("vk: released textures keep at most %d entries and %llu MiB (KZV_TEX_RELEASED_MIB)", (int)REL_MAX,
         (unsigned long long)(g_cap / kMiB));
  return g_cap;
}

void rel_append(Tex *e) {
  e->rel_bytes = own_bytes(e);
  released_bytes += e->rel_bytes;
  e->rel_prev = rel_tail;
  e->rel_next = nullptr;
  if (rel_tail) rel_tail->rel_next = e;
  else rel_head = e;
  rel_tail = e;
}

void rel_unlink(Tex *e) {
  released_bytes -= e->rel_bytes;
  e->rel_bytes = 0;
  if (e->rel_prev) e->rel_prev->rel_next = e->rel_next;
  else rel_head = e->rel_next;
  if (e->rel_next) e->rel_next->rel_prev = e->rel_prev;
  else rel_tail = e->rel_prev;
  e->rel_prev = e->rel_next = nullptr;
}

void released_cap_forget(void) REQUIRES(tex_lock) {
  g_cap = 0;
  g_cap_known = 0;
}
