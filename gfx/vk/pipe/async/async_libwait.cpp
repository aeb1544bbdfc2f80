// A waiting draw's shader libraries: queued as library jobs ahead of other work, taken over by
// "pipe lib" threads when no worker comes for them soon enough.
#include <cstdlib>

#include "gfx/vk/pipe/async/async_int.h"

namespace {

void lib_queue_push(LibJob *lj, int front) REQUIRES(g_pipe.lock) {
  if (front) {
    lj->next = g_libq.head;
    g_libq.head = lj;
    if (!g_libq.tail) g_libq.tail = lj;
  } else {
    lj->next = nullptr;
    if (g_libq.tail)
      g_libq.tail->next = lj;
    else
      g_libq.head = lj;
    g_libq.tail = lj;
  }
}

// The library of key (kind 1 or 2), queued as a job when absent; null when it cannot be had.
// *fresh is set when a job was queued.
Lib *lib_want(int kind, const void *key, u32 size, const VkPipeState *s, const GKey *k, Layout *l, int *fresh)
    REQUIRES(g_pipe.lock) {
  u64 h = key_hash(key, size);
  if (Lib *b = lib_find(h, key, size)) return b;
  if (!half_layout(l, kind - 1)) return nullptr;
  LibJob *lj = static_cast<LibJob *>(calloc(1, sizeof(LibJob)));
  if (!lj) return nullptr;
  Lib *b = lib_new(h, key, size);
  if (!b) {
    free(lj);
    return nullptr;
  }
  lj->b = b;
  lj->kind = kind;
  lj->l = l;
  lj->s = *s;
  lj->k = *k;
  b->job = lj;
  lib_queue_push(lj, 0);
  g_libq.queued++;
  *fresh = 1;
  return b;
}

void lib_helper(void *arg) {
  LibJob *lj = static_cast<LibJob *>(arg);
  plat_mutex_lock(&g_pipe.lock);
  lib_build(lj->b, lj->kind, &lj->s, &lj->k, lj->l);
  g_libq.helpers--;
  plat_cond_broadcast(&done_cv);
  plat_mutex_unlock(&g_pipe.lock);
  free(lj);
}

void wait_until(u64 until_ms) REQUIRES(g_pipe.lock) {
  u64 now = async_now_ms();
  if (until_ms > now) plat_cond_wait_ns(&done_cv, &g_pipe.lock, (until_ms - now) * 1000000);
}

}  // namespace

void lib_wait(const VkPipeState *s, const GKey *k, Layout *l, u64 end) {
  ViKey v;
  PrKey pk;
  FsKey fk;
  FoKey ok;
  lib_keys(s, k, &v, &pk, &fk, &ok);
  g_libq.waits++;
  int fresh = 0;
  Lib *pr = lib_want(1, &pk, sizeof pk, s, k, l, &fresh);
  Lib *fr = pr ? lib_want(2, &fk, sizeof fk, s, k, l, &fresh) : nullptr;
  if (fresh) plat_cond_broadcast(&work_cv);
  if (!pr || !fr) return;
  u64 begin = async_now_ms();
  int spawn_ok = 1;
  while (pr->building || fr->building) {
    u64 now = async_now_ms();
    if (now >= end) {
      g_libq.timeouts++;
      return;
    }
    Lib *q = pr->building && pr->job ? pr : fr->building && fr->job ? fr : nullptr;
    if (!q) {
      wait_until(end);
      continue;
    }
    if (spawn_ok && (now - begin >= 1 || !g_libq.idle) && g_libq.helpers <= 3) {
      LibJob *lj = lib_take(q);
      if (lj) {
        q->job = nullptr;
        g_libq.helpers++;
        if (plat_thread_spawn(lib_helper, lj, "pipe lib", 0)) {
          g_libq.stolen++;
        } else {
          g_libq.helpers--;
          q->job = lj;
          lib_queue_push(lj, 1);
          spawn_ok = 0;
        }
        continue;
      }
    }
    u64 steal_at = begin + 1;
    wait_until(spawn_ok && steal_at > now && steal_at < end ? steal_at : end);
  }
}
