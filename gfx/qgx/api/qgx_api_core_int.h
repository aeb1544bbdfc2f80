// The device, pool and buffer operations behind the entry points, for tests and the self tests.
// Each entry point reads its registers, calls one of these and writes the result.
#pragma once

#include "gfx/qgx/api/qgx_obj.h"

struct Cpu;

// Row prop of the device property table of game version `version` (below 180: the first
// release's table). Fatal above 169.
i32 qgx_device_integer(int version, u32 prop);

// MemoryPoolInitialize: 1 on success; on failure 0 with a log line and the record's magic 0.
int qgx_pool_initialize(pool_t *pool, const pool_builder_t *b);
// MemoryPoolFinalize: only a record with the pool magic.
void qgx_pool_finalize(pool_t *pool);
// MemoryPoolMapVirtual: 1 when every request passed the checks and reached the back end.
int qgx_pool_map_virtual(pool_t *pool, int count, const qgx_mapping_t *req);
// The checks of qgx_pool_map_virtual, without applying the requests: 1 when they may be applied
// (with the bytes they map and unmap), else 0 after a line that says why.
int qgx_pool_map_check(const pool_t *p, int count, const qgx_mapping_t *req, u64 *mapped, u64 *unmapped);
// MemoryPoolFlushMappedRange.
void qgx_pool_flush(pool_t *pool, i64 offset, u64 size);
// BufferInitialize: 1 and the record written, or 0 and the object untouched.
int qgx_buffer_initialize(buf_t *buf, const buf_builder_t *b);
// BufferFlushMappedRange: fatal for a range outside the buffer.
void qgx_buffer_flush(buf_t *buf, i64 offset, u64 size);
// The address the buffer's storage has for the rest of the system, window addresses included.
u64 qgx_buffer_address(const buf_t *buf);

// Entry points whose register handling the tests check.
void qgx_impl_qgxDeviceGetInteger(Cpu *c);
void qgx_impl_qgxDeviceGetTextureHandle(Cpu *c);
void qgx_impl_qgxDeviceGetTexelFetchHandle(Cpu *c);
void qgx_impl_qgxDeviceGetImageHandle(Cpu *c);
void qgx_impl_qgxDeviceGetSeparateTextureHandle(Cpu *c);
void qgx_impl_qgxDeviceGetSeparateSamplerHandle(Cpu *c);
void qgx_impl_qgxDeviceSetDepthMode(Cpu *c);
void qgx_impl_qgxMemoryPoolMap(Cpu *c);
void qgx_impl_qgxBufferMap(Cpu *c);
void qgx_impl_qgxBufferGetAddress(Cpu *c);

// The override of the game's memcpy: x0 destination, x1 source, x2 count; from 1024 bytes on the
// back end's guest_read of the source first; overlapping ranges allowed; x0 = destination.
void ov_memcpy(Cpu *c);
