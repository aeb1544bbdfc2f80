// Submit capture on guest memory, on both write-watch back ends: which pools are under capture,
// what a capture copies and when its pack is applied. The sync's part is played by sync() below,
// in the order the shadow sync calls into capture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/memory/mem_trap.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/capture/cap_int.h"
#include "gfx/vk/replay/vk_backend.h"
#include "platform/plat_vm.h"
#include "tests/vkmem/wgen/wgen_world.h"

namespace {

constexpr u64 kPoolBytes = 16 * kPage;

PoolRec *fail_query;  // the pool whose write-watch query fails

// The write-watch query of the listed pools, as the shadow code makes it.
void query(PoolRec **rs, u8 *tracked, int n, int) NO_THREAD_SAFETY_ANALYSIS {
  for (int i = 0; i < n; i++) {
    const u64 g = gen_next();
    tracked[i] = rs[i] != fail_query && query_stamp(rs[i]->import_lo, rs[i]->import_hi, g);
  }
}

// Three shadowed pools over the heap, 4 MiB apart, indexed.
struct Pools {
  PoolRec r[3]{};
  std::vector<u8> shadow[3];
  Pools() {
    for (int i = 0; i < 3; i++) {
      PoolRec &p = r[i];
      shadow[i].assign(kPoolBytes, 0);
      p.kind = POOL_IMPORT;
      p.lo = p.import_lo = heap() + (u64)i * 2 * kRegion;
      p.size = kPoolBytes;
      p.import_hi = p.lo + kPoolBytes;
      p.smap = shadow[i].data();
      plat_mutex_lock(&vk_pool_lock);
      const int ok = pidx_insert(&vk_pool_index, pidx_ent{p.lo, p.import_hi, p.lo, &p, p.lo, &r[i], 0});
      plat_mutex_unlock(&vk_pool_lock);
      EXPECT_EQ(ok, 1);
    }
  }
};

void start(const char *mode) {
  shadow_on = 1;
  if (mode) setenv("KZV_SHADOW_SUBMIT", mode, 1);
  else unsetenv("KZV_SHADOW_SUBMIT");
  cap_test_reread();
  cap_query = query;
  fail_query = nullptr;
}

// The sync's calls into capture for pools rs at submit sub; returns how many it queried.
int sync(std::vector<PoolRec *> &rs, u64 sub) {
  const int n = (int)rs.size();
  std::vector<u8> tracked((size_t)n);
  plat_mutex_lock(&shadow_lock);
  cap_apply(sub);
  const int len = cap_split(rs.data(), n);
  gen_lock_x();
  query(rs.data(), tracked.data(), len, 0);
  for (int i = 0; i < len; i++) rs[i]->sgen = gen_now_get();
  cap_activate(rs.data(), len);
  // The game's thread reads it while it decides which pools to drop.
  for (PoolRec *r : rs) std::atomic_ref<u64>(r->touch_sub).store(sub, std::memory_order_relaxed);
  plat_mutex_unlock(&gen_lock);
  plat_mutex_unlock(&shadow_lock);
  return len;
}

void apply(u64 sub) {
  plat_mutex_lock(&shadow_lock);
  cap_apply(sub);
  plat_mutex_unlock(&shadow_lock);
}

struct Seen {
  int nlist, npacks;
  u64 applied, dropped, captured;
};
Seen seen() {
  plat_mutex_lock(&cap_lock);
  Seen s{cap.nlist, cap.npacks, cap.c_applied, cap.c_dropped, cap.c_bytes};
  plat_mutex_unlock(&cap_lock);
  return s;
}

// A copy of pack k's runs: {pool, addr, n, first byte, last byte}.
struct RunSeen {
  PoolRec *pool;
  u64 addr, n;
  std::vector<u8> data;
};
std::vector<RunSeen> runs(int k, u64 *sub = nullptr) {
  std::vector<RunSeen> out;
  plat_mutex_lock(&cap_lock);
  if (k < cap.npacks) {
    if (sub) *sub = cap.packs[k].sub;
    for (int i = 0; i < cap.packs[k].nruns; i++) {
      const CapRun &c = cap.packs[k].runs[i];
      out.push_back(RunSeen{c.pool, c.addr, c.n, std::vector<u8>(c.data, c.data + c.n)});
    }
  }
  plat_mutex_unlock(&cap_lock);
  return out;
}

void fill(u64 a, u64 n, u8 v) { memset(reinterpret_cast<void *>(a), v, n); }

void replay_at(u64 sub) { __atomic_store_n(&vk_replay_submit, sub, __ATOMIC_RELEASE); }

using Capture = WatchBackend;

TEST_P(Capture, OffKeepsEveryPoolQueriedByItsSync) {
  const std::string out = wgen_child(GetParam(), [] {
    start(nullptr);
    Pools p;
    vk_mem_shadow_capture(1);
    std::vector<PoolRec *> rs{&p.r[0], &p.r[1]};
    EXPECT_EQ(sync(rs, 1), 2);
    EXPECT_EQ(rs[0], &p.r[0]);
    fill(p.r[0].lo, kPage, 7);
    vk_mem_shadow_capture(2);
    EXPECT_EQ(sync(rs, 2), 2);
    EXPECT_EQ(p.r[0].cap_on, 0);
    EXPECT_EQ(seen().nlist, 0);
    EXPECT_EQ(seen().npacks, 0);
    EXPECT_EQ(vk_mem_shadow_state(p.r[0].lo + 5), 2);
    EXPECT_EQ(vk_mem_shadow_state(p.r[0].import_hi), 0);
  });
  EXPECT_NE(out.find("mem: the CPU's writes captured at each submit off (KZV_SHADOW_SUBMIT)"), std::string::npos)
      << out;
}

TEST_P(Capture, ModeIsReadAtTheFirstSubmitWithShadowsOn) {
  const std::string out = wgen_child(GetParam(), [] {
    start("1");
    shadow_on = 0;
    vk_mem_shadow_capture(1);
    EXPECT_EQ(cap_mode.load(), -1) << "read without shadows";
    shadow_on = 1;
    const char *modes[][2] = {{"0", "off"}, {"1", "on"}, {"ab", "in the B blocks"}};
    for (auto &m : modes) {
      start(m[0]);
      testing::internal::CaptureStderr();
      vk_mem_shadow_capture(2);
      vk_mem_shadow_capture(3);
      const std::string s = testing::internal::GetCapturedStderr();
      EXPECT_EQ(s, std::string("[host] mem: the CPU's writes captured at each submit ") + m[1] +
                       " (KZV_SHADOW_SUBMIT)\n");
    }
  });
}

TEST_P(Capture, APoolSyncedWhileOnIsCapturedFromTheNextSubmit) {
  wgen_child(GetParam(), [] {
    start("1");
    Pools p;
    PoolRec &a = p.r[0];
    const u64 page3 = a.lo + 3 * kPage;
    vk_mem_shadow_capture(1);
    EXPECT_EQ(seen().npacks, 0);
    std::vector<PoolRec *> rs{&a};
    sync(rs, 1);
    EXPECT_EQ(a.cap_on, 1);
    EXPECT_EQ(a.cap_from, ~0ull);
    EXPECT_EQ(a.cgen, a.sgen);
    replay_at(1);
    EXPECT_EQ(vk_mem_shadow_state(a.lo), 3);

    fill(page3, kPage, 0x21);
    vk_mem_shadow_capture(2);
    fill(page3, kPage, 0x22);  // after the submit: not in its pack
    EXPECT_EQ(a.cap_from, 2u);
    u64 sub = 0;
    std::vector<RunSeen> r = runs(0, &sub);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(sub, 2u);
    EXPECT_EQ(r[0].pool, &a);
    EXPECT_EQ(r[0].addr, page3);
    EXPECT_EQ(r[0].n, kPage);
    EXPECT_EQ(r[0].data, std::vector<u8>(kPage, 0x21));
    EXPECT_EQ(vk_mem_shadow_state(a.lo), 3);
    replay_at(2);
    EXPECT_EQ(vk_mem_shadow_state(a.lo), 4);

    vk_mem_shadow_capture(3);
    r = runs(1, &sub);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(sub, 3u);
    EXPECT_EQ(r[0].data, std::vector<u8>(kPage, 0x22));
    vk_mem_shadow_capture(4);  // nothing written since
    EXPECT_EQ(seen().npacks, 2);
    EXPECT_EQ(a.cap_from, 2u);

    // The sync queries only the pool not under capture, which it puts first.
    std::vector<PoolRec *> both{&a, &p.r[1]};
    EXPECT_EQ(sync(both, 4), 1);
    EXPECT_EQ(both[0], &p.r[1]);
    EXPECT_EQ(both[1], &a);
  });
}

TEST_P(Capture, APackIsAppliedByTheSyncOfItsOwnSubmit) {
  wgen_child(GetParam(), [] {
    start("1");
    Pools p;
    PoolRec &a = p.r[0];
    std::vector<PoolRec *> rs{&a};
    vk_mem_shadow_capture(9);
    sync(rs, 9);
    fill(a.lo, kPage, 1);
    vk_mem_shadow_capture(10);
    fill(a.lo + kPage, 2 * kPage, 2);
    vk_mem_shadow_capture(11);
    fill(a.lo, 3 * kPage, 3);  // after both submits: in no pack
    // The shadow's pages 0..2: what each sync has applied.
    const u8 *sh = p.shadow[0].data();
    auto pages = [&] { return std::vector<u8>{sh[0], sh[kPage - 1], sh[kPage], sh[3 * kPage - 1]}; };
    apply(9);
    EXPECT_EQ(seen().applied, 0u);
    EXPECT_EQ(seen().npacks, 2);
    EXPECT_EQ(pages(), std::vector<u8>({0, 0, 0, 0}));
    apply(10);
    EXPECT_EQ(seen().applied, kPage);
    EXPECT_EQ(seen().npacks, 1);
    EXPECT_EQ(pages(), std::vector<u8>({1, 1, 0, 0}));
    apply(12);
    EXPECT_EQ(seen().applied, 3 * kPage);
    EXPECT_EQ(seen().npacks, 0);
    EXPECT_EQ(pages(), std::vector<u8>({1, 1, 2, 2}));
  });
}

TEST_P(Capture, APoolUnusedForMoreThanSixtyFourSubmitsLeaves) {
  wgen_child(GetParam(), [] {
    start("1");
    Pools p;
    PoolRec &a = p.r[0];
    struct Row {
      u64 touch_sub, sub;
      bool stays;
    } rows[] = {{5, 69, true}, {5, 70, false}, {0, 500, true}, {100, 100, true}};
    u64 dropped = 0;
    for (const Row &row : rows) {
      std::vector<PoolRec *> rs{&a};
      if (!a.cap_on) {
        vk_mem_shadow_capture(row.sub);
        sync(rs, row.sub);
      }
      ASSERT_EQ(a.cap_on, 1);
      a.touch_sub = row.touch_sub;
      vk_mem_shadow_capture(row.sub);
      EXPECT_EQ(a.cap_on, row.stays ? 1 : 0) << row.touch_sub << " " << row.sub;
      dropped += row.stays ? 0 : 1;
      EXPECT_EQ(seen().dropped, dropped);
    }
  });
}

TEST_P(Capture, TurningCaptureOffDropsEveryPool) {
  wgen_child(GetParam(), [] {
    start("1");
    Pools p;
    std::vector<PoolRec *> rs{&p.r[0], &p.r[1]};
    vk_mem_shadow_capture(1);
    sync(rs, 1);
    EXPECT_EQ(seen().nlist, 2);
    start("0");
    vk_mem_shadow_capture(2);
    EXPECT_EQ(seen().nlist, 0);
    EXPECT_EQ(seen().dropped, 2u);
    EXPECT_EQ(p.r[0].cap_on + p.r[1].cap_on, 0);
  });
}

TEST_P(Capture, APoolWhoseQueryFailsGetsNoRunsAndLeaves) {
  wgen_child(GetParam(), [] {
    start("1");
    Pools p;
    PoolRec &a = p.r[0], &b = p.r[1];
    std::vector<PoolRec *> rs{&a, &b};
    vk_mem_shadow_capture(1);
    sync(rs, 1);
    fill(a.lo, kPage, 3);
    fill(b.lo, kPage, 4);
    fail_query = &a;
    vk_mem_shadow_capture(2);
    EXPECT_EQ(a.cap_on, 0);
    EXPECT_EQ(a.cap_from, ~0ull);
    EXPECT_EQ(b.cap_on, 1);
    const std::vector<RunSeen> r = runs(0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].pool, &b);
    // Its next sync queries it again.
    std::vector<PoolRec *> order{&b, &a};
    plat_mutex_lock(&shadow_lock);
    EXPECT_EQ(cap_split(order.data(), 2), 1);
    plat_mutex_unlock(&shadow_lock);
    EXPECT_EQ(order[0], &a);
  });
}

