// The quick walk that cuts a submission into chunks. It only moves the shadow state along, never
// records, and cuts where a copy of that state is all a chunk needs: between passes, or after a
// draw inside a long pass. It refuses what only the serial order can replay (samples-passed
// counting, queue changes).
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/par/par_int.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"

namespace {

// Plans the chunks of a submission in one pass over its ops. par_plan steps with par_settle,
// carries the state forward in P.end, and at each cut par_chunk_add stores the position, a copy of
// that state and the current lengths of the shared lists of uniform updates, conditions and depth
// images. The recorder later starts from those stored values, so an op must be counted and applied
// in the same order here as there. A result of 0 means the chunks planned so far must not be used.
VkImage texture_depth_image(const tex_t *t, u32 *layers) {
  const VkTexImage *img = vk_texture_get(t);
  *layers = img && img->image ? img->layers : 0;
  return img ? img->image : nullptr;
}

const op_hdr *jump_target(const op_hdr *h) {
  const u64 t = ((const p_jump *)qgx_op_payload(h))->target;
  if (!t) rt_fatal("vk: corrupt command record at %p: op %u size %u", (const void *)h, h->op, h->size);
  return (const op_hdr *)(uintptr_t)t;
}

// Call it before each append: it makes room for one element by doubling, for example 64, 128, 256.
// The list may move, which is why chunks keep indices into it and not pointers.
template <class T>
void grow(T **list, i32 n, i32 *cap, i32 first) {
  if (n < *cap) return;
  const i32 c = *cap ? *cap * 2 : first;
  T *p = (T *)realloc((void *)*list, (size_t)c * sizeof(T));
  if (!p) rt_fatal("vk: out of memory (replay chunks)");
  *list = p;
  *cap = c;
}

int is_drawing(u32 op) {
  return op == OP_DRAW || op == OP_DRAW_IDX || op == OP_DISPATCH || op == OP_DRAW_IDX_IND || op == OP_DISPATCH_IND ||
         op == OP_DRAW_MESH;
}

void note_depth_image(VkImage img) {
  if (!img) return;
  for (int i = 0; i < P.ndimg; i++)
    if (P.dimg[i] == img) return;
  if (P.ndimg < PAR_MAX_DIMG)
    P.dimg[P.ndimg++] = img;
  else
    P.dimg_over = 1;
}

// The handlers are tried in turn, and the first to return nonzero has claimed the op.
void apply_state(u32 op, const void *payload) {
  if (vk_exec_state_op(&P.end, op, payload)) return;
  if (vk_exec_bind_state(&P.end, op, payload)) return;
  vk_exec_xfer_state(&P.end, op, payload);
}

}  // namespace

VkImage (*par_depth_image)(const tex_t *t, u32 *layers) = texture_depth_image;

// Early chunks are small and later ones grow up to the planned size. With first_draws 64 and
// plan_c 384, chunks 0 to 5 get 64, 64, 128, 256, 384, 384. The shift stops at 16, so the 64-bit
// product cannot overflow.
int par_chunk_size(int k) {
  const int C = P.plan_c;
  if (P.first_draws <= 0) return C;
  const int sh = (k < 17 ? k : 17) - 1;
  if (sh < 0) return P.first_draws < C ? P.first_draws : C;
  const i64 s = (i64)P.first_draws << sh;
  return s >= C ? C : (int)s;
}

