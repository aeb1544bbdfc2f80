// Motion internals: the fusion's layout, the motion thread's round and slot set-up, test hooks.
#pragma once

#include <cstdint>

#include "input/input_motion.h"
#include "input/input_log.h"
#include "platform/plat_thread.h"

struct SDL_Gamepad;

// One player's fusion. Allocated once and never freed; feeding and restarting take `lock`
// exclusively, reading takes it shared.
struct MotionFusion {
  PlatMutex lock;
  MotionState ring[MOTION_RING] GUARDED_BY(lock);
  uint64_t produced GUARDED_BY(lock);  // samples written; entry produced % MOTION_RING is next
  uint64_t last_ns GUARDED_BY(lock);   // time of the last sample, 0 before the first
  double R[3][3] GUARDED_BY(lock);     // orthonormal rows r0, r1, r2; r2 is "up"
  double angle[3] GUARDED_BY(lock);    // turns
  int restart GUARDED_BY(lock);        // 1: align with gravity at the next sample
};

enum : uint64_t { MOTION_PERIOD_NS = 4000000 };

// One round of the motion thread at time `now`: reads the sensors of every slot's connected pad
// under the input lock, then (while KZV_MOTION is on) feeds each slot's fusion.
void motion_round(uint64_t now) EXCLUDES(input_lock);
// Sets a slot's sensors up when `pad` is not the pad last set up there (and logs the outcome);
// 1 when the slot's sensors are on.
int motion_slot_setup(int slot, SDL_Gamepad *pad) REQUIRES(input_lock);

// What the motion code asks of its neighbours; tests replace it. Unset entries take the
// defaults: input_start_locked, input_slot_pad, plat_thread_spawn.
struct MotionTestHooks {
  int (*start)(void);
  SDL_Gamepad *(*slot_pad)(int slot);
  int (*spawn)(PlatThreadFn fn, void *arg, const char *name, uint64_t stack);
};
// Null restores the defaults. Only while no motion thread runs.
void motion_test_hooks(const MotionTestHooks *h);
// Forgets the thread start and every slot's sensor set-up. Only while no motion thread runs.
void motion_test_reset(void) EXCLUDES(input_lock);
// The fusion as motion_new makes it (ring emptied, restart pending).
void motion_test_clear(MotionFusion *m);
// Frees a fusion of motion_new that nothing uses any more (the program never frees one).
void motion_test_free(MotionFusion *m);

// Every log line of the motion code (without the "[host] " prefix) also goes to `sink` while
// one is set; null removes it.
typedef InputLogSink MotionLogSink;
void motion_test_log(MotionLogSink sink, void *ctx);
// One log line through rt_log and the test sink.
void motion_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
