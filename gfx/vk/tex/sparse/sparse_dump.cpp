// Slot contents for graphics captures: every slot the GPU wrote is copied out by its key, and a
// capture's slots are kept by key to fill the slots made for them during its replay.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/tex/sparse/sparse_int.h"

namespace {

struct Out {
  SlotKey key;
  void *ticket;
  u64 n;
};

}  // namespace

u64 vk_sparse_dump(void (*emit)(const void *key, u32 klen, const void *bytes, u64 n, void *ctx), void *ctx) {
  sp_sink->idle();
  Out *out = nullptr;
  int nout = 0, cap = 0;
  VkCommandBuffer cb = sp_sink->batch_begin();
  plat_mutex_lock(&sp_lock);
  for (u32 i = 0; i < sp.slots.cap; i++) {
    const auto *s = static_cast<const Slot *>(sp.slots.vals[i]);
    if (!s || !s->written || !s->blk->buf) continue;
    sp_grow_t(&out, &cap, nout + 1, "sparse");
    const u64 n = s->blk->slot_size;
    out[nout++] = Out{s->key, sp_sink->read_start(cb, s->blk->buf, (u64)s->idx * n, n), n};
  }
  plat_mutex_unlock(&sp_lock);
  sp_sink->batch_end();
  u64 total = 0;
  if (nout) sp_sink->batch_wait();
  for (int i = 0; i < nout; i++) {
    emit(&out[i].key, sizeof(SlotKey), sp_sink->read_bytes(out[i].ticket, out[i].n), out[i].n, ctx);
    sp_sink->read_free(out[i].ticket);
    total += out[i].n;
  }
  free(out);
  return total;
}

void vk_sparse_load(const void *key, u32 klen, const void *bytes, u64 n) {
  if (klen != sizeof(SlotKey)) rt_fatal("vk: sparse slot key of %u bytes in a capture", klen);
  // A slot is one standard sparse block, 64 KiB: bytes past it are never used.
  if (n > SP_PAGE) n = SP_PAGE;
  auto *c = static_cast<SpBytes *>(malloc(sizeof(SpBytes) + n));
  if (!c) rt_fatal("vk: out of memory (sparse slot)");
  c->n = n;
  memcpy(c->bytes, bytes, n);
  plat_mutex_lock(&sp_lock);
  sp_maps_ready();
  free(qgx_hm_get(&sp.cap_pending, key));
  qgx_hm_put(&sp.cap_pending, key, c);
  plat_mutex_unlock(&sp_lock);
}
