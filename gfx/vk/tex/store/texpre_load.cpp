// Loading a precomputed BC7 texture: the whole file read, its frames walked and checked against
// the size the texture needs, then decoded on up to eight threads straight into the caller's
// buffer.
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/tex/store/texpre_int.h"
#include "platform/plat_file.h"

namespace {

// Turns a key into a texture's BC7 bytes in the caller's buffer. vk_texpre_load reads the file of
// an indexed key, texpre_bc7_decode walks and decodes it through a temporary frame table, and a
// success is counted under the store's lock. A file that cannot be read or decoded goes to
// not_used and the load returns 0.
std::atomic<u32> g_last_threads{0};  // tests

void not_used(const char *path, u64 size, const char *cause) {
  // fetch_add gives the earlier count, so the first 16 refusals are logged, two lines each.
  if (tp_store.n_logged.fetch_add(1, std::memory_order_relaxed) >= 16) return;
  rt_log("vk: %s does not hold %llu bytes of BC7; not used", path, (unsigned long long)size);
  rt_log("vk: %s: %s", path, cause);
}

}  // namespace

int texpre_bc7_decode(const u8 *file, u64 n, u8 *dst, u64 size, const char **cause) {
  const u32 cap = texpre_frames_cap(size);
  auto *f = (TexpreFrame *)malloc(sizeof(TexpreFrame) * cap);
  if (!f) {
    *cause = "out of memory for its frame table";
    return 0;
  }
  const u32 k = texpre_frames_walk(file, n, size, f, cap, cause);
  int ok = 0;
  // A refused walk leaves dst untouched, whereas a failed decode may already have written part of
  // it.
  if (k) {
    u32 threads = 0;
    if (texpre_frames_decode(file, f, k, dst, &threads) == 0) ok = 1;
    else *cause = "a frame does not decode to its declared size";
    g_last_threads.store(threads, std::memory_order_relaxed);
  }
  free(f);
  return ok;
}

int vk_texpre_load(u64 key, void *dst, u64 size) {
  if (!vk_texpre_has(key)) return 0;
  TexpreStore &T = tp_store;
  char path[1100];
  snprintf(path, sizeof path, "%s/%016llx.bc7.zst", T.dir, (unsigned long long)key);
  u64 n = 0;
  char *file = plat_file_read(path, &n);
  if (!file) {
    not_used(path, size, plat_file_read_error());
    return 0;
  }
  const char *cause = "";
  const int ok = texpre_bc7_decode((const u8 *)file, n, (u8 *)dst, size, &cause);
  // cause points to string literals, not into the file, so it outlives this free.
  free(file);
  if (!ok) {
    not_used(path, size, cause);
    return 0;
  }
  plat_mutex_lock(&T.lock);
  const u64 hits = ++T.n_hit;
  T.hit_bytes += size;
  const u64 bytes = T.hit_bytes;
  plat_mutex_unlock(&T.lock);
  // Logs at hits 1, 2, 4, 8 and so on, from copies taken under the lock.
  if (std::has_single_bit(hits))
    rt_log("vk: %llu precomputed BC7 textures loaded (%.0f MiB)", (unsigned long long)hits, bytes / 1048576.0);
  return 1;
}

u32 texpre_test_load_threads(void) { return g_last_threads.load(std::memory_order_relaxed); }
