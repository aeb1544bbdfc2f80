// Address generations: a bucket of addresses changes its number whenever a texture at one of them
// is created, released, revived or destroyed, so caches of bindings notice with one compare.
#include "gfx/vk/tex/reg/tex_reg_int.h"

std::atomic<u32> tex_agen[4096];
std::atomic<u32> tex_slots_gen;

u32 agen_idx(u64 addr) { return (u32)((addr * 0x9E3779B97F4A7C15ull) >> 52); }

void tex_gen_bump(u64 addr) {
  tex_slots_gen.fetch_add(1, std::memory_order_relaxed);
  tex_agen[agen_idx(addr)].fetch_add(1, std::memory_order_relaxed);
}
