// Random command streams over all 60 recorder forms: the same seed gives the same commands, made
// either on the logging fake directly (the reference) or through the recorder forms.
#pragma once

#include <vulkan/vulkan.h>

#include <random>
#include <vector>

#include "platform/plat_types.h"

struct RecGen {
  explicit RecGen(u64 seed) : r(seed) {}
  std::mt19937_64 r;
  std::vector<std::vector<u64>> held;  // the current command's arrays
  u32 big_max = 0;                     // largest array count drawn now and then (0: small only)
  int chains = 1;                      // structure chains now and then

  u64 u() { return r(); }
  u32 w() { return (u32)r(); }
  float f() { return (float)(r() % 100000) / 7.0f; }
  // Mostly small counts, now and then a large one so that a stream wraps the ring.
  u32 count(u32 small = 6) {
    u64 x = r() % 100;
    if (big_max && x < 3) return (u32)(r() % (big_max + 1));
    return (u32)(r() % (small + 1));
  }
  bool chance(int percent) { return (int)(r() % 100) < percent; }
  // n random elements; for n 0 sometimes null, sometimes a pointer to nothing.
  template <class T>
  T *arr(u64 n) {
    if (!n && chance(50)) return nullptr;
    held.emplace_back((n * sizeof(T) + 7) / 8 + 1);
    for (u64 &x : held.back()) x = r();
    return (T *)held.back().data();
  }
  template <class T>
  T *arr_nonext(u64 n) {
    T *p = arr<T>(n);
    for (u64 i = 0; i < n; i++) p[i].pNext = nullptr;
    return p;
  }
  // A structure chain (for the commands that must then be made directly), rarely.
  const void *chain() { return chains && chance(3) ? (const void *)&chain_target : nullptr; }
  // After a command: its arrays are overwritten, as a caller reusing them would, so nothing may
  // still point at them.
  void scribble() {
    for (std::vector<u64> &h : held)
      for (u64 &x : h) x = 0xA5A5A5A5A5A5A5A5ull;
    held.clear();
  }
  static const u64 chain_target;
};

typedef void (*RecEmit)(RecGen &g, VkCommandBuffer cb, bool reference);
// One emitter per op, index op - 1.
extern const RecEmit rec_emitters[60];
// Emits count random commands, each followed by a scribble.
void rec_emit_stream(RecGen &g, VkCommandBuffer cb, bool reference, int count);
