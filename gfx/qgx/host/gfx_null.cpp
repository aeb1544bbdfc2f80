// The back end without a GPU. It replays on the CPU only what the game can observe in memory
// (reports, buffer copies, uniform updates, buffer fills, event signals) and completes every
// submit at once. Addresses in the GPU window are never touched; any other address a stream
// writes or reads must lie in a memory pool, or the process ends.
#include <atomic>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/perf.h"
#include "cpu/exports.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"

namespace {

std::atomic<u64> fence;

// Ends the process unless [addr, addr + len) lies in a memory pool.
void need_pool(const char *what, u64 addr, u64 len) {
  if (!qgx_pool_find(addr, len))
    rt_fatal("gfx: null back end: %s at %#llx (%llu bytes) is in no memory pool", what, (unsigned long long)addr,
             (unsigned long long)len);
}

u64 at_least_1(u64 n) { return n ? n : 1; }

void replay_signal(const p_signal_event *p) {
  need_pool("event signal", (u64)(uintptr_t)p->val, sizeof(u32));
  std::atomic_ref<u32> word(*p->val);
  if (p->mode == 1)
    word.fetch_add(p->value);
  else
    word.store(p->value);
}

void replay_report(const p_report_counter *p) {
  if (qgx_gpu_only(p->addr)) return;
  need_pool("counter report", p->addr, 16);
  u64 report[2] = {0, rt_ticks()};
  memcpy((void *)(uintptr_t)p->addr, report, sizeof report);
}

void replay_copy(const p_copy_b2b *p) {
  int has_src = !qgx_gpu_only(p->src);
  if (has_src) need_pool("buffer copy source", p->src, at_least_1(p->size));
  if (qgx_gpu_only(p->dst)) return;
  need_pool("buffer copy target", p->dst, at_least_1(p->size));
  if (has_src) memmove((void *)(uintptr_t)p->dst, (const void *)(uintptr_t)p->src, p->size);
}

void replay_update(const p_update_ub *p) {
  if (qgx_gpu_only(p->dst)) return;
  need_pool("uniform update", p->dst, at_least_1(p->size));
  memcpy((void *)(uintptr_t)p->dst, p->data, p->size);
}

void replay_fill(const p_clear_buf *p) {
  if (qgx_gpu_only(p->addr)) return;
  need_pool("buffer fill", p->addr, at_least_1(p->size));
  u8 *w = (u8 *)(uintptr_t)p->addr;
  for (u64 i = 0; i < p->size / 4; i++) memcpy(w + i * 4, &p->value, 4);
}

// Walks one validated stream from its BEGIN record to its END.
void null_replay(u64 handle) {
  for (const op_hdr *h = (const op_hdr *)(uintptr_t)handle;; h = qgx_op_next(h)) {
    const void *p = qgx_op_payload(h);
    switch (h->op) {
      case OP_END: return;
      case OP_SIGNAL_EVENT: replay_signal((const p_signal_event *)p); break;
      case OP_REPORT_COUNTER: replay_report((const p_report_counter *)p); break;
      case OP_COPY_B2B: replay_copy((const p_copy_b2b *)p); break;
      case OP_UPDATE_UB: replay_update((const p_update_ub *)p); break;
      case OP_CLEAR_BUF: replay_fill((const p_clear_buf *)p); break;
      default: break;
    }
  }
}

int null_pool_init(pool_t *) { return 1; }
void null_pool_fini(pool_t *) {}
int null_pool_map_virtual(pool_t *, int, const qgx_mapping_t *) { return 1; }
void null_texture_register(int, tex_t *, const view_t *) {}
void null_sampler_register(int, const samp_par *) {}
void null_texture_release(tex_t *) {}
void null_program_release(prog_t *) {}

u64 null_submit(const u64 *handles, int count) {
  for (int i = 0; i < count; i++) null_replay(handles[i]);
  return fence.fetch_add(1) + 1;
}

u64 null_submit_held(void **slot) {
  *slot = nullptr;
  return fence.fetch_add(1) + 1;
}

void null_held_fill(void *, const u64 *handles, int count) {
  for (int i = 0; i < count; i++) null_replay(handles[i]);
}

int null_fence_wait(u64 value, u64) { return fence.load() >= value; }
u64 null_fence_done(void) { return fence.load(); }
// Presents without a picture still count for the statistics hub, so that timed runs and the
// per-frame diagnostics work without a GPU.
void null_present(tex_t *, const int *, u64) {
  perf_present(__atomic_add_fetch(&gfx_counters.frames, 1, __ATOMIC_RELAXED));
}
void null_finish(void) {}

// Zeroes what a read of the region would fill: max(depth, 1) slices of at least one row each. A
// row of a block-compressed texture holds a whole row of blocks, so the rows are the region's
// block rows, as the front end counted them when it checked the buffer.
void null_read_texels(tex_t *tex, const view_t *, const QGXcopyRegion *region, void *dst, i64 row_stride,
                      i64 image_stride) {
  if (row_stride <= 0 || image_stride < 0) return;
  u32 bw = 1, bh = 1;
  if (tex) (void)qgx_fmt_bpb(tex->d.format, &bw, &bh);  // 1x1 for an unknown format
  i64 depth = region->depth > 1 ? region->depth : 1;
  i64 rows = region->height > 1 ? (region->height + (i64)bh - 1) / (i64)bh : 1;
  for (i64 z = 0; z < depth; z++) memset((u8 *)dst + z * image_stride, 0, (size_t)(row_stride * rows));
}
void null_write_texels(tex_t *, const view_t *, const QGXcopyRegion *, const void *, i64, i64) {}
void null_guest_range(u64, u64) {}
void null_cpu_synced(u64) {}

}  // namespace

const GfxBackend gfx_null_backend = {
    "null",
    null_pool_init,
    null_pool_fini,
    null_pool_map_virtual,
    null_texture_register,
    null_sampler_register,
    null_texture_release,
    null_program_release,
    null_submit,
    null_submit_held,
    null_held_fill,
    null_fence_wait,
    null_fence_done,
    null_fence_done,
    nullptr,
    null_present,
    null_finish,
    null_read_texels,
    null_write_texels,
    null_guest_range,
    null_guest_range,
    null_cpu_synced,
};

void gfx_null_fence_reset(void) { fence.store(0); }
