// The draw op handler: the dispatcher of the binding, draw and dispatch ops, the uniform-buffer
// update, plain and indexed draws with primitive restart.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/vk/exec/draw/draw_int.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"
#include "gfx/vk/rec/vk_rec.h"

// Routes each op to its handler and holds the handlers for buffer updates and for plain and
// indexed draws. Calls to draw preparation, scratch memory, address lookup and barriers go through
// small wrappers that prefer a non-null entry of this table, so handlers should use the wrappers
// and not the functions behind them. A draw is checked for size, prepared, given its index buffer
// if it needs one, and then recorded.
DrawSeams draw_seams;

int draw_prepare(VkExec *ex, int prim, int count, int restart, int mesh) {
  return draw_seams.prepare ? draw_seams.prepare(ex, prim, count, restart, mesh)
                            : prepare_draw_ex(ex, prim, count, restart, mesh);
}

void *draw_scratch(VkExec *ex, u64 size, VkBuffer *buf, u64 *off) {
  return draw_seams.scratch ? draw_seams.scratch(ex, size, buf, off) : scratch(ex, size, buf, off);
}

int draw_resolve(u64 addr, u64 size, VkMemSpan *out) {
  return draw_seams.resolve ? draw_seams.resolve(addr, size, out) : vk_mem_resolve(addr, size, out);
}

void draw_barrier(VkExec *ex) { draw_seams.barrier ? draw_seams.barrier(ex) : vk_exec_barrier(ex); }

// The text is formatted once and cut at 255 characters. The seam gets it before warn_once does, so
// repeats reach the seam too.
void draw_warn(int key, const char *fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (draw_seams.warn) draw_seams.warn(key, text);
  // The finished text is passed as an argument, since a percent sign in it would otherwise be read
  // as a format.
  warn_once(key, "%s", text);
}

// The new bytes travel through scratch memory and a recorded copy, so the update takes effect in
// command order and not at once.
void op_update_ub(VkExec *ex, const p_update_ub *p) {
  if (!p->size) return;
  VkMemSpan sp;
  if (!draw_resolve(p->dst, p->size, &sp)) {
    draw_warn(W_UB, "UpdateUniformBuffer to %#llx is not backed: dropped", (unsigned long long)p->dst);
    return;
  }
  cb_res_new(ex);
  // Placed ahead of the copy so that commands recorded earlier are separated from this write.
  draw_barrier(ex);
  VkBuffer sbuf = VK_NULL_HANDLE;
  u64 soff = 0;
  // draw_scratch also sets sbuf and soff, so it has to run before the copy region is built.
  memcpy(draw_scratch(ex, p->size, &sbuf, &soff), p->data, p->size);
  // The update's target is a uniform buffer that draws bind next: its mirror is decided here, as
  // a bind would. Only redirecting a pool mirrored already would write the pool's own buffer when
  // the first bind decides the mirror later in this submission; that mirror is filled from guest
  // memory before the submission's commands run, so the draws would read the bytes from before
  // the update.
  if (vk_mirror_on && sp.pool) vk_mem_use(&sp);
  u32 crumb = vk_hooks.crumb_op(ex->cb, "uniform buffer update", (u32)p->size, 0);
  VkBufferCopy r{soff, sp.offset, p->size};
  rc_vkCmdCopyBuffer(ex->cb, sbuf, sp.buffer, 1, &r);
  vk_hooks.crumb_end(ex->cb, 3, crumb);
  vk_mem_gpu_wrote(&sp, p->size);
  vk_usnap_drop(p->dst, p->size);
  ex->recorded++;
  vk_mem_count(sp.cls, 6, p->size);
  note_written(ex, p->dst, p->size);
  upd_note(ex, p);
}

// Returns 1 only for strip and fan topologies whose restart index is all ones for the index size.
// Lists always get 0, without a warning.
int restart_for(const VkExec *ex, int prim, int itype) {
  if (!ex->prim_restart.enable || (u32)itype > 2) return 0;
  switch (vk_pipeline_topology((u32)prim)) {
    case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP:
    case VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP:
    case VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN:
    case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY:
    case VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY: break;
    default: return 0;
  }
  static const u32 all_ones[3] = {0xFF, 0xFFFF, 0xFFFFFFFF};
  // Vulkan has a fixed restart value for each index size. With 16-bit indices 0xFFFF matches,
  // while 0xFFFFFFFF or 0x1234 gives the warning and a draw without restart.
  if (ex->prim_restart.index == all_ones[itype]) return 1;
  draw_warn(W_RESTART, "primitive restart index %#x with %d-byte indices is not replayed: strips drawn without restart",
            ex->prim_restart.index, 1 << itype);
  return 0;
}

void op_draw(VkExec *ex, const p_draw *p) {
  // Set before any check, so even a draw that is then skipped leaves its base instance here.
  c0_binst = (u32)p->base_instance;
  if (p->count < 1) return;
  // Primitive 7 is drawn as quads and primitive 2 as a line loop. Ten quad vertices make two quads
  // and 12 indices, the last two vertices being dropped; a loop of five needs 6 indices, the last
  // returning to the start.
  u64 n = p->prim == 7 ? quad_index_count(p->count) : p->prim == 2 ? loop_index_count(p->count) : 0;
  // Tested before draw_prepare, so that an oversized draw records nothing. The limit of 64 MiB
  // allows 16777216 indices of 4 bytes.
  if (n * 4 > DRAW_INDEX_LIST_MAX) {
    draw_warn(W_INDEX, "a draw of %d vertices needs an index list of %llu bytes, too large: skipped", p->count,
              (unsigned long long)(n * 4));
    return;
  }
  if (!draw_prepare(ex, p->prim, p->count, 0, 0)) return;
  vk_exec_count(&vk_exec_frame_cur->draws);
  // An instance count of zero or less is drawn as one instance.
  u32 instances = p->instances > 1 ? (u32)p->instances : 1;
  if (!n) {
    rc_vkCmdDraw(ex->cb, (u32)p->count, instances, (u32)p->first, (u32)p->base_instance);
    ex->recorded++;
    return;
  }
  u32 *idx = (u32 *)index_scratch(ex, n * 4, VK_INDEX_TYPE_UINT32);
  if (!idx) return;
  if (p->prim == 7) {
    // n counts indices, so the quads are n / 6 here and the loop's vertices n - 1 below.
    quad_indices((u32)p->first, n / 6, idx);
  } else {
    loop_indices((u32)p->first, n - 1, idx);
  }
  // The first vertex is already added into every index, so the first index and the vertex offset
  // stay 0.
  rc_vkCmdDrawIndexed(ex->cb, (u32)n, instances, 0, 0, (u32)p->base_instance);
  ex->recorded++;
}

