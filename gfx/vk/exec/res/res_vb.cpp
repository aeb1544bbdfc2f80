// Vertex buffers: the streams a pipeline reads and their binding, recorded only when it changed.
#include <cstring>

#include "gfx/vk/exec/res/res_int.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/rec/vk_rec.h"

// Returns one bit per vertex stream read by the shader's inputs. Bits 27 to 30 of an attribute
// word hold its stream: two used attributes that both hold 3 there give mask 8. Without pipeline
// information all 16 streams count as read.
u32 vk_exec_streams(VkExec *ex, const VkPipeInfo *info) {
  if (!info) return 0xffff;
  u32 m = 0;
  for (int i = 0; i < 16; i++)
    if (info->vs_inputs & (1u << i)) m |= 1u << ((ex->pipe.vattr[i] >> 27) & 15);
  return m;
}

// Builds the full table of 17 bindings, compares it with the one last bound through dtl_b, and
// records a bind only on a difference. With dtl_b null there is nothing to compare, and the bind
// is recorded each time.
void bind_vertex_buffers(VkExec *ex, u32 streams) {
  DrawB *b = dtl_b;
  VkBuffer buf[17];
  VkDeviceSize off[17], sz[17], str[17];
  int cls[17];
  const void *pool[17];
  const VkBuffer zero = res_zero_buffer();
  for (int i = 0; i < 17; i++) {
    // Slots start on the zero buffer, so a stream that is unused, has no address or does not
    // resolve still has a buffer bound. Slot 16 always keeps it, with stride 0.
    buf[i] = zero, off[i] = 0, sz[i] = 65536, cls[i] = VK_MCLS_NONE, pool[i] = nullptr;
    str[i] = i < 16 ? ex->pipe.vstream[i].stride : 0;
  }
  const u64 gen = vk_mem_gen();
  const bool same_gen = b && b->vb_valid && b->vgen == gen;
  for (int i = 0; i < 16; i++) {
    if (!(streams & (1u << i))) continue;
    const QGXbufferRange &q = ex->vbuf[i];
    // The earlier lookup is reused only while the memory generation is unchanged and the stream
    // was in use with the same address and size.
    if (same_gen && (b->vin_used & (1u << i)) && b->vin[i].address == q.address && b->vin[i].size == q.size) {
      buf[i] = b->vb[i], off[i] = b->vo[i], sz[i] = b->vsz[i], cls[i] = b->vcls[i], pool[i] = b->vpool[i];
      continue;
    }
    VkMemSpan span{};
    // Only the first byte has to resolve; the size is cut to what the span offers. A size of 4096
    // with 1000 available binds 1000, and a size of 0 binds everything available.
    if (!q.address || !vk_mem_resolve(q.address, 1, &span)) continue;
    if (vk_mirror_on && span.pool) vk_mem_use(&span);
    buf[i] = span.buffer, off[i] = span.offset;
    sz[i] = q.size && q.size < span.avail ? q.size : span.avail;
    cls[i] = span.cls, pool[i] = span.pool;
  }
  const int dyn = vk_pipeline_vertex_input_dynamic();
  if (b) {
    // Strides matter only when they are passed to the bind below; with dynamic vertex input they
    // are not.
    const bool same = b->vb_valid && !memcmp(b->vb, buf, sizeof buf) && !memcmp(b->vo, off, sizeof off) &&
                      !memcmp(b->vsz, sz, sizeof sz) && (dyn || !memcmp(b->vstr, str, sizeof str));
    // Saved before the early return, so that the next draw can skip the lookups even when this one
    // recorded nothing.
    memcpy(b->vin, ex->vbuf, sizeof b->vin);
    b->vin_used = streams;
    b->vgen = gen;
    if (same) return;
  }
  rc_vkCmdBindVertexBuffers2(ex->cb, 0, 17, buf, off, sz, dyn ? nullptr : str);
  ex->recorded++;
  for (int i = 0; i < 17; i++) {
    if (cls[i] != VK_MCLS_NONE) vk_mem_count(cls[i], VK_MUSE_VB, sz[i]);
    if (vk_dirty_census && pool[i]) vk_mem_bound_note((PoolRec *)pool[i]);
  }
  if (!b) return;
  memcpy(b->vb, buf, sizeof buf);
  memcpy(b->vo, off, sizeof off);
  memcpy(b->vsz, sz, sizeof sz);
  memcpy(b->vstr, str, sizeof str);
  memcpy(b->vcls, cls, sizeof cls);
  memcpy(b->vpool, pool, sizeof pool);
  b->vb_valid = 1;
}
