// Per-frame replay counters, the textures written in a frame, the frame line ("gfx" trace item)
// and the submission log of every 120th frame ("perf" trace item).
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "platform/plat_clock.h"
#include "platform/plat_sys.h"

namespace {

// One written texture, keyed by its memory address; n counts its writes in the frame.
struct FrameWritten {
  u64 mem;
  u32 w, h, fmt, n;
};
FrameWritten fw[64];
int nfw;
u64 presented;

// One recorded submission: its start, relative to the last present, and its length, both in
// microseconds.
struct SubLog {
  u32 at_us, dur_us, draws, thread;
};
SubLog sublog[48];
int nsublog;
int sublog_on;
u64 sublog_t0;

}  // namespace

int frame_written_count(void) { return nfw; }

// Size and format are those of the first write to an address; later writes only raise the count.
// Once 64 addresses are held, new ones are ignored.
void vk_exec_frame_written(const tex_t *t) {
  if (!(rt_trace & RT_TRACE_GFX) || !t) return;
  for (int i = 0; i < nfw; i++)
    if (fw[i].mem == t->mem) {
      fw[i].n++;
      return;
    }
  if (nfw < 64) fw[nfw++] = FrameWritten{t->mem, t->d.width, t->d.height, (u32)t->d.format, 1};
}

u64 vk_exec_presented_frames(void) { return presented; }

void vk_exec_frame_log(const tex_t *tex, u64 frame) {
  // Stored whether or not tracing is on, because vk_exec_presented_frames hands it to other code.
  presented = frame;
  vk_mem_lost_log(frame);
  if (rt_trace & RT_TRACE_GFX) {
    char list[512];
    int len = 0;
    list[0] = 0;
    int written = 0;
    for (int i = 0; i < nfw; i++) {
      if (tex && fw[i].mem == tex->mem) written = 1;
      // Skips the text but keeps looping, so a presented texture late in the list is still found
      // as written.
      if (len >= 464) continue;
      const int w = snprintf(list + len, sizeof list - (size_t)len, " %p:%ux%u/%#x*%u", (void *)(uintptr_t)fw[i].mem,
                             fw[i].w, fw[i].h, fw[i].fmt, fw[i].n);
      // snprintf returns the length it wanted, not what fitted, so a cut entry pins len to the
      // last byte and ends the list.
      if (w > 0) len = len + w < (int)sizeof list ? len + w : (int)sizeof list - 1;
    }
    const VkExecFrame &f = vk_exec_frame_all;
    rt_log("frame %llu: submits %llu passes %llu draws %llu/%llu clears %llu copies %llu dispatches %llu; present %p "
           "%ux%u/%#x written %d; feedback draws %llu barriers %llu restarts %llu layouts %llu; skips off %llu "
           "scissor %llu program %llu no-vs %llu shader-missing %llu pipe-wait %llu pipe-failed %llu mesh %llu "
           "listed %llu; targets%s",
           (unsigned long long)frame, (unsigned long long)f.submits, (unsigned long long)f.passes,
           (unsigned long long)f.draws, (unsigned long long)f.draws_seen, (unsigned long long)f.clears,
           (unsigned long long)f.copies, (unsigned long long)f.dispatches,
           (void *)(uintptr_t)(tex ? tex->mem : 0), tex ? (unsigned)tex->d.width : 0u,
           tex ? (unsigned)tex->d.height : 0u, tex ? (unsigned)tex->d.format : 0u, written,
           (unsigned long long)f.fb_draws, (unsigned long long)f.fb_barriers, (unsigned long long)f.fb_restarts,
           (unsigned long long)f.fb_layouts, (unsigned long long)f.skip[0], (unsigned long long)f.skip[1],
           (unsigned long long)f.skip[2], (unsigned long long)f.skip[3], (unsigned long long)f.skip[4],
           (unsigned long long)f.skip[5], (unsigned long long)f.skip[6], (unsigned long long)f.skip[7],
           (unsigned long long)f.skip[8], list);
  }
  // The counters are cleared as a flat u64 array from passes on, so passes must stay the first
  // field of VkExecFrame and the other fields must be u64; otherwise the loop would write past the
  // struct or garble a field.
  u64 *counts = &vk_exec_frame_all.passes;  // read at presents while they are cleared
  for (size_t i = 0; i < sizeof(VkExecFrame) / sizeof(u64); i++) __atomic_store_n(&counts[i], 0, __ATOMIC_RELAXED);
  nfw = 0;
}

int sublog_active(void) { return sublog_on; }

// was_on is the state when recording began, so a submission already under way when the log is
// switched on is left out. Entries beyond 48 are dropped.
void sublog_note(int was_on, u64 t0_ns, u64 end_ns, u32 draws) {
  if (!was_on || nsublog >= 48) return;
  sublog[nsublog++] = SubLog{(u32)((t0_ns - sublog_t0) / 1000), (u32)((end_ns - t0_ns) / 1000), draws, plat_thread_id()};
}

// Prints what the interval just ended collected, then decides about the next one. The present of
// frame 120 switches the log on; that of frame 121 prints it and switches it off.
void vk_exec_present_note(u64 frame) {
  if (!(rt_trace & RT_TRACE_PERF)) return;
  if (sublog_on && nsublog) {
    char list[1600];
    int len = 0;
    list[0] = 0;
    for (int i = 0; i < nsublog && len < 1552; i++) {
      const SubLog &e = sublog[i];
      // A start of 1500 and a length of 300 microseconds with 12 draws prints as 1.5+0.3/12. The
      // star marks a thread other than the first entry's.
      const int w = snprintf(list + len, sizeof list - (size_t)len, " %.1f+%.1f/%u%s", e.at_us / 1000.0,
                             e.dur_us / 1000.0, e.draws, e.thread != sublog[0].thread ? "*" : "");
      if (w > 0) len = len + w < (int)sizeof list ? len + w : (int)sizeof list - 1;
    }
    rt_log("perf: frame %llu submissions (ms after the previous present + ms recording / draws; * another thread):%s",
           (unsigned long long)frame, list);
  }
  nsublog = 0;
  sublog_on = frame % 120 == 0;
  // Start times of the next interval are measured from here.
  sublog_t0 = plat_now_ns();
}
