// The producer's side of the recorder ring: reserving and publishing packets, draining, and
// ownership of the part's command buffer. Runs on the one thread that records the owned command
// buffer (the replay); it takes no lock and allocates nothing.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/rec/rec_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/rec/vk_rec_diff.h"
#include "gfx/vk/rec/vk_rec_reuse.h"
#include "platform/plat_clock.h"
#include "platform/plat_thread.h"

alignas(64) u64 rec_ring[REC_RING_WORDS];
alignas(64) std::atomic<u64> rec_head{0};
alignas(64) std::atomic<u64> rec_tail{0};
alignas(64) std::atomic<u32> rec_sleeping{0};
std::atomic<VkCommandBuffer> rec_cb{nullptr};
std::atomic<u64> rec_stats[RS_N_];
u32 rec_lz[REC_LOOSE_MAX];
int rec_nlz;

namespace {

// Producer-only state.
alignas(64) u64 put_h;  // words reserved so far, published or not
u64 last_pk;            // ring index of the last packet's header
int live;               // the recorder owns rec_cb for this part
int mode = -1;          // VK_RECORDER: -1 unread, 0 off, 1 on, 2 in the B blocks only
int has_thread;
int last_nlz;  // loose words handed to the diff with the last packet

// The words the recorder would have left to read with words more reserved.
u64 unread_with(u64 words) { return put_h + words - rec_tail.load(std::memory_order_acquire); }

// Waits until words more can be reserved. The recorder may be asleep, and it only sees what is
// published: publish everything reserved so far (a pad included) and wake it first. No sleep
// and no time-out: the recorder is always making progress towards the room we need.
void wait_room(u64 words) {
  rec_stat_add(RS_FULL_WAITS, 1);
  u64 t0 = plat_now_ns();
  rec_head.store(put_h, std::memory_order_release);
  rec_wake();
  while (unread_with(words) > REC_RING_WORDS) rec_pause();
  rec_stat_add(RS_FULL_NS, plat_now_ns() - t0);
}

}  // namespace

void *rec_put(u32 op, u64 bytes) {
  if (bytes + 7 >= REC_PAYLOAD_LIMIT) rt_fatal("vk_rec: a packet of %llu bytes", (unsigned long long)bytes);
  u64 n = (bytes + 7) / 8 + 1;
  u64 at = put_h & REC_RING_MASK;
  if (at + n > REC_RING_WORDS) {
    // A packet is never split at the ring's end: the rest becomes one pad packet.
    u64 pad = REC_RING_WORDS - at;
    if (unread_with(pad) > REC_RING_WORDS) wait_room(pad);
    rec_ring[at] = pad << 32 | R_PAD;
    put_h += pad;
    at = 0;
  }
  if (unread_with(n) > REC_RING_WORDS) wait_room(n);
  u64 *w = rec_ring + at;
  w[0] = n << 32 | (op & 0xFFFF);
  memset(w + 1, 0, (n - 1) * 8);
  put_h += n;
  last_pk = at;
  rec_stat_add(RS_PACKETS, 1);
  rec_stat_add(RS_WORDS, n);
  return w + 1;
}

void rec_pub(void) {
  const u64 *hdr = rec_ring + last_pk;
  u32 op = (u32)(*hdr & 0xFFFF);
  u32 words = (u32)(*hdr >> 32) - 1;
  if (rec_diff_on > 0) {
    int is_draw = (op >= R_Dispatch && op <= R_DrawIndirectCount) || op == R_DrawMesh;
    rec_diff_packet(op, hdr + 1, words, is_draw, rec_ring, rec_ring + REC_RING_WORDS, rec_lz, rec_nlz);
    last_nlz = rec_nlz;
    rec_nlz = 0;
  }
  if (rec_slots_on) rec_slot_note(op, hdr + 1, words);
  rec_head.store(put_h, std::memory_order_release);
  rec_wake();
}

void rec_drain(void) {
  if (!has_thread || rec_tail.load(std::memory_order_acquire) == put_h) return;
  u64 t0 = plat_now_ns();
  rec_head.store(put_h, std::memory_order_release);
  rec_wake();
  for (u32 spins = 0; rec_tail.load(std::memory_order_acquire) != put_h;) {
    if (spins < 20000) {
      rec_pause();
      spins++;
    } else {
      plat_yield();
    }
  }
  rec_stat_add(RS_DRAINS, 1);
  rec_stat_add(RS_DRAIN_NS, plat_now_ns() - t0);
}

