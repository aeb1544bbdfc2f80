// Merge of CPU writes into a shadow against bases, byte by byte, checked against a per-byte model.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/vk_merge_int.h"
#include "probes/merge_probe_int.h"

namespace {

// What merge-in must do with one byte: m the CPU's, o the shadow's, b the bases' bytes.
struct ByteModel {
  u8 value;
  // taken means the CPU's byte goes into the shadow and adds to merge_in's result; over means it
  // also replaced a byte the GPU had changed, which merge_over counts.
  bool taken, over;
};

// Works out who wrote the byte by comparing both sides with the bases. With shadow 2, CPU 3 and a
// single base 1, both differ from the base, so cw decides: 3 is taken and counted as over, or 2
// stays.
ByteModel model(u8 m, u8 o, const u8 *b, int n, int cw) {
  if (m == o) return {o, false, false};
  if (n == 0) return {m, true, false};
  // The two flags start opposite because one base is enough to settle each: any base that differs
  // from the shadow shows a GPU write, and any base equal to the CPU's byte shows that the CPU did
  // not write it.
  bool gpu = false, cpu = true;
  for (int k = 0; k < n; ++k) {
    if (b[k] != o) gpu = true;
    if (b[k] == m) cpu = false;
  }
  // This test comes before the one on cpu. When no base differs from the shadow, the CPU's byte is
  // taken without counting as over.
  if (!gpu) return {m, true, false};
  if (!cpu) return {o, false, false};
  return cw ? ByteModel{m, true, true} : ByteModel{o, false, false};
}

// A pool whose shadow is a plain host buffer standing for guest range [lo, lo + size).
struct ShadowPool {
  std::vector<u8> shadow;
  PoolRec r{};
  // r.smap points into this object's own vector, so a copy of a ShadowPool would still write to
  // the first one's buffer. The import range equals the pool range.
  ShadowPool(u64 lo, u64 size) : shadow(size) {
    r.lo = r.import_lo = lo;
    r.size = size;
    r.import_hi = lo + size;
    r.smap = shadow.data();
  }
};

struct InCase {
  const char *what;
  u8 m, o;
  int n;
  // Only the first n entries are used as bases.
  u8 b[3];
  int cw;
  u8 want;
  u64 taken;
};

class MergeIn : public ::testing::Test {
 protected:
  // The CPU-wins setting is global, so it is put back to 0 for whichever test runs next.
  void TearDown() override { merge_set_cpu_wins(0); }
};

TEST_F(MergeIn, OneByteCases) {
  const InCase cases[] = {
      {"no bases: the CPU's byte", 5, 3, 0, {}, 0, 5, 1},
      {"equal: nothing", 4, 4, 1, {9}, 1, 4, 0},
      {"only the GPU wrote", 1, 2, 1, {1}, 0, 2, 0},
      {"only the CPU wrote", 3, 1, 1, {1}, 0, 3, 1},
      {"both wrote, CPU wins", 3, 2, 1, {1}, 1, 3, 1},
      {"both wrote, GPU wins", 3, 2, 1, {1}, 0, 2, 0},
      {"a base holds the CPU's byte: not the CPU's write", 3, 1, 2, {1, 3}, 1, 1, 0},
      {"no base saw a GPU write", 4, 1, 3, {1, 1, 1}, 0, 4, 1},
      {"one of three bases saw the GPU write, CPU wins", 4, 1, 3, {1, 2, 1}, 1, 4, 1},
  };
  for (const InCase &c : cases) {
    SCOPED_TRACE(c.what);
    merge_set_cpu_wins(c.cw);
    const u64 lo = 0x10000;
    ShadowPool p(lo, 64);
    // Only byte 10 is given a value of its own; everything else stays 0 in the shadow, the bases
    // and the CPU's bytes, so the returned count can only come from this byte.
    p.shadow[10] = c.o;
    std::vector<std::vector<u8>> bases(c.n, std::vector<u8>(64));
    std::vector<u8 *> bp;
    std::vector<u64> blo;
    for (int k = 0; k < c.n; ++k) {
      bases[k][10] = c.b[k];
      bp.push_back(bases[k].data());
      blo.push_back(lo);
    }
    std::vector<u8> src(p.shadow);
    src[10] = c.m;
    // merge_over keeps counting across cases and tests, so only its growth during this call is
    // compared.
    u64 over0 = merge_over.load();
    EXPECT_EQ(merge_in(&p.r, lo, lo + 64, bp.data(), blo.data(), c.n, src.data()), c.taken);
    EXPECT_EQ(p.shadow[10], c.want);
    EXPECT_EQ(merge_over.load() - over0, model(c.m, c.o, c.b, c.n, c.cw).over ? 1u : 0u);
    // A byte taken from the CPU enters every base, so a later merge-back sees it as unchanged.
    for (int k = 0; k < c.n; ++k) EXPECT_EQ(bases[k][10], c.taken ? c.m : c.b[k]);
  }
}

// Random shadows, CPU bytes and up to three bases, over ranges that cross pages and start inside
// bases that begin earlier: every byte as the model says.
TEST_F(MergeIn, MatchesTheModelOverPages) {
  MergeRng rng;
  for (int round = 0; round < 48; ++round) {
    // Eight rounds go through both winners with 0 to 3 bases, so 48 rounds run each combination
    // six times.
    int cw = round & 1, n = round / 2 % 4;
    merge_set_cpu_wins(cw);
    const u64 lo = 0x200000, size = 3 * 4096;
    // a lies in the first page and b between a + 1 and the end of the shadow, so the range is
    // never empty and may end exactly at the pool's end.
    u64 a = lo + rng.next() % 4096, b = a + 1 + rng.next() % (lo + size - a);
    ShadowPool p(lo, size);
    // Just four values are used, so that equal bytes among shadow, CPU and bases come up often;
    // with full random bytes most of the model's branches would hardly be reached.
    for (u8 &v : p.shadow) v = (u8)(rng.next() % 4);
    std::vector<std::vector<u8>> bases(n, std::vector<u8>(size));
    std::vector<u8 *> bp;
    std::vector<u64> blo;
    for (int k = 0; k < n; ++k) {
      for (u8 &v : bases[k]) v = (u8)(rng.next() % 4);
      bp.push_back(bases[k].data());
      blo.push_back(lo);
    }
    std::vector<u8> src(b - a);
    for (u8 &v : src) v = (u8)(rng.next() % 4);
    // merge_in changes both the shadow and the bases, so the model needs copies from before the
    // call.
    std::vector<u8> shadow0 = p.shadow;
    std::vector<std::vector<u8>> bases0 = bases;
    u64 over0 = merge_over.load();
    u64 taken = merge_in(&p.r, a, b, bp.data(), blo.data(), n, src.data());
    u64 want_taken = 0, want_over = 0;
    for (u64 x = lo; x < lo + size; ++x) {
      u64 i = x - lo;
      if (x < a || x >= b) {
        ASSERT_EQ(p.shadow[i], shadow0[i]) << "outside the range at " << i;
        continue;
      }
      u8 bb[3];
      for (int k = 0; k < n; ++k) bb[k] = bases0[k][i];
      // src starts at a while the shadow and the bases start at lo, hence the two different
      // indexes.
      ByteModel w = model(src[x - a], shadow0[i], bb, n, cw);
      ASSERT_EQ(p.shadow[i], w.value) << "round " << round << " byte " << i;
      for (int k = 0; k < n; ++k) ASSERT_EQ(bases[k][i], w.taken ? w.value : bb[k]);
      want_taken += w.taken;
      want_over += w.over;
    }
    EXPECT_EQ(taken, want_taken);
    EXPECT_EQ(merge_over.load() - over0, want_over);
  }
}

TEST(MergeBase, CopiesOnlyInsideTheShadowAndUpToFourMiB) {
  const u64 lo = 0x400000;
  // The shadow is 8192 bytes longer than the largest base, so the refusal of MERGE_BASE_MAX + 1
  // below comes from the size limit and not from the shadow's end.
  ShadowPool p(lo, MERGE_BASE_MAX + 8192);
  for (u64 i = 0; i < p.shadow.size(); i += 4093) p.shadow[i] = (u8)(i >> 3);
  // The range begins and ends on marked bytes, at offsets 4093 and 12279, so a copy shifted by one
  // byte would fail the comparison.
  u8 *b = merge_base(&p.r, lo + 4093, lo + 3 * 4093 + 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(memcmp(b, p.shadow.data() + 4093, 2 * 4093 + 1), 0);
  free(b);
  b = merge_base(&p.r, lo, lo + MERGE_BASE_MAX);
  EXPECT_NE(b, nullptr);
  free(b);
  EXPECT_EQ(merge_base(&p.r, lo, lo + MERGE_BASE_MAX + 1), nullptr);
  // One byte before the shadow, and in the next check one byte past it, refuses the whole range
  // rather than cutting it down.
  EXPECT_EQ(merge_base(&p.r, lo - 1, lo + 16), nullptr);
  EXPECT_EQ(merge_base(&p.r, lo + 16, p.r.import_hi + 1), nullptr);
  EXPECT_EQ(merge_base(nullptr, lo, lo + 16), nullptr);
  // This record covers the range but has no shadow mapping, since smap stays null, so there is
  // nothing to copy from.
  PoolRec plain{};
  plain.import_lo = lo;
  plain.import_hi = lo + 4096;
  EXPECT_EQ(merge_base(&plain, lo, lo + 16), nullptr);
}

}  // namespace
