// The frame dump's arming (settings at the first submission, or the control socket's command),
// its folder and files, the end at the dumped frame's present, and the hooks it fills.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/diag/vk_dump_frame.h"
#include "gfx/vk/diag/vk_dump_img.h"
#include "gfx/vk/diag/vk_dump_int.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_file.h"

// Set by arm and left set when vk_dump_present ends the dump; from then on dst.finished is what
// stops the recording.
std::atomic<int> vk_dump_armed{0};
// Guards dst. The recording hooks take it on their own threads, so it must not be held while
// waiting for those threads' work.
PlatMutex rec_lock;
DumpState dst;

namespace {

using ull = unsigned long long;

// A whole non-negative decimal number, else 0.
u64 number(const char *v) {
  if (!v || !*v) return 0;
  u64 n = 0;
  for (const char *p = v; *p; p++) {
    // The bound keeps n * 10 + 9 within 64 bits, so a number that is too long gives 0, as "12a"
    // does, instead of wrapping.
    if (*p < '0' || *p > '9' || n > (~0ull - 9) / 10) return 0;
    n = n * 10 + (u64)(*p - '0');
  }
  return n;
}

// Unset, empty and "0" are off; any other text is on, even "no" or "00".
bool flag(const char *name) {
  const char *v = cfg_get(name);
  return v && *v && strcmp(v, "0") != 0;
}

// The folder is open: the frame and the per-dump state.
void arm(u64 frame) REQUIRES(rec_lock) {
  dump_luts_reset();
  draws_init();
  draws_reset();
  dump_frame = frame;
  vk_dump_armed = 1;
  rt_log("vk_dump: frame %llu goes to %s", (ull)frame, dst.dump_dir);
}

// The pipeline statistics of the dump's passes, then the files closed (the end of a dump).
void write_stats(void) REQUIRES(rec_lock) {
  char path[450];
  snprintf(path, sizeof path, "%s/stats.txt", dst.dump_dir);
  if (!dst.stat_pool || !dst.stat_n) return;
  FILE *f = fopen(path, "w");
  if (!f) rt_fatal("vk_dump: cannot write to %s", path);
  fputs("pass prims vs_invocations clip_in clip_out fs_invocations\n", f);
  u64 *v = static_cast<u64 *>(calloc((size_t)dst.stat_n * 5, sizeof(u64)));
  if (!v) rt_fatal("vk_dump: out of memory");
  VkCtx *c = vk_ctx();
  // Each query gives five 64-bit counters, hence the stride of 40 bytes: query 2 starts at v[10].
  // The wait flag blocks until the results exist, so this belongs after the GPU has finished the
  // frame.
  const VkResult r = vkGetQueryPoolResults(c->device, dst.stat_pool, 0, (u32)dst.stat_n, (size_t)dst.stat_n * 40, v,
                                           40, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
  if (r == VK_SUCCESS)
    for (int q = 0; q < dst.stat_n; q++)
      fprintf(f, "%04d %llu %llu %llu %llu %llu\n", dst.stat_pass[q], (ull)v[q * 5], (ull)v[q * 5 + 1],
              (ull)v[q * 5 + 2], (ull)v[q * 5 + 3], (ull)v[q * 5 + 4]);
  free(v);
  fclose(f);
}

}  // namespace

void dt_printf(DumpText *t, const char *fmt, ...) {
  for (;;) {
    va_list ap;
    // Started anew in each round, because vsnprintf uses the list up.
    va_start(ap, fmt);
    const size_t room = t->cap - t->n;
    // With no buffer yet this only measures the text; the first round then always goes on to
    // allocate.
    const int n = vsnprintf(t->p ? t->p + t->n : nullptr, t->p ? room : 0, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // Strictly less, because the terminator needs a byte too. n does not count it, so the next
    // text overwrites it.
    if (t->p && (size_t)n < room) {
      t->n += (size_t)n;
      return;
    }
    // Adding n to the doubled size makes the second try fit. With 1000 of 1024 bytes used and 50
    // to add, the new size is 2098 and the room 1098.
    const size_t cap = (t->cap ? t->cap * 2 : 1024) + (size_t)n;
    char *p = static_cast<char *>(realloc(t->p, cap));
    if (!p) rt_fatal("vk_dump: out of memory");
    t->p = p;
    t->cap = cap;
  }
}

void dt_free(DumpText *t) {
  free(t->p);
  *t = DumpText{};
}

// Gives 2 in the dumped frame, 1 in a frame that is only logged and 0 otherwise. With log_from 98
// and dump_frame 100, frames 98 and 99 give 1, 100 gives 2 and 101 gives 0.
int dump_frame_kind(void) {
  if (dst.finished) return 0;
  const u64 f = frame_now(), d = dump_frame.load(std::memory_order_relaxed);
  if (!d) return 0;
  if (f == d) return 2;
  return dst.log_from && dst.log_from <= f && f < d ? 1 : 0;
}

// dst changes only after both passes.txt and dump_img_open have succeeded, so a refused folder
// leaves the current file and folder name in place. The caller holds rec_lock.
int dump_try_open_dir(const char *d) {
  char dir[sizeof dst.dump_dir];
  snprintf(dir, sizeof dir, "%s", d && *d ? d : "dump");
  plat_file_mkdir_p(dir);
  char path[450];
  snprintf(path, sizeof path, "%s/passes.txt", dir);
  FILE *f = fopen(path, "w");
  if (!f) return 0;
  if (!dump_img_open(dir)) {
    fclose(f);
    return 0;
  }
  if (dst.passes_f) fclose(dst.passes_f);
  dst.passes_f = f;
  memcpy(dst.dump_dir, dir, sizeof dir);
  // A new number makes shader_hash write the shaders it already knows again, into the new folder.
  dst.gen++;
  return 1;
}

void dump_open_dir(const char *d) {
  if (!dump_try_open_dir(d)) rt_fatal("vk_dump: cannot write to %s", d && *d ? d : "dump");
}

// The entries own their texts, so they are freed before the counts drop to 0.
void dump_pass_clear(void) {
  for (int i = 0; i < dst.nents; i++) free(dst.ents[i].text);
  dst.nents = dst.ents_over = dst.n_over_fs = dst.pass_draws = 0;
}

void vk_dump_init(void) {
  plat_mutex_lock(&rec_lock);
  dump_trace_ubo_init();
  dump_luts_setting(cfg_get("KZV_DUMP_TEX"));
  const u64 frame = number(cfg_get("KZV_DUMP"));
  // An open passes_f means a dump is already under way, and a repeated call must not restart it.
  if (frame && !dst.passes_f) {
    dst.log_from = number(cfg_get("KZV_DUMP_LOG"));
    dst.skip_runs = flag("KZV_DUMP_SKIP_RUNS");
    dst.dump_ubo = flag("KZV_DUMP_UBO");
    dst.stat_open = -1;
    dump_open_dir(cfg_get("KZV_DUMP_DIR"));
    arm(frame);
    // The buffer watch belongs to the dump armed at start.
    dump_buf_init(dst.dump_dir);
  }
  plat_mutex_unlock(&rec_lock);
}

int vk_dump_rearm(const char *d, int ubo, int luts, int log_n) {
  plat_mutex_lock(&rec_lock);
  // passes_f stays open from arming to the end of the dump, so a second request is refused with 0
  // until then.
  if (dst.passes_f) {
    plat_mutex_unlock(&rec_lock);
    return 0;
  }
  // A folder asked for over the control socket that cannot be written is refused, not fatal.
  if (!dump_try_open_dir(d)) {
    plat_mutex_unlock(&rec_lock);
    return -1;
  }
  const u64 now = __atomic_load_n(&gfx_counters.frames, __ATOMIC_RELAXED);
  dst.stat_n = 0;
  dst.stat_open = -1;
  dst.copied = dst.seq = 0;
  dst.finished = 0;
  dst.dump_ubo = ubo;
  dst.luts_only = luts;
  dst.last_targets = 0;
  dump_pass_clear();
  dump_luts_reset();
  // Queries have to be reset before they are used again; this does it from the host, without a
  // command buffer.
  if (dst.stat_pool) vkResetQueryPool(vk_ctx()->device, dst.stat_pool, 0, DUMP_QUERIES);
  // With 100 frames counted and log_n 3, frames 102 to 104 are logged and 105 is dumped; with
  // log_n 0 nothing is logged and 102 is dumped.
  dst.log_from = log_n > 0 ? now + 2 : 0;
  arm(now + (u64)(log_n > 0 ? log_n : 0) + 2);
  plat_mutex_unlock(&rec_lock);
  return 1;
}

void vk_dump_present(u64 frame) {
  plat_mutex_lock(&rec_lock);
  if (frame != dump_frame.load() || !dst.passes_f) {
    plat_mutex_unlock(&rec_lock);
    return;
  }
  // Set before the lock is dropped: dump_frame_kind now gives 0, so a draw that gets the lock
  // during the wait adds nothing to the ending dump.
  dst.finished = 1;
  plat_mutex_unlock(&rec_lock);
  // The GPU finishes the frame's work (and so the readbacks' copies) without the lock: the
  // recording threads may still be waiting for it.
  vk_sync_finish();
  plat_mutex_lock(&rec_lock);
  write_stats();
  dump_img_close();
  dump_buf_close();
  fclose(dst.passes_f);
  // Lets vk_dump_rearm accept the next dump, and makes a repeated present of this frame return
  // early.
  dst.passes_f = nullptr;
  rt_log("vk_dump: frame %llu: %d passes and dispatches, about %llu MB of PNGs in %s", (ull)frame, dst.seq,
         (ull)(png_bytes.load() >> 20), dst.dump_dir);
  plat_mutex_unlock(&rec_lock);
}

void vk_dump_close(void) {
  plat_mutex_lock(&rec_lock);
  if (dst.passes_f) fclose(dst.passes_f);
  dst.passes_f = nullptr;
  if (dst.stat_pool) vkDestroyQueryPool(vk_ctx()->device, dst.stat_pool, nullptr);
  // Cleared like passes_f, so that a second close does not release anything twice.
  dst.stat_pool = VK_NULL_HANDLE;
  dst.stat_n = 0;
  dump_trace_ubo_close();
  plat_mutex_unlock(&rec_lock);
  dump_img_close();
  dump_buf_close();
}

void vk_dump_test_reset(void) {
  vk_dump_close();
  plat_mutex_lock(&rec_lock);
  dump_pass_clear();
  // The number outlives the reset because the shader table keeps the dump each file was written
  // for. Counting from 0 again could match an old entry, and its file would be missing from the
  // new folder.
  const u32 gen = dst.gen;
  dst = DumpState{};
  dst.gen = gen;
  dst.stat_open = -1;
  plat_mutex_unlock(&rec_lock);
  dump_img_close();
  dump_frame = 0;
  vk_dump_armed = 0;
}

void vk_dump_install(void) {
  VkHooks &h = vk_hooks;
  h.dump_init = vk_dump_init;
  // A test without the lock, for callers on the recording path; vk_dump_draw decides again under
  // rec_lock.
  h.dump_armed = [] { return vk_dump_armed.load(std::memory_order_relaxed); };
  h.dump_present = vk_dump_present;
  h.dump_draw = vk_dump_draw;
  h.dump_pass_begin = vk_dump_pass_begin;
  h.dump_pass_close = vk_dump_pass_close;
  h.dump_pass_end = vk_dump_pass_end;
  h.dump_dispatch = vk_dump_dispatch;
  h.dump_copy = vk_dump_copy;
  h.dump_shutdown = vk_dump_close;
  h.trace_3d = vk_trace_3d_writes;
  h.dump_draw_after = vk_dump_draw_after;
}
