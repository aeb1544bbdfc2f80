// Recording entries that bind buffers and handles: vertex buffers, uniform and storage buffers
// per shader stage, texture, image and sampler handles, and the texture and sampler pools.
//
// Every array argument is read now and copied into the record; only the deferred handle arrays
// also keep the array's address, which the submit reads again. A bind that names a stage or slot
// outside the replay's tables (qgx_bind_in_range) is logged and records nothing, so a replay may
// index its tables with what a stream holds.
#include <atomic>
#include <cstddef>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api_state_bind_int.h"
#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

// Stages that have had a bind, for the one line per stage that tells which stages a game uses.
// Several command buffers may record on different threads at once.
std::atomic<u32> seen;

// Calls of the two deferred buffer-bind forms; only the very first of each may log.
std::atomic<u32> once_ubo_deferred, once_ssbo_deferred;

// The stage check every buffer and handle bind runs before it records: sets the stage's bit
// (bit 31 for every stage above 30 or below 0) and logs when this call set it first.
void stage_seen(i32 stage, const char *kind) {
  const u32 bit = (u32)stage <= 30 ? 1u << stage : 1u << 31;
  u32 old = seen.load(std::memory_order_relaxed);
  while (!(old & bit)) {
    if (seen.compare_exchange_weak(old, old | bit, std::memory_order_relaxed)) {
      rt_log("qgx: first %s bind to shader stage %d", kind, stage);
      return;
    }
  }
}

// False, with a line naming the values, when slots [first, first + n) of stage are not all in
// op's table.
bool bind_ok(u32 op, const char *entry, i32 stage, i32 first, i32 n) {
  if (qgx_bind_in_range(op, stage, first, n)) return true;
  rt_log("qgx: %s stage %d first %d n %d out of range, not recorded", entry, stage, first, n);
  return false;
}

// False, with a line, when a call with n > 0 elements passes no array to read them from.
bool array_ok(const void *array, const char *entry, i32 n) {
  if (array) return true;
  rt_log("qgx: %s of %d elements without an array, not recorded", entry, n);
  return false;
}

// ---- Vertex buffers ----

// w1 first, w2 count, x3 array of ranges. A count of 0 records an empty bind.
void qgx_impl_qgxCommandBufferBindVertexBuffers(Cpu *c) {
  const i32 first = (i32)arg_x(c, 1), n = (i32)arg_x(c, 2);
  const QGXbufferRange *r = arg_p<const QGXbufferRange>(c, 3);
  if (first < 0 || n < 0 || (i64)first + n > QGX_VBUF_SLOTS) {
    rt_log("qgx: BindVertexBuffers first %d n %d", first, n);
    return;
  }
  if (n && !array_ok(r, "BindVertexBuffers", n)) return;
  cmd_t *o = cmd_of(c);
  auto *p = (p_bind_vbuf *)cmd_rec(o, OP_BIND_VBUF, offsetof(p_bind_vbuf, r) + sizeof(QGXbufferRange) * (size_t)n);
  p->first = first;
  p->n = n;
  if (n) memcpy(p->r, r, sizeof(QGXbufferRange) * (size_t)n);
  cmd_hw_fix(o, 24 * (u64)n);
}

// w1 index, x2 address, x3 size.
void qgx_impl_qgxCommandBufferBindVertexBuffer(Cpu *c) {
  const i32 index = (i32)arg_x(c, 1);
  if ((u32)index >= (u32)QGX_VBUF_SLOTS) {
    rt_log("qgx: BindVertexBuffers first %d n %d", index, 1);
    return;
  }
  cmd_t *o = cmd_of(c);
  auto *p = (p_bind_vbuf *)cmd_rec(o, OP_BIND_VBUF, offsetof(p_bind_vbuf, r) + sizeof(QGXbufferRange));
  p->first = index;
  p->n = 1;
  p->r[0] = {arg_x(c, 2), arg_x(c, 3)};
  cmd_hw_fix(o, 24);
}

// ---- Uniform and storage buffers ----

