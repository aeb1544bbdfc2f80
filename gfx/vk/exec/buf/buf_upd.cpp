// Uniform updates recorded into the current command buffer, and storage-buffer addresses read out
// of the game's uniform buffers as the GPU will see them at this point of the stream.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "gfx/vk/exec/buf/buf_int.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"

namespace {

// ubo_ptr tests this pointer directly, so a thread that never recorded an update does not allocate
// the ring just to find it empty.
thread_local DrawUPD *upd;

std::atomic<u64> up_n, up_snap, up_diff, up_fdiff, up_frame, up_lines;
std::atomic<int> ubo_ptr_snap{-1};

// Resetting n is enough: readers look back over at most n entries, so older ones are out of reach.
void restart(DrawUPD *u, u64 fence) {
  u->fence = fence;
  u->n = 0;
}

void put(DrawUPD *u, const p_update_ub *p) {
  // An end that would wrap past the top of the address space is held at the maximum, which keeps
  // lo <= hi for the overlap tests.
  const u64 hi = p->dst + p->size < p->dst ? ~0ull : p->dst + p->size;
  // n counts all updates, so the 4097th overwrites entry 0. Only the data pointer is stored: the
  // bytes must stay valid while ubo_ptr can still read this list.
  u->u[u->n % UPD_N] = DrawUpdEnt{p->dst, hi, p->data};
  u->n++;
}

void frame_books(void) {
  const u64 f = vk_exec_presented_frames();
  const u64 prev = up_frame.load(std::memory_order_relaxed);
  if (f == prev) return;
  up_frame.store(f, std::memory_order_relaxed);
  const u64 fd = up_fdiff.exchange(0, std::memory_order_relaxed);
  // The per-frame line stops after 2000; the summary below still comes whenever a 600-frame
  // boundary is crossed.
  if (fd && up_lines.fetch_add(1, std::memory_order_relaxed) < 2000)
    rt_log("uptr: f%llu %llu storage addresses differ in guest memory from the snapshot", (unsigned long long)prev,
           (unsigned long long)fd);
  if (f / 600 != prev / 600) {
    rt_log("uptr: f%llu storage addresses read from uniform blocks since the last line: %llu, %llu from the snapshot, "
           "%llu of them different in guest memory",
           (unsigned long long)f, (unsigned long long)up_n.exchange(0), (unsigned long long)up_snap.exchange(0),
           (unsigned long long)up_diff.exchange(0));
  }
}

}  // namespace

DrawUPD *dtl_upd(void) {
  if (!upd) {
    upd = static_cast<DrawUPD *>(calloc(1, sizeof(DrawUPD)));
    if (!upd) rt_fatal("vk: out of memory");
  }
  return upd;
}

void upd_note(const VkExec *ex, const p_update_ub *u) {
  DrawUPD *l = dtl_upd();
  // Another fence means another command buffer, whose reads the old updates do not concern.
  if (l->fence != ex->fence) restart(l, ex->fence);
  put(l, u);
}

void vk_exec_draw_upd_seed(const VkExec *ex, const p_update_ub *const *u, int n) {
  DrawUPD *l = dtl_upd();
  restart(l, ex->fence);
  // Only the last 4096 would survive in the ring: with n = 5000 the loop starts at 904.
  for (int i = n > (int)UPD_N ? n - (int)UPD_N : 0; i < n; i++) put(l, u[i]);
}

u64 ubo_ptr(const VkExec *ex, int st, const GfxShaderRes *r) {
  if (st < 0 || st >= 8 || r->cbuf_slot < 3 || r->cbuf_slot > 20) return 0;
  const p_bind_buf &b = ex->ubo[st][r->cbuf_slot - 3];
  const u64 at = (u64)r->handle * 4;
  // All 8 bytes must lie inside the buffer: handle 10 is byte 40 and needs a size of at least 48.
  // A size of 0 means unknown and is not checked.
  if (!b.addr || (b.size && b.size < at + 8)) return 0;
  const u64 a = b.addr + at;
  // An update recorded earlier in this command buffer is what the GPU will read.
  if (upd && upd->fence == ex->fence) {
    const u32 n = upd->n, look = n < UPD_N ? n : UPD_N;
    // Newest first, since a later update overrides an earlier one.
    for (u32 k = 0; k < look; k++) {
      const DrawUpdEnt &e = upd->u[(n - 1 - k) % UPD_N];
      if (e.hi <= a || e.lo >= a + 8) continue;
      if (e.lo <= a && e.hi >= a + 8) {
        u64 v;
        memcpy(&v, e.data + (a - e.lo), 8);
        return v;
      }
      // An update that covers only part of the 8 bytes ends the search: an older one would give a
      // value already partly overwritten.
      break;
    }
  }
  u64 live = 0;
  VkMemSpan span{};
  // live stays 0 when the 8 bytes are not backed by memory.
  if (buf_resolve(a, 8, &span) && span.avail >= 8) mem_copy_out(&live, a, 8);
  vk_usnap_host_wanted.store(1);
  int mode = ubo_ptr_snap.load(std::memory_order_relaxed);
  if (mode < 0) {
    mode = rt_knob("UBO_PTR_SNAP", "1");
    ubo_ptr_snap.store(mode, std::memory_order_relaxed);
  }
  up_n.fetch_add(1, std::memory_order_relaxed);
  if (mode != 0) {
    if (const void *p = vk_usnap_peek(a, 8, 1)) {
      u64 v;
      memcpy(&v, p, 8);
      up_snap.fetch_add(1, std::memory_order_relaxed);
      if (v != live) {
        up_diff.fetch_add(1, std::memory_order_relaxed);
        up_fdiff.fetch_add(1, std::memory_order_relaxed);
      }
      frame_books();
      // Mode 1 takes the snapshot's value, mode 2 only while rt_ab() is 1; any other non-zero mode
      // just counts the differences and returns guest memory. Mode 0 never gets here.
      return mode == 1 || (mode == 2 && rt_ab() == 1) ? v : live;
    }
  }
  frame_books();
  return live;
}

// Reads without resetting. The first three counts run since the last summary line, because
// frame_books sets them back to zero there.
void uptr_stats(UptrStats *s) {
  *s = UptrStats{up_n.load(), up_snap.load(), up_diff.load(), up_fdiff.load(), up_frame.load(), up_lines.load()};
}
