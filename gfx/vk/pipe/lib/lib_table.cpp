// The library table: 1024 chains by key hash, new entries in front; entries live until shutdown.
// The library-job queue the workers take from is kept beside it.
#include <cstdlib>
#include <cstring>

#include "gfx/vk/pipe/lib/lib_int.h"

// Stores libraries by their key bytes, beside the queue of jobs that build them. lib_new enters a
// library before it is built, lib_put one already made. A queued job and its entry point at each
// other, and taking the job clears the entry's pointer. All of it relies on the caller holding
// g_pipe.lock.
LibQueue g_libq;

namespace {
Lib *lib_buckets[LIB_BUCKETS] GUARDED_BY(g_pipe.lock);

Lib *lib_alloc(u64 h, const void *key, u32 size) {
  // The key bytes follow the struct in one block; calloc leaves the pipeline, job and building
  // flag at zero.
  Lib *b = static_cast<Lib *>(calloc(1, sizeof(Lib) + size));
  if (!b) return nullptr;
  b->hash = h;
  b->size = size;
  memcpy(b->key, key, size);
  return b;
}

void lib_link(Lib *b) REQUIRES(g_pipe.lock) {
  // The mask works because the bucket count is a power of two: hash 1029 lands in bucket 5.
  Lib **head = &lib_buckets[b->hash & (LIB_BUCKETS - 1)];
  b->next = *head;
  *head = b;
}
}  // namespace

Lib *lib_find(u64 h, const void *key, u32 size) {
  for (Lib *b = lib_buckets[h & (LIB_BUCKETS - 1)]; b; b = b->next)
    if (b->hash == h && b->size == size && memcmp(b->key, key, size) == 0) return b;
  return nullptr;
}

Lib *lib_new(u64 h, const void *key, u32 size) {
  Lib *b = lib_alloc(h, key, size);
  if (!b) return nullptr;
  b->building = 1;
  lib_link(b);
  return b;
}

VkPipeline lib_put(u64 h, const void *key, u32 size, VkPipeline pipe) {
  // Searched again because the lock was released while the library was made, so another thread may
  // have entered the key.
  if (Lib *other = lib_find(h, key, size)) {
    if (pipe) vkDestroyPipeline(g_pipe.device, pipe, nullptr);
    return other->building ? VK_NULL_HANDLE : other->pipe;
  }
  if (Lib *b = lib_alloc(h, key, size)) {
    b->pipe = pipe;
    lib_link(b);
  }
  return pipe;
}

LibJob *lib_take(Lib *b) {
  LibJob *j = b->job;
  if (!j) return nullptr;
  LibJob *prev = nullptr;
  for (LibJob *q = g_libq.head; q && q != j; q = q->next) prev = q;
  if (prev)
    prev->next = j->next;
  else if (g_libq.head == j)
    g_libq.head = j->next;
  if (g_libq.tail == j) g_libq.tail = prev;
  j->next = nullptr;
  b->job = nullptr;
  return j;
}

LibJob *lib_queue_take(void) {
  LibJob *j = g_libq.head;
  if (!j) return nullptr;
  g_libq.head = j->next;
  if (!g_libq.head) g_libq.tail = nullptr;
  j->next = nullptr;
  if (j->b && j->b->job == j) j->b->job = nullptr;
  return j;
}

const char *lib_state(const VkPipeState *s, const GKey *k, int kind) {
  ViKey v;
  PrKey pk;
  FsKey fk;
  FoKey ok;
  lib_keys(s, k, &v, &pk, &fk, &ok);
  // Any kind other than pre-rasterization is looked up as the fragment library.
  const void *key = kind == LIB_PRE_RASTER ? (const void *)&pk : (const void *)&fk;
  const u32 size = kind == LIB_PRE_RASTER ? (u32)sizeof pk : (u32)sizeof fk;
  const Lib *b = lib_find(key_hash(key, size), key, size);
  if (!b) return "absent";
  if (b->building) return b->job ? "queued" : "building";
  // A failed build keeps its entry with a null pipeline, so lib_get does not try it again.
  return b->pipe ? "built" : "failed";
}

void libs_destroy(void) {
  // Jobs still queued point at entries about to go.
  while (LibJob *j = lib_queue_take()) free(j);
  for (Lib *&head : lib_buckets) {
    while (Lib *b = head) {
      head = b->next;
      if (b->pipe && g_pipe.device) vkDestroyPipeline(g_pipe.device, b->pipe, nullptr);
      free(b);
    }
  }
}
