// The byte-key hash map of the graphics side: fixed-length keys of raw bytes to non-null
// pointers, open addressing with linear probing, deletion by backward shift (no tombstones, so
// lookups stay as short after many deletions as before them).
//
// Every table of the graphics side that maps a small fixed-size key (an address, a serial
// number, a descriptor record) to a pointer uses it. The map does no locking and owns no values:
// each user guards its map with its own mutex (shared for get, exclusive for put, del and clear)
// and frees its values itself (clear hands them over).
//
// A zero-filled map with `klen` set is empty and valid; qgx_hm_init does exactly that. The key
// and value arrays come from malloc; a map that goes away frees both with free(). The value
// array may be walked slot by slot: `cap` slots, empty ones null.
#pragma once

#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "platform/plat_types.h"

// Keys are read as little-endian words; the host is little-endian.
static_assert(std::endian::native == std::endian::little, "qgx_hmap reads keys as little-endian words");

// The longest key a map takes. Keys are addresses, serial numbers and descriptor records of a
// few dozen bytes; a longer one is a caller's mistake, and the bound keeps cap × klen far from
// overflowing.
#define QGX_HM_KEY_MAX 4096u
// The most slots a map reaches: the largest power of two that `cap` holds.
#define QGX_HM_CAP_MAX 0x80000000u
// The first allocation.
#define QGX_HM_CAP_MIN 64u

struct qgx_hmap {
  u8 *keys;     // cap × klen bytes; slot i's key at i × klen
  void **vals;  // cap values; null marks an empty slot
  u32 klen;     // key length in bytes, fixed for the map
  u32 cap;      // number of slots: 0, or a power of two from 64 up
  u32 n;        // number of occupied slots; n × 4 ≤ cap × 3 after every insertion
};

