// Recording copies: control-memory claims and releases, zombies kept for the replay, lookups by
// handle, stream blocks, and the inline use racing a release.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_submit.h"
#include "gfx/qgx/api/qgx_sync_int.h"
#include "tests/gfx/cmd/cmd_helpers.h"
#include "tests/gfx/fake/fake_backend.h"

namespace {

constexpr u64 CTL = 0x7A00000;  // control memory of the game; never dereferenced

u64 replayed_value;
u64 replayed_fixed(void) { return replayed_value; }

class Copies : public CmdTest {
 protected:
  void TearDown() override {
    gfx_set_replayed_submits(nullptr);
    CmdTest::TearDown();
  }
};

TEST_F(Copies, ClaimsWrapAndAReleaseOfTheWholeRangeTakesAll) {
  CmdBuf b;
  b.control_memory(CTL, 128);
  u64 h[3];
  for (u64 &x : h) {
    b.begin();
    b.draw(1);
    x = b.end();
  }
  QgxCmdCopyStats s = qgx_cmd_copy_stats();
  EXPECT_EQ(s.ncopies, 3u);
  EXPECT_EQ(s.copy_bytes, 3u * 48);
  EXPECT_EQ(s.copies_made, 3u);
  b.control_memory(CTL, 128);
  for (u64 x : h) EXPECT_EQ(qgx_handle_live(x), 0) << x;
  s = qgx_cmd_copy_stats();
  EXPECT_EQ(s.ncopies, 0u);
  EXPECT_EQ(s.copy_bytes, 0u);
  EXPECT_EQ(s.copies_made, 3u);
  EXPECT_EQ(s.nzombies, 0u);  // nothing unreplayed used them: freed at once
}

// Which copies a release takes: those whose claimed byte lies in the added range.
TEST_F(Copies, ReleaseTakesOnlyTheCopiesWhoseClaimedByteItCovers) {
  struct Row {
    const char *what;
    u64 at, size;
    bool live[3];  // copies that claimed CTL + 0, + 64 and + 128
  } rows[] = {
      {"the byte at 64", CTL + 64, 1, {true, false, true}},
      {"the bytes behind 64", CTL + 65, 63, {true, true, true}},
      {"up to 64", CTL, 64, {false, true, true}},
      {"empty range", CTL, 0, {true, true, true}},
      {"range that wraps", CTL + 64, ~0ull, {true, true, true}},
      {"from the bottom of memory", 0, CTL + 129, {false, false, false}},
      {"everything", 0, ~0ull, {false, false, false}},
      {"next page", CTL + 0x10000, 0x10000, {true, true, true}},
  };
  for (const Row &r : rows) {
    CmdBuf b, other;
    b.control_memory(CTL, 192);
    u64 h[3];
    for (u64 &x : h) {
      b.begin();
      x = b.end();
    }
    other.control_memory(r.at, r.size);
    for (int i = 0; i < 3; i++) EXPECT_EQ(qgx_handle_live(h[i]), r.live[i] ? 1 : 0) << r.what << " copy " << i;
    other.control_memory(0, ~0ull);  // clean up for the next row
  }
}

TEST_F(Copies, WithoutControlMemoryACopyIsNeverReleased) {
  CmdBuf b, other;
  b.begin();
  b.draw(5);
  const u64 h = b.end();
  for (auto [at, size] : {std::pair<u64, u64>{0, 1}, {0, ~0ull}, {1, 0x7FFFFFFFFFFFFFFFull}, {h, 48}})
    other.control_memory(at, size);
  EXPECT_EQ(qgx_handle_live(h), 1);
  EXPECT_EQ(qgx_handle_bytes(h), 48u);
}

TEST_F(Copies, ReleasedCopyInUseStaysReadableUntilTheReplayPassesItsSubmit) {
  gfx_set_replayed_submits(replayed_fixed);
  CmdBuf b, user;
  b.control_memory(CTL, 64);
  b.begin();
  b.draw(42);
  const u64 h = b.end();
  // An inline use stamps the copy with the current submit count, as a submit would.
  replayed_value = qgx_submit_count_raise() - 1;
  user.begin();
  qcall(qgxp_qgxCommandBufferCallCommands, {user.addr(), 1, (u64)&h});
  EXPECT_EQ(qgx_copy_prefix(h)->used_at, replayed_value + 1);

  b.control_memory(CTL, 64);
  EXPECT_EQ(qgx_handle_live(h), 0);
  EXPECT_EQ(qgx_handle_bytes(h), 0u);
  EXPECT_EQ(qgx_cmd_copy_stats().nzombies, 1u);
  const copy_prefix *p = qgx_copy_prefix(h);
  EXPECT_EQ(p->magic, 0u);
  EXPECT_EQ(p->bytes, 48u);
  EXPECT_EQ(((const p_draw *)((const u8 *)h + 16))->count, 42);

  // A sweep before the replay has reached the submit keeps it; the next one frees it.
  b.control_memory(CTL + 0x100000, 64);
  EXPECT_EQ(qgx_cmd_copy_stats().nzombies, 1u);
  replayed_value++;
  b.control_memory(CTL + 0x100000, 64);
  EXPECT_EQ(qgx_cmd_copy_stats().nzombies, 0u);
}

TEST_F(Copies, StreamBlocksHoldBeginTheOpsAndEnd) {
  gfx_set_replayed_submits(replayed_fixed);
  const u64 now = qgx_submit_count_raise();
  replayed_value = now - 1;
  const u64 empty = qgx_stream_handle(nullptr, 0);
  EXPECT_EQ(ops_of((const void *)empty), (std::vector<u32>{OP_BEGIN, OP_END}));
  u8 ops[40] = {};
  qgx_op_put(ops, OP_DRAW, sizeof(p_draw));
  qgx_op_put(ops + 32, OP_BARRIER, 0);
  const u64 two = qgx_stream_handle(ops, sizeof ops);
  EXPECT_EQ(ops_of((const void *)two), (std::vector<u32>{OP_BEGIN, OP_DRAW, OP_BARRIER, OP_END}));
  struct {
    u64 h, bytes;
  } blocks[] = {{empty, 16}, {two, 56}};
  for (auto b : blocks) {
    const copy_prefix *p = qgx_copy_prefix(b.h);
    EXPECT_EQ(p->magic, 0u);
    EXPECT_EQ(p->bytes, b.bytes);
    EXPECT_EQ(p->made_at, now);
    EXPECT_EQ(p->used_at, now);
    EXPECT_EQ(p->deferred, 1u);
    EXPECT_EQ(qgx_handle_live(b.h), 0);
  }
  EXPECT_EQ(qgx_cmd_copy_stats().nzombies, 2u);
  CmdBuf b;
  b.control_memory(CTL, 64);
  EXPECT_EQ(qgx_cmd_copy_stats().nzombies, 2u);
  replayed_value = now;
  b.control_memory(CTL, 64);
  EXPECT_EQ(qgx_cmd_copy_stats().nzombies, 0u);
}

// Copies spread over many control pages; a release of a range wider than the index visits only
// the pages that hold copies.
TEST_F(Copies, WideReleaseFindsCopiesOnEveryPage) {
  CmdBuf b, other;
  std::vector<u64> h;
  for (u64 page = 0; page < 300; page++) {
    b.control_memory(CTL + (page << 20), 64);
    b.begin();
    h.push_back(b.end());
  }
  other.control_memory(CTL + (150ull << 20), 0x4000000000000000ull);
  for (u64 i = 0; i < h.size(); i++) EXPECT_EQ(qgx_handle_live(h[i]), i < 150 ? 1 : 0) << i;
  EXPECT_EQ(qgx_cmd_copy_stats().ncopies, 150u);
}

// ---- The inline use racing a release on another thread ----

std::atomic<int> go, released;
// Kept where the compiler must assume it is read, so the scribbling is not left out.
void *volatile scribble;

// Between the lookup of the handle and the copy of its records: lets the other thread release
// the copy, and gives it time to do so unless the lookup's lock keeps it out.
void race_window(u64) {
  go.store(1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!released.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

TEST_F(Copies, InlineUseHoldsTheCopyAgainstARelease) {
  CmdBuf a, b;
  a.control_memory(CTL, 64);
  a.begin();
  for (int i = 0; i < 20; i++) a.draw(i);
  const u64 h = a.end();
  const size_t block = sizeof(copy_prefix) + qgx_handle_bytes(h);
  go = 0;
  released = 0;
  std::thread releaser([&] {
    scribble = malloc(block);  // this thread's allocator cache is set up before the release
    free(scribble);
    while (!go.load()) std::this_thread::yield();
    qcall(qgxp_qgxCommandBufferAddControlMemory, {a.addr(), CTL, 64});
    // The freed block is the next one of its size this thread allocates: scribble over it.
    scribble = malloc(block);
    memset(scribble, 0xEE, block);
    released.store(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    free(scribble);
  });
  qgx_cmd_set_inline_hook(race_window);
  b.begin();
  qcall(qgxp_qgxCommandBufferCallCommands, {b.addr(), 1, (u64)&h});
  qgx_cmd_set_inline_hook(nullptr);
  releaser.join();
  EXPECT_EQ(qgx_handle_live(h), 0);
  // The inlined records are the recording's, whatever happened to the copy afterwards.
  ASSERT_EQ(b.rec.cur - b.rec.seg, 8 + 20 * 32);
  for (int i = 0; i < 20; i++) {
    const op_hdr *r = (const op_hdr *)(b.rec.seg + 8 + 32 * i);
    EXPECT_EQ(r->op, OP_DRAW) << i;
    EXPECT_EQ(r->size, 32u) << i;
    EXPECT_EQ(((const p_draw *)(r + 1))->count, i) << i;
  }
}

// ---- A synchronous submit racing a release on another thread ----

// The back end replays on the submitting thread and is parked inside its submit, with the copy
// still to read, while another thread adds control memory over the copy's claim. Every submit
// counts as replayed once it is made (the default count), yet this one is not done: the copy
// must wait for it as a zombie, not be freed under it.
TEST_F(Copies, SynchronousSubmitKeepsItsCopyAgainstARelease) {
  fake_use(FakeOptions{.async = 0});
  qgx_hooks_install();
  CmdBuf a, other;
  a.control_memory(CTL, 64);
  a.begin();
  a.draw(42);
  const u64 h = a.end();
  static queue_t queue;
  fake_gate_close(FAKE_IN_SUBMIT);
  std::thread submitter([&h] { qgx_queue_submit(&queue, 1, &h); });
  const int parked = fake_gate_parked(FAKE_IN_SUBMIT, 1);
  EXPECT_TRUE(parked);
  if (parked) {
    std::thread releaser([&] { other.control_memory(CTL, 64); });
    releaser.join();
    EXPECT_EQ(qgx_handle_live(h), 0);
    const u32 kept = qgx_cmd_copy_stats().nzombies;
    EXPECT_EQ(kept, 1u);
    if (kept == 1) EXPECT_EQ(((const p_draw *)((const u8 *)h + 16))->count, 42);  // what the replay reads
  }
  fake_gate_open(FAKE_IN_SUBMIT);
  submitter.join();
  // Handed over and replayed: the next release sweeps it.
  other.control_memory(CTL + 0x100000, 64);
  EXPECT_EQ(qgx_cmd_copy_stats().nzombies, 0u);
  fake_stop();
}

// Threads that inline one copy at the same time all stamp it under the shared lock.
TEST_F(Copies, ConcurrentInlineUsesOfOneCopy) {
  CmdBuf a;
  a.begin();
  a.draw(1);
  a.draw(2);
  const u64 h = a.end();
  std::vector<std::thread> users;
  for (int t = 0; t < 4; t++)
    users.emplace_back([h] {
      CmdBuf b;
      b.begin();
      for (int i = 0; i < 200; i++) {
        qcall(qgxp_qgxCommandBufferCopyCommands, {b.addr(), 1, (u64)&h});
        ASSERT_EQ(qgx_handle_live(h), 1);
      }
      EXPECT_EQ(b.rec.cur - b.rec.seg, 8 + 200 * 64);
    });
  for (std::thread &u : users) u.join();
  EXPECT_EQ(qgx_copy_prefix(h)->used_at, qgx_submit_count());
}

}  // namespace
