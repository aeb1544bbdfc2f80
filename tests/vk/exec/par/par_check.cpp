/*
 * Plans a stream into chunks, then steps the same VkExec through it op by op, comparing it with a
 * chunk's state when the op count reaches that chunk's op0. Planning comes first because the
 * replay changes ex. The settings written to the global P stay changed afterwards.
 */
#include "tests/vk/exec/par/par_check.h"

#include <cstring>

#include "gfx/qgx/api/qgx_api.h"
#include "gfx/vk/exec/par/par_int.h"

namespace par_check {

namespace {

// Depth images play no part here: the depth rule only removes cuts.
VkImage no_depth_image(const tex_t *, u32 *layers) {
  *layers = 0;
  return nullptr;
}

}  // namespace

// Compares raw bytes, so 0.0f and -0.0f differ; of several differing fields, the earliest listed
// is named.
const char *state_diff(const VkExec &a, const VkExec &b) {
#define SAME(f) \
  if (memcmp(&a.f, &b.f, sizeof a.f) != 0) return #f
  SAME(rt);
  SAME(has_vp);
  SAME(vp);
  SAME(has_scissor);
  SAME(scissor);
  SAME(depth_range);
  SAME(st_vmask);
  SAME(st_wmask);
  SAME(st_ref);
  SAME(point_size);
  SAME(poly_offset);
  SAME(prim_restart);
  SAME(blend_color);
  SAME(alpha_ref);
  SAME(copy_stride);
  SAME(tex_pool);
  SAME(samp_pool);
  SAME(pipe);
  SAME(prog);
  SAME(prog_stages);
  SAME(vbuf);
  SAME(ubo);
  SAME(ssbo);
  SAME(tex);
  SAME(samp);
  SAME(img);
  SAME(c24);
  SAME(has_render_cond);
  SAME(render_cond);
  SAME(render_disabled);
#undef SAME
  return nullptr;
}

Result plan_and_replay(VkExec *ex, const op_hdr *head) {
  Result r;
  VkImage (*saved)(const tex_t *, u32 *) = par_depth_image;
  par_depth_image = no_depth_image;
  P.first_draws = 1;
  P.inpass = 1;
  P.depth_off = 0;
  P.cut = P.cut_op = 0;
  P.oplog[0] = P.oplog[1] = 0;
  const u64 handle = (u64)(uintptr_t)head;
  r.planned = par_plan(ex, &handle, 1, 1);
  par_depth_image = saved;
  if (!r.planned) return r;
  u64 op = 0;
  int k = 0;
  auto compare = [&] {
    // A mismatch returns before the increment, so r.chunks leaves the failing chunk out.
    for (; k < P.nch && P.ch[k].op0 == op; k++, r.chunks++)
      if (const char *f = state_diff(*P.ch[k].ex, *ex)) {
        r.diff = "chunk " + std::to_string(k) + " at op " + std::to_string(op) + ": " + f;
        return false;
      }
    return true;
  };
  for (const op_hdr *h = head; h->op != OP_END; h = qgx_op_next(h)) {
    // OP_BEGIN takes no number: in BEGIN, A, B, op A is 0 and B is 1.
    if (h->op == OP_BEGIN) continue;
    if (!compare()) return r;
    vk_exec_op(ex, h);
    op++;
  }
  // Covers a chunk whose op0 equals the final op count.
  compare();
  return r;
}

}  // namespace par_check
