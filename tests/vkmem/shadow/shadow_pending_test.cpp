// The copy into a shadow around what the GPU will still write: pending writes of earlier parts,
// merged or not, pending writes of the part being synced, and read-trapped pages.
#include <cstdlib>
#include <cstring>

#include "core/memory/mem_trap.h"
#include "core/memory/memory.h"
#include "gfx/vk/mem/shadow/vk_merge.h"
#include "gfx/vk/mem/shadow/vk_merge_int.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "tests/vkmem/shadow/shadow_rig.h"

using namespace shd;

namespace {
constexpr u64 kPage = 4096;

SRange write_of(PoolRec *r, u64 lo, u64 hi, u64 fence, u64 part, u8 merge) {
  SRange e{};
  e.lo = lo;
  e.hi = hi;
  e.fence = fence;
  e.part = part;
  e.pool = r;
  e.merge = merge;
  e.btried = 1;
  return e;
}

struct PendCase {
  const char *name;
  u8 merge;
  int earlier;  // of an earlier part (else of the part being synced)
  int kept;     // the shadow keeps its bytes under the write
};
const PendCase kPend[] = {
    {"EarlierPlainWriteKeepsTheShadow", 0, 1, 1},
    {"CurrentPartPlainWriteKeepsTheShadow", 0, 0, 1},
    {"CurrentPartMergeWriteLetsTheCopyThrough", 1, 0, 0},
};

// Bytes under a pending write of an earlier part that is not merged are the GPU's to give: the
// sync leaves them, while the CPU's writes around them reach the shadow. A merge write of the
// part being synced does not stand in the way (its base is taken after the copy).
TEST(ShadowCopy, PendingWritesSteerTheCopy) {
  for (const PendCase &k : kPend) {
    SCOPED_TRACE(k.name);
    shadow_child(0, {{"KZV_SHADOW", "1"}}, [&](VkCtx *c, u64 heap) {
      const u64 addr = heap + 0x400000;
      PoolRec *r = backed(c, addr, 4 * kPage);
      touch_sync(r, 1);
      const u64 lo = addr + kPage + 100, hi = addr + 2 * kPage + 50;
      memset(r->smap + (lo - r->import_lo), 0xAB, hi - lo);  // the shadow's own bytes there
      const u64 part = s_part.load();
      pend(write_of(r, lo, hi, 1, k.earlier ? part - 1 : part, k.merge));
      fill(addr, 4 * kPage, 0x11);
      const u64 c0 = stats().copied;
      touch_sync(r, 2);
      const std::vector<u8> got = shadow_bytes(r, addr, 4 * kPage);
      for (u64 a = addr; a < addr + 4 * kPage; a++) {
        const bool under = a >= lo && a < hi;
        const u8 want = under && k.kept ? 0xAB : 0x11;
        if (got[a - addr] != want) {
          ADD_FAILURE() << "offset " << a - addr << ": " << (int)got[a - addr] << ", not " << (int)want;
          break;
        }
      }
      EXPECT_EQ(stats().copied - c0, 4 * kPage - (k.kept ? hi - lo : 0));
      pend_clear();
      retire(c, r);
    });
  }
}

struct MergeCase {
  const char *name;
  int base;        // the write has a merge base
  int partial;     // a second earlier write without base covers part of it
  int cpu_wins;    // a byte both sides wrote goes to the CPU
  int cpu_bytes;   // the CPU's bytes reach the shadow where the GPU did not write
  u8 both;         // the shadow's byte where both wrote
};
const MergeCase kMerge[] = {
    {"BaseCpuWins", 1, 0, 1, 1, 0xC1},
    {"BaseGpuWins", 1, 0, 0, 1, 0x6B},
    {"NoBaseSkips", 0, 0, 1, 0, 0x6B},
    {"PartlyCoveredSkips", 1, 1, 1, 0, 0x6B},
};

// CPU writes over a pending merge write of an earlier part: with a base, the shadow ends with the
// CPU's bytes where the GPU did not write and the GPU's where only it wrote, and the base takes
// the CPU's bytes so that the write-back leaves them; without a usable base nothing is copied.
TEST(ShadowCopy, MergeWriteOfAnEarlierPart) {
  for (const MergeCase &k : kMerge) {
    SCOPED_TRACE(k.name);
    shadow_child(0, {{"KZV_SHADOW", "1"}}, [&](VkCtx *c, u64 heap) {
      merge_set_cpu_wins(k.cpu_wins);
      const u64 addr = heap + 0x500000;
      bkt::pattern(addr, 2 * kPage, 0x20);
      PoolRec *r = backed(c, addr, 2 * kPage);
      touch_sync(r, 1);
      const u64 lo = addr + 0x100, hi = addr + 0x200;
      const u64 part = s_part.load();
      SRange e = write_of(r, lo, hi, 1, part - 1, 1);
      if (k.base) e.mbase = merge_base(r, lo, hi);
      if (k.base) ASSERT_NE(e.mbase, nullptr);
      pend(e);
      if (k.partial) pend(write_of(r, lo + 0x10, lo + 0x20, 1, part - 1, 0));
      // The GPU's bytes: 0x6B over [lo+0x40, lo+0x48); the CPU's: 0xC1 over [lo+0x44, lo+0x50).
      memset(r->smap + (lo + 0x40 - r->import_lo), 0x6B, 8);
      const std::vector<u8> before = shadow_bytes(r, lo, hi - lo);
      fill(lo + 0x44, 0xC, 0xC1);
      const ShadowStats s0 = stats();
      touch_sync(r, 2);
      const std::vector<u8> got = shadow_bytes(r, lo, hi - lo);
      for (u64 o = 0; o < hi - lo; o++) {
        u8 want = before[o];
        if (o >= 0x48 && o < 0x50 && k.cpu_bytes) want = 0xC1;
        if (o >= 0x44 && o < 0x48) want = k.cpu_bytes ? k.both : 0x6B;
        if (got[o] != want) {
          ADD_FAILURE() << "offset " << o << ": " << (int)got[o] << ", not " << (int)want;
          break;
        }
      }
      const u64 merged = stats().merged - s0.merged;
      EXPECT_EQ(merged, k.cpu_bytes ? (k.cpu_wins ? 12u : 8u) : 0u);
      if (k.base && k.cpu_bytes) {
        plat_mutex_lock(&shadow_lock);
        const u8 *b = spend[0].mbase;
        EXPECT_EQ(b[0x4C], 0xC1);  // the CPU's byte, so the write-back sees it unchanged
        EXPECT_EQ(b[0x42], bkt::guest_bytes(lo + 0x42, 1)[0]);  // the GPU's byte stays out
        plat_mutex_unlock(&shadow_lock);
      }
      pend_clear();
      retire(c, r);
    });
  }
}

// A read-trapped page holds the GPU's bytes for guest memory: a sync copying the pool leaves
// that page of the shadow alone and copies the others.
TEST(ShadowCopy, ReadTrappedPagesAreNotCopied) {
  std::string out = shadow_child(0, {{"KZV_SHADOW", "1"}}, [](VkCtx *c, u64 heap) {
    if (!mem_trap_init()) {
      printf("no read traps here\n");
      return;
    }
    const u64 addr = heap + 0x600000;
    PoolRec *r = backed(c, addr, 4 * kPage);
    touch_sync(r, 1);
    memset(r->smap + 2 * kPage, 0xEE, kPage);  // the GPU's bytes, handed to the trap
    ASSERT_EQ(mem_trap(addr + 2 * kPage, kPage, r->smap + 2 * kPage), 1);
    ASSERT_TRUE(mem_trapped(addr + 2 * kPage));
    const u64 c0 = stats().copied;
    vk_guest_written(addr, 4 * kPage);
    touch_sync(r, 2);
    EXPECT_EQ(stats().copied - c0, 3 * kPage);
    EXPECT_EQ(shadow_bytes(r, addr + 2 * kPage, kPage), std::vector<u8>(kPage, 0xEE));
    EXPECT_TRUE(mem_trapped(addr + 2 * kPage));  // a read of the page would have filled it
    retire(c, r);  // fills the page
    EXPECT_FALSE(mem_trapped(addr + 2 * kPage));
    EXPECT_EQ(bkt::guest_bytes(addr + 2 * kPage, kPage), std::vector<u8>(kPage, 0xEE));
  });
  if (out.find("no read traps here") != std::string::npos) GTEST_SKIP() << out;
}

// A pool's end forgets it everywhere: the touch lists, and its pending writes, which stay
// pending without the pool or a base.
TEST(ShadowForget, DropsThePoolFromListsAndPendingWrites) {
  shadow_child(0, {{"KZV_SHADOW", "1"}}, [](VkCtx *c, u64 heap) {
    const u64 addr = heap + 0x700000;
    PoolRec *r = backed(c, addr, 2 * kPage);
    PoolRec *other = backed(c, addr + 2 * kPage, 2 * kPage);
    shadow_touch(r);
    shadow_touch(other);
    SRange e = write_of(r, addr, addr + 64, 3, 0, 1);
    e.mbase = merge_base(r, addr, addr + 64);
    pend(e);
    pend(write_of(other, addr + 2 * kPage, addr + 2 * kPage + 64, 3, 0, 0));
    n_mbase.fetch_add(1);
    const i32 mbases = n_mbase.load();
    shadow_forget(r);
    EXPECT_EQ(listed(), 1);
    EXPECT_EQ(n_mbase.load(), mbases - 1);
    plat_mutex_lock(&shadow_lock);
    EXPECT_EQ(nspend, 2);
    if (nspend == 2) {
      EXPECT_EQ(spend[0].pool, nullptr);
      EXPECT_EQ(spend[0].mbase, nullptr);
      EXPECT_EQ(spend[0].lo, addr);
      EXPECT_EQ(spend[1].pool, other);
    }
    plat_mutex_unlock(&shadow_lock);
    i64 n = 0, bytes = 0;
    shadow_live(&n, &bytes);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(bytes, (i64)(2 * kPage));
    destroy_rec(c, r);
    vk_mem_shadow_sync(1);  // only the other pool is left to sync
    EXPECT_EQ(stats().syncs, 1u);
    pend_clear();
    retire(c, other);
  });
}

}  // namespace

