// Recording a texture the store lacks: its source record is copied at once and compressed and
// written by a thread of its own, so the game never waits for the disk; at most 1 GiB of records
// wait at any time.
#include <zstd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/tex/store/texpre_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"

namespace {

// Copies a texture into a source record on the calling thread and hands it to a writer, which
// compresses it, writes it and frees it. The byte count under the store's lock links the two:
// recording reserves a record's bytes before allocating them, and the writer gives them back at
// its end. The job owns its buffer.
struct WriteJob {
  u64 h;    // key
  u64 n;    // bytes of the record
  u8 *buf;  // the uncompressed record
};

void writer(void *arg) {
  WriteJob *job = (WriteJob *)arg;
  TexpreStore &T = tp_store;
  const size_t bound = ZSTD_compressBound((size_t)job->n);
  if (u8 *z = (u8 *)malloc(bound)) {
    const size_t zn = ZSTD_compress(z, bound, job->buf, (size_t)job->n, TEXPRE_SRC_LEVEL);
    if (!ZSTD_isError(zn)) {
      char dir[1100], path[1200];
      snprintf(dir, sizeof dir, "%s/src", T.dir);
      plat_file_mkdir_p(dir);
      snprintf(path, sizeof path, "%s/%016llx.astc.zst", dir, (unsigned long long)job->h);
      if (!plat_file_write_atomic(path, z, zn)) rt_log("vk: cannot write %s", path);
    }
    free(z);
  }
  // Runs after failures too: bytes not given back would shrink the budget for the rest of the run
  // and keep texpre_test_wait_writes waiting forever.
  plat_mutex_lock(&T.lock);
  T.pending -= job->n;
  plat_mutex_unlock(&T.lock);
  free(job->buf);
  free(job);
}

}  // namespace

void vk_texpre_record(u64 key, const qgx_texdesc *desc, const VkTexpreRegion *regions, u32 n, const void *storage,
                      u64 size) {
  t_init();
  TexpreStore &T = tp_store;
  if (!T.on || !T.record) return;
  // Must equal the length texpre_src_build reports, which the writer subtracts: one region with
  // 4096 bytes of storage makes 4096 + 20 + 64 = 4180.
  const u64 bytes = size + (u64)n * sizeof(VkTexpreRegion) + TEXPRE_HEAD_BYTES;
  plat_mutex_lock(&T.lock);
  if (qgx_hm_get(&T.seen, &key)) {
    plat_mutex_unlock(&T.lock);
    return;
  }
  // This refusal comes before the key enters seen, so a later call in the same run may still
  // record the texture.
  if (T.pending + bytes > T.budget) {
    const u64 over = ++T.n_over;
    const double mib = T.pending / 1048576.0;
    plat_mutex_unlock(&T.lock);
    if (std::has_single_bit(over))
      rt_log("vk: %llu textures not recorded: %.0f MiB already wait for the disk (next run records them)",
             (unsigned long long)over, mib);
    return;
  }
  qgx_hm_put(&T.seen, &key, (void *)1);
  T.pending += bytes;
  T.n_rec++;
  plat_mutex_unlock(&T.lock);

  auto *job = (WriteJob *)malloc(sizeof(WriteJob));
  u64 len = 0;
  u8 *rec = texpre_src_build(desc, regions, n, storage, size, &len);
  if (!job || !rec) rt_fatal("vk: out of memory recording a texture");
  *job = WriteJob{key, len, rec};
  if (!plat_thread_spawn(writer, job, "texpre", 0)) writer(job);
}

void texpre_test_wait_writes(void) {
  for (;;) {
    plat_mutex_lock(&tp_store.lock);
    const u64 left = tp_store.pending;
    plat_mutex_unlock(&tp_store.lock);
    if (!left) return;
    plat_sleep_ns(1000000);
  }
}

void texpre_test_budget(u64 bytes) {
  // The start sets the default budget, so it must run first or it would overwrite this one.
  t_init();
  plat_mutex_lock(&tp_store.lock);
  tp_store.budget = bytes;
  plat_mutex_unlock(&tp_store.lock);
}
