// The --texpre run: every recorded source and every BC7 file of the store, handed out one at a
// time to a pool of "texpre" threads.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/tex/bc7/bc7enc_c.h"
#include "gfx/vk/tex/store/texpre_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"

namespace {

// Lists the recorded sources and the BC7 files into one array and lets a pool of threads work
// through it. Each worker takes the next index from an atomic counter, picks the job by the name's
// ending and adds its totals under enc_lock when it runs out of names. The array must be complete
// before the first worker starts, since workers read it without a lock. After joining the threads,
// vk_texpre_encode prints the sums and returns 1 if a file failed.
struct EncList {
  char (*names)[64];
  u32 n, cap;
  std::atomic<u32> next{0};
  PlatMutex enc_lock;
  u64 in_bytes GUARDED_BY(enc_lock), out_bytes GUARDED_BY(enc_lock), texels GUARDED_BY(enc_lock);
  u32 failed GUARDED_BY(enc_lock);
};

struct Listing {
  EncList *list;
  const char *part;  // what a name of this folder must contain
};

int src_cb(const char *name, void *ctx) {
  const Listing *l = (const Listing *)ctx;
  EncList *e = l->list;
  // Names that would not fit with their terminator are left out rather than cut, so 63 characters
  // is the longest taken.
  if (strlen(name) >= sizeof e->names[0] || !strstr(name, l->part)) return 1;
  if (e->n == e->cap) {
    const u32 cap = e->cap ? e->cap * 2 : 256;
    auto *grown = (char(*)[64])realloc(e->names, sizeof e->names[0] * cap);
    if (!grown) rt_fatal("texpre: out of memory");
    e->names = grown;
    e->cap = cap;
  }
  snprintf(e->names[e->n++], sizeof e->names[0], "%s", name);
  return 1;
}

void enc_worker(void *arg) {
  EncList *e = (EncList *)arg;
  // Totals stay local until the end, so workers meet at the lock only once each.
  u64 in = 0, out = 0, texels = 0;
  u32 failed = 0;
  // fetch_add gives each index to one worker only. Relaxed order is enough, as the counter guards
  // no other data.
  for (u32 i; (i = e->next.fetch_add(1, std::memory_order_relaxed)) < e->n;) {
    const char *name = e->names[i];
    const int ok = strstr(name, ".bc7.zst") ? rechunk_one(name) : encode_one(name, &in, &out, &texels);
    if (!ok) failed++;
    if ((i + 1) % 100 == 0) {
      printf("texpre: %u of %u\n", i + 1, e->n);
      fflush(stdout);
    }
  }
  plat_mutex_lock(&e->enc_lock);
  e->in_bytes += in;
  e->out_bytes += out;
  e->texels += texels;
  e->failed += failed;
  plat_mutex_unlock(&e->enc_lock);
}

int jobs(void) {
  const char *v = cfg_get("KZV_TEXPRE_JOBS");
  const long n = v ? strtol(v, nullptr, 10) : 0;
  // A positive number is capped at TEXPRE_MAX_JOBS; unset, zero, negative or non-numeric values
  // fall through to the CPU count.
  if (n > 0) return n < TEXPRE_MAX_JOBS ? (int)n : TEXPRE_MAX_JOBS;
  return plat_cpu_count();
}

}  // namespace

int vk_texpre_encode(void) {
  if (!vk_texpre_on()) {
    printf("texpre: off (set KZV_TEXPRE=1 or KZV_TEXPRE=<dir>)\n");
    fflush(stdout);
    return 1;
  }
  bc7enc_c_init();
  const TexpreStore &T = tp_store;
  char src[1100];
  snprintf(src, sizeof src, "%s/src", T.dir);
  EncList list{};
  // Both listings append to the same array; the name's ending later tells the worker which job to
  // do.
  Listing sources{&list, ".astc.zst"}, bc7{&list, ".bc7.zst"};
  (void)plat_file_list(src, ".zst", src_cb, &sources);
  (void)plat_file_list(T.dir, ".bc7.zst", src_cb, &bc7);
  const int threads = jobs();
  printf("texpre: %d files in %s (to encode) and %s (to check for frames) with %d threads\n", (int)list.n, src, T.dir,
         threads);
  fflush(stdout);

  const u64 t0 = plat_now_ns();
  auto *t = (PlatThread **)calloc((size_t)threads, sizeof(PlatThread *));
  int started = 0;
  // Slots are filled by started, not i, so a thread that fails to start leaves no gap for the join
  // loop.
  for (int i = 0; t && i < threads; i++)
    if ((t[started] = plat_thread_new(enc_worker, &list, "texpre"))) started++;
  // With no thread at all, or no memory for the array, the whole list is worked through on this
  // thread.
  if (!started) enc_worker(&list);
  for (int i = 0; i < started; i++) plat_thread_join(t[i]);
  free(t);
  const double secs = (plat_now_ns() - t0) / 1e9;

  plat_mutex_lock(&list.enc_lock);
  const u32 failed = list.failed;
  printf("texpre: %d encoded, %d failed, %.1f M texels in %.1f s; %.1f MiB of ASTC (zstd) -> %.1f MiB of BC7 (zstd)\n",
         (int)(list.n - failed), (int)failed, list.texels / 1e6, secs, list.in_bytes / 1048576.0,
         list.out_bytes / 1048576.0);
  plat_mutex_unlock(&list.enc_lock);
  fflush(stdout);
  free(list.names);
  return failed ? 1 : 0;
}
