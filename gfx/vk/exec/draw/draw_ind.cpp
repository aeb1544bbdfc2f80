// Indirect draws, with and without a draw count, and the optional draw from the arguments as
// they were when the game submitted.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/diag/vk_exec_diag.h"
#include "gfx/vk/exec/draw/draw_int.h"
#include "gfx/vk/exec/ind/vk_ind.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {

// Records indirect draws after checking that their arguments, count and index buffer resolve to
// backed, aligned memory. A draw without a count buffer may instead be recorded as a direct draw
// from the argument words saved in its payload, which use_snap decides from the settings held
// here. The same function keeps per-frame totals of how often the saved words differ from memory.
// Checks come before draw_prepare, so a draw they reject records nothing.
struct SnapCfg {
  int snap;   // KZV_IND_SNAP: 0, 1, 2 (ab)
  int count;  // the counting mode: 1 when snap is on, else KZV_IND_SNAP_COUNT
};

// The knobs are read and logged once, on the first call; later changes to them have no effect.
const SnapCfg &snap_cfg(void) {
  static const SnapCfg c = [] {
    SnapCfg s;
    s.snap = rt_knob("IND_SNAP", "0");
    // Snapshot drawing needs the counting path, so turning it on forces counting; the separate
    // knob matters only when snap is 0.
    s.count = s.snap ? 1 : rt_knob("IND_SNAP_COUNT", "0");
    rt_log("vk: indirect arguments as at the game's submit %s (KZV_IND_SNAP)",
           s.snap == 1 ? "on" : s.snap == 2 ? "in the B blocks" : "off");
    return s;
  }();
  return c;
}

// Per-frame counts of the snapshot mode; only the replay thread records indirect draws with it.
struct SnapStats {
  u64 frame;
  u64 draws, changed, pending;
  int phase;
};
SnapStats snap_stats;

// The first four bytes of the vertex shader's input id, big-endian; 0 without one.
u32 vs_tag(VkExec *ex) {
  int present = 0;
  const GfxShader *vs = shader_for(ex, 0, &present);
  const u8 *id = vs ? gfx_shader_input_id(vs) : nullptr;
  return id ? (u32)id[0] << 24 | (u32)id[1] << 16 | (u32)id[2] << 8 | id[3] : 0;
}

}  // namespace

// Non-zero tells the caller to draw directly from p->snap. Draws with a count buffer never
// qualify. With snap 0 and counting on, the totals are kept but the result is still 0.
int use_snap(const p_draw_idx_ind *p, int indexed) {
  const SnapCfg &c = snap_cfg();
  if (!p->snapped || p->count || !c.count || (c.count == 2 && !rt_ab())) return 0;
  SnapStats &s = snap_stats;
  const u64 frame = vk_exec_presented_frames();
  // The first draw of a new frame prints the totals of the frame before it, if anything changed
  // there, and then starts again from zero. A frame without such draws therefore prints nothing.
  if (frame != s.frame) {
    if (s.changed)
      rt_log("snap: f%llu %llu draws, %llu changed since the submit, %llu with a GPU write pending",
             (unsigned long long)s.frame, (unsigned long long)s.draws, (unsigned long long)s.changed,
             (unsigned long long)s.pending);
    s.draws = s.changed = s.pending = 0;
    s.frame = frame;
    if (c.snap == 2 && rt_ab() != s.phase) {
      s.phase = rt_ab();
      rt_log("indb: f%llu snap %s", (unsigned long long)frame, s.phase ? "on" : "off");
    }
  }
  // An indexed indirect command is five 32-bit words, a plain one four.
  const u64 bytes = indexed ? 20 : 16;
  s.draws++;
  // With a GPU write pending, the final arguments may not be in memory yet, so the saved words
  // cannot replace them. The draw stays indirect and is left out of the changed count.
  if (vk_mem_gpu_may_write(p->ind, bytes)) {
    s.pending++;
    return 0;
  }
  if (memcmp((const void *)(uintptr_t)p->ind, p->snap, bytes)) s.changed++;
  return c.snap == 2 ? rt_ab() : c.snap;
}

int lost_on_draw(void) {
  static const int on = [] {
    const char *v = cfg_get("KZV_SHADOW_LOST");
    return v && atoi(v) > 0;
  }();
  return on;
}

