// Binding a set through the draw cache: the offsets of the dynamic uniform buffers leave the
// descriptors (so that draws differing only in uniform data share one set) and travel as dynamic
// offsets; a bind is left out when the same set with the same offsets is bound already.
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/exec/bind/bind_int.h"
#include "gfx/vk/exec/bind/vk_dcache.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"
#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_guard.h"

thread_local DcBound DCB;

namespace {

int dc_force = -1;

void dc_write(DcWrite *c, VkDescriptorSet set) { write_set(c->info, c->s, set, c->d, c->w, c->i0, c->i1); }

void count_cmd(void) {
  if (dtl_rs) dtl_rs->cmds++;
}

}  // namespace

int dc_on(void) {
  const int f = __atomic_load_n(&dc_force, __ATOMIC_RELAXED);
  return f >= 0 ? f : vk_pipeline_draw_cache();
}

void dc_test_force(int on) { __atomic_store_n(&dc_force, on, __ATOMIC_RELAXED); }

VkDescriptorSet dc_bind(VkExec *ex, const VkPipeInfo *info, u32 s, VkDescSlot *d, u32 n, VkWriteDescriptorSet *w,
                        u32 i0, u32 i1) {
  const int gfx = info->bind_point == VK_PIPELINE_BIND_POINT_GRAPHICS;
  const VkDescriptorSetLayout sl = s ? info->set_layout1 : info->set_layout;
  DrawB *db = dtl_b;
  if (ru_capturing()) {
    const VkDescSlot *arr = dtl_bra->d;
    const u32 pos = d >= arr && d < arr + BIND_MAX_DESC ? (u32)(d - arr) : 0;
    ru_note_set(info, s, d, n, pos, i0, i1);
  }
  u32 *dyn = dtl_bra->dyn;
  // The dynamic descriptors, in binding then element order.
  u32 ndyn = 0, at = 0;
  u64 wide = 0;
  for (u32 i = i0; i < i1; i++) {
    const VkPipeBinding &b = info->bindings[i];
    const u32 cnt = b.count ? b.count : 1;
    if (b.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC)
      for (u32 j = 0; j < cnt && !wide; j++)
        if (d[at + j].buffer.offset >> 32) wide = d[at + j].buffer.offset;
    at += cnt;
  }
  if (wide) {
    // A dynamic offset has 32 bits: this set keeps its offsets in its descriptors, is written for
    // this draw alone from the command buffer's own pool and is bound with offsets of 0.
    warn_once(W_DYN_OFFSET, "a uniform buffer offset of %#llx does not fit a dynamic offset: its set is written "
                            "for the draw alone",
              (unsigned long long)wide);
    at = 0;
    for (u32 i = i0; i < i1; i++) {
      const VkPipeBinding &b = info->bindings[i];
      const u32 cnt = b.count ? b.count : 1;
      if (b.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC)
        for (u32 j = 0; j < cnt; j++) dyn[ndyn++] = 0;
      at += cnt;
    }
    const VkDescriptorSet set = bind_alloc_set(ex, sl);
    write_set(info, s, set, d, w, i0, i1);
    rc_vkCmdBindDescriptorSets(ex->cb, info->bind_point, info->layout, s, 1, &set, ndyn, ndyn ? dyn : nullptr);
    if (gfx) {
      db->ds_bound[s] = VK_NULL_HANDLE;
      db->ds_pushed[s] = 0;
      if (s < 2) DCB.set[s] = VK_NULL_HANDLE, DCB.n[s] = 0;
      DCB.info = nullptr;
    }
    count_cmd();
    return set;
  }
  at = 0;
  VkBuffer bufs[64];
  VkDeviceSize ranges[64];
  for (u32 i = i0; i < i1; i++) {
    const VkPipeBinding &b = info->bindings[i];
    const u32 cnt = b.count ? b.count : 1;
    if (b.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC)
      for (u32 j = 0; j < cnt; j++) {
        VkDescriptorBufferInfo &bi = d[at + j].buffer;
        if (ndyn < 64) bufs[ndyn] = bi.buffer, ranges[ndyn] = bi.range;
        dyn[ndyn++] = (u32)bi.offset;
        bi.offset = 0;
      }
    at += cnt;
  }
  DcWrite ctx{info, s, d, w, i0, i1};
  const VkDescriptorSet set = vk_dcache_get(sl, d, n, ex->fence, dc_write, &ctx);
  if (gfx) {
    if (ndyn <= 64 && s < 2) {
      memcpy(DCB.buf[s], bufs, sizeof(VkBuffer) * ndyn);
      memcpy(DCB.range[s], ranges, sizeof(VkDeviceSize) * ndyn);
      DCB.set[s] = set;
      if (s == 0) DCB.info = info;
    } else {
      DCB.info = nullptr;
    }
    if (set == db->ds_bound[s] && ndyn <= 64 && ndyn == DCB.n[s] && !memcmp(dyn, DCB.dyn[s], 4 * ndyn)) {
      if (vk_guard_on()) vk_guard_set_hit(ex->cb, info->bind_point, s, (u64)set);
      BS.push_skip++;
      return set;
    }
  }
  rc_vkCmdBindDescriptorSets(ex->cb, info->bind_point, info->layout, s, 1, &set, ndyn, ndyn ? dyn : nullptr);
  if (gfx) {
    db->ds_bound[s] = ndyn <= 64 ? set : VK_NULL_HANDLE;
    db->ds_pushed[s] = 0;
    if (ndyn <= 64 && s < 2) {
      DCB.n[s] = ndyn;
      memcpy(DCB.dyn[s], dyn, 4 * ndyn);
    }
  }
  count_cmd();
  return set;
}
