// Node state changes: the enter and leave lines, held input, probe windows and the until
// sequence that starts the world clock.
#include <cstdio>

#include "core/base/host.h"
#include "core/boot/rt_boot.h"
#include "core/diag/seqwatch.h"
#include "core/diag/seqwatch_int.h"
#include "core/diag/seqwatch_time_int.h"
#include "cpu/fnprof.h"
#include "cpu/hostfn.h"

namespace {

using ull = unsigned long long;

// Applies a node's change of state and what follows from it. seq_set_active works under seq_lock
// from start to end: it drops repeats, keeps the count of held nodes, logs, tells the phase sink,
// opens probe windows and advances the until sequence. When the last until step matches,
// until_point takes the watch off the function hook and starts the world clock.
void open_probes(int node, u64 frame) {
  for (int i = 0; i < seqw.nprobes; ++i)
    if (seqw.probes[i].node == node) seqw.probes[i].from.store(frame + seqw.probes[i].n, std::memory_order_relaxed);
}

// The until sequence is complete: the watch stops following nodes and the world clock starts.
void until_point(int k, int on, u64 frame) REQUIRES(seq_lock) {
  seqw.seq_on.store(0, std::memory_order_release);
  fnprof_watch.store(nullptr, std::memory_order_release);
  // Function-entry profiling stays on while the census still needs it.
  if (!fnprof_census.load(std::memory_order_relaxed) && seqw.env.fnprof_set) seqw.env.fnprof_set(0);
  const u64 now = seq_now_ns();
  // 0 means the until point has not come, so a clock reading of 0 is stored as 1.
  seqw.window_t0.store(now ? now : 1, std::memory_order_release);
  hostfn_time_window(frame);
  // One more than the frame, so that frame 0 differs from the unset 0; seqwatch_frame adds one on
  // its side too.
  seqw.window_frame.store(frame + 1, std::memory_order_release);
  open_probes(-2, frame);
  if (seqw.exit_ns) seqw.window_end.store(now + seqw.exit_ns, std::memory_order_release);
  rt_log("seq: watch off at %s %s frame %llu (KZV_SEQ_UNTIL)%s", on ? "the start of" : "the end of",
         seqw.nodes[k].name, (ull)frame, seqw.exit_ns ? "; the run ends after KZV_SEQ_EXIT" : "");
}

}  // namespace

void seq_set_active(int k, int on, u64 frame, const char *why) {
  plat_mutex_lock(&seq_lock);
  if ((seqw.active[k].load(std::memory_order_relaxed) != 0) == (on != 0)) {
    plat_mutex_unlock(&seq_lock);
    return;
  }
  seqw.active[k].store(on ? 1 : 0, std::memory_order_relaxed);
  if (seqw.held[k]) {
    // Entering or leaving a held node also clears movie_ended below, so an earlier movie's end
    // cannot release a new hold.
    seqw.nheld_active.fetch_add(on ? 1 : -1, std::memory_order_acq_rel);
    seqw.movie_ended.store(0, std::memory_order_release);
  }
  const u64 now = seq_now_ns();
  const double secs = rt_guest_start_ns && now > rt_guest_start_ns ? (double)(now - rt_guest_start_ns) / 1e9 : 0;
  rt_log("seq: %s %s frame %llu at %.1f s%s", on ? "enter" : "leave", seqw.nodes[k].name, (ull)frame, secs, why);
  if (on) {
    if (void (*sink)(const char *) = seqwatch_phase_sink) sink(seqw.nodes[k].name);
    open_probes(k, frame);
  }
  // Steps must match in their listed order; a change that is not the next step is ignored and does
  // not set the sequence back.
  if (seqw.until_at < seqw.nuntil && seqw.until_node[seqw.until_at] == k && seqw.until_on[seqw.until_at] == (on != 0)) {
    ++seqw.until_at;
    if (seqw.until_at == seqw.nuntil && seqw.seq_on.load(std::memory_order_relaxed)) until_point(k, on, frame);
  }
  plat_mutex_unlock(&seq_lock);
}
