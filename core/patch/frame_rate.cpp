// KZV_FPS: the game chooses each frame whether to present every display interval or every second
// one; a hook on its per-frame update can force either.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/patch/frame_step.h"
#include "core/patch/frame_step_int.h"
#include "core/patch/patch.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"
#include "platform/plat_clock.h"

namespace {

// Offsets in the frame object the game hands its update.
enum : u64 {
  FRAME_CPU = 0xE8,        // u64 ticks: the frame's CPU time
  FRAME_STAMP = 0xF0,      // u64 ticks: its timestamp
  FRAME_MEASURED = 0x128,  // u64 ticks: the measured frame time
  FRAME_INTERVAL = 0x210,  // u32: the present interval
  FRAME_TRACE_IV = 0x214,  // u32
  FRAME_ACC = 0x218,       // u64 ticks: an accumulator
};

// Milliseconds per tick of the guest counter (31.25 MHz).
constexpr double MS_PER_TICK = 0.000032;

// The game's own interval while KZV_FPS forces one, -1 while the game chooses.
std::atomic<i32> saved{-1};
// FRAME_TRACE, read on the first frame (-1 until then), and the previous traced frame.
std::atomic<int> trace_knob{-1};
std::atomic<u64> trace_prev{0};
std::atomic<u64 (*)(void)> gpu_stamp{nullptr};

template <typename T>
T &at(u64 frame, u64 off) {
  return *reinterpret_cast<T *>(frame + off);
}

bool tracing() {
  int k = trace_knob.load(std::memory_order_relaxed);
  if (k < 0) {
    k = rt_knob("FRAME_TRACE", "0");
    trace_knob.store(k, std::memory_order_relaxed);
  }
  return k == 1 || (k == 2 && rt_ab() == 1);
}

void trace_frame(u64 frame, u64 call_start, u64 call_end) {
  const u64 prev = trace_prev.exchange(call_start, std::memory_order_relaxed);
  const double period = prev ? (double)(call_start - prev) / 1e6 : 0.0;
  // The GPU's lag behind this frame: its latest timestamp against the frame's own; 0 until the
  // GPU has written one. Signed: the GPU may already be past a frame stamped late.
  u64 (*stamp)(void) = gpu_stamp.load(std::memory_order_relaxed);
  const u64 gpu = stamp ? stamp() : 0;
  const double ts = gpu ? (double)(i64)(gpu - at<u64>(frame, FRAME_STAMP)) * MS_PER_TICK : 0.0;
  rt_log("frame: period %.2f call %.2f meas %.2f cpu %.2f ts %.2f iv %u acc %.2f", period,
         (double)(call_end - call_start) / 1e6, (double)at<u64>(frame, FRAME_MEASURED) * MS_PER_TICK,
         (double)at<u64>(frame, FRAME_CPU) * MS_PER_TICK, ts, at<u32>(frame, FRAME_TRACE_IV),
         (double)at<u64>(frame, FRAME_ACC) * MS_PER_TICK);
}

// x0 = the frame object.
void host_frame_update(Cpu *c) {
  const u64 frame = c->x[0];
  const char *fps = cfg_value("KZV_FPS");
  const i32 forced = strcmp(fps, "60") == 0 ? 1 : strcmp(fps, "30") == 0 ? 2 : 0;
  u32 &interval = at<u32>(frame, FRAME_INTERVAL);
  if (forced) {
    if (saved.load(std::memory_order_relaxed) < 0) {
      saved.store((i32)interval, std::memory_order_relaxed);
      rt_log("game: present interval fixed at %d (KZV_FPS %s; the game's value was %d)", forced, fps, (i32)interval);
    }
    interval = (u32)forced;
  } else {
    const i32 was = saved.exchange(-1, std::memory_order_relaxed);
    if (was >= 0) {
      interval = (u32)was;
      rt_log("game: present interval chosen by the game again (KZV_FPS auto)");
    }
  }
  const u64 t0 = kern_now_ns();
  rt_call(c, rt_main_addr(rt_version()->frame_update), 1, frame);
  const u64 t1 = kern_now_ns();
  if (tracing()) trace_frame(frame, t0, t1);
}

}  // namespace

void frame_rate_set_gpu_stamp(u64 (*fn)(void)) { gpu_stamp.store(fn, std::memory_order_relaxed); }

FrameHook frame_rate_install(const RtVersion &v, u64 page) {
  if (!v.frame_update || !v.frame_slot) {
    rt_log("game: no frame update address for game version %s: KZV_FPS has no effect", v.display);
    return FRAME_HOOK_NO_ADDRESS;
  }
  u64 &slot = *reinterpret_cast<u64 *>(rt_main_addr(v.frame_slot));
  const u64 held = slot;
  if (held != rt_main_addr(v.frame_update)) {
    rt_log("game: vtable slot %#llx holds %#llx, not the frame update: KZV_FPS has no effect",
           (unsigned long long)rt_main_addr(v.frame_slot), (unsigned long long)held);
    return FRAME_HOOK_FOREIGN_SLOT;
  }
  // The game's virtual call of its frame update now reaches the hook, which calls the update.
  slot = page + PATCH_FRAME_UPDATE;
  return FRAME_HOOK_INSTALLED;
}

void frame_rate_init(u64 page) { frame_rate_install(*rt_version(), page); }

void frame_rate_host(u64 page) { rt_register_host(page + PATCH_FRAME_UPDATE, host_frame_update); }
