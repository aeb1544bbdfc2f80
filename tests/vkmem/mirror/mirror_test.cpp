// Mirrors over guest memory on both write-watch back ends: what each submission's prologue
// uploads, what the GPU writes back, which pools stay imported, and the verify mode.
#include <cstring>
#include <random>

#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/rec/vk_rec.h"
#include "platform/plat_vm.h"
#include "tests/vkmem/mirror/mirror_rig.h"

namespace {

constexpr u64 P = 4096;
constexpr u64 MiB = 1ull << 20;

class Mirror : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (const char *why = mirror_watch_missing(GetParam()))
      GTEST_SKIP() << "the " << watch_name(GetParam()) << " write watch is unavailable: " << why;
  }
  std::string run(const std::function<void()> &body, u64 heap = 8 * MiB) {
    return mirror_child(GetParam(), heap, body);
  }
};

std::string param_name(const ::testing::TestParamInfo<int> &i) { return watch_name(i.param); }

// The pending uploads of the next prologue as (offset, size) pairs of one pool.
std::vector<std::pair<u64, u64>> pending(const PoolRec *r) {
  MRange e[64];
  const int n = mirror_pend_peek(e, 64);
  std::vector<std::pair<u64, u64>> out;
  for (int i = 0; i < n && i < 64; ++i)
    if (e[i].r == r) out.emplace_back(e[i].off, e[i].size);
  return out;
}

using Ranges = std::vector<std::pair<u64, u64>>;

}  // namespace

// A CPU write made before the pool's sync in a submission is in the mirror when that submission
// runs; one made after the sync reaches the mirror only in the next submission.
TEST_P(Mirror, CpuWriteReachesTheSubmissionWhoseSyncFollowsIt) {
  run([] {
    TPool t;
    tpool_init(&t, heap_base(), 64 * 1024);
    const u64 lo = t.rec()->import_lo;
    Readback rb;
    readback_make(&rb, 64 * 1024);
    auto snapshot = [&](VkCommandBuffer cb, const VkMemSpan &sp) {
      const VkBufferCopy c{sp.offset, 0, 64 * 1024};
      rc_vkCmdCopyBuffer(cb, sp.buffer, rb.buf, 1, &c);
    };
    mirror_submit([&](VkCommandBuffer cb) { snapshot(cb, mirror_bind(&t)); });
    ASSERT_EQ(t.rec()->mstate, MS_ON);

    guest(lo + 3 * P + 5) = 0x33;
    mirror_submit([&](VkCommandBuffer cb) {
      const VkMemSpan sp = mirror_bind(&t);
      EXPECT_EQ(sp.buffer, t.rec()->mbuf);
      EXPECT_EQ(pending(t.rec()), (Ranges{{3 * P, P}}));
      guest(lo + 7 * P + 9) = 0x77;  // after the sync
      snapshot(cb, sp);
    });
    EXPECT_EQ(rb.map[3 * P + 5], 0x33);
    EXPECT_EQ(rb.map[7 * P + 9], 0x00);

    mirror_submit([&](VkCommandBuffer cb) {
      const VkMemSpan sp = mirror_bind(&t);
      EXPECT_EQ(pending(t.rec()), (Ranges{{7 * P, P}}));
      snapshot(cb, sp);
    });
    EXPECT_EQ(rb.map[7 * P + 9], 0x77);
  });
}

