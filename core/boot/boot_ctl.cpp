// What the control socket's commands act on: the program's screenshot, input, memory, video-memory
// and window functions, handed to the command interpreter before anything can send a command.
#include "core/base/ctl/ctl.h"
#include "core/base/host.h"
#include "core/boot/rt_entry.h"
#include "core/diag/flight.h"
#include "core/diag/seqwatch.h"
#include "core/hack/hack.h"
#include "core/memory/memory.h"
#include "gfx/cap/cap.h"
#include "gfx/present/shot/gfx_shot.h"
#include "gfx/present/win/gfx_win.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_frame.h"
#include "gfx/vk/diag/vk_dump_frame.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/image/vk_tex_image.h"
#include "input/input_script.h"

namespace {

// Fills one table of function pointers and hands it to the control layer through ctl_targets_set.
// Most entries point straight at functions of other subsystems; presents and in_guest are small
// adapters for the frame counter and for checking guest ranges. The counter is read atomically
// with relaxed order, which gives a whole value but orders no other memory.
u64 presents(void) { return __atomic_load_n(&gfx_counters.frames, __ATOMIC_RELAXED); }

int in_guest(u64 a, u64 n) {
  const RtGuestLayout *l = mem_layout();
  if (!l || a + n < a) return 0;
  const RtRange &r = l->aslr;
  // Works by subtraction, so base + size is never formed and cannot overflow. With base 0x1000 and
  // size 0x100, a = 0x10F0 accepts n up to 0x10.
  return r.size && a >= r.base && a - r.base <= r.size && n <= r.size - (a - r.base);
}

}  // namespace

void rt_ctl_targets_install(void) {
  static const CtlTargets t = {
      .frames = presents,
      .shot = rt_shot_request,
      .screen = vk_present_screen_shot,
      .screens = vk_present_screen_series,
      .dump = vk_dump_rearm,
      .flight = flight_request,
      .press = input_script_inject,
      .tex = vk_texture_report,
      .guest_range = in_guest,
      .commit = mem_commit_range,
      .capture = cap_request,
      .seq = seqwatch_log_active,
      .freeze = freeze_set,
      .vram = vram_log_now,
      .relieve = vk_mem_relieve,
      .focus = gfx_window_focus_changed,
  };
  ctl_targets_set(&t);
}
