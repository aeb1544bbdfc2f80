// Merge-back of the GPU's changes into guest memory: both walks on the cases that tell them apart
// from a plain copy, the same results from both, and a CPU writer running beside a merge-back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "gfx/vk/mem/shadow/vk_merge_int.h"
#include "probes/merge_probe_int.h"

namespace {

constexpr u64 kPage = 4096;

// A page-aligned block standing for guest memory.
struct Guest {
  u8 *p;
  explicit Guest(u64 n) : p(static_cast<u8 *>(aligned_alloc(kPage, (n + kPage - 1) / kPage * kPage + kPage))) {}
  ~Guest() { free(p); }
  u64 at(u64 off) const { return (u64)(p + off); }
};

using MergeFn = u64 (*)(u64, u64, const u8 *, const u8 *, LazyBase *, int, MergeStat *);

class MergeBack : public ::testing::TestWithParam<int> {
 protected:
  MergeFn fn() const { return GetParam() ? merge_back_runs : merge_back_bytes; }
};

TEST_P(MergeBack, UnchangedShadowCopiesNothing) {
  const u64 n = 3 * kPage + 100;
  std::vector<u8> base(n, 7), s(base);
  Guest g(n + 1);
  memset(g.p, 9, n + 1);
  for (int cw = 0; cw < 2; ++cw) {
    MergeStat st;
    EXPECT_EQ(fn()(g.at(1), n, s.data(), base.data(), nullptr, cw, &st), 0u);
    EXPECT_EQ(st.lo, ~0ull);
    EXPECT_EQ(st.gpu, 0u);
    EXPECT_EQ(st.copied, 0u);
    for (u64 i = 0; i <= n; ++i) ASSERT_EQ(g.p[i], 9);
  }
}

TEST_P(MergeBack, OneByteAtTheEndOfAPage) {
  const u64 n = 2 * kPage;
  std::vector<u8> base(n, 1), s(base);
  s[kPage - 1] = 2;
  Guest g(n);
  memcpy(g.p, base.data(), n);
  MergeStat st;
  EXPECT_EQ(fn()(g.at(0), n, s.data(), base.data(), nullptr, 0, &st), 1u);
  EXPECT_EQ(st.lo, kPage - 1);
  EXPECT_EQ(st.hi, kPage);
  EXPECT_EQ(st.gpu, 1u);
  EXPECT_EQ(memcmp(g.p, s.data(), n), 0);
}

// Byte 0: only the GPU changed it; 1: both; 2: only the CPU.
TEST_P(MergeBack, WhoKeepsWhichByte) {
  const u8 base[3] = {10, 20, 30}, s[3] = {11, 21, 30};
  for (int cw = 0; cw < 2; ++cw) {
    Guest g(3);
    const u8 cpu[3] = {10, 22, 32};
    memcpy(g.p, cpu, 3);
    MergeStat st;
    u64 copied = fn()(g.at(0), 3, s, base, nullptr, cw, &st);
    EXPECT_EQ(st.gpu, 2u);
    EXPECT_EQ(g.p[0], 11);
    EXPECT_EQ(g.p[1], cw ? 22 : 21) << "cpu wins " << cw;
    EXPECT_EQ(g.p[2], 32);
    EXPECT_EQ(copied, cw ? 1u : 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Walks, MergeBack, ::testing::Values(0, 1),
                         [](const auto &i) { return i.param ? "Runs" : "Bytes"; });

// The probe's patterns at sizes and page offsets around the block and page edges.
TEST(MergeBackWalks, SameBytesAndCounts) {
  MergeRng rng;
  const u64 sizes[] = {1, 63, 64, 65, 4095, 4097, 9000, 20000};
  const u64 offs[] = {0, 1, 63, 4095};
  for (int pat = 0; pat < PAT_N; ++pat)
    for (u64 n : sizes)
      for (u64 off : offs)
        for (int cw = 0; cw < 2; ++cw) {
          std::vector<u8> base(n), s(n), guest(n);
          merge_pat_make(rng, pat, n, cw, base.data(), s.data(), guest.data());
          Guest a(off + n), b(off + n);
          memcpy(a.p + off, guest.data(), n);
          memcpy(b.p + off, guest.data(), n);
          MergeStat sa, sb;
          u64 ca = merge_back_bytes(a.at(off), n, s.data(), base.data(), nullptr, cw, &sa);
          u64 cb = merge_back_runs(b.at(off), n, s.data(), base.data(), nullptr, cw, &sb);
          SCOPED_TRACE(testing::Message() << merge_pat_name(pat) << " " << n << " at " << off << " cw " << cw);
          EXPECT_EQ(ca, cb);
          EXPECT_EQ(sa.gpu, sb.gpu);
          EXPECT_EQ(sa.lo, sb.lo);
          EXPECT_EQ(sa.hi, sb.hi);
          ASSERT_EQ(memcmp(a.p + off, b.p + off, n), 0);
          // Each guest byte as the rule says.
          for (u64 i = 0; i < n; ++i) {
            u8 want = s[i] != base[i] && (!cw || guest[i] == base[i]) ? s[i] : guest[i];
            ASSERT_EQ(a.p[off + i], want) << i;
          }
        }
}

// A CPU thread keeps writing the bytes the GPU left alone while merge-backs run: none of its
// writes is lost, since a merge-back writes only the GPU's changed bytes.
TEST(MergeBackWalks, CpuWritesBesideAreKept) {
  const u64 n = 8 * kPage;
  constexpr u8 kPasses = 60;
  std::vector<u8> base(n, 0), s(n, 0);
  for (u64 i = 0; i < n; i += 3) s[i] = (u8)(i | 1);  // the GPU changed every third byte
  Guest g(n);
  memcpy(g.p, base.data(), n);
  std::atomic<bool> done{false};
  std::thread cpu([&] {
    for (u8 v = 1; v <= kPasses; ++v)
      for (u64 i = 1; i < n; i += 3) __atomic_store_n(&g.p[i], v, __ATOMIC_RELAXED);
    done = true;
  });
  int merges = 0;
  while (!done.load() || merges < 2) {
    MergeStat st;
    (merges++ & 1 ? merge_back_runs : merge_back_bytes)(g.at(0), n, s.data(), base.data(), nullptr, 0, &st);
  }
  cpu.join();
  for (u64 i = 0; i < n; ++i) {
    u8 want = i % 3 == 0 ? s[i] : i % 3 == 1 ? kPasses : base[i];
    ASSERT_EQ(__atomic_load_n(&g.p[i], __ATOMIC_RELAXED), want) << i;
  }
}

}  // namespace