namespace {

// Bytes handed in from a capture go in like guest bytes: clipped to the pool, around a pending
// write of an earlier part, and merged over one that has a base.
TEST(ShadowApplyRun, CapturedBytesGoAroundPendingWrites) {
  for (u8 merge : {0, 1}) {
    SCOPED_TRACE(merge ? "merge write" : "plain write");
    shadow_child(0, {{"KZV_SHADOW", "1"}}, [&](VkCtx *c, u64 heap) {
      const u64 addr = heap + 0xA00000;
      bkt::pattern(addr, 2 * kPage, 0x30);
      PoolRec *r = backed(c, addr, 2 * kPage);
      touch_sync(r, 1);
      const u64 lo = addr + 0x800, hi = addr + 0x900;
      SRange e = write_of(r, lo, hi, 1, s_part.load() - 1, merge);
      if (merge) e.mbase = merge_base(r, lo, hi);
      pend(e);
      const std::vector<u8> before = shadow_bytes(r, addr, 2 * kPage);
      // A run starting before the pool: only its bytes from the pool's start on count.
      std::vector<u8> src(0x1000, 0xD7);
      plat_mutex_lock(&shadow_lock);
      shadow_apply_run(r, addr - 0x100, addr + 0xF00, src.data());
      plat_mutex_unlock(&shadow_lock);
      const std::vector<u8> got = shadow_bytes(r, addr, 2 * kPage);
      for (u64 o = 0; o < 2 * kPage; o++) {
        const u64 a = addr + o;
        u8 want = before[o];
        if (a < addr + 0xF00 && (merge || a < lo || a >= hi)) want = 0xD7;
        if (got[o] != want) {
          ADD_FAILURE() << "offset " << o << ": " << (int)got[o] << ", not " << (int)want;
          break;
        }
      }
      pend_clear();
      retire(c, r);
    });
  }
}

// The shadow watch names what a sync did over a watched range: a skip under a pending write,
// a merge-in over one with a base.
TEST(ShadowCopy, WatchedRangesLogTheSkipsAndMerges) {
  for (u8 merge : {0, 1}) {
    SCOPED_TRACE(merge ? "merge write" : "plain write");
    std::string out = shadow_child(0, {{"KZV_SHADOW", "1"}}, [&](VkCtx *c, u64 heap) {
      const u64 addr = heap + 0xB00000;
      char range[64];
      snprintf(range, sizeof range, "%llx-%llx", (unsigned long long)addr, (unsigned long long)(addr + kPage));
      setenv("KZV_SHADOW_WATCH", range, 1);  // read by the first sync
      PoolRec *r = backed(c, addr, 2 * kPage);
      touch_sync(r, 1);
      SRange e = write_of(r, addr + 0x100, addr + 0x180, 5, s_part.load() - 1, merge);
      if (merge) e.mbase = merge_base(r, e.lo, e.hi);
      pend(e);
      fill(addr + 0x100, 0x10, 0x3C);
      touch_sync(r, 2);
      pend_clear();
      retire(c, r);
      printf("addr=%#llx\n", (unsigned long long)addr);
    });
    const size_t at = out.find("addr=");
    ASSERT_NE(at, std::string::npos) << out;
    const unsigned long long addr = strtoull(out.c_str() + at + 5, nullptr, 16);
    char line[128];
    snprintf(line, sizeof line, " skip (pending) [%#llx, %#llx) fence 5 ", addr + 0x100, addr + 0x180);
    EXPECT_EQ(bkt::count(out, line), merge ? 0 : 1) << out;
    snprintf(line, sizeof line, " merge-in [%#llx, %#llx) fence 5 (done ", addr + 0x100, addr + 0x180);
    EXPECT_EQ(bkt::count(out, line), merge ? 1 : 0) << out;
  }
}

}  // namespace
