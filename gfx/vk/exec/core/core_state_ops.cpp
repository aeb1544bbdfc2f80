// The ops that only change the replay state: nothing is recorded until a draw needs it.
#include <cstring>

#include "gfx/vk/exec/core/core_int.h"

namespace {

// A negative first skips rows rather than shifting them: with first -2 and n 4, rows 0 and 1 are
// dropped and rows 2 and 3 go to slots 0 and 1.
void viewports(VkExec *ex, const p_viewports *p) {
  // Rows past the 16 the payload holds are never read, whatever first and n say; slots outside
  // 0..15 are dropped.
  for (i64 i = 0; i < p->n && i < 16; i++) {
    // Added in 64 bits so that a huge first cannot overflow and wrap into a valid slot.
    const i64 slot = (i64)p->first + i;
    if (slot >= 16) break;
    if (slot < 0) continue;
    memcpy(ex->vp[slot], p->v[i], sizeof ex->vp[slot]);
  }
  ex->has_vp = 1;
  ex->dirty |= VK_EXEC_DIRTY_VIEWPORT;
}

// Bit 0 of face selects entry 0 and bit 1 entry 1, so face 3 updates both. One op changes one kind
// of value, chosen by which; the other two keep what they had.
void stencil(VkExec *ex, const p_stencil *p) {
  for (int f = 0; f < 2; f++) {
    if (!(p->face & (1 << f))) continue;
    if (p->which == 0)
      ex->st_vmask[f] = (u32)p->value_mask;
    else if (p->which == 1)
      ex->st_wmask[f] = (u32)p->mask;
    else
      ex->st_ref[f] = (u32)p->ref;
  }
  ex->dirty |= VK_EXEC_DIRTY_STENCIL;
}

}  // namespace

// Returns 1 if the op was one of these and 0 if the caller has to handle it elsewhere. Payloads
// are copied by value, except for the pools, where the pointer itself is kept and must stay valid
// while it is set.
int vk_exec_state_op(VkExec *ex, u32 op, const void *payload) {
  switch (op) {
    case OP_VIEWPORTS: viewports(ex, (const p_viewports *)payload); return 1;
    case OP_SCISSOR:
      ex->scissor = *(const p_scissor *)payload;
      ex->has_scissor = 1;
      ex->dirty |= VK_EXEC_DIRTY_SCISSOR;
      return 1;
    case OP_DEPTH_RANGE: {
      const p_depth_range *p = (const p_depth_range *)payload;
      ex->depth_range[0] = p->n;
      ex->depth_range[1] = p->f;
      // Vulkan takes the depth range as part of each viewport, so a change here means setting the
      // viewports again.
      ex->dirty |= VK_EXEC_DIRTY_VIEWPORT;
      return 1;
    }
    case OP_STENCIL: stencil(ex, (const p_stencil *)payload); return 1;
    case OP_POLY_OFFSET:
      ex->poly_offset = *(const p_poly_offset *)payload;
      ex->dirty |= VK_EXEC_DIRTY_DEPTH_BIAS;
      return 1;
    case OP_SET_TEX_POOL:
      ex->tex_pool = (const dpool_t *)(uintptr_t)((const p_set_pool *)payload)->pool;
      // Moves even when the same pool is set again.
      ex->tex_serial++;
      return 1;
    case OP_SET_SAMP_POOL: ex->samp_pool = (const dpool_t *)(uintptr_t)((const p_set_pool *)payload)->pool; return 1;
    case OP_COPY_STRIDE: ex->copy_stride = ((const p_copy_stride *)payload)->stride; return 1;
    case OP_BLEND_COLOR:
      memcpy(ex->blend_color, ((const p_blend_color *)payload)->rgba, sizeof ex->blend_color);
      ex->dirty |= VK_EXEC_DIRTY_BLEND_CONST;
      return 1;
    // Any nonzero value is stored as 1, so equal settings give equal pipeline state.
    case OP_DEPTH_CLAMP: ex->pipe.depth_clamp = ((const p_flag *)payload)->value != 0; return 1;
    case OP_RASTER_DISCARD: ex->pipe.raster_discard = ((const p_flag *)payload)->value != 0; return 1;
    case OP_PRIM_RESTART: ex->prim_restart = *(const p_prim_restart *)payload; return 1;
    case OP_ALPHA_REF: ex->alpha_ref = ((const p_alpha_ref *)payload)->ref; return 1;
    case OP_WAIT_EVENT: return 1;  // the queue order was settled before the submission
    default: return 0;
  }
}
