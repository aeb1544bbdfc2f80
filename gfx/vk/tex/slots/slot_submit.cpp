// The submit epoch, advanced once per recorded submission, and the texture counters logged once
// per 60 frames when performance tracing is on.
#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "gfx/vk/tex/slots/slots_int.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

namespace {

u64 logged_block GUARDED_BY(tex_lock) = ~0ull;

constexpr double kMiB = 1048576.0;

void perf_lines(u64 frame) REQUIRES(tex_lock) {
  rt_log("perf: frame %llu: texture aliases: content copied %llu, filled from storage %llu, left uninitialised %llu",
         (unsigned long long)frame, (unsigned long long)tex_reg.n_alias_copied,
         (unsigned long long)tex_reg.n_alias_upload, (unsigned long long)tex_reg.n_alias_uninit);
  tex_reg.n_alias_copied = tex_reg.n_alias_upload = tex_reg.n_alias_uninit = 0;
  TexUploadStats u{};
  tex_upload_stats_take(&u);
  rt_log("perf: frame %llu: texture re-uploads %llu (%.1f MiB, %.2f ms), after WriteTexels %llu (%.1f MiB, %.2f ms)",
         (unsigned long long)frame, (unsigned long long)u.n, (double)u.bytes / kMiB, (double)u.ns / 1e6,
         (unsigned long long)u.wt_n, (double)u.wt_bytes / kMiB, (double)u.wt_ns / 1e6);
  u64 checks = 0, queries = 0, untracked = 0;
  vk_mem_snap_stats(&checks, &queries, &untracked);
  rt_log("perf: frame %llu: binding storage checks %llu (texture %llu), write-watch snapshot queries %llu, untracked %llu",
         (unsigned long long)frame, (unsigned long long)checks, (unsigned long long)u.checks,
         (unsigned long long)queries, (unsigned long long)untracked);
}

}  // namespace

void vk_texture_new_submit(void) {
  tex_lock_enter();
  // The epoch stays below 2^31: the memory code numbers its own snapshot epochs in the upper half,
  // and takes this one for a submission's snapshots only while it is in the lower half.
  u32 e = (tex_submit_epoch.load(std::memory_order_relaxed) + 1) & 0x7FFFFFFFu;
  if (!e) e = 1;
  tex_submit_epoch.store(e, std::memory_order_relaxed);
  if ((rt_trace & RT_TRACE_PERF) && tex_reg.tex_alias > 0) {
    const u64 block = __atomic_load_n(&gfx_counters.frames, __ATOMIC_RELAXED) / 60;
    if (block != logged_block) {
      logged_block = block;
      perf_lines(block * 60);
    }
  }
  tex_lock_leave();
}

void slot_submit_reset(void) {
  tex_lock_enter();
  logged_block = ~0ull;
  tex_submit_epoch.store(1, std::memory_order_relaxed);
  tex_lock_leave();
}
