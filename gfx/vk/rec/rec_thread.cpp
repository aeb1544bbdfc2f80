// The "vk recorder" thread: makes the published packets into Vulkan calls, in order, on the
// owned command buffer. It is the ring's one consumer and writes only rec_tail and rec_sleeping.
#include <atomic>

#include "core/base/host.h"
#include "gfx/vk/rec/rec_int.h"
#include "platform/plat_thread.h"

std::atomic<u64> rec_sleep_ns{2000000};

namespace {

PlatEvent wake_ev;  // automatic reset
int prio;           // the starting thread's priority, taken over by the recorder

// Makes the packets in [t, h) and returns h. rec_tail is published every 64 packets so the
// producer gets room back during a long pass, and at the end.
u64 make_packets(u64 t, u64 h) {
  VkCommandBuffer cb = rec_cb.load(std::memory_order_relaxed);
  u32 k = 0;
  while (t != h) {
    const u64 *w = rec_ring + (t & REC_RING_MASK);
    u64 hdr = w[0];
    u32 op = (u32)(hdr & 0xFFFF);
    u64 len = hdr >> 32;
    if (op > REC_OP_MAX) rt_fatal("vk_rec: unknown packet %u", op);
    if (!len) rt_fatal("vk_rec: a packet of 0 words (op %u)", op);
    if (op) rec_make(op, cb, w + 1);
    t += len;
    if (++k % 64 == 0 && t != h) rec_tail.store(t, std::memory_order_release);
  }
  rec_tail.store(t, std::memory_order_release);
  return t;
}

void recorder_main(void *) {
  plat_thread_priority(prio);
  u64 t = rec_tail.load(std::memory_order_relaxed);
  for (;;) {
    u64 h = rec_head.load(std::memory_order_acquire);
    for (int i = 0; i < 4096 && h == t; i++) {
      rec_pause();
      h = rec_head.load(std::memory_order_acquire);
    }
    if (h == t) {
      // Announce the sleep, then look once more: the producer publishes, fences, then reads the
      // flag, so either it sees the flag and sets the event or we see its packet here.
      rec_sleeping.exchange(1, std::memory_order_seq_cst);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (rec_head.load(std::memory_order_acquire) == t)
        (void)plat_event_wait_ns(&wake_ev, rec_sleep_ns.load(std::memory_order_relaxed));
      rec_sleeping.store(0, std::memory_order_relaxed);
      continue;
    }
    t = make_packets(t, h);
  }
}

}  // namespace

void rec_wake(void) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (rec_sleeping.load(std::memory_order_relaxed)) plat_event_set(&wake_ev);
}

int rec_thread_start(void) {
  plat_event_init(&wake_ev, 0, 0);
  prio = plat_thread_priority_get();
  PlatThread *t = plat_thread_new(recorder_main, nullptr, "vk recorder");
  if (!t) return 0;
  plat_thread_detach(t);  // runs until the process ends
  return 1;
}

// ---- Test hooks ----

int rec_test_sleeping(void) { return (int)rec_sleeping.load(); }
void rec_test_sleep_ns(u64 ns) { rec_sleep_ns.store(ns); }
u64 rec_test_head(void) { return rec_head.load(); }
u64 rec_test_tail(void) { return rec_tail.load(); }