// The 64-bit hash of len key bytes; a key's home slot is its hash AND (cap − 1).
inline u64 qgx_hm_hash(const void *k, size_t len) {
  const u8 *p = (const u8 *)k;
  u64 h = (u64)len ^ 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    u64 w;
    memcpy(&w, p + i, 8);
    h ^= w;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (i < len) {
    u64 t = 0;
    memcpy(&t, p + i, len - i);
    h ^= t;
    h *= 0xFF51AFD7ED558CCDull;
  }
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

// Whether two keys of klen bytes are equal. The common 8-byte key is compared as one word, which
// saves a library call per probe; other lengths go to memcmp.
inline bool qgx_hm_key_eq_(const u8 *a, const void *b, u32 klen) {
  if (klen == 8) {
    u64 x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return x == y;
  }
  return memcmp(a, b, klen) == 0;
}

// An empty map with keys of klen bytes (1 to QGX_HM_KEY_MAX; any other length is fatal). It
// holds no arrays: a map that already has some frees them first.
inline void qgx_hm_init(qgx_hmap *m, u32 klen) {
  if (klen == 0 || klen > QGX_HM_KEY_MAX)
    rt_fatal("qgx: qgx_hmap key length %u (must be 1 to %u bytes)", klen, QGX_HM_KEY_MAX);
  m->keys = nullptr;
  m->vals = nullptr;
  m->klen = klen;
  m->cap = 0;
  m->n = 0;
}

// Doubles the table (64 slots when it has none) and puts every entry again, in slot order.
// Fatal when the map has no valid key length, when it would pass QGX_HM_CAP_MAX slots, and when
// the new arrays cannot be allocated.
inline void qgx_hm_grow(qgx_hmap *m) {
  const u32 klen = m->klen;
  if (klen == 0 || klen > QGX_HM_KEY_MAX)
    rt_fatal("qgx: qgx_hmap key length %u (must be 1 to %u bytes)", klen, QGX_HM_KEY_MAX);
  if (m->cap >= QGX_HM_CAP_MAX) rt_fatal("qgx: qgx_hmap cannot grow beyond %u slots", QGX_HM_CAP_MAX);
  const u32 old_cap = m->cap;
  const u32 cap = old_cap ? old_cap * 2 : QGX_HM_CAP_MIN;
  // cap ≤ 2^31 and klen ≤ 4096: the byte count fits a 64-bit size_t.
  u8 *keys = (u8 *)malloc((size_t)cap * klen);
  void **vals = (void **)calloc(cap, sizeof(void *));
  if (!keys || !vals)
    rt_fatal("qgx: qgx_hmap out of memory (growing to %u slots of %u-byte keys)", cap, klen);
  u8 *old_keys = m->keys;
  void **old_vals = m->vals;
  const u32 mask = cap - 1;
  // The old keys are distinct: each goes to the first empty slot of its probe path.
  for (u32 s = 0; s < old_cap; s++) {
    if (!old_vals[s]) continue;
    const u8 *k = old_keys + (size_t)s * klen;
    u32 i = (u32)qgx_hm_hash(k, klen) & mask;
    while (vals[i]) i = (i + 1) & mask;
    memcpy(keys + (size_t)i * klen, k, klen);
    vals[i] = old_vals[s];
  }
  free(old_keys);
  free(old_vals);
  m->keys = keys;
  m->vals = vals;
  m->cap = cap;
}

// The value stored under the klen bytes at k, or null.
inline void *qgx_hm_get(const qgx_hmap *m, const void *k) {
  if (m->n == 0) return nullptr;
  const u32 klen = m->klen;
  const u32 mask = m->cap - 1;
  u32 i = (u32)qgx_hm_hash(k, klen) & mask;
  for (;;) {
    void *v = m->vals[i];
    if (!v) return nullptr;
    if (qgx_hm_key_eq_(m->keys + (size_t)i * klen, k, klen)) return v;
    i = (i + 1) & mask;
  }
}

// Stores v under k, replacing the value of an equal key; the key bytes are copied into the map.
// v must not be null (an empty slot reads as null): a null v is fatal.
inline void qgx_hm_put(qgx_hmap *m, const void *k, void *v) {
  if (!v) rt_fatal("qgx: qgx_hmap: null value stored");
  // Also when k is already present: the test does not look at the key. 64-bit arithmetic, so
  // that a table of 2^31 slots still grows when it should instead of wrapping.
  if ((u64)m->n * 4 + 4 > (u64)m->cap * 3) qgx_hm_grow(m);
  const u32 klen = m->klen;
  const u32 mask = m->cap - 1;
  u32 i = (u32)qgx_hm_hash(k, klen) & mask;
  for (;;) {
    u8 *key = m->keys + (size_t)i * klen;
    if (!m->vals[i]) {
      memcpy(key, k, klen);
      m->vals[i] = v;
      m->n++;
      return;
    }
    if (qgx_hm_key_eq_(key, k, klen)) {
      m->vals[i] = v;
      return;
    }
    i = (i + 1) & mask;
  }
}

// Removes k if present and returns the value it held; null (and nothing changes) when k is
// absent. The entries after it on its probe chain move back over the gap, so every key stays on
// the probe path from its home slot with no empty slot in between.
inline void *qgx_hm_del(qgx_hmap *m, const void *k) {
  if (m->n == 0) return nullptr;
  const u32 klen = m->klen;
  const u32 mask = m->cap - 1;
  u32 i = (u32)qgx_hm_hash(k, klen) & mask;
  void *v;
  for (;;) {
    v = m->vals[i];
    if (!v) return nullptr;
    if (qgx_hm_key_eq_(m->keys + (size_t)i * klen, k, klen)) break;
    i = (i + 1) & mask;
  }
  m->vals[i] = nullptr;
  for (u32 j = (i + 1) & mask; m->vals[j]; j = (j + 1) & mask) {
    const u8 *kj = m->keys + (size_t)j * klen;
    u32 r = (u32)qgx_hm_hash(kj, klen) & mask;
    // Slot j's key may fill the gap at i only when its home r is not cyclically in (i, j].
    bool stays = i <= j ? (r > i && r <= j) : (r > i || r <= j);
    if (stays) continue;
    memcpy(m->keys + (size_t)i * klen, kj, klen);
    m->vals[i] = m->vals[j];
    m->vals[j] = nullptr;
    i = j;
  }
  m->n--;
  return v;
}

// Passes every stored value to rel (when rel is given), in slot order, and empties the map; the
// arrays and cap stay.
inline void qgx_hm_clear(qgx_hmap *m, void (*rel)(void *)) {
  for (u32 s = 0; s < m->cap; s++) {
    if (!m->vals[s]) continue;
    if (rel) rel(m->vals[s]);
    m->vals[s] = nullptr;
  }
  m->n = 0;
}