// w1 stage, w2 slot, x3 address, x4 size: one BIND_UBO or BIND_SSBO.
void bind_buf(Cpu *c, u32 op, const char *entry) {
  const i32 stage = (i32)arg_x(c, 1), index = (i32)arg_x(c, 2);
  stage_seen(stage, "buffer");
  if (!bind_ok(op, entry, stage, index, 1)) return;
  cmd_t *o = cmd_of(c);
  auto *p = (p_bind_buf *)cmd_rec(o, op, sizeof(p_bind_buf));
  p->stage = stage;
  p->index = index;
  p->addr = arg_x(c, 3);
  p->size = arg_x(c, 4);
  cmd_hw_fix(o, 20);
}

// w1 stage, w2 first slot, w3 count, x4 array of ranges: one record per range, slot first + k.
// The whole range of slots is checked before the first record, so a refused call leaves none.
void bind_bufs(Cpu *c, u32 op, const char *entry) {
  const i32 stage = (i32)arg_x(c, 1), first = (i32)arg_x(c, 2), n = (i32)arg_x(c, 3);
  const QGXbufferRange *r = arg_p<const QGXbufferRange>(c, 4);
  stage_seen(stage, "buffer");
  if (n <= 0) return;
  if (!bind_ok(op, entry, stage, first, n) || !array_ok(r, entry, n)) return;
  cmd_t *o = cmd_of(c);
  for (i32 k = 0; k < n; ++k) {
    QGXbufferRange range;
    memcpy(&range, &r[k], sizeof range);
    auto *p = (p_bind_buf *)cmd_rec(o, op, sizeof(p_bind_buf));
    p->stage = stage;
    p->index = first + k;
    p->addr = range.address;
    p->size = range.size;
    cmd_hw_fix(o, 20);
  }
}

// The deferred buffer forms bind the ranges as they are now, exactly like the plural forms; the
// first call of each form says so when the trace item "gfx" is on at that moment.
void bind_bufs_deferred(Cpu *c, u32 op, const char *entry, std::atomic<u32> &once, const char *notice) {
  if (once.fetch_add(1, std::memory_order_relaxed) == 0 && (rt_trace & RT_TRACE_GFX)) rt_log("%s", notice);
  bind_bufs(c, op, entry);
}

void qgx_impl_qgxCommandBufferBindUniformBuffer(Cpu *c) { bind_buf(c, OP_BIND_UBO, "BindUniformBuffer"); }
void qgx_impl_qgxCommandBufferBindStorageBuffer(Cpu *c) { bind_buf(c, OP_BIND_SSBO, "BindStorageBuffer"); }
void qgx_impl_qgxCommandBufferBindUniformBuffers(Cpu *c) { bind_bufs(c, OP_BIND_UBO, "BindUniformBuffers"); }
void qgx_impl_qgxCommandBufferBindStorageBuffers(Cpu *c) { bind_bufs(c, OP_BIND_SSBO, "BindStorageBuffers"); }
void qgx_impl_qgxCommandBufferBindUniformBuffersDeferred(Cpu *c) {
  bind_bufs_deferred(c, OP_BIND_UBO, "BindUniformBuffersDeferred", once_ubo_deferred,
                     "qgx: BindUniformBuffersDeferred: buffer ranges bind at record time");
}
void qgx_impl_qgxCommandBufferBindStorageBuffersDeferred(Cpu *c) {
  bind_bufs_deferred(c, OP_BIND_SSBO, "BindStorageBuffersDeferred", once_ssbo_deferred,
                     "qgx: BindStorageBuffersDeferred: buffer ranges bind at record time");
}

// ---- Texture, image and sampler handles ----

// w1 stage, w2 slot, x3 handle: a one-handle record; hw is the console's size of the command.
void bind_handle(Cpu *c, u32 op, const char *entry, u64 hw) {
  const i32 stage = (i32)arg_x(c, 1), index = (i32)arg_x(c, 2);
  stage_seen(stage, "handle");
  if (!bind_ok(op, entry, stage, index, 1)) return;
  cmd_t *o = cmd_of(c);
  auto *p = (p_bind_handles *)cmd_rec(o, op, offsetof(p_bind_handles, h) + sizeof(u64));
  p->stage = stage;
  p->first = index;
  p->n = 1;
  p->h[0] = arg_x(c, 3);
  cmd_hw_fix(o, hw);
}