void rec_fallback(void) {
  rec_drain();
  rec_stat_add(RS_FALLBACKS, 1);
  rec_cap_note_fallback();
}

// Asked from any thread (upload and texel copies record on their own buffers), so it reads only the
// atomic: rec_cb is null whenever no part is live.
int rec_owned(VkCommandBuffer cb) { return cb && cb == rec_cb.load(std::memory_order_relaxed); }

u64 rec_put_pos(void) { return put_h; }

u64 *rec_ring_word(u64 pos) { return rec_ring + (pos & REC_RING_MASK); }

void *rec_tail_copy(u8 **at, const void *arr, u64 bytes) {
  if (!arr || !bytes) return nullptr;
  u8 *p = *at;
  memcpy(p, arr, bytes);
  *at = p + ((bytes + 7) & ~7ull);
  return p;
}

namespace {

void read_knobs(void) {
  mode = rt_knob("VK_RECORDER", "1");
  rec_diff_on = rt_knob("REC_DIFF", "0");
  if (mode == 0 || has_thread) return;
  if (!rec_thread_start()) {
    rt_log("vk_rec: no recorder thread: the replay makes its Vulkan calls itself");
    mode = 0;
    return;
  }
  has_thread = 1;
  rt_log("vk_rec: the replay's Vulkan commands are made by a recorder thread%s",
         mode == 2 ? " in the B blocks (KZV_AB)" : "");
}

}  // namespace

void rec_begin(VkCommandBuffer cb) {
  // A part left open would have its packets made on the next part's buffer.
  if (live) rec_end();
  rec_stat_add(RS_PARTS, 1);
  if (mode < 0) read_knobs();
  int own = mode == 1 || (mode == 2 && rt_ab());
  if (!own || !has_thread) return;
  // Between parts the ring is empty, so the recorder reads the new buffer only for this part's
  // packets (published after this store).
  rec_cb.store(cb, std::memory_order_relaxed);
  live = 1;
  rec_stat_add(RS_PARTS_ON, 1);
  if (rec_slots_on) rec_slots_reset();
}

void rec_end(void) {
  if (!live) return;
  rec_drain();
  live = 0;
  rec_cb.store(nullptr, std::memory_order_relaxed);
}

void rec_stats_log(void) {
  u64 parts = rec_stat(RS_PARTS);
  if (!(rt_trace & RT_TRACE_PERF) || !parts) return;
  rt_log("vk_rec: %llu of %llu parts recorded by the recorder: %llu packets (%.1f MiB), %llu drains (%llu for a "
         "call without a packet) waited %.2f ms in all, ring full %llu times (%.2f ms)",
         (unsigned long long)rec_stat(RS_PARTS_ON), (unsigned long long)parts,
         (unsigned long long)rec_stat(RS_PACKETS), (double)rec_stat(RS_WORDS) * 8 / (1 << 20),
         (unsigned long long)rec_stat(RS_DRAINS), (unsigned long long)rec_stat(RS_FALLBACKS),
         (double)rec_stat(RS_DRAIN_NS) / 1e6, (unsigned long long)rec_stat(RS_FULL_WAITS),
         (double)rec_stat(RS_FULL_NS) / 1e6);
  for (std::atomic<u64> &s : rec_stats) s.store(0, std::memory_order_relaxed);
}

// ---- Test hooks ----

void rec_test_rearm(void) {
  rec_end();
  for (std::atomic<u64> &s : rec_stats) s.store(0, std::memory_order_relaxed);
  rec_nlz = last_nlz = 0;
  mode = -1;
}

void rec_test_fresh(void) {
  live = has_thread = 0;
  mode = -1;
  put_h = last_pk = 0;
  rec_nlz = last_nlz = 0;
  rec_head.store(0);
  rec_tail.store(0);
  rec_sleeping.store(0);
  rec_cb.store(nullptr);
  for (std::atomic<u64> &s : rec_stats) s.store(0);
}

int rec_test_has_thread(void) { return has_thread; }

int rec_test_loose(const u32 **words) {
  *words = rec_lz;
  return last_nlz;
}