// The first use uploads the whole pool in that submission's prologue; later binds in the same
// submission neither sync nor upload again.
TEST_P(Mirror, FirstUseUploadsWholePoolOnce) {
  run([] {
    TPool t;
    tpool_init(&t, heap_base() + 2 * MiB, 256 * 1024);
    const PoolRec *r = t.rec();
    for (u64 i = 0; i < 256 * 1024; i += P) guest(heap_base() + 2 * MiB + i) = (u8)(i / P + 1);
    mirror_counters_clear();
    Readback rb;
    readback_make(&rb, 256 * 1024);
    mirror_submit([&](VkCommandBuffer cb) {
      mirror_bind(&t);
      const u64 size = r->import_hi - r->import_lo;
      EXPECT_EQ(pending(r), (Ranges{{0, size}}));
      guest(heap_base() + 2 * MiB + 5 * P) = 0xEE;
      const VkMemSpan sp = mirror_bind(&t);
      EXPECT_EQ(pending(r), (Ranges{{0, size}}));
      const VkBufferCopy c{sp.offset, 0, 256 * 1024};
      rc_vkCmdCopyBuffer(cb, sp.buffer, rb.buf, 1, &c);
    });
    mirror_submit([](VkCommandBuffer) {});  // a prologue's counters come with the next submission's
    MirrorAcc a;
    mirror_acc_peek(&a);
    EXPECT_EQ(a.first_n, 1u);
    EXPECT_EQ(a.syncs, 0u);
    EXPECT_EQ(a.upload_bytes, r->import_hi - r->import_lo);
    EXPECT_EQ(a.upload_copies, 1u);
    for (u64 i = 0; i < 256 * 1024; i += P) ASSERT_EQ(rb.map[i], i == 5 * P ? 0xEE : (u8)(i / P + 1)) << i;
  });
}

// Pages only the GPU wrote (through the mirror and its write-back) are uploaded again when any
// write counts, and kept when only the CPU's writes count.
struct GpuOnlyCase {
  int cpu_gen;
  bool uploaded;
};
class MirrorGpuOnly : public ::testing::TestWithParam<std::tuple<int, GpuOnlyCase>> {};

TEST_P(MirrorGpuOnly, PagesWrittenOnlyByTheGpu) {
  const int watch = std::get<0>(GetParam());
  const GpuOnlyCase k = std::get<1>(GetParam());
  if (const char *why = mirror_watch_missing(watch)) GTEST_SKIP() << why;
  mirror_child(watch, 8 * MiB, [&] {
    mirror_cpu_gen = k.cpu_gen;
    TPool t;
    tpool_init(&t, heap_base(), 64 * 1024);
    const u64 lo = t.rec()->import_lo;
    mirror_submit([&](VkCommandBuffer cb) { gpu_fill(cb, mirror_bind(&t), 2 * P, P, 0xABABABABu); });
    EXPECT_EQ(guest(lo + 2 * P + 100), 0xAB);  // written back
    gpu_done(lo + 2 * P, P);
    guest(lo + 9 * P) = 1;
    mirror_counters_clear();
    mirror_submit([&](VkCommandBuffer) {
      mirror_bind(&t);
      EXPECT_EQ(pending(t.rec()), k.uploaded ? (Ranges{{2 * P, P}, {9 * P, P}}) : (Ranges{{9 * P, P}}));
    });
    MirrorAcc a;
    mirror_acc_peek(&a);
    EXPECT_EQ(a.gpu_kept_bytes, k.uploaded ? 0u : P);
  });
}

INSTANTIATE_TEST_SUITE_P(Both, MirrorGpuOnly,
                         ::testing::Combine(::testing::Values(PLAT_WATCH_TRAP, PLAT_WATCH_KERNEL),
                                            ::testing::Values(GpuOnlyCase{1, false}, GpuOnlyCase{0, true})),
                         [](const auto &i) {
                           return std::string(watch_name(std::get<0>(i.param))) + "_cpu_gen" +
                                  std::to_string(std::get<1>(i.param).cpu_gen);
                         });

// Two overlapping pools both stay imported, each with the line, and binds keep their buffers.
TEST_P(Mirror, OverlappingPoolsStayImported) {
  const std::string out = run([] {
    TPool a, b;
    tpool_init(&a, heap_base(), 128 * 1024);
    tpool_init(&b, heap_base() + 64 * 1024, 128 * 1024);
    mirror_submit([&](VkCommandBuffer) {
      EXPECT_EQ(mirror_bind(&a).buffer, a.sp.buffer);
      EXPECT_EQ(mirror_bind(&b).buffer, b.sp.buffer);
    });
    EXPECT_EQ(a.rec()->mstate, MS_REFUSED);
    EXPECT_EQ(b.rec()->mstate, MS_REFUSED);
    EXPECT_EQ(m_refused_n[MR_OVERLAP].load(), 2);
    i64 n, bytes;
    mirror_live(&n, &bytes);
    EXPECT_EQ(n, 0);
  });
  size_t at = 0;
  int lines = 0;
  while ((at = out.find("stays imported: it overlaps another pool", at)) != std::string::npos) lines++, at++;
  EXPECT_EQ(lines, 2) << out;
}