// Follows ends, jumps, calls and begins until p stands on an op to replay, and returns 1 without
// stepping past it. Returns 0 at the end of the last handle outside any call.
int par_settle(ParPos *p, const u64 *handles, int n) {
  for (;;) {
    const op_hdr *h = p->h;
    // The same checks as the serial walk: a record the replay would refuse is refused here, before
    // the walk reads a payload it does not hold.
    exec_record_check(h);
    switch (h->op) {
      case OP_END:
        if (p->depth > 0) {
          p->depth--;
          p->h = p->ret[p->depth];
          continue;
        }
        if (p->hi + 1 >= n) return 0;
        p->hi++;
        p->h = (const op_hdr *)(uintptr_t)handles[p->hi];
        continue;
      case OP_JUMP: p->h = jump_target(h); continue;
      case OP_CALL:
        if (p->depth >= PAR_MAX_DEPTH) rt_fatal("vk: command buffer calls nested deeper than %d", PAR_MAX_DEPTH);
        p->ret[p->depth++] = qgx_op_next(h);
        p->h = jump_target(h);
        continue;
      case OP_BEGIN: p->h = qgx_op_next(h); continue;
      default: return 1;
    }
  }
}

// Opens chunk P.nch. The caller must have checked that nch is below PAR_MAX_CHUNKS; the two state
// buffers are allocated on first use of an index and kept for later submissions.
void par_chunk_add(const ParPos *p, const VkExec *st) {
  const int k = P.nch;
  if (!P.exbuf[k]) P.exbuf[k] = (VkExec *)calloc(1, sizeof(VkExec));
  if (!P.exbuf0[k]) P.exbuf0[k] = (VkExec *)calloc(1, sizeof(VkExec));
  if (!P.exbuf[k] || !P.exbuf0[k]) rt_fatal("vk: out of memory (replay chunks)");
  ParChunk &c = P.ch[k];
  c.pos = *p;
  c.ex = P.exbuf[k];
  c.ex0 = P.exbuf0[k];
  c.op0 = P.plan_ops;
  c.upd0 = P.nupd;
  c.cond0 = P.ncond;
  c.cb = nullptr;
  c.drops = 0;
  // -1 replaces the length of the depth image list when that list overflowed, or for chunks after
  // the first when depth_off is set.
  c.dimg0 = P.dimg_over || (k > 0 && P.depth_off) ? -1 : P.ndimg;
  c.done.n = 0;
  c.ulog.nhit = c.ulog.nhpos = 0;
  c.counters = VkExecFrame{};
  memcpy((void *)c.ex, (const void *)st, sizeof *st);
  P.nch++;
}