// A negative index type means a draw without indices. Byte indices (type 0) are refused, because
// widening them would need an index count that only the GPU reads.
void op_draw_idx_ind(VkExec *ex, const p_draw_idx_ind *p) {
  c0_binst = 0;
  const int indexed = p->itype >= 0;
  if (indexed && p->itype != 1 && p->itype != 2) {
    draw_warn(W_INDEX, "indirect draw with index type %d: skipped", p->itype);
    return;
  }
  const u32 one = indexed ? 20 : 16;
  // These values describe a draw without a count buffer: one command, for which ind_args_bytes
  // ignores the stride.
  i32 max = 1, stride = 0;
  if (p->count) {
    if (p->max < 1) return;
    // Commands may not overlap, so the stride must cover a whole one, and Vulkan wants it to be a
    // multiple of 4.
    if (p->stride < (i32)one || p->stride % 4) {
      draw_warn(W_INDIRECT, "indirect count draw with stride %d: skipped", p->stride);
      return;
    }
    max = p->max, stride = p->stride;
  }
  // The last command needs only its own bytes, not a full stride: ten indexed commands at stride
  // 32 take 32 * 9 + 20 = 308 bytes.
  const u64 size = ind_args_bytes(stride, max, one);
  VkMemSpan args, cnt{}, ib{};
  if (!draw_resolve(p->ind, size, &args) || args.offset % 4) {
    draw_warn(W_INDIRECT, "indirect draw arguments at %#llx are not backed or not aligned: draws skipped",
              (unsigned long long)p->ind);
    return;
  }
  if (p->count && (!draw_resolve(p->count, 4, &cnt) || cnt.offset % 4)) {
    draw_warn(W_INDIRECT, "indirect draw count at %#llx is not backed or not aligned: draws skipped",
              (unsigned long long)p->count);
    return;
  }
  int restart = 0;
  const u32 isize = indexed ? 1u << p->itype : 0;
  if (indexed) {
    // How many indices the draw reads is not known here, so only the first one is required to be
    // backed. The shift above gives 2 bytes for type 1 and 4 for type 2.
    if (!draw_resolve(p->ibuf, isize, &ib) || ib.offset % isize) {
      draw_warn(W_INDEX, "index buffer %#llx is not backed or not aligned: indirect draws skipped",
                (unsigned long long)p->ibuf);
      return;
    }
    restart = restart_for(ex, p->prim, p->itype);
  }
  // The vertex count is the GPU's to read, so the largest 32-bit count is passed in its place.
  if (!draw_prepare(ex, p->prim, 0x7FFFFFFF, restart, 0)) return;
  vk_exec_count(&vk_exec_frame_cur->draws);
  ind_trace(ex, p, &args, p->count ? &cnt : nullptr, (u32)max, (u32)stride);
  vk_ind_note_pass();
  if (lost_on_draw()) {
    int present = 0;
    const GfxShader *vs = shader_for(ex, 0, &present);
    const u8 *id = vs ? gfx_shader_input_id(vs) : nullptr;
    const u32 tag = id ? (u32)id[0] << 24 | (u32)id[1] << 16 | (u32)id[2] << 8 | id[3] : 0;
    vk_mem_lost_watch(args.pool, p->ind, size, tag);
    if (p->count) vk_mem_lost_watch(cnt.pool, p->count, 4, tag);
  }
  if (vk_mirror_on) {
    vk_mem_use(&args);
    if (indexed) vk_mem_use(&ib);
    if (p->count) vk_mem_use(&cnt);
  }
  if (indexed) {
    rc_vkCmdBindIndexBuffer(ex->cb, ib.buffer, ib.offset, isize == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    ex->recorded++;
  }
  const u32 *s = p->snap;
  // The saved words are in Vulkan's command order. For an indexed draw they are index count,
  // instance count, first index, vertex offset and first instance; the vertex offset is the signed
  // one.
  if (use_snap(p, indexed)) {
    if (indexed)
      rc_vkCmdDrawIndexed(ex->cb, s[0], s[1], s[2], (i32)s[3], s[4]);
    else
      rc_vkCmdDraw(ex->cb, s[0], s[1], s[2], s[3]);
  } else if (p->count) {
    if (indexed)
      rc_vkCmdDrawIndexedIndirectCount(ex->cb, args.buffer, args.offset, cnt.buffer, cnt.offset, (u32)max,
                                       (u32)stride);
    else
      rc_vkCmdDrawIndirectCount(ex->cb, args.buffer, args.offset, cnt.buffer, cnt.offset, (u32)max, (u32)stride);
  } else {
    if (indexed)
      rc_vkCmdDrawIndexedIndirect(ex->cb, args.buffer, args.offset, 1, one);
    else
      rc_vkCmdDrawIndirect(ex->cb, args.buffer, args.offset, 1, one);
  }
  ex->recorded++;
  vk_hooks.crumb_draw_ind(p->ind, p->count, (u32)max);
  // The guest address is handed over only when the arguments are in one of the two host memory
  // classes; otherwise 0 is passed.
  if (vk_ind_read_on())
    vk_ind_read_note(args.buffer, args.offset, args.avail, p->count ? (u32)stride : one, (u32)max, cnt.buffer,
                     cnt.offset, vs_tag(ex), p->count != 0, indexed,
                     args.cls == VK_MCLS_HOST_UNC || args.cls == VK_MCLS_HOST_CACHED ? p->ind : 0, ex);
  vk_mem_count(args.cls, 4, size);
  if (vk_dirty_census) {
    // cnt and ib start zeroed, so an unused one has no pool and is skipped.
    if (args.pool) vk_mem_bound_note(args.pool);
    if (ib.pool) vk_mem_bound_note(ib.pool);
    if (cnt.pool) vk_mem_bound_note(cnt.pool);
  }
}
