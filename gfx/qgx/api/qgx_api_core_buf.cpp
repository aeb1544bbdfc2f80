// Buffers: a range of a memory pool.
#include "core/base/host.h"
#include "cpu/cpu.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_api_core.h"
#include "gfx/qgx/api/qgx_api_core_flush.h"
#include "gfx/qgx/api/qgx_api_core_int.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/procs/qgx_procs.h"

// Turns a builder's pool, offset and size into a buffer record. The record keeps the pool pointer
// and no address: qgx_buffer_address adds the offset to the pool's current mem on each call, so
// the pool record must outlive its buffers. Map, GetAddress and flush build on that sum, and the
// remaining entry points only move fields between registers and records.
int qgx_buffer_initialize(buf_t *buf, const buf_builder_t *b) {
  const pool_t *p = b->pool;
  // The size is compared with what is left after the offset, so no sum can wrap: in a pool of
  // 0x1000 bytes, offset 0xF00 leaves room for at most 0x100.
  if (!p || p->magic != QGX_POOL_MAGIC || b->off < 0 || (u64)b->off > p->size || b->size > p->size - (u64)b->off)
    return 0;
  *buf = buf_t{};
  buf->magic = QGX_BUF_MAGIC;
  buf->pool = b->pool;
  buf->off = b->off;
  buf->size = b->size;
  return 1;
}

u64 qgx_buffer_address(const buf_t *buf) {
  // A finalized buffer has a null pool and so lands here, giving 0.
  if (!buf->pool || !buf->pool->mem) return 0;
  return buf->pool->mem + (u64)buf->off;
}

void qgx_buffer_flush(buf_t *buf, i64 offset, u64 size) {
  // An empty range at the very end passes: offset equal to the buffer size leaves 0 bytes.
  if (offset < 0 || (u64)offset > buf->size || size > buf->size - (u64)offset)
    rt_fatal("qgx: BufferFlushMappedRange %#llx+%#llx outside the buffer (%#llx bytes)", (unsigned long long)offset,
             (unsigned long long)size, (unsigned long long)buf->size);
  // Counted before the address is looked at, so flushes that reach no back end count too.
  qgx_flush_count(QGX_FLUSH_BUFFER, buf->pool, size);
  u64 at = qgx_buffer_address(buf);
  // A GPU window address is no storage the CPU could have written, so there is nothing to report
  // for it.
  if (at && size && !qgx_gpu_only(at)) qgx_guest_written(at + (u64)offset, size);
}

// ---- Entry points ----

static buf_t *buf_of(Cpu *c) { return arg_p<buf_t>(c, 0); }

static void qgx_impl_qgxBufferBuilderSetDevice(Cpu *c) { arg_p<buf_builder_t>(c, 0)->dev = arg_x(c, 1); }
QGX_ENTRY(qgxBufferBuilderSetDevice, qgx_impl_qgxBufferBuilderSetDevice);

// The device stays: the game sets it before the defaults.
static void qgx_impl_qgxBufferBuilderSetDefaults(Cpu *c) {
  buf_builder_t *b = arg_p<buf_builder_t>(c, 0);
  b->pool = nullptr;
  b->off = 0;
  b->size = 0;
}
QGX_ENTRY(qgxBufferBuilderSetDefaults, qgx_impl_qgxBufferBuilderSetDefaults);

static void qgx_impl_qgxBufferBuilderSetStorage(Cpu *c) {
  buf_builder_t *b = arg_p<buf_builder_t>(c, 0);
  b->pool = arg_p<pool_t>(c, 1);
  b->off = (i64)arg_x(c, 2);
  b->size = arg_x(c, 3);
}
QGX_ENTRY(qgxBufferBuilderSetStorage, qgx_impl_qgxBufferBuilderSetStorage);

static void qgx_impl_qgxBufferInitialize(Cpu *c) {
  ret_x(c, qgx_buffer_initialize(buf_of(c), arg_p<const buf_builder_t>(c, 1)) ? 1 : 0);
}
QGX_ENTRY(qgxBufferInitialize, qgx_impl_qgxBufferInitialize);

static void qgx_impl_qgxBufferFinalize(Cpu *c) { *buf_of(c) = buf_t{}; }
QGX_ENTRY(qgxBufferFinalize, qgx_impl_qgxBufferFinalize);

void qgx_impl_qgxBufferMap(Cpu *c) {
  u64 at = qgx_buffer_address(buf_of(c));
  // The CPU gets 0 for a window address, while GetAddress returns that same address.
  ret_x(c, qgx_gpu_only(at) ? 0 : at);
}
QGX_ENTRY(qgxBufferMap, qgx_impl_qgxBufferMap);

void qgx_impl_qgxBufferGetAddress(Cpu *c) { ret_x(c, qgx_buffer_address(buf_of(c))); }
QGX_ENTRY(qgxBufferGetAddress, qgx_impl_qgxBufferGetAddress);

static void qgx_impl_qgxBufferGetMemoryPool(Cpu *c) { ret_x(c, (u64)(uintptr_t)buf_of(c)->pool); }
QGX_ENTRY(qgxBufferGetMemoryPool, qgx_impl_qgxBufferGetMemoryPool);

static void qgx_impl_qgxBufferGetMemoryOffset(Cpu *c) { ret_x(c, (u64)buf_of(c)->off); }
QGX_ENTRY(qgxBufferGetMemoryOffset, qgx_impl_qgxBufferGetMemoryOffset);

static void qgx_impl_qgxBufferGetSize(Cpu *c) { ret_x(c, buf_of(c)->size); }
QGX_ENTRY(qgxBufferGetSize, qgx_impl_qgxBufferGetSize);

static void qgx_impl_qgxBufferFlushMappedRange(Cpu *c) { qgx_buffer_flush(buf_of(c), (i64)arg_x(c, 1), arg_x(c, 2)); }
QGX_ENTRY(qgxBufferFlushMappedRange, qgx_impl_qgxBufferFlushMappedRange);
