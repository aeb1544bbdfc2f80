#include "gfx/qgx/api/qgx_pool.h"

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_pool_index.h"

PlatMutex pool_lock;

namespace {
pidx pool_index GUARDED_BY(pool_lock);
}  // namespace

pool_t *qgx_pool_find(u64 addr, u64 len) {
  plat_mutex_lock_shared(&pool_lock);
  const pidx_ent *e = pidx_find(&pool_index, addr, len);
  pool_t *pool = e ? (pool_t *)e->key : nullptr;
  plat_mutex_unlock_shared(&pool_lock);
  return pool;
}

void qgx_pool_index_add(pool_t *pool) {
  pidx_ent ent = {};
  ent.lo = ent.base = ent.gpu = pool->mem;
  ent.hi = pool->mem + pool->size;
  ent.key = pool;
  plat_mutex_lock(&pool_lock);
  pidx_remove(&pool_index, pool);
  int ok = pidx_insert(&pool_index, ent);
  plat_mutex_unlock(&pool_lock);
  if (!ok) rt_fatal("qgx: out of memory for the pool index");
}

void qgx_pool_index_remove(pool_t *pool) {
  plat_mutex_lock(&pool_lock);
  pidx_remove(&pool_index, pool);
  plat_mutex_unlock(&pool_lock);
}
