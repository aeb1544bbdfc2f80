// Stand-in for the texture registry: only the lock, the shared counters, the mirror rule and the
// limited log that image creation uses. Replaced by the registry itself.
#include <cstdarg>
#include <cstdio>

#include "core/base/host.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"

PlatRMutex tex_lock;
TexReg tex_reg{{nullptr, nullptr, 64, 0, 0}, {nullptr, nullptr, 8, 0, 0}, -1, 0, 0, 0, 0};
std::atomic<u32> tex_agen[4096];
std::atomic<u32> tex_slots_gen;
std::atomic<int> tex_small_pending;
std::atomic<u32> tex_submit_epoch{1};

void tex_lock_enter(void) { plat_rmutex_lock(&tex_lock); }
void tex_lock_leave(void) { plat_rmutex_unlock(&tex_lock); }

u32 agen_idx(u64 addr) { return (u32)((addr * 0x9E3779B97F4A7C15ull) >> 52); }

void tex_gen_bump(u64 addr) {
  tex_slots_gen.fetch_add(1, std::memory_order_relaxed);
  tex_agen[agen_idx(addr)].fetch_add(1, std::memory_order_relaxed);
}

// The pool's CPU flags are not consulted here: a pool-backed texture counts as CPU-visible.
int tex_mirrored(const tex_t *t) {
  if (!t->mem || (t->mem >= TEX_GPU_ONLY_LO && t->mem < TEX_GPU_ONLY_HI)) return 0;
  if (t->has_layout) return 1;
  if (t->d.flags & (0x1 | 0x8 | 0x80 | 0x100 | 0x400)) return 0;
  if (t->d.samples > 1 || t->d.target == 10) return 0;
  return !(t->d.format >= 49 && t->d.format <= 54);
}

void log_limited(std::atomic<int> *n, const char *fmt, ...) {
  if (n->fetch_add(1, std::memory_order_relaxed) + 1 > 16) return;
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  rt_log("vk: %s", buf);
}

void barrier(VkCommandBuffer cb, VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
             VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access) {
  rc_memory_barrier(cb, src_stage, src_access, dst_stage, dst_access);
}
