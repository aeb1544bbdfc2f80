// Write-back of what the GPU wrote into textures that mirror guest memory: one entry level by
// level, every dirty entry a guest read touches, and the small ones at a CPU fence. Pages the CPU
// rewrote after the GPU write keep the CPU's bytes; the others get the image's.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/perf_count.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "gfx/vk/tex/texels/texels_int.h"

namespace {

constexpr u64 kPage = 4096;

[[noreturn]] void out_of_memory(void) { rt_fatal("vk: out of memory for a texture write-back"); }

void *must_alloc(size_t n) {
  void *p = malloc(n ? n : 1);
  if (!p) out_of_memory();
  return p;
}

// Guest pages [lo, hi) whose bytes the CPU wrote after the GPU write.
struct Kept {
  u64 lo, hi;
};

// One collected entry and what its write-back keeps of guest memory.
struct Plan {
  Tex *e;
  int skip;  // the CPU rewrote all of it: nothing goes back
  Kept *kept;
  int nkept, cap;
};

void keep(Plan *p, u64 lo, u64 hi) {
  if (p->nkept && p->kept[p->nkept - 1].hi == lo) {
    p->kept[p->nkept - 1].hi = hi;
    return;
  }
  if (p->nkept == p->cap) {
    p->cap = p->cap ? p->cap * 2 : 8;
    Kept *grown = (Kept *)realloc(p->kept, sizeof(Kept) * (size_t)p->cap);
    if (!grown) out_of_memory();
    p->kept = grown;
  }
  p->kept[p->nkept++] = Kept{lo, hi};
}

int written_since(u64 addr, u64 size, u64 since) {
  u64 now = 0;
  return vk_mem_changed(addr, size, since, &now);
}

// Splits [lo, hi) (whole pages) down to the pages written since the GPU write; a range the write
// watch cannot follow counts as written.
void find_written(Plan *p, u64 lo, u64 hi) {
  const int ch = written_since(lo, hi - lo, p->e->gpu_gen);
  if (ch == 0) return;
  if (ch < 0 || hi - lo == kPage) {
    keep(p, lo, hi);
    return;
  }
  const u64 mid = lo + (hi - lo) / kPage / 2 * kPage;
  find_written(p, lo, mid);
  find_written(p, mid, hi);
}

// Which pages keep guest bytes. Only whole pages of the storage are asked, so writes to data
// sharing its first or last page do not count; a storage inside a single page is asked whole.
// When every page asked was rewritten the guest's own data stands.
void plan_pages(Plan *p) {
  Tex *e = p->e;
  const u64 a = e->key.addr, size = tex_storage_size(e);
  const u64 lo = (a + kPage - 1) & ~(kPage - 1), hi = (a + size) & ~(kPage - 1);
  if (lo >= hi) {
    p->skip = written_since(a, size, e->gpu_gen) != 0;
    return;
  }
  find_written(p, lo, hi);
  p->skip = p->nkept == 1 && p->kept[0].lo == lo && p->kept[0].hi == hi;
}

void write_back_kept(Plan *p) REQUIRES(tex_lock) {
  u64 bytes = 0;
  for (int i = 0; i < p->nkept; i++) bytes += p->kept[i].hi - p->kept[i].lo;
  u8 *saved = (u8 *)must_alloc((size_t)bytes);
  u64 at = 0;
  for (int i = 0; i < p->nkept; i++) {
    const Kept &k = p->kept[i];
    memcpy(saved + at, reinterpret_cast<const void *>(k.lo), k.hi - k.lo);
    at += k.hi - k.lo;
  }
  write_back(p->e);
  at = 0;
  for (int i = 0; i < p->nkept; i++) {
    const Kept &k = p->kept[i];
    memcpy(reinterpret_cast<void *>(k.lo), saved + at, k.hi - k.lo);
    at += k.hi - k.lo;
  }
  free(saved);
}

// Steps shared by both write-backs: drop the entries the CPU rewrote, then the rest oldest GPU
// write first, so a later write to shared storage lands last. Every plan is made before any
// write-back, which itself writes guest pages.
void finish(Plan *plans, int n) REQUIRES(tex_lock) {
  int m = 0;
  for (int i = 0; i < n; i++) {
    plan_pages(&plans[i]);
    if (plans[i].skip) {
      plans[i].e->gpu_dirty.store(0, std::memory_order_release);
      perf_count(PERF_CNT_WB_SKIP);
      free(plans[i].kept);
    } else {
      plans[m++] = plans[i];
    }
  }
  for (int i = 1; i < m; i++) {
    const Plan p = plans[i];
    int j = i;
    for (; j > 0 && plans[j - 1].e->gpu_seq > p.e->gpu_seq; j--) plans[j] = plans[j - 1];
    plans[j] = p;
  }
  for (int i = 0; i < m; i++) {
    if (plans[i].nkept) write_back_kept(&plans[i]);
    else write_back(plans[i].e);
    perf_count(PERF_CNT_WB);
    free(plans[i].kept);
    plans[i].kept = nullptr;
  }
  // The survivors stay at the front for the caller.
  for (int i = m; i < n; i++) plans[i].e = nullptr;
}

}  // namespace

