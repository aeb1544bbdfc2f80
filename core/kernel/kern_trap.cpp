// The undefined-instruction and breakpoint traps of the translated code, the guest frame walk
// they share with the supervisor-call report, and the guest system counter.
#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/hack/hack.h"
#include "core/kernel/kern_int.h"
#include "cpu/exports.h"

namespace {

constexpr u64 GUEST_TICK_HZ = 31250000;
constexpr u64 FRAME_GAP_MAX = 0x4000000;  // a frame chain step longer than 64 MiB is not one

PlatScale tick_scale;

// Counter ticks to guest ticks, set before the program's entry like the platform's own clock.
__attribute__((constructor)) void tick_scale_init(void) {
  tick_scale = plat_scale(GUEST_TICK_HZ, plat_counter_hz());
}

}  // namespace

void frame_walk(Cpu *c, int max) {
  u64 fp = c->x[29];
  if (fp == 0 || fp % 8 != 0) return;
  for (int n = 0; n < max; ++n) {
    if (!plat_mem_readable(fp, 16)) return;
    const u64 *frame = reinterpret_cast<const u64 *>(fp);
    u64 next = frame[0], lr = frame[1];
    char at[160];
    rt_logf("  guest frame %2d: %s\n", n, ldr_describe(lr, at, sizeof at));
    if (next <= fp || next - fp > FRAME_GAP_MAX || next % 8 != 0) return;
    fp = next;
  }
}

void guest_frames(Cpu *c) { frame_walk(c, 24); }

void kern_backtrace(Cpu *c) {
  char lr[160];
  rt_logf("  lr %s\n", ldr_describe(c->x[30], lr, sizeof lr));
  frame_walk(c, 32);
}

extern "C" void rt_udf(Cpu *c, u64 pc) {
  for (int i = 0; i < 31; ++i) {
    rt_logf("  x%-2d %016llx%s", i, (unsigned long long)c->x[i], (i % 4 == 3 || i == 30) ? "\n" : "");
  }
  guest_frames(c);
  char at[160], lr[160];
  rt_fatal("undefined instruction at %s (lr %s)", ldr_describe(pc, at, sizeof at),
           ldr_describe(c->x[30], lr, sizeof lr));
}

void rt_brk(Cpu *c, u32 imm, u64 pc) {
  guest_frames(c);
  char at[160], lr[160];
  rt_fatal("brk #%#x at %s (lr %s)", imm, ldr_describe(pc, at, sizeof at), ldr_describe(c->x[30], lr, sizeof lr));
}

u64 rt_ticks_real(void) { return plat_scaled(tick_scale, plat_counter()); }

// The game sees the real counter through the turbo clock: the same value until turbo is engaged.
extern "C" u64 rt_ticks(void) { return turbo_clock(rt_ticks_real()); }
