/*
 * Builds fake guest memory from one growable byte vector and gives the effect tests their checks
 * for fatal exits and impulse responses. Guest addresses are GUEST_BASE plus an offset into the
 * vector, and 32-bit samples start after a block's 128-byte header.
 */
#include "tests/audio/fx/fx_world.h"

#include "core/base/host.h"

u8 *FxWorld::guest_at(void *ctx, u64 addr, u64 size) {
  auto *w = static_cast<FxWorld *>(ctx);
  // The size is compared with the bytes left after addr, not added to addr, so a huge size cannot
  // wrap past the check.
  if (addr < GUEST_BASE || addr - GUEST_BASE > w->guest.size() ||
      size > w->guest.size() - (addr - GUEST_BASE))
    rt_fatal("test guest: bad block");
  return w->host(addr);
}

// Growing may move the vector, so earlier host pointers go stale while guest addresses stay valid.
u64 FxWorld::ring_block(u32 capacity) {
  u64 at = GUEST_BASE + guest.size();
  guest.resize(guest.size() + 128 + 4 * size_t(capacity), 0);
  return at;
}

u32 FxWorld::word(u64 block, u32 at) {
  u32 v;
  memcpy(&v, host(block) + at, 4);
  return v;
}

void FxWorld::set_word(u64 block, u32 at, u32 v) { memcpy(host(block) + at, &v, 4); }

i32 FxWorld::sample(u64 block, u32 i) {
  i32 v;
  memcpy(&v, host(block) + 128 + 4 * size_t(i), 4);
  return v;
}

void FxWorld::set_sample(u64 block, u32 i, i32 v) {
  memcpy(host(block) + 128 + 4 * size_t(i), &v, 4);
}

void expect_fatal(const std::function<void()> &fn, const std::string &text) {
  ChildResult r = run_in_child(fn);
  EXPECT_EQ(r.exit_code, 70) << text << "\n" << r.output;
  EXPECT_NE(r.output.find("FATAL: " + text + "\n"), std::string::npos) << r.output;
}

std::vector<float> fx_response(FxWorld &w, u32 in, u32 out, u32 frames,
                               const std::function<void()> &fn) {
  std::vector<float> got;
  for (u32 f = 0; f < frames; f++) {
    for (auto &b : w.buffers) std::fill(b.begin(), b.end(), 0.0f);
    if (f == 0) w.buffers[in][0] = 1.0f;
    fn();
    got.insert(got.end(), w.buffers[out].begin(), w.buffers[out].end());
  }
  return got;
}