// 16-bit and 32-bit indices are bound where they lie in memory; byte indices are widened into
// scratch memory first.
void op_draw_idx(VkExec *ex, const p_draw_idx *p) {
  c0_binst = (u32)p->base_instance;
  if ((u32)p->itype > 2) {
    draw_warn(W_INDEX, "index type %d is unknown: draw skipped", p->itype);
    return;
  }
  int restart = restart_for(ex, p->prim, p->itype);
  if (p->count < 1) return;
  const u32 isize = 1u << p->itype;
  const u64 bytes = (u64)(u32)p->count * isize;
  // For byte indices bytes equals the count, and widening doubles it: 40000000 indices would need
  // 80000000 bytes, above the limit of 67108864.
  if (isize == 1 && 2 * bytes > DRAW_INDEX_LIST_MAX) {
    draw_warn(W_INDEX, "a draw of %d byte indices needs %llu bytes widened, too large: skipped", p->count,
              (unsigned long long)(2 * bytes));
    return;
  }
  if (!draw_prepare(ex, p->prim, p->count, restart, 0)) return;
  vk_exec_count(&vk_exec_frame_cur->draws);
  VkMemSpan sp;
  if (!draw_resolve(p->ibuf, bytes, &sp)) {
    draw_warn(W_INDEX, "index buffer %#llx is not backed: draws with it are skipped", (unsigned long long)p->ibuf);
    return;
  }
  if (isize > 1) {
    // Vulkan requires the bind offset to be a multiple of the index size.
    if (sp.offset % isize) {
      draw_warn(W_INDEX, "index buffer %#llx is not aligned to its index size: draw skipped",
                (unsigned long long)p->ibuf);
      return;
    }
    if (vk_mirror_on) vk_mem_use(&sp);
    rc_vkCmdBindIndexBuffer(ex->cb, sp.buffer, sp.offset, isize == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    ex->recorded++;
    vk_mem_count(sp.cls, 1, bytes);
    if (vk_dirty_census && sp.pool) vk_mem_bound_note(sp.pool);
  } else {
    // Widening reads the indices on the processor through the guest address, so device-local
    // memory is refused.
    if (sp.cls == VK_MCLS_DEVICE) {
      draw_warn(W_INDEX, "byte indices in device-local memory: draw skipped");
      return;
    }
    vk_mem_count(sp.cls, 7, bytes);
    vk_mem_count(VK_MCLS_SCRATCH, 1, 2 * bytes);
    // Both spans are counted: the guest bytes read and the doubled bytes bound from scratch.
    u16 *wide = (u16 *)index_scratch(ex, 2 * bytes, VK_INDEX_TYPE_UINT16);
    if (!wide) return;
    widen_bytes((const u8 *)(uintptr_t)p->ibuf, bytes, restart, wide);
  }
  rc_vkCmdDrawIndexed(ex->cb, (u32)p->count, p->instances > 1 ? (u32)p->instances : 1, 0, p->base_vertex,
                      (u32)p->base_instance);
  ex->recorded++;
  if (vk_mv_armed.load(std::memory_order_relaxed) > 0)
    vk_exec_mv_capture(ex, p->ibuf, p->count, p->base_vertex, p->instances > 1 ? p->instances : 1, p->base_instance,
                       vk_pipeline_topology((u32)p->prim) == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
}

// Updates and dispatches return straight from the switch, while draws leave it by break to reach
// the dump hook below. That hook also runs after a draw that its handler skipped.
void vk_exec_op_draw(VkExec *ex, u32 op, const void *payload) {
  vk_exec_draw_thread();
  switch (op) {
    case OP_UPDATE_UB: op_update_ub(ex, (const p_update_ub *)payload); return;
    case OP_DRAW: op_draw(ex, (const p_draw *)payload); break;
    case OP_DRAW_IDX: op_draw_idx(ex, (const p_draw_idx *)payload); break;
    case OP_DRAW_IDX_IND: op_draw_idx_ind(ex, (const p_draw_idx_ind *)payload); break;
    case OP_DISPATCH: op_dispatch(ex, (const p_dispatch *)payload); return;
    case OP_DISPATCH_IND: op_dispatch_ind(ex, (const p_dispatch_ind *)payload); return;
    case OP_DRAW_MESH: op_draw_mesh(ex, (const p_draw_mesh *)payload); break;
    default:
      // Binding ops arrive through the default case; an op that vk_exec_bind_state does not know
      // either stops the program.
      if (!vk_exec_bind_state(ex, op, payload)) rt_fatal("vk: op %s is not a draw op", qgx_op_name(op));
      return;
  }
  if (vk_hooks.dump_armed()) vk_hooks.dump_draw_after(ex);
}
