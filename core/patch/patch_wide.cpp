// The camera-aspect hook: 16:9 camera views (and two 16:9 views side by side) are widened to the
// window's ratio; every other view keeps the ratio the game asked for.
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/base/host.h"
#include "core/patch/frame_step.h"
#include "core/patch/patch_int.h"
#include "cpu/hostfn.h"

std::atomic<u64> split_at{0};

namespace {

constexpr float k16x9 = 1.7777778f;
constexpr float kNear = 0.008f;

// Width-height pairs already logged, as their bit patterns plus 1 so that 0 marks a free place;
// a place is claimed by compare-and-swap, so two threads never log one pair twice.
constexpr int kSeen = 16;
std::atomic<u64> seen[kSeen];

// 1 when the pair is new and was remembered (the caller logs it); 0 when already seen or when
// every place is taken.
int first_sighting(float w, float h) {
  u32 wb, hb;
  memcpy(&wb, &w, sizeof wb);
  memcpy(&hb, &h, sizeof hb);
  const u64 key = ((u64)wb << 32 | hb) + 1;
  for (std::atomic<u64> &place : seen) {
    u64 cur = place.load(std::memory_order_acquire);
    if (cur == 0 && place.compare_exchange_strong(cur, key, std::memory_order_acq_rel)) return 1;
    // Taken, by this pair or (after a lost race) by another.
    if (cur == key) return 0;
  }
  return 0;
}

}  // namespace

float aspect_factor(void) { return aspect_scale > 0 ? aspect_scale : 1.0f; }

int is_16x9(const float *m) {
  static const int zero[] = {1, 2, 4, 6, 8, 9, 12, 13};
  for (int i : zero) {
    if (m[i] != 0) return 0;
  }
  const float ratio = m[0] != 0 ? std::fabs(m[5] / m[0]) : 0;
  return std::fabs(ratio - k16x9) <= kNear;
}

void host_aspect(Cpu *c) {
  const float w = arg_s(c, 0), h = arg_s(c, 1);
  const float a = w / h;
  const float dev = std::fabs((a < 1.2f ? 2 * a : a) - k16x9);
  const bool wide = dev < kNear;
  // A small view or half of a split screen: the interface is split as well for a while.
  if ((a < 1.2f || w < 1000) && wide) split_at.store(frame_step_ticks() + 1, std::memory_order_relaxed);
  if (first_sighting(w, h)) rt_log("patches: camera view %.0fx%.0f (%.3f): %s", w, h, a, wide ? "widened" : "kept");
  ret_s(c, wide ? a * aspect_factor() : a);
}