int par_plan(const VkExec *ex0, const u64 *handles, int n, int C) {
  memcpy((void *)&P.end, (const void *)ex0, sizeof P.end);
  P.ncond = P.nupd = P.nch = 0;
  P.plan_ops = 0;
  P.dc_img = nullptr;
  P.dc_left = 0;
  P.ndimg = P.dimg_over = 0;
  P.wdimg = nullptr;
  P.wdlayers = 0;
  P.cplan.n = 0;
  P.plan_c = C;
  if (n <= 0) return 0;
  ParPos p{};
  p.h = (const op_hdr *)(uintptr_t)handles[0];
  par_chunk_add(&p, &P.end);
  int in_chunk = 0, draws = 0;
  while (par_settle(&p, handles, n)) {
    const ParPos at = p;
    const op_hdr *h = p.h;
    const u32 op = h->op;
    const void *pl = qgx_op_payload(h);
    p.h = qgx_op_next(h);
    // plan_ops still holds the index of the current op here, so the cut falls before it and the
    // chunk starts at the saved position.
    if (P.cut_op && (u64)P.cut_op == P.plan_ops && P.nch < PAR_MAX_CHUNKS) {
      par_chunk_add(&at, &P.end);
      in_chunk = 0;
    }
    if (P.oplog[1] && P.oplog[0] <= draws && draws <= P.oplog[1])
      rt_log("vk: par oplog: submission %llu after draw %d: op %llu %s", (unsigned long long)P.subs, draws,
             (unsigned long long)P.plan_ops, qgx_op_name(op));
    int cut_after = 0;
    switch (op) {
      case OP_REPORT_COUNTER:
        if (((const p_report_counter *)pl)->type == 1) {
          P.n_serial[WHY_REPORT]++;
          return 0;
        }
        vk_exec_cond_plan(&P.cplan, op, pl);
        break;
      case OP_RESET_COUNTER:
        if (((const p_reset_counter *)pl)->type == 1) {
          P.n_serial[WHY_RESET]++;
          return 0;
        }
        break;
      case OP_QUEUE: P.n_serial[WHY_QUEUE]++; return 0;
      case OP_UPDATE_UB:
        grow(&P.upd, P.nupd, &P.cupd, 1024);
        // Only the payload's address is kept, so the command memory must stay unchanged until the
        // chunks have read it.
        P.upd[P.nupd++] = (const p_update_ub *)pl;
        break;
      case OP_RENDER_COND: {
        // The outcome is settled here in op order, after the counter reports before it went into
        // cplan, so a chunk can look it up without waiting for earlier chunks.
        const int on = vk_exec_cond_plan(&P.cplan, op, pl);
        grow(&P.cond, P.ncond, &P.ccond, 64);
        P.cond[P.ncond++] = VkCondPlanned{pl, on};
        P.end.render_cond = *(const p_render_cond *)pl;
        P.end.has_render_cond = 1;
        P.end.render_disabled = on == 0;
        P.n_cond++;
        break;
      }
      case OP_SET_RT: {
        const p_set_rt *rt = (const p_set_rt *)pl;
        if (memcmp(rt, &P.end.rt, sizeof P.end.rt) == 0) break;
        u32 layers = 0;
        const VkImage dimg = rt->depth ? par_depth_image(rt->depth, &layers) : nullptr;
        if (!dimg) layers = 0;
        // The new chunk starts at this op, before its targets enter P.end. Unless depth_off is
        // set, a cut has to wait while the depth image stays the same or a series of layer clears
        // is unfinished.
        if (!P.cut && !P.cut_op && in_chunk >= par_chunk_size(P.nch) && P.nch < PAR_MAX_CHUNKS &&
            (P.depth_off || ((!dimg || dimg != P.wdimg) && !P.dc_img))) {
          par_chunk_add(&at, &P.end);
          in_chunk = 0;
        }
        P.wdimg = dimg;
        P.wdlayers = layers;
        // Noted after the cut, so a chunk starting here does not count this image among those met
        // before it.
        note_depth_image(dimg);
        memcpy(&P.end.rt, rt, sizeof P.end.rt);
        P.end.rt_resolved = 0;
        const int nc = rt->n < 8 ? (rt->n > 0 ? rt->n : 0) : 8;
        for (int i = 0; i < nc; i++)
          if (rt->color[i]) par_depth_image(rt->color[i], &layers);
        break;
      }
      case OP_CLEAR_DS:
        if (P.wdimg && P.wdlayers >= 2 && !P.depth_off) {
          // Counts the clears of a layered depth image: with 4 layers the first leaves 3 to come,
          // and the fourth brings dc_left to 0 and allows cuts again.
          if (P.dc_img == P.wdimg) {
            P.dc_left--;
          } else {
            P.dc_img = P.wdimg;
            P.dc_left = P.wdlayers - 1;
          }
          if (P.dc_left == 0) P.dc_img = nullptr;
        }
        apply_state(op, pl);
        break;
      default:
        if (is_drawing(op)) {
          draws++;
          if (P.cut_op) break;
          if (!P.cut) {
            in_chunk++;
            // Twice the normal size is needed to cut without a target change: at a chunk size of
            // 384 that is after 768 draws.
            if (in_chunk >= 2 * par_chunk_size(P.nch) && P.inpass && P.nch < PAR_MAX_CHUNKS && !P.dc_img) {
              cut_after = 1;
              P.n_inpass++;
            }
          } else if (draws == P.cut && P.nch < PAR_MAX_CHUNKS) {
            cut_after = 1;
          }
          break;
        }
        apply_state(op, pl);
        break;
    }
    // Counted before the cut below, so the next chunk's op0 is the index of the op after this one.
    P.plan_ops++;
    if (cut_after) {
      par_chunk_add(&p, &P.end);
      in_chunk = 0;
    }
  }
  P.plan_draws = draws;
  return 1;
}
