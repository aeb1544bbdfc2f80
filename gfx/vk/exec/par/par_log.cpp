// The statistics line of the chunked replay (and of the measuring walk).
#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/exec/par/par_int.h"

// Prints what the counters in P gathered since the last call, then starts a new interval. With
// mode 0 it can report only the measuring walk; otherwise it reports chunked and serial
// submissions, the reasons for staying serial and the averages. Sums are divided by frames or by
// chunked submissions, and nanoseconds by 1e6 to give milliseconds. The counters are cleared even
// when neither line was printed, so old sums do not leak into the next interval.
void vk_exec_par_log(void) {
  const u64 frames = gfx_counters.frames;
  const u64 moved = frames - P.w_frames0;
  // With chunked submissions but an unchanged frame counter the divisor is 1, so the per-frame
  // figures are plain totals: 3,000,000 ns of walk reads as 3.000 ms.
  const double nf = moved == 0 && P.n_par != 0 ? 1.0 : (double)moved;
  if (P.walk_diag && P.mode == 0 && P.w_subs != 0 && moved != 0)
    rt_log("perf: light walk %.3f ms per frame (%llu frames, %llu submissions, max %.3f ms each; %.0f draws per frame)",
           (double)P.walk_ns / 1e6 / nf, (unsigned long long)moved, (unsigned long long)P.w_subs,
           (double)P.max_rec_ns / 1e6, (double)P.n_draws / nf);
  if (P.mode != 0 && (P.n_par != 0 || moved != 0)) {
    const double np = (double)P.n_par;
    const double fnf = nf > 0 ? nf : 1.0;
    rt_log("perf: replay in chunks: %llu submissions (%.1f chunks, %.0f draws each), serial %llu (in-order op) %llu "
           "(under 2 chunks) %llu (counting on); in-order ops: report %llu reset %llu cond %llu queues %llu; per frame "
           "walk %.3f ms, chunks %.3f ms (max %.3f a submission); first send %.2f ms after the chunks start (a "
           "submission); uniform snapshot drops before the last chunk %llu, chunks recorded again for them %llu; "
           "conditions decided by the walk %llu; cuts inside a pass %.1f a submission (KZV_REPLAY_PAR_INPASS)",
           (unsigned long long)P.n_par, P.n_par ? (double)P.n_chunks / np : 0.0,
           P.n_par ? (double)P.n_draws / np : 0.0,
           (unsigned long long)(P.n_serial[WHY_REPORT] + P.n_serial[WHY_RESET] + P.n_serial[WHY_COND] +
                                P.n_serial[WHY_QUEUE]),
           (unsigned long long)P.n_serial[WHY_FEW], (unsigned long long)P.n_serial[WHY_BUSY],
           (unsigned long long)P.n_serial[WHY_REPORT], (unsigned long long)P.n_serial[WHY_RESET],
           (unsigned long long)P.n_serial[WHY_COND], (unsigned long long)P.n_serial[WHY_QUEUE],
           (double)P.walk_ns / 1e6 / fnf, (double)P.rec_ns / 1e6 / fnf, (double)P.max_rec_ns / 1e6,
           P.n_par ? (double)P.first_ns / 1e6 / np : 0.0, (unsigned long long)P.drops_early,
           (unsigned long long)P.n_again, (unsigned long long)P.n_cond, P.n_par ? (double)P.n_inpass / np : 0.0);
  }
  P.first_ns = P.n_par = P.n_chunks = P.n_draws = P.walk_ns = P.rec_ns = P.max_rec_ns = P.drops_early = P.w_subs = 0;
  for (u64 &w : P.n_serial) w = 0;
  P.n_cond = P.n_again = P.n_inpass = 0;
  // Takes the value read at the top, so a frame counted while the line was being written falls
  // into the next interval.
  P.w_frames0 = frames;
}
