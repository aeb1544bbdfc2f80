// The neighbours' record: defaults that read the frame counters and leave the menu closed.
#include "input/input_hooks.h"

#include <atomic>
#include <new>

#include "core/diag/seqwatch.h"
#include "core/patch/frame_step.h"
#include "gfx/qgx/host/gfx.h"
#include "input/input_script.h"

namespace {

int no_menu(void) { return 0; }
void nothing(void) {}
uint64_t ticks_of_frames(void) { return frame_step_ticks(); }
uint64_t presented(void) { return gfx_stats().frames; }

// Scripts wait while the sequence watch holds them, and timed lines follow its world clock.
int held(void) { return seqwatch_hold(); }
int64_t world_clock(void) { return seqwatch_since_us(); }

constexpr InputHooks defaults = {no_menu, nothing, nothing, held, ticks_of_frames, world_clock, presented, nothing};

std::atomic<const InputHooks *> current{&defaults};

// The sequence watch names each game phase it sees begin; timed script lines wait for them.
__attribute__((constructor)) void take_phases(void) { seqwatch_phase_sink = input_script_phase; }

// Every record ever set, kept reachable: a reader on another thread may still hold an old one.
struct Kept {
  InputHooks h;
  Kept *prev;
};
std::atomic<Kept *> kept{nullptr};

template <typename F>
void fill(F &slot, F fallback) {
  if (!slot) slot = fallback;
}

}  // namespace

const InputHooks *input_hooks(void) { return current.load(std::memory_order_acquire); }

void input_hooks_set(const InputHooks *h) {
  if (!h) {
    current.store(&defaults, std::memory_order_release);
    return;
  }
  // Only start-up and tests replace the record, a handful of times per process.
  Kept *k = new (std::nothrow) Kept{*h, nullptr};
  if (!k) return;
  k->prev = kept.exchange(k, std::memory_order_acq_rel);
  InputHooks *r = &k->h;
  fill(r->menu_is_open, defaults.menu_is_open);
  fill(r->menu_toggle, defaults.menu_toggle);
  fill(r->menu_perf_cycle, defaults.menu_perf_cycle);
  fill(r->seqwatch_hold, defaults.seqwatch_hold);
  fill(r->ticks, defaults.ticks);
  fill(r->world_us, defaults.world_us);
  fill(r->frames, defaults.frames);
  fill(r->reflex_input, defaults.reflex_input);
  current.store(r, std::memory_order_release);
}
