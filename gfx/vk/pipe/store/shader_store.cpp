// The in-memory store: 4096 buckets of shaders by key, kept for the life of the process.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "platform/plat_thread.h"

namespace {

// Keeps shaders and refused keys in two hash tables under one lock, taken shared for lookups and
// exclusive for changes. Each bucket is a linked chain with the newest entry at its head. Shaders
// stay until shader_store_forget, so a pointer from shader_find outlives the lock. BUCKETS must
// cover the 12 bits that bucket_of takes from a key: first bytes 0x34, 0x12 give bucket 2 * 256 +
// 52 = 564.
constexpr int BUCKETS = 4096;
PlatMutex cache_lock;
GfxShader *shader_buckets[BUCKETS] GUARDED_BY(cache_lock);
std::atomic<int> n_keys;

// A refused key: a chain per bucket as the shaders have.
struct Refused {
  Refused *next;
  u8 key[32];
};
Refused *refused_buckets[BUCKETS] GUARDED_BY(cache_lock);

// The key is a digest: its first bytes spread evenly.
int bucket_of(const u8 key[32]) { return (key[1] & 0x0F) * 256 + key[0]; }

}  // namespace

// A shader owns its cs_variant, which is freed with it. The chain is not touched, so a stored
// shader must be unlinked first.
void shader_free(GfxShader *s) {
  if (!s) return;
  shader_free(s->cs_variant);
  free(s->spirv);
  free(s->reflection);
  for (int k = 0; k < GFX_RES_KINDS; ++k) free(s->res[k]);
  free(s->spec);
  free(s);
}

GfxShader *shader_find(const u8 key[32]) {
  plat_mutex_lock_shared(&cache_lock);
  GfxShader *s = shader_buckets[bucket_of(key)];
  while (s && memcmp(s->key, key, 32) != 0) s = s->next;
  plat_mutex_unlock_shared(&cache_lock);
  return s;
}

// Takes ownership of s. Two threads may both miss a key and load it; the later one finds the first
// shader here, frees its own copy and returns the stored one. Callers must go on with the result,
// not with s.
GfxShader *mem_insert(GfxShader *s) {
  int b = bucket_of(s->key);
  plat_mutex_lock(&cache_lock);
  for (GfxShader *o = shader_buckets[b]; o; o = o->next)
    if (memcmp(o->key, s->key, 32) == 0) {
      plat_mutex_unlock(&cache_lock);
      shader_free(s);
      return o;
    }
  s->next = shader_buckets[b];
  shader_buckets[b] = s;
  n_keys.fetch_add(1, std::memory_order_relaxed);
  plat_mutex_unlock(&cache_lock);
  return s;
}

void shader_refuse(const u8 key[32]) {
  Refused *r = static_cast<Refused *>(malloc(sizeof(Refused)));
  if (!r) return;  // only the verdict is lost: the next lookup judges again
  memcpy(r->key, key, 32);
  int b = bucket_of(key);
  plat_mutex_lock(&cache_lock);
  // Two threads may refuse the same key, so the chain is searched first and the spare node freed.
  for (Refused *o = refused_buckets[b]; o; o = o->next)
    if (memcmp(o->key, key, 32) == 0) {
      plat_mutex_unlock(&cache_lock);
      free(r);
      return;
    }
  r->next = refused_buckets[b];
  refused_buckets[b] = r;
  plat_mutex_unlock(&cache_lock);
}

int shader_refused(const u8 key[32]) {
  plat_mutex_lock_shared(&cache_lock);
  const Refused *r = refused_buckets[bucket_of(key)];
  while (r && memcmp(r->key, key, 32) != 0) r = r->next;
  plat_mutex_unlock_shared(&cache_lock);
  return r != nullptr;
}

int gfx_shader_count(void) { return n_keys.load(std::memory_order_relaxed); }

void shader_key_hex(const u8 key[32], char out[65]) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    // The high half of a byte comes first: 0xA7 is written as a7.
    out[2 * i] = digits[key[i] >> 4];
    out[2 * i + 1] = digits[key[i] & 15];
  }
  out[64] = 0;
}

void shader_store_forget(void) {
  plat_mutex_lock(&cache_lock);
  for (GfxShader *&head : shader_buckets)
    while (GfxShader *s = head) {
      // The head moves on before the free, since next is gone afterwards.
      head = s->next;
      shader_free(s);
    }
  for (Refused *&head : refused_buckets)
    while (Refused *r = head) {
      head = r->next;
      free(r);
    }
  n_keys.store(0);
  plat_mutex_unlock(&cache_lock);
}