// A flush that runs past the pool's import range is clamped to it and rounded out to pages.
TEST_P(Mirror, FlushPartlyOutsideIsClamped) {
  run([] {
    TPool t;
    tpool_init(&t, heap_base(), 64 * 1024);
    const PoolRec *r = t.rec();
    mirror_submit([&](VkCommandBuffer) { mirror_bind(&t); });
    const u64 size = r->import_hi - r->import_lo;
    const u64 off = r->import_hi - r->lo - P - 0x123;  // a page and a bit before the end
    vk_mem_pool_flushed(&t.p, off, 3 * P);
    mirror_submit([&](VkCommandBuffer) {
      mirror_bind(&t);
      const u64 at = (r->lo + off) & ~(P - 1);
      EXPECT_EQ(pending(r), (Ranges{{at - r->import_lo, r->import_hi - at}}));
      EXPECT_EQ(r->import_hi - at, 2 * P);
      EXPECT_LE(at - r->import_lo + 2 * P, size);
    });
    EXPECT_EQ(m_flush_calls.load(), 1);
  });
}

// The verify mode finds no mismatch over 100 submissions of random CPU writes, and reports a GPU
// write into the mirror that nobody was told of.
TEST_P(Mirror, VerifyFindsNoMismatchAndReportsAPlantedOne) {
  const std::string out = run([] {
    mirror_verify = 1;
    TPool t, u;
    tpool_init(&t, heap_base(), 1 * MiB);
    tpool_init(&u, heap_base() + 4 * MiB, 256 * 1024);
    mirror_counters_clear();
    std::mt19937 rng(7);
    for (int s = 0; s < 100; ++s) {
      for (int w = 0; w < 16; ++w) {
        const u64 a = (rng() % 2 ? heap_base() + rng() % MiB : heap_base() + 4 * MiB + rng() % (256 * 1024));
        guest(a) = (u8)rng();
      }
      mirror_submit([&](VkCommandBuffer) {
        mirror_bind(&t);
        mirror_bind(&u);
      });
    }
    EXPECT_EQ(v_mismatch.load(), 0);
    EXPECT_GE(v_pages.load(), 100 * (i64)(MiB + 256 * 1024) / (i64)P);
    mirror_submit([&](VkCommandBuffer cb) {
      const VkMemSpan sp = mirror_bind(&u);
      rc_vkCmdFillBuffer(cb, sp.buffer, sp.offset + 8 * P, P, 0x5A5A5A5Au);  // not told
    });
    EXPECT_GE(v_mismatch.load(), 1);
  });
  EXPECT_NE(out.find("mem: verify mismatch: pool"), std::string::npos) << out;
  EXPECT_NE(out.find("offset 0x8000: bytes 0..0xfff of the page differ, mirror 5a"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Both, Mirror, ::testing::Values(PLAT_WATCH_TRAP, PLAT_WATCH_KERNEL), param_name);

// A pool larger than the 4 MiB a submission samples is verified over several submissions: the
// second goes on where the first stopped.
TEST_P(Mirror, VerifyContinuesALargePoolInTheNextSubmission) {
  const std::string out = run([] {
    mirror_verify = 1;
    TPool t;
    tpool_init(&t, heap_base(), 6 * MiB);
    mirror_counters_clear();
    mirror_submit([&](VkCommandBuffer cb) {
      const VkMemSpan sp = mirror_bind(&t);
      rc_vkCmdFillBuffer(cb, sp.buffer, sp.offset + 5 * MiB, P, 0x77777777u);  // not told
    });
    EXPECT_EQ(v_pages.load(), (i64)(4 * MiB / P));
    EXPECT_EQ(v_mismatch.load(), 0);
    mirror_submit([&](VkCommandBuffer) { mirror_bind(&t); });
    EXPECT_EQ(v_pages.load(), (i64)(8 * MiB / P));
    EXPECT_EQ(v_mismatch.load(), 1);
  });
  EXPECT_NE(out.find("offset 0x500000: bytes 0..0xfff of the page differ, mirror 77 guest 00"), std::string::npos)
      << out;
}
