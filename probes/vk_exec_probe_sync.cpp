// --probe-vkexec, the parts that need no image: the support bank's layout, the history of render
// targets, and fences with their completion callbacks.
#include <atomic>
#include <cstdio>

#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_sys.h"
#include "probes/vk_exec_probe_int.h"

namespace vkexec_probe {

// Written only at the end of part_sync, once its checks have passed; the summary prints them.
u64 sync_first, sync_last;

namespace {

// Copies through memcpy, so any byte offset in the bank can be read without an alignment or
// aliasing problem.
u64 get64(const u8 *b, u32 off) {
  u64 v;
  memcpy(&v, b + off, 8);
  return v;
}
u32 get32(const u8 *b, u32 off) {
  u32 v;
  memcpy(&v, b + off, 4);
  return v;
}

// The bank starts uninitialised, so the zero checks hold only if vk_c0_fill clears what it doesn't
// set.
int c0_compute(const p_bind_buf *ssbo, const p_bind_buf *ubo) {
  alignas(16) u8 bank[2048];
  const u32 dim[3] = {3, 2, 1};
  vk_c0_fill(bank, 5, ssbo, ubo, dim, 7, nullptr, nullptr, nullptr);
  if (get32(bank, 4) != 3 || get32(bank, 8) != 2 || get32(bank, 12) != 1)
    return fail("c0 dispatch size at 0x4 is %u %u %u", get32(bank, 4), get32(bank, 8), get32(bank, 12));
  // A buffer entry takes 16 bytes, the address first and the size at +8. Storage slot 0 sits at
  // 0x310, so slot 1 is at 0x310 + 16 = 0x320.
  if (get64(bank, 0x320) != 0x12340000 || get32(bank, 0x328) != 1024)
    return fail("c0 0x320 (storage slot 1) is {%#llx, %#x}", (unsigned long long)get64(bank, 0x320),
                get32(bank, 0x328));
  if (get64(bank, 0x250) != 0x55660000 || get32(bank, 0x258) != 256)
    return fail("c0 0x250 (uniform slot 4) is {%#llx, %#x}", (unsigned long long)get64(bank, 0x250),
                get32(bank, 0x258));
  for (int i = 0; i < 16; i++)
    if (bank[0x310 + i]) return fail("c0 0x310 (unbound storage slot 0) byte %d is %02x", i, bank[0x310 + i]);
  // The 7 passed to the fill would be the base instance of a vertex stage; a compute bank must not
  // show it at 0x644.
  for (int i = 0; i < 4; i++)
    if (bank[0x610 + i] || bank[0x644 + i]) return fail("c0 of a compute stage has graphics words");
  return 0;
}

// With a table the bindings are packed one after another. Two uniform entries from 0x10, two
// storage entries from 0x30, one 8-byte texture handle at 0x50 and one image handle at 0x58 agree
// with the table's 2, 2, 1, 1.
int c0_packed(const p_bind_buf *ssbo, const p_bind_buf *ubo) {
  alignas(16) u8 bank[2048];
  const u32 dim[3] = {3, 2, 1};
  const u8 table[5] = {2, 2, 1, 1, 0};
  const u64 tex[1] = {0xAB00012}, img[1] = {0xCD00034};
  vk_c0_fill(bank, 5, ssbo, ubo, dim, 7, table, tex, img);
  if (get64(bank, 0x20) != 0x77880000)
    return fail("packed c0: uniform slot 1 at 0x20 is %#llx", (unsigned long long)get64(bank, 0x20));
  if (get64(bank, 0x40) != 0x12340000 || get32(bank, 0x48) != 1024)
    return fail("packed c0: storage slot 1 at 0x40 is {%#llx, %#x}", (unsigned long long)get64(bank, 0x40),
                get32(bank, 0x48));
  if (get64(bank, 0x50) != 0xAB00012)
    return fail("packed c0: texture slot 0 at 0x50 is %#llx", (unsigned long long)get64(bank, 0x50));
  if (get64(bank, 0x58) != 0xCD00034)
    return fail("packed c0: image slot 0 at 0x58 is %#llx", (unsigned long long)get64(bank, 0x58));
  // Storage slot 1 is bound here, so a nonzero byte would mean that the fixed layout was filled as
  // well.
  if (bank[0x320]) return fail("packed c0 has QGX1's storage table");
  return 0;
}

// The same storage slot 1 lands at 0x120 for this stage instead of 0x320, and the words a compute
// bank leaves zero must now be set.
int c0_vertex(const p_bind_buf *ssbo) {
  alignas(16) u8 bank[2048];
  vk_c0_fill(bank, 0, ssbo, nullptr, nullptr, 61, nullptr, nullptr, nullptr);
  float point;
  memcpy(&point, bank + 0x610, 4);
  if (point != 2047.0f || get32(bank, 0x644) != 61)
    return fail("vertex c0: point size %g at 0x610, base instance %u at 0x644", (double)point, get32(bank, 0x644));
  if (get64(bank, 0x120) != 0x12340000 || bank[0x200])
    return fail("vertex c0: storage slot 1 at 0x120 is %#llx", (unsigned long long)get64(bank, 0x120));
  return 0;
}

// Completion callbacks: each knows its slot and the fence it was queued for.
struct Cb {
  u64 fence;
  int k;
};
// At file scope because a callback gets a pointer to its entry and runs later, on another thread.
Cb g_cb[110];
std::atomic<long> g_ran, g_on_main;
u64 g_ran_for[110];  // in the order the callbacks ran: the fence each was queued for

// Adds to g_ran with a plain load and store, which is enough only while one thread runs the
// callbacks. The release store comes last, so a reader that sees the new count also sees the fence
// in g_ran_for and the g_on_main count.
void on_done(void *arg) {
  const Cb *c = (const Cb *)arg;
  const long n = g_ran.load(std::memory_order_relaxed);
  if (n < 110) {
    g_ran_for[n] = c->fence;
  }
  if (plat_thread_id() == g_main_thread) g_on_main.fetch_add(1);
  g_ran.store(n + 1, std::memory_order_release);
}

void on_word(void *arg) { *(volatile u32 *)arg = 0x5EC0DE01u; }

// The fence number is a prediction: the callback is queued before the submission that will carry
// it.
void queue_cb(int k, u64 fence) {
  g_cb[k] = Cb{fence, k};
  vk_completion_add(fence, on_done, &g_cb[k]);
}

}  // namespace

int part_c0(void) {
  p_bind_buf ssbo[16]{}, ubo[18]{};
  ssbo[1] = p_bind_buf{5, 1, 0x12340000, 1024};
  ubo[4] = p_bind_buf{5, 4, 0x55660000, 256};
  if (c0_compute(ssbo, ubo)) return 1;
  // Added only after c0_compute, for the packed bank's check of uniform slot 1.
  ubo[1] = p_bind_buf{5, 1, 0x77880000, 64};
  return c0_packed(ssbo, ubo) || c0_vertex(ssbo);
}

// The image values are made-up handles that only tell the targets apart. Three targets are noted
// in frame 100 as well, so the query has to look past the current frame to the one before: gaps of
// 1, 12 and 60 frames.
int part_history(void) {
  VkExecTarget t[4]{};
  const u64 images[4] = {0x1000, 0x2000, 0x3000, 0x4000};
  for (int i = 0; i < 4; i++) t[i].image = (VkImage)(uintptr_t)images[i];
  t[1].base_layer = 5;
  tfr_note(&t[0], 99);
  tfr_note(&t[0], 100);
  tfr_note(&t[1], 88);
  tfr_note(&t[1], 100);
  tfr_note(&t[2], 40);
  tfr_note(&t[2], 100);
  if (!tfr_recent(&t[0], 100)) return fail("a target rendered in the previous frame is not recent");
  if (!tfr_recent(&t[1], 100)) return fail("a layer rendered 12 frames before (one layer of 12 a frame) is not recent");
  // Frame 112 has no note of its own here; the newest is from frame 100, again 12 frames back.
  if (!tfr_recent(&t[1], 112)) return fail("a layer rendered 12 frames before, not yet in this frame, is not recent");
  if (tfr_recent(&t[2], 100)) return fail("a target last rendered 60 frames before is recent");
  if (tfr_recent(&t[2], 200)) return fail("a target last rendered 100 frames before is recent");
  if (tfr_recent(&t[3], 100)) return fail("a target never rendered is recent");
  return 0;
}

// Relies on fences rising by one per submission with no other submitter, because it predicts each
// number from f0. The loop mixes waits with free running, then come a guest word and a final
// drain.
int part_sync(void) {
  alignas(8) static const op_hdr empty[2][2] = {{{OP_BEGIN, 8}, {OP_END, 8}}, {{OP_BEGIN, 8}, {OP_END, 8}}};
  const u64 two[2] = {(u64)(uintptr_t)empty[0], (u64)(uintptr_t)empty[1]};
  g_ran = 0;
  g_on_main = 0;
  const u64 f0 = vk_sync_fence_done();
  u64 last = f0;
  for (int i = 0; i < 100; i++) {
    queue_cb(i, f0 + 1 + (u64)i);
    // Cycles through 0, 1 and 2 streams; a submission without streams must get a fence too.
    const int n = i % 3;
    const u64 got = be->submit(n ? two : nullptr, n);
    if (got != f0 + 1 + (u64)i) return fail("submission %d got fence %llu after %llu", i, (unsigned long long)got,
                                            (unsigned long long)last);
    last = got;
    const u64 done = vk_sync_fence_done();
    if (done > got)
      return fail("fence_done %llu ahead of the newest submission %llu", (unsigned long long)done,
                  (unsigned long long)got);
    // A zero timeout makes this a poll: a fence not yet submitted must count as unfinished.
    if (vk_sync_fence_wait(got + 1, 0)) return fail("fence_wait of a value never submitted returned 1");
    // Only submissions 9, 19, 29 and so on are waited for, so up to ten can be in flight in
    // between.
    if (i % 10 != 9) continue;
    if (!vk_sync_fence_wait(got, WAIT_NS)) return fail("fence_wait(%llu) timed out", (unsigned long long)got);
    const u64 after = vk_sync_fence_done();
    if (after < got)
      return fail("fence_done %llu after fence_wait(%llu)", (unsigned long long)after, (unsigned long long)got);
    // The callbacks must be through by the time the wait returns, not merely started: after
    // submission 9 the count is exactly 10.
    if (g_ran.load() != i + 1) return fail("%ld callbacks ran after fence_wait of submission %d", g_ran.load(), i);
  }

  u32 *word = (u32 *)at(g_heap + 4 * KiB);
  *word = 0;
  // Writes the word from the callback, so the check after the wait shows that its memory write has
  // reached this thread.
  vk_completion_add(last + 1, on_word, word);
  const u64 wf = be->submit(nullptr, 0);
  if (wf != last + 1) return fail("word submission got fence %llu", (unsigned long long)wf);
  if (!vk_sync_fence_wait(wf, WAIT_NS)) return fail("fence_wait of the word submission timed out");
  if (*(volatile u32 *)word != 0x5EC0DE01u) return fail("guest word is %#x after fence_wait", *(volatile u32 *)word);
  last = wf;

  // Ten more with no wait, leaving it to finish to complete both the submissions and their
  // callbacks.
  for (int k = 100; k < 110; k++) {
    queue_cb(k, last + 1);
    last = be->submit(two, 2);
  }
  be->finish();
  const u64 done = vk_sync_fence_done();
  if (done != last)
    return fail("fence_done %llu after finish, newest %llu", (unsigned long long)done, (unsigned long long)last);
  if (g_ran.load() != 110) return fail("%ld of %d callbacks ran after finish", g_ran.load(), 110);
  for (int k = 0; k < 110; k++) {
    // The word submission used fence f0 + 101 without a slot in g_cb, so later callbacks shift by
    // one: k = 99 expects f0 + 100 and k = 100 expects f0 + 102. Comparing in run order also
    // proves submit order.
    const u64 want = k < 100 ? f0 + 1 + (u64)k : f0 + 2 + (u64)k;
    const u64 ran_for = g_ran_for[k];
    if (ran_for != want)
      return fail("callback %d ran for fence %llu, expected %llu", k, (unsigned long long)ran_for,
                  (unsigned long long)want);
  }
  if (g_on_main.load()) return fail("%ld callbacks ran on the submitting thread", g_on_main.load());
  sync_first = f0 + 1;
  sync_last = last;
  return 0;
}

}  // namespace vkexec_probe
