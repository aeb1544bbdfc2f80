// The walk over one op stream: END, JUMP, BEGIN and CALL are the walk's own; every other record
// goes to the dispatcher. Every record, a jump's target too, is checked before anything reads its
// payload.
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/vk/exec/core/core_int.h"

namespace {

constexpr int kMaxDepth = 8;

// A jump or call to no record at all is as corrupt as one to a damaged record.
const op_hdr *target_of(const op_hdr *h) {
  const u64 t = ((const p_jump *)qgx_op_payload(h))->target;
  if (!t) rt_fatal("vk: corrupt command record at %p: op %u size %u", (const void *)h, h->op, h->size);
  return (const op_hdr *)(uintptr_t)t;
}

void timed_op(VkExec *ex, const op_hdr *h) {
  const u64 t0 = op_ticks();
  const int drew = vk_exec_op(ex, h);
  const u64 dt = op_ticks() - t0;
  const int slot = op_hit ? op_hit : (int)h->op;
  op_time_add(slot, dt);
  op_hit = 0;
  if (drew && op_dump)
    fprintf(op_dump, "%llu %llu %d %llu\n", (unsigned long long)op_sub, (unsigned long long)x_pos, slot,
            (unsigned long long)dt);
  if (drew) maybe_split(ex);
}

}  // namespace

void walk(VkExec *ex, const op_hdr *h, int depth) {
  if (op_timing < 0) op_timing_init();
  for (;;) {
    exec_record_check(h);
    switch (h->op) {
      case OP_END: return;
      case OP_JUMP: h = target_of(h); continue;
      case OP_BEGIN: break;
      case OP_CALL:
        if (depth >= kMaxDepth) rt_fatal("vk: command buffer calls nested deeper than %d", kMaxDepth);
        walk(ex, target_of(h), depth + 1);
        break;
      default:
        if (op_timing)
          timed_op(ex, h);
        else if (vk_exec_op(ex, h))
          maybe_split(ex);
        break;
    }
    h = qgx_op_next(h);
  }
}
