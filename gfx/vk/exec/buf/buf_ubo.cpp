// Uniform-buffer descriptors by slot: the support bank, the program's embedded constants, the
// game's uniform buffers (from the uniform snapshot where it has them, else bound directly, or as
// 64 KiB windows where a storage descriptor reads them) and the push-constant bank.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "gfx/vk/exec/buf/buf_int.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"

// Set by each ubo_info call to tell how its descriptor can be made again when the draw is reused;
// it describes the latest call on this thread only.
thread_local int ubo_kind;

namespace {

// Indexes into cbw_stat; the log line in cbw_note prints them in this order.
enum { CBW_DIRECT_SNAP = 0, CBW_HIT, CBW_MISS, CBW_VOLATILE, CBW_DEVICE };
thread_local u64 cbw_stat[5];
thread_local u64 cbw_log_win;
std::atomic<int> fix_c0{-1};

// Logs at most once per 1800 presented frames: frame 3700 is in window 2 and logs if the last line
// came from window 1. The counts are totals since the thread began and are not reset.
void cbw_note(int k) {
  cbw_stat[k]++;
  const u64 f = vk_exec_presented_frames();
  if (f >= 1800 && f / 1800 != cbw_log_win) {
    cbw_log_win = f / 1800;
    rt_log("vk_exec: cbw 64 KiB views (this thread): %llu direct-snap, %llu cb-hit, %llu cb-miss, %llu volatile, "
           "%llu device",
           (unsigned long long)cbw_stat[0], (unsigned long long)cbw_stat[1], (unsigned long long)cbw_stat[2],
           (unsigned long long)cbw_stat[3], (unsigned long long)cbw_stat[4]);
  }
}

int c0_on(void) {
  int v = fix_c0.load(std::memory_order_relaxed);
  if (v < 0) {
    v = cfg_bool("KZV_FIX_C0");
    fix_c0.store(v, std::memory_order_relaxed);
  }
  return v;
}
int c24_on(void) { return rt_knob("PUSH_CONST", "1"); }

// The top 7 bits of the product choose one of 128 sets, so nearby addresses are spread out.
u32 cbw_set(u64 addr) { return (u32)((addr * 0x9E3779B97F4A7C15ull) >> 57); }

// A null buf marks an empty way. The generation must match too, so a window made from an older
// snapshot state is not returned here.
CbwEnt *cbw_find(DrawB *b, u64 addr, u64 n, u64 gen) {
  CbwEnt *s = b->cbw[cbw_set(addr)];
  for (int w = 0; w < 4; w++)
    if (s[w].buf && s[w].addr == addr && s[w].n == n && s[w].usnap_gen == gen) return &s[w];
  return nullptr;
}

// A new 64 KiB window holding n bytes of src (the rest zero), stored in its set's next way.
CbwEnt *cbw_make(VkExec *ex, DrawB *b, u64 addr, u64 n, const void *src, int from_guest) {
  // The new entry has generation 0 and snapshot offset 0; the caller must stamp it before a later
  // lookup can find it.
  VkBuffer buf = nullptr;
  u64 off = 0;
  u8 *p = static_cast<u8 *>(scratch(ex, CBW_BYTES, &buf, &off));
  if (!p) return nullptr;
  if (n > CBW_BYTES) n = CBW_BYTES;
  if (from_guest) mem_copy_out(p, addr, n);
  else memcpy(p, src, n);
  // Scratch memory is not assumed to be zero: with n = 256 the other 65280 bytes are cleared, so
  // reads past the buffer's end give zeros.
  memset(p + n, 0, CBW_BYTES - n);
  const u32 set = cbw_set(addr);
  // Ways are replaced in turn. Only the record is overwritten, not the window's bytes, so
  // descriptors already made from it still point at their data.
  CbwEnt *e = &b->cbw[set][b->cbw_rr[set]];
  b->cbw_rr[set] = (u8)((b->cbw_rr[set] + 1) % 4);
  *e = CbwEnt{addr, n, 0, buf, off, 0};
  return e;
}

VkDescriptorBufferInfo window(const CbwEnt *e) { return VkDescriptorBufferInfo{e->buf, e->off, CBW_BYTES}; }

// The program's embedded constants of stage st.
VkDescriptorBufferInfo c1_info(VkExec *ex, int st, int as_storage, const VkDescriptorBufferInfo &zero, u64 L) {
  const DrawLim &lm = lim();
  const u8 *ctl = nullptr, *code = nullptr;
  u32 len = 0;
  u64 addr = 0, size = 0;
  if (ex->prog && find_stage(ex->prog, st, &ctl, &code, &len) && ctl && code) {
    u32 w[3];
    memcpy(w, ctl + 60, sizeof w);
    // w holds the size, the start and the end, both offsets from the code. The size must be
    // non-zero and fit between them: {256, 0x1000, 0x1200} leaves 512 bytes, so 256 bytes at code
    // + 0x1000 are used. Otherwise addr stays 0 and the zero buffer is bound.
    if (w[0] && w[1] < w[2] && w[2] - w[1] >= w[0]) addr = (u64)(uintptr_t)code + w[1], size = w[0];
  }
  if (!as_storage) {
    VkDescriptorBufferInfo out{};
    if (addr && bind_range(ex, addr, size, lm.ubo_align, lm.ubo_max, VK_MUSE_UBO, 0, &out)) return out;
    return zero;
  }
  cb_res_new(ex);
  DrawB *b = buf_b();
  if (!addr || !lm.sbo_max) return VkDescriptorBufferInfo{zero.buffer, 0, L};
  // A copy of the program's bytes made for this command buffer: not something a later one holds.
  ru_note_bad(RU_BAD_SCRATCH_COPY);
  const u64 n = size < L ? size : L;
  // Embedded constants do not come from the uniform snapshot, so a fixed generation of all ones
  // lets them match whatever the snapshot's generation is.
  const CbwEnt *e = cbw_find(b, addr, n, ~0ull);
  if (e) {
    cbw_note(CBW_HIT);
  } else {
    CbwEnt *m = cbw_make(ex, b, addr, n, nullptr, 1);
    if (!m) return VkDescriptorBufferInfo{zero.buffer, 0, L};
    m->usnap_gen = ~0ull;
    e = m;
    cbw_note(CBW_MISS);
  }
  count_use(VK_MCLS_SCRATCH, VK_MUSE_SSBO, CBW_BYTES);
  return window(e);
}

// A game uniform buffer read through a storage descriptor: a 64 KiB window.
VkDescriptorBufferInfo cbw_info(VkExec *ex, const p_bind_buf &bb, u64 L) {
  const DrawLim &lm = lim();
  ubo_kind = RUK_CBW;
  cb_res_new(ex);
  DrawB *b = buf_b();
  const VkBuffer zb = zero_info(0).buffer;
  if (!bb.addr) return VkDescriptorBufferInfo{zb, 0, L};
  const u64 n = bb.size ? (bb.size < L ? bb.size : L) : L;
  VkDescriptorBufferInfo out{};
  // With at least 64 KiB in both the buffer and the device limit, the snapshot itself is bound if
  // it has the range at a suitable offset, and nothing is copied.
  if (lm.sbo_max >= CBW_BYTES && bb.size >= CBW_BYTES && buf_usnap_find(bb.addr, CBW_BYTES, lm.sbo_align, &out)) {
    cbw_note(CBW_DIRECT_SNAP);
    return out;
  }
  if (n && bb.size) {
    vk_usnap_host_wanted.store(1);
    const u64 g = vk_usnap_gen();
    // The snapshot's generation has not moved since this window was stamped, so no snapshot lookup
    // is needed.
    if (const CbwEnt *e = cbw_find(b, bb.addr, n, g)) {
      cbw_note(CBW_HIT);
      count_use(VK_MCLS_SCRATCH, VK_MUSE_SSBO, CBW_BYTES);
      return window(e);
    }
    const void *host = buf_usnap_peek(bb.addr, n, 1);
    VkDescriptorBufferInfo sn{};
    if (host && buf_usnap_find(bb.addr, n, 1, &sn)) {
      CbwEnt *s = b->cbw[cbw_set(bb.addr)];
      CbwEnt *e = nullptr;
      for (int w = 0; w < 4 && !e; w++)
        if (s[w].buf && s[w].addr == bb.addr && s[w].n == n && s[w].snap_off == sn.offset) e = &s[w];
      // The generation moved on, but the snapshot of this range is still at the same offset: the
      // window is kept and stamped again, so that the next call hits at once.
      if (e) {
        e->usnap_gen = g;
        cbw_note(CBW_HIT);
      } else {
        e = cbw_make(ex, b, bb.addr, n, host, 0);
        if (!e) return VkDescriptorBufferInfo{zb, 0, L};
        e->usnap_gen = g;
        e->snap_off = sn.offset;
        cbw_note(CBW_MISS);
      }
      count_use(VK_MCLS_SCRATCH, VK_MUSE_SSBO, CBW_BYTES);
      return window(e);
    }
  }
  VkMemSpan span{};
  // With no snapshot to copy from, live guest bytes are copied. This window is not entered in the
  // table, so each such call makes a new one.
  if (buf_resolve(bb.addr, 1, &span) && !span.alloc) {
    const u64 c = n < span.avail ? n : span.avail;
    VkBuffer buf = nullptr;
    u64 off = 0;
    u8 *p = static_cast<u8 *>(scratch(ex, CBW_BYTES, &buf, &off));
    if (!p) return VkDescriptorBufferInfo{zb, 0, L};
    mem_copy_out(p, bb.addr, c);
    if (bind_census) bind_census->volatile_ = 1;
    ru_note_bad(RU_BAD_SCRATCH_COPY);
    memset(p + c, 0, CBW_BYTES - c);
    count_use(span.cls, VK_MUSE_CPU_READ, c);
    count_use(VK_MCLS_SCRATCH, VK_MUSE_SSBO, CBW_BYTES);
    cbw_note(CBW_VOLATILE);
    return VkDescriptorBufferInfo{buf, off, CBW_BYTES};
  }
  // Last choice, for memory the CPU path above did not take: bind it in place. bind_range refuses
  // a misaligned span with alloc set, and the zero buffer is used.
  if (bind_range(ex, bb.addr, CBW_BYTES, lm.sbo_align, lm.sbo_max, VK_MUSE_SSBO, 0, &out)) {
    if (out.range > CBW_BYTES) out.range = CBW_BYTES;
    cbw_note(CBW_DEVICE);
    return out;
  }
  return VkDescriptorBufferInfo{zb, 0, L};
}

}  // namespace

