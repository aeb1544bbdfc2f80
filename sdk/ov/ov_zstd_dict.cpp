// The game's zstd dictionaries as prepared host dictionaries: made once per content and kept for
// the whole process, found again by where the content lies and by a fingerprint of its bytes.
#include <xxhash.h>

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

}  // namespace

// Every byte counts: the game reuses a dictionary's memory for another of the same size, and
// a sample of the bytes would hand the new content the old prepared dictionary.
u64 zstd_fingerprint(const void *content, u64 size) { return XXH3_64bits(content, size); }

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
