// Binding a stored set of a draw replayed from the reuse cache: the descriptors that depend on
// the bound state are made again, and the set the last replay bound is bound again when nothing
// it shows has changed since (only its dynamic offsets move).
#include "core/base/host.h"
#include "gfx/vk/exec/bind/bind_int.h"
#include "gfx/vk/exec/bind/vk_dcache.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"
#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {

inline u64 sig_step(u64 s, u64 w) {
  const u64 x = s ^ w;
  return (x >> 31) ^ (x * 0xBF58476D1CE4E5B9ull);
}

void put_buffer(VkDescSlot *d, const VkDescriptorBufferInfo &b) {
  d->w[0] = d->w[1] = d->w[2] = 0;
  d->buffer = b;
}

}  // namespace

int ru_bind_set(VkExec *ex, const VkPipeInfo *info, u32 s, VkDescSlot *ds, u32 n, u32 i0, u32 i1, const u8 *kind,
                const u8 *kst, const u8 *kslot, u32 c0_binst_, RuSetMemo *rs) {
  cb_res_new(ex);
  for (u32 i = 0; i < n; i++) {
    const int st = kst[i], slot = kslot[i];
    VkDescriptorBufferInfo b{};
    switch (kind[i]) {
      case RUK_STABLE:
        continue;
      case RUK_UBO:
      case RUK_C0:
      case RUK_C24:
        if (!ru_buf_again(ex, kind[i], st, slot, c0_binst_, &b)) return 0;
        break;
      case RUK_SUP:
        b = bind_support(ex);
        break;
      case RUK_CBW:
        b = bind_ubo(ex, st, slot + 3, 1);
        break;
      default:
        rt_fatal("vk_reuse: a stored descriptor has an unknown kind %d", (int)kind[i]);
    }
    put_buffer(&ds[i], b);
  }

  // The signature of what the set shows; the dynamic offsets stay out of it.
  u32 dyn[BIND_MAX_DESC];
  u32 ndyn = 0, at = 0;
  u64 sig = (u64)info->layout;
  for (u32 i = i0; i < i1 && at < n; i++) {
    const VkPipeBinding &pb = info->bindings[i];
    const u32 cnt = pb.count ? pb.count : 1;
    for (u32 j = 0; j < cnt && at + j < n; j++) {
      const VkDescSlot &d = ds[at + j];
      if (pb.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) {
        if (d.buffer.offset >> 32) {
          // No dynamic offset holds it: the set is bound the way the draw path binds such a set.
          dc_bind(ex, info, s, ds, n, nullptr, i0, i1);
          rs->set = VK_NULL_HANDLE;
          return 1;
        }
        dyn[ndyn++] = (u32)d.buffer.offset;
        sig = sig_step(sig_step(sig, (u64)d.buffer.buffer), d.buffer.range);
      } else if (kind[at + j] != RUK_STABLE) {
        for (u64 w : d.w) sig = sig_step(sig, w);
      }
    }
    at += cnt;
  }

  if (rs->set && rs->sig == sig && rs->epoch == vk_dcache_epoch()) {
    rc_vkCmdBindDescriptorSets(ex->cb, info->bind_point, info->layout, s, 1, &rs->set, ndyn, ndyn ? dyn : nullptr);
    if (DrawB *db = dtl_b; db && s < 2) {
      db->ds_bound[s] = VK_NULL_HANDLE;
      db->ds_pushed[s] = 0;
    }
    if (dtl_rs) dtl_rs->cmds++;
    return 2;
  }
  const VkDescriptorSet set = dc_bind(ex, info, s, ds, n, nullptr, i0, i1);
  *rs = RuSetMemo{set, sig, vk_dcache_epoch()};
  return 1;
}
