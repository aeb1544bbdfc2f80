// System events for driving the movie decoder from the host: 256-byte blocks whose first word is
// the flag (auto-clear on a successful try-wait). Shared by its tests, benchmark and fuzz target.
#pragma once

#include <atomic>

#include "sdk/ov/ov_vp9_int.h"

namespace vp9test {

struct FakeEvents {
  static std::atomic<u64> *flag(u64 ev) { return reinterpret_cast<std::atomic<u64> *>(ev); }
  // Blocks are reused round robin: a run holds far fewer events than there are blocks.
  static u64 alloc() {
    static std::atomic<unsigned> next{0};
    alignas(64) static u8 blocks[256][256];
    return reinterpret_cast<u64>(blocks[next.fetch_add(1) % 256]);
  }
  static void bind(Cpu *, u64 ev) { flag(ev)->store(0); }
  static void signal(Cpu *, u64 ev) { flag(ev)->store(1); }
  static void clear(Cpu *, u64 ev) { flag(ev)->store(0); }
  static int try_wait(Cpu *, u64 ev) { return (int)flag(ev)->exchange(0); }
  static void holder(Cpu *, u64 h, u64 ev) {
    if (h) *reinterpret_cast<u64 *>(h) = ev;
  }
  static void signal_host(u64 ev) { flag(ev)->store(1); }
  static const Vp9Events *set() {
    static const Vp9Events e = {alloc, bind, signal, clear, try_wait, holder, signal_host};
    return &e;
  }
  static bool is_set(u64 ev) { return flag(ev)->load() != 0; }
};

}  // namespace vp9test
