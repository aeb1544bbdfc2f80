// The write-watch line and the mirror line, per frame since the previous line.
#include <cstdio>

#include "core/base/host.h"
#include "gfx/vk/mem/mirror/mirror_int.h"

// Writes the mirror statistics gathered since the previous call, mostly as averages per frame. The
// totals that vk_mem_mirror_end adds to macc are taken under mirror_stat_lock, while the flush and
// verify counters are drained by atomic exchange. The live and refused pool counts are only read,
// so they carry over from line to line.
std::atomic<u64> mirror_last_frame;

namespace {
constexpr double kMiB = 1048576.0;
}  // namespace

void mirror_log(u64 frame) {
  ww_log(frame);
  if (!vk_mirror_on) return;
  // Copy and clear share one hold of the lock: counts a submission added between the two would be
  // lost.
  plat_mutex_lock(&mirror_stat_lock);
  const MirrorAcc a = macc;
  macc = MirrorAcc{};
  plat_mutex_unlock(&mirror_stat_lock);
  const u64 last = mirror_last_frame.exchange(frame);
  // A frame number that has not advanced divides by 1, not zero. From frame 120 to 180, 90 submits
  // print as 1.50.
  const double m = last < frame ? (double)(frame - last) : 1.0;
  const i64 fcalls = m_flush_calls.exchange(0), fbytes = m_flush_bytes.exchange(0);
  char vtext[160] = "";
  // These three are totals since the last line, not divided by m.
  if (mirror_verify)
    snprintf(vtext, sizeof vtext, "; verify: pages compared %lld, skipped %lld (written since), mismatches %lld",
             (long long)v_pages.exchange(0), (long long)v_skipped.exchange(0), (long long)v_mismatch.exchange(0));
  char reup[128] = "";
  if (reup_diag)
    snprintf(reup, sizeof reup, "; %.3f MiB uploaded again after only the GPU wrote them (KZV_MIRROR_REUP)",
             a.reup_bytes / kMiB / m);
  // Times are summed in nanoseconds, so 1e6 turns them into milliseconds: 3000000 over two frames
  // prints 1.500.
  rt_log("mem: mirror frame %llu: pools %lld, %.1f MiB device-local; stay imported: budget %lld (%.1f MiB), "
         "untracked %lld, overlapping %lld, failed %lld; per frame: submits %.2f, syncs %.1f, upload %.3f MiB in "
         "%.1f ranges, first use %.2f pools %.3f MiB, write-back %.3f MiB in %.1f ranges, flush calls %.1f "
         "(%.3f MiB), queries %.1f pre-snap (%.1f MiB) + %.1f sync, prologues %.2f, tracking cpu %.3f ms "
         "(pre-snap %.3f, syncs %.3f)%s; GPU-written kept %.3f MiB%s",
         (unsigned long long)frame, (long long)m_live_n.load(), m_live_bytes.load() / kMiB,
         (long long)m_refused_n[MR_BUDGET].load(), m_refused_bytes[MR_BUDGET].load() / kMiB,
         (long long)m_refused_n[MR_UNTRACKED].load(), (long long)m_refused_n[MR_OVERLAP].load(),
         (long long)m_refused_n[MR_ALLOC].load(), a.subs / m, a.syncs / m, a.upload_bytes / kMiB / m,
         a.upload_copies / m, a.first_n / m, a.first_bytes / kMiB / m, a.wb_bytes / kMiB / m, a.wb_copies / m,
         fcalls / m, fbytes / kMiB / m, a.presnap_queries / m, a.presnap_bytes / kMiB / m, a.sync_queries / m,
         a.prologues / m, (a.presnap_t + a.sync_t) / 1e6 / m, a.presnap_t / 1e6 / m, a.sync_t / 1e6 / m, vtext,
         a.gpu_kept_bytes / kMiB / m, reup);
}
