// What the diagnostics read of the graphics components above them, joined at start: the flight
// recorder's work counts, the presenter's thumbnail ring and the dump key, the HDR conversion
// of shots, the back end's exit statistics and shader count for the statistics hub, and the
// capture recorder.
#include "core/boot/rt_entry.h"
#include "core/diag/flight.h"
#include "core/diag/perf.h"
#include "core/diag/seqwatch.h"
#include "gfx/cap/cap.h"
#include "gfx/present/gfx_hdr_pick.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/shot/gfx_shot.h"
#include "gfx/qgx/host/gfx_frame.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/exec/ind/vk_ind.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/pipe/store/gfx_shader.h"
#include "gfx/vk/replay/vk_backend.h"
#include "input/input_kbd.h"

namespace {

// The command execution's frame counters grow on the replay thread; a present reads them as they
// stand (a count may lag by the draws being recorded at that moment).
void exec_counts(u64 out[C_EXEC_N]) {
  const VkExecFrame &f = vk_exec_frame_all;
  out[C_SUBMITS] = __atomic_load_n(&f.submits, __ATOMIC_RELAXED);
  out[C_PASSES] = __atomic_load_n(&f.passes, __ATOMIC_RELAXED);
  out[C_DRAWS] = __atomic_load_n(&f.draws, __ATOMIC_RELAXED);
  out[C_DRAWS_SEEN] = __atomic_load_n(&f.draws_seen, __ATOMIC_RELAXED);
  out[C_CLEARS] = __atomic_load_n(&f.clears, __ATOMIC_RELAXED);
  out[C_COPIES] = __atomic_load_n(&f.copies, __ATOMIC_RELAXED);
  out[C_DISPATCHES] = __atomic_load_n(&f.dispatches, __ATOMIC_RELAXED);
}

u64 shaders_loaded(void) { return (u64)gfx_shader_count(); }

}  // namespace

void rt_diag_hooks_install(void) {
  static const FlightSources sources = {exec_counts, shaders_loaded, vk_thumbs_enable, vk_thumbs_read,
                                       input_flight_key};
  flight_set_sources(&sources);
  gfx_present_hooks.flight_on = flight_thumbs_on;
  gfx_frame_set_hdr_to_srgb(gfx_hdr_to_srgb8);
  perf_set_backend_calls(gfx_exit_log, gfx_shader_count);
  // The capture recorder wraps the Vulkan back end when the settings ask for it (unless a tool
  // that measures the back end has put its own wrapper there); a capture in progress holds back
  // the sequence watch's timed exit and feeds the indirect-argument reader.
  if (!gfx_cap_wrap_set()) gfx_set_cap_wrap(cap_record_wrap);
  seqwatch_cap_busy = cap_busy;
  vk_ind_cap_busy = cap_busy;
  rt_ctl_targets_install();
}
