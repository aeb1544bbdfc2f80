// The registry's one lock and its one-time set-up: every entry point of the texture code enters
// through here, so whichever thread comes first (the replay, a game thread registering a slot, the
// memory code trimming) finds the maps made.
#include "gfx/vk/tex/reg/tex_reg_int.h"

PlatRMutex tex_lock;
TexReg tex_reg;

namespace {

std::atomic<int> tex_ready;
PlatOnce tex_once;

void tex_init(void *) NO_THREAD_SAFETY_ANALYSIS {
  // Nobody else can reach the registry before tex_ready is set.
  qgx_hm_init(&tex_reg.by_key, sizeof(TexKey));
  qgx_hm_init(&tex_reg.by_addr, 8);
  tex_reg.tex_alias = -1;
  tex_ready.store(1, std::memory_order_release);
}

}  // namespace

void tex_lock_enter(void) {
  if (!tex_ready.load(std::memory_order_acquire)) plat_once(&tex_once, tex_init, nullptr);
  plat_rmutex_lock(&tex_lock);
}

void tex_lock_leave(void) { plat_rmutex_unlock(&tex_lock); }

int tex_lock_try(void) NO_THREAD_SAFETY_ANALYSIS {
  if (!tex_ready.load(std::memory_order_acquire)) plat_once(&tex_once, tex_init, nullptr);
  return plat_rmutex_trylock(&tex_lock);
}
