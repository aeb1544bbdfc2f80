// The button sheet's redraw inside the upload: every level-0 upload of a single-slice texture is
// offered to the sheet code; once one was the sheet, its address is remembered and the sheet is
// uploaded (and so redrawn) again whenever what its icons show changes.
#include <atomic>

#include "gfx/vk/tex/upload/upload_int.h"
#include "gfx/vk/tex/upload/vk_tex_upload.h"
#include "platform/plat_clock.h"

namespace {

enum : u64 { CHECK_EVERY_NS = 100000000ull };

// Written under tex_lock; read without it at presents.
std::atomic<int> g_known{0};
std::atomic<u64> g_addr{0};
std::atomic<u32> g_gen{0};
// The present thread's last check.
std::atomic<u64> g_last_check{0};

}  // namespace

void up_glyphs_apply(const Tex *e, u8 *lin, u64 row) {
  if (row > 0xFFFFFFFFull) return;
  const qgx_texdesc &d = e->t.d;
  if (!vk_hooks.glyphs_apply(e->pub.addr, (int)d.format, d.width, d.height, lin, (u32)row)) return;
  g_gen.store(vk_hooks.glyphs_generation(), std::memory_order_relaxed);
  g_addr.store(e->pub.addr, std::memory_order_relaxed);
  g_known.store(1, std::memory_order_release);
}

int vk_glyphs_due(void) {
  if (!g_known.load(std::memory_order_acquire)) return 0;
  const u64 now = plat_now_ns(), last = g_last_check.load(std::memory_order_relaxed);
  if (last && now - last < CHECK_EVERY_NS) return 0;
  g_last_check.store(now, std::memory_order_relaxed);
  return vk_hooks.glyphs_generation() != g_gen.load(std::memory_order_relaxed);
}

void vk_glyphs_redo(void) {
  tex_lock_enter();
  g_gen.store(vk_hooks.glyphs_generation(), std::memory_order_relaxed);
  const u64 addr = g_addr.load(std::memory_order_relaxed);
  for (Tex *e = addr ? entries_at(addr) : nullptr; e; e = e->next_at)
    if (e->uploaded && !e->released && e->pub.mirrored && !e->pub.gpu_owned) upload(e);
  tex_lock_leave();
}

void up_glyphs_test_reset(void) {
  g_known.store(0);
  g_addr.store(0);
  g_gen.store(0);
  g_last_check.store(0);
}
