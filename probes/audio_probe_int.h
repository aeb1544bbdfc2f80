// The audio renderer self-test's parts: the SDK functions it calls through main's PLT stubs, the
// client that runs on the guest main thread, and the verdict of its render loop.
#pragma once

#include "cpu/cpu.h"

namespace aprobe {

// The SDK functions the client calls, in the order of their table in audio_probe.cpp.
enum Fn {
  PARAMETER,
  WORK_SIZE,
  OPEN,
  CONFIG_SIZE,
  CONFIG,
  START,
  WAIT,
  UPDATE,
  ELAPSED,
  DEVICE_NAME,
  CHANNELS,
  STOP,
  CLOSE,
  NFNS
};
extern u64 g_stub[NFNS];

// The render loop's outcome: WaitSystemEvent and RequestUpdateAudioRenderer n times.
struct Loop {
  int updates;      // requests sent
  int failed;       // requests that did not answer 0
  double period;    // mean time between the first and the last request, in ms
  int first, last;  // elapsed frame counts after the first and the last request
  int setup_failed;  // InitializeAudioRendererConfig or StartAudioRenderer did not answer 0
};
constexpr int LOOP_UPDATES = 200;
// The config and Start answered 0, every update answered 0, one per audio frame of 5 ms (above 4.5 and below 5.5 ms), and the
// elapsed count grew by about one a request (196 to 202 over the loop).
bool loop_ok(const Loop &l);

// Counts a failure and prints its "  FAIL: " line.
void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int failures(void);

// The cases, on the guest main thread after the SDK's preparation.
void client(Cpu *c);

}  // namespace aprobe