VkDescriptorBufferInfo c24_info(VkExec *ex, int st) {
  cb_res_new(ex);
  DrawB *b = buf_b();
  const int k = bank_class(st);
  if (!b->c24_valid[k] || memcmp(b->c24[k], ex->c24[st], 256)) {
    void *p = scratch(ex, 256, &b->c24_buf[k], &b->c24_off[k]);
    if (!p) {
      // scratch was handed the cached buffer and offset to fill in, so after a failure they are
      // not relied on.
      b->c24_valid[k] = 0;
      return zero_info(lim().ubo_max);
    }
    memcpy(p, ex->c24[st], 256);
    memcpy(b->c24[k], ex->c24[st], 256);
    b->c24_valid[k] = 1;
  }
  return VkDescriptorBufferInfo{b->c24_buf[k], b->c24_off[k], 256};
}

// Slot 0 is the support bank, 1 the embedded constants, 3 to 20 the game's buffers at index slot -
// 3 (slot 5 is ubo[st][2]) and 24 the push constants. Other slots, and stages outside 0 to 7, get
// the zero buffer.
VkDescriptorBufferInfo ubo_info(VkExec *ex, int st, int slot, int as_storage) {
  const DrawLim &lm = lim();
  ubo_kind = RUK_STABLE;
  const u64 L = lm.sbo_max < CBW_BYTES ? lm.sbo_max : CBW_BYTES;
  const VkDescriptorBufferInfo zero = zero_info(as_storage ? L : lm.ubo_max);
  if (st < 0 || st >= 8) return zero;
  if (slot == 0) {
    if (!c0_on()) return zero;
    ubo_kind = RUK_C0;
    return c0_info(ex, st);
  }
  if (slot == 1) return c1_info(ex, st, as_storage, zero, L);
  if (slot >= 3 && slot <= 20) {
    const p_bind_buf &bb = ex->ubo[st][slot - 3];
    if (as_storage) return cbw_info(ex, bb, L);
    VkDescriptorBufferInfo out{};
    if (bb.size) {
      const u64 want = bb.size < lm.ubo_max ? bb.size : lm.ubo_max;
      if (bb.addr && buf_usnap_find(bb.addr, want, lm.ubo_align, &out)) {
        count_use(VK_MCLS_SCRATCH, VK_MUSE_UBO, out.range);
        ubo_kind = RUK_UBO;
        return out;
      }
    }
    // Also the path for size 0, which skips the snapshot and makes bind_range take what the span
    // has left, up to ubo_max.
    if (bind_range(ex, bb.addr, bb.size, lm.ubo_align, lm.ubo_max, VK_MUSE_UBO, 0, &out)) return out;
    return zero;
  }
  if (slot == 24) {
    if (!c24_on()) return zero;
    ubo_kind = RUK_C24;
    return c24_info(ex, st);
  }
  return zero;
}