// w1 stage, w2 first slot, w3 count, x4 array of 64-bit handles: one record of op holding the
// handles as they are now; a deferred bind also keeps the array's address for the submit to read
// them again. The console's command holds 8-byte handles when wide, else 4-byte ones.
void bind_handle_array(Cpu *c, u32 op, bool deferred, bool wide, const char *entry) {
  const i32 stage = (i32)arg_x(c, 1), first = (i32)arg_x(c, 2), n = (i32)arg_x(c, 3);
  const u64 *h = arg_p<const u64>(c, 4);
  if ((u32)n > (u32)QGX_BIND_HANDLES_MAX) {
    rt_log("qgx: bind of %d handles", n);
    return;
  }
  stage_seen(stage, "handle");
  // A handle record holds 1 to 32 handles; binding none changes nothing.
  if (n == 0) return;
  if (!bind_ok(op, entry, stage, first, n) || !array_ok(h, entry, n)) return;
  cmd_t *o = cmd_of(c);
  auto *p = (p_bind_handles *)cmd_rec(o, op, offsetof(p_bind_handles, h) + sizeof(u64) * (size_t)n);
  p->stage = stage;
  p->first = first;
  p->n = n;
  p->src = deferred ? (u64)(uintptr_t)h : 0;
  memcpy(p->h, h, sizeof(u64) * (size_t)n);
  cmd_hw_fix(o, (wide ? 8 : 4) * (u64)n + 16);
}

void qgx_impl_qgxCommandBufferBindTexture(Cpu *c) { bind_handle(c, OP_BIND_TEX, "BindTexture", 20); }
void qgx_impl_qgxCommandBufferBindSeparateTexture(Cpu *c) { bind_handle(c, OP_BIND_TEX, "BindSeparateTexture", 24); }
void qgx_impl_qgxCommandBufferBindImage(Cpu *c) { bind_handle(c, OP_BIND_IMG, "BindImage", 24); }
void qgx_impl_qgxCommandBufferBindSeparateSampler(Cpu *c) { bind_handle(c, OP_BIND_SAMP, "BindSeparateSampler", 24); }

void qgx_impl_qgxCommandBufferBindTextures(Cpu *c) { bind_handle_array(c, OP_BIND_TEX, false, false, "BindTextures"); }
void qgx_impl_qgxCommandBufferBindSeparateTextures(Cpu *c) {
  bind_handle_array(c, OP_BIND_TEX, false, true, "BindSeparateTextures");
}
void qgx_impl_qgxCommandBufferBindImages(Cpu *c) { bind_handle_array(c, OP_BIND_IMG, false, true, "BindImages"); }
void qgx_impl_qgxCommandBufferBindSeparateSamplers(Cpu *c) {
  bind_handle_array(c, OP_BIND_SAMP, false, true, "BindSeparateSamplers");
}
void qgx_impl_qgxCommandBufferBindTexturesDeferred(Cpu *c) {
  bind_handle_array(c, OP_BIND_TEX, true, false, "BindTexturesDeferred");
}
void qgx_impl_qgxCommandBufferBindSeparateTexturesDeferred(Cpu *c) {
  bind_handle_array(c, OP_BIND_TEX, true, true, "BindSeparateTexturesDeferred");
}
void qgx_impl_qgxCommandBufferBindImagesDeferred(Cpu *c) {
  bind_handle_array(c, OP_BIND_IMG, true, true, "BindImagesDeferred");
}
void qgx_impl_qgxCommandBufferBindSeparateSamplersDeferred(Cpu *c) {
  bind_handle_array(c, OP_BIND_SAMP, true, true, "BindSeparateSamplersDeferred");
}

// ---- Descriptor pools ----