TEST_P(Capture, AForgottenPoolsRunsAreSkippedAtApply) {
  wgen_child(GetParam(), [] {
    start("1");
    Pools p;
    PoolRec &a = p.r[0], &b = p.r[1];
    std::vector<PoolRec *> rs{&a, &b};
    vk_mem_shadow_capture(1);
    sync(rs, 1);
    fill(a.lo, 2 * kPage, 5);
    fill(b.lo, kPage, 6);
    vk_mem_shadow_capture(2);
    ASSERT_EQ(runs(0).size(), 2u);
    cap_forget(&a);
    EXPECT_EQ(a.cap_on, 0);
    EXPECT_EQ(seen().nlist, 1);
    apply(2);
    EXPECT_EQ(seen().applied, kPage);
  });
}

TEST_P(Capture, ReadTrappedPagesEndARunAndAreNotCaptured) {
  const std::string out = wgen_child(GetParam(), [] {
    if (mem_trap_init() != 1) {
      printf("no read traps here\n");
      return;
    }
    start("1");
    Pools p;
    PoolRec &a = p.r[0];
    std::vector<PoolRec *> rs{&a};
    vk_mem_shadow_capture(1);
    sync(rs, 1);
    fill(a.lo + kPage, 3 * kPage, 8);
    std::vector<u8> gpu(kPage, 9);
    ASSERT_EQ(mem_trap(a.lo + 2 * kPage, kPage, gpu.data()), 1);
    vk_mem_shadow_capture(2);
    const std::vector<RunSeen> r = runs(0);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].addr, a.lo + kPage);
    EXPECT_EQ(r[0].n, kPage);
    EXPECT_EQ(r[1].addr, a.lo + 3 * kPage);
    EXPECT_EQ(r[1].n, kPage);
    EXPECT_EQ(mem_trapped(a.lo + 2 * kPage), 1) << "the capture filled the trapped page";
    mem_untrap(a.lo, kPoolBytes);
  });
  if (out.find("no read traps here") != std::string::npos) GTEST_SKIP() << "read traps are unavailable";
}