void write_back(Tex *e) {
  const qgx_texdesc &d = e->t.d;
  const int linear = tex_pitch_linear(d);
  const u32 levels = linear ? 1 : e->pub.levels;
  const u32 layers = linear || d.target == QGX_TEXTURE_TARGET_3D ? 1 : e->pub.layers;
  for (u32 lv = 0; lv < levels && layers; lv++) {
    const u32 gl = lv + e->pub.drop;
    for (u32 ly = 0; ly < layers; ly++) {
      view_t v{};
      v.flags = QGX_VIEW_LEVELS | QGX_VIEW_LAYERS;
      v.base_level = (u8)gl;
      v.nlevels = 1;
      v.min_layer = (u16)ly;
      v.nlayers = 1;
      const int one_d = d.target == QGX_TEXTURE_TARGET_1D || d.target == QGX_TEXTURE_TARGET_1D_ARRAY;
      QGXcopyRegion r{};
      r.width = (i32)(d.width >> gl ? d.width >> gl : 1);
      r.height = one_d ? 1 : (i32)(d.height >> gl ? d.height >> gl : 1);
      r.depth = d.target == QGX_TEXTURE_TARGET_3D ? (i32)(d.depth >> gl ? d.depth >> gl : 1) : 1;
      Region g;
      if (!region_of(&e->t, &v, &r, 0, 0, &g)) continue;
      u8 *buf = (u8 *)must_alloc((size_t)((u64)g.nz * g.img));
      if (image_texels(e, &r, &g, buf, 0)) (void)storage_texels(&e->t, &r, &g, buf, 1);
      free(buf);
    }
  }
  e->gpu_dirty.store(0, std::memory_order_release);
}

void vk_texture_write_back(u64 addr, u64 size) {
  if (size == 0) return;
  tex_lock_enter();
  plat_mutex_lock_shared(&owned_lock);
  Plan *plans = (Plan *)calloc((size_t)tex_owned.n + 1, sizeof(Plan));
  if (!plans) {
    plat_mutex_unlock_shared(&owned_lock);
    out_of_memory();
  }
  int n = 0;
  each_dirty(addr, size, [&](Tex *e) {
    plans[n++].e = e;
    return true;
  });
  plat_mutex_unlock_shared(&owned_lock);
  finish(plans, n);
  free(plans);
  tex_lock_leave();
}

int vk_texture_small_dirty(void) { return tex_small_pending.load(std::memory_order_relaxed); }

void vk_texture_write_back_small(u64 fence) {
  tex_lock_enter();
  tex_small_pending.store(0, std::memory_order_relaxed);
  plat_mutex_lock_shared(&owned_lock);
  int due = 0;
  for (int i = 0; i < tex_owned.n; i++) {
    const Tex *e = tex_owned.e[i];
    due += e->gpu_dirty.load(std::memory_order_acquire) && tex_back_at_fence(e);
  }
  Plan *plans = (Plan *)calloc((size_t)due + 1, sizeof(Plan));
  if (!plans) {
    plat_mutex_unlock_shared(&owned_lock);
    out_of_memory();
  }
  int n = 0, later = 0;
  for (int i = 0; i < tex_owned.n && n < due; i++) {
    Tex *e = tex_owned.e[i];
    if (!e->gpu_dirty.load(std::memory_order_acquire) || !tex_back_at_fence(e)) continue;
    if (e->gpu_fence.load(std::memory_order_acquire) <= fence) plans[n++].e = e;
    else later = 1;
  }
  plat_mutex_unlock_shared(&owned_lock);
  if (later) tex_small_pending.store(1, std::memory_order_relaxed);
  finish(plans, n);
  for (int i = 0; i < n && plans[i].e; i++) {
    const Tex *e = plans[i].e;
    if (tex_storage_size(e) > TEX_SMALL_BYTES)
      log_limited(&n_log_pitch, "pitch texture %#llx %ux%u format %#x (%llu bytes) written back to its storage at fence %llu",
                  (unsigned long long)e->key.addr, e->t.d.width, e->t.d.height, (unsigned)e->t.d.format,
                  (unsigned long long)tex_storage_size(e), (unsigned long long)fence);
  }
  free(plans);
  tex_lock_leave();
}
