// The game's zstd dictionaries as prepared host dictionaries: made once per content and kept for
// the whole process, found again by where the content lies and by a fingerprint of its bytes.
#include <cstring>

#include "core/base/host.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"
#include "sdk/ov/ov_zstd_int.h"

namespace {

struct Dict {
  u64 guest;    // the game's prepared dictionary, 0 for raw bytes
  u64 content;  // where its bytes lie
  u64 size;
  u64 print;
  ZSTD_DDict *dd;
};

PlatMutex dict_lock;
Dict dicts[ZSTD_DICTS] GUARDED_BY(dict_lock);
int ndicts GUARDED_BY(dict_lock);
int full_logged GUARDED_BY(dict_lock);

const ZSTD_DDict *find(u64 guest, u64 content, u64 size, u64 print) REQUIRES_SHARED(dict_lock) {
  for (int i = 0; i < ndicts; ++i) {
    const Dict &d = dicts[i];
    if (d.guest == guest && d.content == content && d.size == size && d.print == print) return d.dd;
  }
  return nullptr;
}

u64 word_at(const u8 *p, u64 at, u64 size) {
  u64 w = 0;
  memcpy(&w, p + at, size - at < 8 ? size - at : 8);
  return w;
}

}  // namespace

u64 zstd_fingerprint(const void *content, u64 size) {
  const u8 *p = static_cast<const u8 *>(content);
  const u64 k = 0xc2b2ae3d27d4eb4full;
  u64 h = (size * 0x9e3779b97f4a7c15ull ^ word_at(p, 0, size)) * k;
  h ^= h >> 29;
  auto mix = [&](u64 at) {
    h = (h ^ word_at(p, at, size)) * k;
    h ^= h >> 29;
  };
  for (u64 at = 8; at < 64 && at < size; at += 8) mix(at);
  const u64 mid_end = size / 2 + 64 < size ? size / 2 + 64 : size;
  for (u64 at = size / 2; at < mid_end; at += 8) mix(at);
  for (u64 at = size > 64 ? size - 64 : 0; at < size; at += 8) mix(at);
  return h;
}

const ZSTD_DDict *zstd_dict_for(u64 guest, u64 content, u64 size) {
  if (content == 0 || size == 0 || size > ZSTD_DICT_MAX || content > ZSTD_GUEST_END - size) return nullptr;
  const void *bytes = reinterpret_cast<const void *>(content);
  const u64 print = zstd_fingerprint(bytes, size);
  plat_mutex_lock_shared(&dict_lock);
  const ZSTD_DDict *hit = find(guest, content, size, print);
  const bool full = ndicts >= ZSTD_DICTS;
  plat_mutex_unlock_shared(&dict_lock);
  if (hit) return hit;
  // Entries are never removed: once the cache is full, a new dictionary is not worth preparing.
  if (full) {
    plat_mutex_lock(&dict_lock);
    if (!full_logged) {
      full_logged = 1;
      rt_log("zstd: more than %d dictionaries: further ones decode in the guest", ZSTD_DICTS);
    }
    plat_mutex_unlock(&dict_lock);
    return nullptr;
  }
  ZSTD_DDict *made = ZSTD_createDDict(bytes, size);
  if (!made) return nullptr;
  plat_mutex_lock(&dict_lock);
  if (const ZSTD_DDict *other = find(guest, content, size, print)) {
    plat_mutex_unlock(&dict_lock);
    ZSTD_freeDDict(made);
    return other;
  }
  if (ndicts >= ZSTD_DICTS) {
    if (!full_logged) {
      full_logged = 1;
      rt_log("zstd: more than %d dictionaries: further ones decode in the guest", ZSTD_DICTS);
    }
    plat_mutex_unlock(&dict_lock);
    ZSTD_freeDDict(made);
    return nullptr;
  }
  const int index = ndicts;
  dicts[ndicts++] = Dict{guest, content, size, print, made};
  plat_mutex_unlock(&dict_lock);
  rt_log("zstd: host dictionary %d for %s %#llx: %llu bytes at %#llx, id %u", index, guest ? "DDict" : "raw dict",
         (unsigned long long)(guest ? guest : content), (unsigned long long)size, (unsigned long long)content,
         ZSTD_getDictID_fromDDict(made));
  return made;
}

int zstd_dict_count(void) {
  plat_mutex_lock_shared(&dict_lock);
  const int n = ndicts;
  plat_mutex_unlock_shared(&dict_lock);
  return n;
}

void zstd_dict_reset(void) {
  plat_mutex_lock(&dict_lock);
  for (int i = 0; i < ndicts; ++i) ZSTD_freeDDict(dicts[i].dd);
  ndicts = 0;
  full_logged = 0;
  plat_mutex_unlock(&dict_lock);
}