TEST_P(Capture, TheLineComesEveryFifteenHundredSubmits) {
  const std::string out = wgen_child(GetParam(), [] {
    start("1");
    Pools p;
    std::vector<PoolRec *> rs{&p.r[0]};
    vk_mem_shadow_capture(1);
    sync(rs, 1);
    for (int i = 0; i < 1499; i++) vk_mem_shadow_capture(2);
    EXPECT_EQ(seen().nlist, 1);
    cap_log();
  });
  EXPECT_NE(out.find("mem: submit captures since the last line: 1500 submits, 1.0 pools each, 0.0 MiB captured, "
                     "0.0 MiB applied, "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" ms on the game thread, 1 pools listed, 0 dropped, 0 captures pending"), std::string::npos)
      << out;
  EXPECT_NE(out.find("mem: submit captures since the last line: 0 submits, 0.0 pools each, 0.0 MiB captured, 0.0 MiB "
                     "applied, 0.00 ms on the game thread, 1 pools listed, 0 dropped, 0 captures pending"),
            std::string::npos)
      << out;
}

TEST_P(Capture, CapturesOnTheGameThreadAndSyncsBesideItApplyEveryByteOnce) {
  wgen_child(GetParam(), [] {
    start("1");
    Pools p;
    PoolRec &a = p.r[0];
    std::vector<PoolRec *> rs{&a};
    vk_mem_shadow_capture(1);
    sync(rs, 1);
    std::atomic<u64> submitted{1}, replayed{1};
    std::atomic<bool> stop{false};
    std::thread replay([&] {
      std::vector<PoolRec *> mine{&a};
      while (!stop.load()) {
        const u64 s = submitted.load();
        sync(mine, s);
        replayed.store(s);
      }
    });
    const u64 subs = 300;
    for (u64 s = 2; s < 2 + subs; s++) {
      // The replay stays close behind the game, as its ring keeps it.
      while (s - replayed.load() > 16) std::this_thread::yield();
      fill(a.lo + (s % 16) * kPage, kPage, (u8)s);
      vk_mem_shadow_capture(s);
      submitted.store(s);
    }
    stop.store(true);
    replay.join();
    apply(~0ull);
    EXPECT_EQ(seen().dropped, 0u);
    EXPECT_EQ(seen().captured, subs * kPage);
    EXPECT_EQ(seen().applied, subs * kPage);
    EXPECT_EQ(seen().npacks, 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Backends, Capture, ::testing::Values(PLAT_WATCH_TRAP, PLAT_WATCH_KERNEL),
                         [](const ::testing::TestParamInfo<int> &i) { return std::string(backend_name(i.param)); });

}  // namespace
