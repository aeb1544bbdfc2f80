// The front end's process-wide index of memory pools, from storage addresses to pool records.
#pragma once

#include "gfx/qgx/api/qgx_obj.h"
#include "platform/plat_thread.h"

// Guards the pool index (and, with the pool entry points, the GPU window's spans and the
// runtime's own pool storage). Shared for lookups, exclusive for changes.
extern PlatMutex pool_lock;

// Non-zero when addr lies in the GPU address window.
inline int qgx_gpu_only(u64 addr) { return addr >= QGX_GPU_WINDOW_LO && addr < QGX_GPU_WINDOW_HI; }

// The pool record whose storage holds [addr, addr + len), or null (also when addr + len wraps
// around). Of nested pools the one with the larger start wins. Takes pool_lock shared; any thread.
pool_t *qgx_pool_find(u64 addr, u64 len);

// Enters the pool's storage [mem, mem + size) into the index, replacing an entry it already has.
// Out of memory is fatal. Takes pool_lock exclusively.
void qgx_pool_index_add(pool_t *pool);
// Removes the pool's entry; nothing when it has none. Takes pool_lock exclusively.
void qgx_pool_index_remove(pool_t *pool);

// Whether the host may read (qgx_host_may_write: read and write) [addr, addr + len) for the game:
// the range lies in one memory pool, or in committed guest memory with that access, and nowhere
// in the GPU window. Guest memory that is committed only when first touched, or that a trap, a
// watch or a freeze keeps inaccessible or read-only, is made ready first, as before any host
// access to guest memory. Once guest memory exists, nothing at or above its top is the game's.
// An empty range is always allowed; one that wraps around never is.
int qgx_host_may_read(u64 addr, u64 len);
int qgx_host_may_write(u64 addr, u64 len);
// The same as a condition: unless the range is allowed, the process ends with "qgx: <what> at
// <addr> (<len> bytes) is in no memory pool nor in committed guest memory".
void qgx_need_read(const char *what, u64 addr, u64 len);
void qgx_need_write(const char *what, u64 addr, u64 len);

// Whether [addr, addr + len) may serve as a pool's storage in place: every byte is mapped, either
// committed or guest memory the game has in use that the memory's own hooks commit when touched;
// the range lies outside the GPU window and, once guest memory exists, below its top. Nothing is
// committed here.
int qgx_storage_mapped(u64 addr, u64 len);