// x1 the game's texture or sampler pool object.
void set_pool(Cpu *c, u32 op) {
  auto *p = (p_set_pool *)cmd_rec(cmd_of(c), op, sizeof(p_set_pool));
  p->pool = arg_x(c, 1);
}
void qgx_impl_qgxCommandBufferSetTexturePool(Cpu *c) { set_pool(c, OP_SET_TEX_POOL); }
void qgx_impl_qgxCommandBufferSetSamplerPool(Cpu *c) { set_pool(c, OP_SET_SAMP_POOL); }

}  // namespace

u32 qgx_bind_stage_mask(void) { return seen.load(std::memory_order_relaxed); }

void qgx_bind_diag_reset(void) {
  seen.store(0, std::memory_order_relaxed);
  once_ubo_deferred.store(0, std::memory_order_relaxed);
  once_ssbo_deferred.store(0, std::memory_order_relaxed);
}

u32 qgx_bind_deferred_calls(int storage) {
  return (storage ? once_ssbo_deferred : once_ubo_deferred).load(std::memory_order_relaxed);
}

QGX_ENTRY(qgxCommandBufferBindVertexBuffers, qgx_impl_qgxCommandBufferBindVertexBuffers);
QGX_ENTRY(qgxCommandBufferBindVertexBuffer, qgx_impl_qgxCommandBufferBindVertexBuffer);
QGX_ENTRY(qgxCommandBufferBindUniformBuffer, qgx_impl_qgxCommandBufferBindUniformBuffer);
QGX_ENTRY(qgxCommandBufferBindStorageBuffer, qgx_impl_qgxCommandBufferBindStorageBuffer);
QGX_ENTRY(qgxCommandBufferBindUniformBuffers, qgx_impl_qgxCommandBufferBindUniformBuffers);
QGX_ENTRY(qgxCommandBufferBindStorageBuffers, qgx_impl_qgxCommandBufferBindStorageBuffers);
QGX_ENTRY(qgxCommandBufferBindUniformBuffersDeferred, qgx_impl_qgxCommandBufferBindUniformBuffersDeferred);
QGX_ENTRY(qgxCommandBufferBindStorageBuffersDeferred, qgx_impl_qgxCommandBufferBindStorageBuffersDeferred);
QGX_ENTRY(qgxCommandBufferBindTexture, qgx_impl_qgxCommandBufferBindTexture);
QGX_ENTRY(qgxCommandBufferBindSeparateTexture, qgx_impl_qgxCommandBufferBindSeparateTexture);
QGX_ENTRY(qgxCommandBufferBindImage, qgx_impl_qgxCommandBufferBindImage);
QGX_ENTRY(qgxCommandBufferBindSeparateSampler, qgx_impl_qgxCommandBufferBindSeparateSampler);
QGX_ENTRY(qgxCommandBufferBindTextures, qgx_impl_qgxCommandBufferBindTextures);
QGX_ENTRY(qgxCommandBufferBindSeparateTextures, qgx_impl_qgxCommandBufferBindSeparateTextures);
QGX_ENTRY(qgxCommandBufferBindImages, qgx_impl_qgxCommandBufferBindImages);
QGX_ENTRY(qgxCommandBufferBindSeparateSamplers, qgx_impl_qgxCommandBufferBindSeparateSamplers);
QGX_ENTRY(qgxCommandBufferBindTexturesDeferred, qgx_impl_qgxCommandBufferBindTexturesDeferred);
QGX_ENTRY(qgxCommandBufferBindSeparateTexturesDeferred, qgx_impl_qgxCommandBufferBindSeparateTexturesDeferred);
QGX_ENTRY(qgxCommandBufferBindImagesDeferred, qgx_impl_qgxCommandBufferBindImagesDeferred);
QGX_ENTRY(qgxCommandBufferBindSeparateSamplersDeferred, qgx_impl_qgxCommandBufferBindSeparateSamplersDeferred);
QGX_ENTRY(qgxCommandBufferSetTexturePool, qgx_impl_qgxCommandBufferSetTexturePool);
QGX_ENTRY(qgxCommandBufferSetSamplerPool, qgx_impl_qgxCommandBufferSetSamplerPool);
