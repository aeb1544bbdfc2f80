// The recorder thread's side of the packet kinds: one call per op, from the descriptions in
// rec_ops.h, and the names diagnostics print.
#include "gfx/vk/rec/rec_int.h"
#include "gfx/vk/rec/rec_ops.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {

typedef void (*MakeFn)(const RecVk &vk, VkCommandBuffer cb, const u64 *payload);

template <class Op>
void make(const RecVk &vk, VkCommandBuffer cb, const u64 *payload) {
  Op::call(vk, cb, *(const typename Op::Rec *)payload);
}

#define REC_MAKE_ROW(name) &make<Op_##name>,
const MakeFn kMake[R_N_] = {nullptr, REC_OP_LIST(REC_MAKE_ROW)};
#undef REC_MAKE_ROW

#define REC_NAME_ROW(name) #name,
const char *const kNames[R_N_] = {"pad", REC_OP_LIST(REC_NAME_ROW)};
#undef REC_NAME_ROW

}  // namespace

void rec_make(u32 op, VkCommandBuffer cb, const u64 *payload) {
  kMake[op](*rec_vk.load(std::memory_order_acquire), cb, payload);
}

const char *rec_op_name(u32 op) { return op < R_N_ ? kNames[op] : "?"; }
