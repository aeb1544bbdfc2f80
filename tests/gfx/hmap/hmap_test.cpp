#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "gfx/qgx/api/qgx_hmap.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HMAP_SANITIZED 1
#endif
#endif

// A map that frees its arrays when the test ends.
struct Map {
  qgx_hmap m{};
  explicit Map(u32 klen) { qgx_hm_init(&m, klen); }
  ~Map() {
    free(m.keys);
    free(m.vals);
  }
  Map(const Map &) = delete;
  Map &operator=(const Map &) = delete;
};

// Small distinct non-null values: v(1), v(2), ...
void *v(uintptr_t i) { return (void *)(i << 4); }

std::vector<u8> bytes_of(u64 x, u32 len) {
  std::vector<u8> k(len, 0xA5);
  memcpy(k.data(), &x, len < 8 ? len : 8);
  return k;
}

u32 home(const qgx_hmap &m, const void *k) { return (u32)qgx_hm_hash(k, m.klen) & (m.cap - 1); }

// The probe invariant: every occupied slot's key lies on the path from its home slot with no
// empty slot in between; n counts the occupied slots; the load is at most three quarters.
void expect_consistent(const qgx_hmap &m) {
  ASSERT_TRUE(m.cap == 0 || (m.cap >= 64 && (m.cap & (m.cap - 1)) == 0)) << m.cap;
  ASSERT_LE((u64)m.n * 4, (u64)m.cap * 3);
  u32 used = 0;
  for (u32 s = 0; s < m.cap; s++) {
    if (!m.vals[s]) continue;
    used++;
    for (u32 i = home(m, m.keys + (size_t)s * m.klen); i != s; i = (i + 1) & (m.cap - 1))
      ASSERT_NE(m.vals[i], nullptr) << "slot " << s << " is cut off from its home by empty slot " << i;
  }
  ASSERT_EQ(used, m.n);
}

// Golden values of the hash, worked out by hand from its definition. 8-byte keys take the
// whole-word step only, 3-byte keys the tail step only, 12-byte keys one of each.
TEST(QgxHmapHash, MatchesTheDefinition) {
  u8 seq[64];
  for (int i = 0; i < 64; i++) seq[i] = (u8)i;
  u8 from1[16];
  for (int i = 0; i < 16; i++) from1[i] = (u8)(i + 1);
  const u64 zero = 0, one = 1;
  struct Case {
    const void *k;
    size_t len;
    u64 hash;
  };
  const Case cases[] = {
      {seq, 0, 0x877e2011d918dd23ull},   {"abc", 3, 0x238a8817b0249caaull},
      {from1, 8, 0x4f0dee747ffe438bull}, {from1, 12, 0x824d9a4541bcd0b9ull},
      {from1, 16, 0x8151ae2328d23eafull}, {seq, 64, 0xd156d715a5d6c9acull},
      {&zero, 8, 0x3917c27bcb883060ull}, {&one, 8, 0xbeeb5bc1613cae92ull},
  };
  for (const Case &c : cases) EXPECT_EQ(qgx_hm_hash(c.k, c.len), c.hash) << "len " << c.len;
}

// One operation and what it must give: put stores val, get and del expect `want` (0: null).
struct Op {
  char op;  // 'p' put, 'g' get, 'd' del
  u64 key;
  uintptr_t val;
  uintptr_t want;
  u32 n;  // n afterwards
};

TEST(QgxHmap, PutGetDeleteTable) {
  const Op ops[] = {
      {'g', 1, 0, 0, 0},  // empty map
      {'d', 1, 0, 0, 0},  {'p', 1, 10, 0, 1}, {'g', 1, 0, 10, 1}, {'g', 2, 0, 0, 1},
      {'p', 2, 20, 0, 2}, {'p', 1, 11, 0, 2},  // replaces, n unchanged
      {'g', 1, 0, 11, 2}, {'g', 2, 0, 20, 2}, {'d', 3, 0, 0, 2},  // absent: nothing
      {'d', 1, 0, 11, 1}, {'g', 1, 0, 0, 1},  {'d', 1, 0, 0, 1},  {'g', 2, 0, 20, 1},
      {'p', 1, 12, 0, 2}, {'g', 1, 0, 12, 2}, {'d', 2, 0, 20, 1}, {'d', 1, 0, 12, 0},
      {'g', 1, 0, 0, 0},  {'d', 2, 0, 0, 0},  {'p', 2, 21, 0, 1}, {'g', 2, 0, 21, 1},
  };
  for (u32 klen : {3u, 8u, 12u, 64u}) {
    Map map(klen);
    int step = 0;
    for (const Op &o : ops) {
      std::vector<u8> k = bytes_of(o.key, klen);
      void *got = nullptr;
      if (o.op == 'p') qgx_hm_put(&map.m, k.data(), v(o.val));
      if (o.op == 'g') got = qgx_hm_get(&map.m, k.data());
      if (o.op == 'd') got = qgx_hm_del(&map.m, k.data());
      if (o.op != 'p') EXPECT_EQ(got, o.want ? v(o.want) : nullptr) << "klen " << klen << " step " << step;
      EXPECT_EQ(map.m.n, o.n) << "klen " << klen << " step " << step;
      step++;
    }
    expect_consistent(map.m);
  }
}

// A map with no arrays answers get and del without looking at them (null arrays would crash).
TEST(QgxHmap, EmptyMapNeverTouchesItsArrays) {
  qgx_hmap m{};
  m.klen = 8;  // zero-filled with the key length set: valid and empty
  u64 k = 7;
  EXPECT_EQ(qgx_hm_get(&m, &k), nullptr);
  EXPECT_EQ(qgx_hm_del(&m, &k), nullptr);
  qgx_hm_clear(&m, nullptr);
  EXPECT_EQ(m.cap, 0u);
  EXPECT_EQ(m.keys, nullptr);
  EXPECT_EQ(m.vals, nullptr);
}

// Growth happens before the insertion that would pass three quarters, on every put (also one
// that replaces), and keeps every entry.
TEST(QgxHmap, GrowsAtThreeQuarters) {
  Map map(8);
  qgx_hmap &m = map.m;
  u64 k = 0;
  qgx_hm_put(&m, &k, v(1));
  EXPECT_EQ(m.cap, 64u);  // the first put allocates 64 slots
  for (k = 1; k < 48; k++) qgx_hm_put(&m, &k, v(k + 1));
  EXPECT_EQ(m.n, 48u);
  EXPECT_EQ(m.cap, 64u);  // 48 × 4 = 192 = 64 × 3: still in bounds
  u64 again = 5;
  qgx_hm_put(&m, &again, v(100));  // 48 × 4 + 4 > 192: grows though it only replaces
  EXPECT_EQ(m.cap, 128u);
  EXPECT_EQ(m.n, 48u);
  EXPECT_EQ(qgx_hm_get(&m, &again), v(100));
  for (k = 0; k < 48; k++)
    if (k != 5) EXPECT_EQ(qgx_hm_get(&m, &k), v(k + 1)) << k;
  expect_consistent(m);

  // A fresh map: the 49th distinct key grows it to 128 before it is stored.
  Map fresh(8);
  for (k = 0; k < 48; k++) qgx_hm_put(&fresh.m, &k, v(k + 1));
  EXPECT_EQ(fresh.m.cap, 64u);
  qgx_hm_put(&fresh.m, &k, v(49));
  EXPECT_EQ(fresh.m.cap, 128u);
  EXPECT_EQ(fresh.m.n, 49u);
}

// Many keys: cap is always the smallest power of two from 64 that keeps n × 4 ≤ cap × 3, and
// every key stays findable through all the doublings.
TEST(QgxHmap, GrowthAcrossManyKeys) {
  Map map(16);
  const u64 count = 200000;
  for (u64 i = 0; i < count; i++) {
    u64 k[2] = {i * 0x9E3779B97F4A7C15ull, ~i};
    qgx_hm_put(&map.m, k, v(i + 1));
    u32 want = 64;
    while ((u64)(i + 1) * 4 > (u64)want * 3) want *= 2;
    ASSERT_EQ(map.m.cap, want) << "after " << i + 1 << " keys";
  }
  EXPECT_EQ(map.m.n, count);
  for (u64 i = 0; i < count; i++) {
    u64 k[2] = {i * 0x9E3779B97F4A7C15ull, ~i};
    ASSERT_EQ(qgx_hm_get(&map.m, k), v(i + 1)) << i;
  }
  expect_consistent(map.m);
}

// Keys that differ only in their last byte, which for lengths that are not a multiple of 8 is
// in the tail word and otherwise in the last whole word.
TEST(QgxHmap, KeysDifferingOnlyInTheLastByte) {
  for (u32 klen : {1u, 3u, 8u, 12u, 17u, 64u}) {
    Map map(klen);
    std::vector<u8> k(klen, 0x5C);
    for (int b = 0; b < 256; b++) {
      k[klen - 1] = (u8)b;
      qgx_hm_put(&map.m, k.data(), v(b + 1));
    }
    EXPECT_EQ(map.m.n, 256u) << klen;
    k[klen - 1] = 0x80;
    EXPECT_EQ(qgx_hm_del(&map.m, k.data()), v(0x81)) << klen;
    for (int b = 0; b < 256; b++) {
      k[klen - 1] = (u8)b;
      EXPECT_EQ(qgx_hm_get(&map.m, k.data()), b == 0x80 ? nullptr : v(b + 1)) << klen << " " << b;
    }
    expect_consistent(map.m);
  }
}

// The longest key the map takes works like any other.
TEST(QgxHmap, LongestKey) {
  Map map(QGX_HM_KEY_MAX);
  std::vector<u8> a(QGX_HM_KEY_MAX, 1), b(QGX_HM_KEY_MAX, 1);
  b[0] = 2;
  qgx_hm_put(&map.m, a.data(), v(1));
  qgx_hm_put(&map.m, b.data(), v(2));
  EXPECT_EQ(qgx_hm_get(&map.m, a.data()), v(1));
  EXPECT_EQ(qgx_hm_get(&map.m, b.data()), v(2));
}

// 8-byte keys whose home slot in a 64-slot table is `slot`, skipping those already taken.
u64 key_homed_at(u32 slot, std::vector<u64> &taken) {
  for (u64 k = 1;; k++) {
    if ((u32)qgx_hm_hash(&k, 8) % 64 != slot) continue;
    bool seen = false;
    for (u64 t : taken) seen |= t == k;
    if (seen) continue;
    taken.push_back(k);
    return k;
  }
}

struct ShiftCase {
  const char *name;
  std::vector<u32> homes;  // home slots of the keys, inserted in this order
  size_t del;              // index of the key deleted
  std::vector<int> slots;  // each key's slot afterwards (-1: the deleted one)
};

// Deleting from a probe chain moves back exactly the later entries whose home slot allows it,
// wrapping around the end of the table, and leaves no marker behind.
TEST(QgxHmap, DeletionShiftsTheChainBack) {
  const ShiftCase cases[] = {
      // Slots 10..13 hold homes 10, 10, 12, 12: the second moves back; the two homed at 12 stay.
      {"EntriesAtTheirHomeStay", {10, 10, 12, 12}, 0, {-1, 10, 12, 13}},
      // Slots 62, 63, 0, 1, 2 hold homes 62, 62, 62, 63, 0: all move back by one, across the end.
      {"ChainWrapsAroundTheEnd", {62, 62, 62, 63, 0}, 0, {-1, 62, 63, 0, 1}},
      // Delete in the middle of the wrapped chain: the entries before it do not move.
      {"MiddleOfAWrappedChain", {62, 62, 62, 63, 0}, 2, {62, 63, -1, 0, 1}},
      // Homes 63, 63, 1: the key homed at 1 sits at 1 and stays when slot 0 empties.
      {"EntryHomedAfterTheGapStays", {63, 63, 1}, 1, {63, -1, 1}},
      // Homes 62, 62, 0 at slots 62, 63, 0: the second moves back, the one homed at 0 stays.
      {"EntryHomedAtZeroStays", {62, 62, 0}, 0, {-1, 62, 0}},
      // The last of a chain: nothing to move.
      {"LastOfTheChain", {5, 5, 5}, 2, {5, 6, -1}},
  };
  for (const ShiftCase &c : cases) {
    Map map(8);
    std::vector<u64> keys;
    for (size_t i = 0; i < c.homes.size(); i++) {
      u64 k = key_homed_at(c.homes[i], keys);
      qgx_hm_put(&map.m, &k, v(i + 1));
    }
    ASSERT_EQ(map.m.cap, 64u);
    EXPECT_EQ(qgx_hm_del(&map.m, &keys[c.del]), v(c.del + 1)) << c.name;
    EXPECT_EQ(map.m.n, c.homes.size() - 1) << c.name;
    u32 occupied = 0;
    for (u32 s = 0; s < 64; s++) occupied += map.m.vals[s] != nullptr;
    EXPECT_EQ(occupied, c.homes.size() - 1) << c.name;
    for (size_t i = 0; i < keys.size(); i++) {
      if (c.slots[i] < 0) {
        EXPECT_EQ(qgx_hm_get(&map.m, &keys[i]), nullptr) << c.name;
        continue;
      }
      EXPECT_EQ(map.m.vals[c.slots[i]], v(i + 1)) << c.name << " key " << i;
      EXPECT_EQ(memcmp(map.m.keys + 8 * c.slots[i], &keys[i], 8), 0) << c.name << " key " << i;
      EXPECT_EQ(qgx_hm_get(&map.m, &keys[i]), v(i + 1)) << c.name << " key " << i;
    }
    expect_consistent(map.m);
  }
}

int g_released;
void count_release(void *p) { g_released += (int)((uintptr_t)p >> 4); }

// Clear hands every value over once, empties the slots and keeps the arrays for reuse.
TEST(QgxHmap, ClearReleasesEveryValueAndKeepsTheArrays) {
  Map map(8);
  for (u64 k = 1; k <= 100; k++) qgx_hm_put(&map.m, &k, v(k));
  u32 cap = map.m.cap;
  void **vals = map.m.vals;
  g_released = 0;
  qgx_hm_clear(&map.m, count_release);
  EXPECT_EQ(g_released, 5050);  // 1 + 2 + ... + 100: each value exactly once
  EXPECT_EQ(map.m.n, 0u);
  EXPECT_EQ(map.m.cap, cap);
  EXPECT_EQ(map.m.vals, vals);
  for (u32 s = 0; s < cap; s++) EXPECT_EQ(map.m.vals[s], nullptr) << s;
  u64 k = 3;
  EXPECT_EQ(qgx_hm_get(&map.m, &k), nullptr);
  qgx_hm_put(&map.m, &k, v(9));
  qgx_hm_clear(&map.m, nullptr);  // without rel: just emptied
  EXPECT_EQ(qgx_hm_get(&map.m, &k), nullptr);
  EXPECT_EQ(map.m.n, 0u);
}

// Random puts, replacements, deletions and lookups over a small key space, against
// std::unordered_map, with the probe invariant checked along the way.
TEST(QgxHmap, MatchesAModelMap) {
  for (u32 klen : {5u, 8u, 12u}) {
    Map map(klen);
    std::unordered_map<std::string, uintptr_t> model;
    std::mt19937_64 rng(0x6B7A76u + klen);
    uintptr_t next = 1;
    for (int step = 0; step < 200000; step++) {
      // A key space of 3000 keeps the table dense with long chains, replacements and misses.
      u64 id = rng() % 3000;
      std::vector<u8> k = bytes_of(id * 0x100000001ull, klen);
      std::string ks((const char *)k.data(), klen);
      auto it = model.find(ks);
      uintptr_t want = it == model.end() ? 0 : it->second;
      switch (rng() % 8) {
        case 0: case 1: case 2: {
          uintptr_t val = next++;
          qgx_hm_put(&map.m, k.data(), v(val));
          model[ks] = val;
          break;
        }
        case 3: case 4: {
          ASSERT_EQ(qgx_hm_del(&map.m, k.data()), want ? v(want) : nullptr) << klen << " step " << step;
          model.erase(ks);
          break;
        }
        default:
          ASSERT_EQ(qgx_hm_get(&map.m, k.data()), want ? v(want) : nullptr) << klen << " step " << step;
      }
      ASSERT_EQ(map.m.n, model.size()) << klen << " step " << step;
      if (step % 20000 == 0) ASSERT_NO_FATAL_FAILURE(expect_consistent(map.m));
    }
    for (auto &[ks, val] : model) ASSERT_EQ(qgx_hm_get(&map.m, ks.data()), v(val));
    ASSERT_NO_FATAL_FAILURE(expect_consistent(map.m));
  }
}

// The largest table still takes entries up to three quarters full: its load test must not wrap
// in 32 bits (3 × 2^31 does), which would send a table of 2^31 slots at a quarter full into a
// growth that cannot happen. The arrays are reserved without backing; only the probed pages are
// touched. In a child, because the faulty outcome ends the process.
TEST(QgxHmap, LargestTableFillsToThreeQuarters) {
  ChildResult r = run_in_child([] {
    const size_t bytes = (size_t)QGX_HM_CAP_MAX * 8;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    void *keys = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    void *vals = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (keys == MAP_FAILED || vals == MAP_FAILED) _exit(3);
    qgx_hmap m{};
    m.keys = (u8 *)keys;
    m.vals = (void **)vals;
    m.klen = 8;
    m.cap = QGX_HM_CAP_MAX;
    // What it holds right after growing to 2^31 slots (pretend: the slots probed below are
    // empty); in 32 bits n × 4 + 4 already exceeds the wrapped cap × 3.
    m.n = QGX_HM_CAP_MAX / 8 * 3;
    u64 k = 12345;
    qgx_hm_put(&m, &k, v(1));
    printf("cap %u n %u get %d\n", m.cap, m.n, qgx_hm_get(&m, &k) == v(1));
    fflush(stdout);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "cap 2147483648 n 805306369 get 1\n");
}

class QgxHmapFatal : public FatalCases {};
TEST_P(QgxHmapFatal, EndsWithItsMessage) { expect_fatal(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    QgxHmap, QgxHmapFatal,
    ::testing::Values(
        FatalCase{"KeyLengthZero",
                  [] {
                    qgx_hmap m;
                    qgx_hm_init(&m, 0);
                  },
                  "FATAL: qgx: qgx_hmap key length 0 (must be 1 to 4096 bytes)"},
        FatalCase{"KeyLengthTooLong",
                  [] {
                    qgx_hmap m;
                    qgx_hm_init(&m, QGX_HM_KEY_MAX + 1);
                  },
                  "FATAL: qgx: qgx_hmap key length 4097 (must be 1 to 4096 bytes)"},
        FatalCase{"PutIntoAMapWithoutKeyLength",
                  [] {
                    qgx_hmap m{};
                    u64 k = 1;
                    qgx_hm_put(&m, &k, v(1));
                  },
                  "FATAL: qgx: qgx_hmap key length 0 (must be 1 to 4096 bytes)"},
        FatalCase{"NullValue",
                  [] {
                    qgx_hmap m;
                    qgx_hm_init(&m, 8);
                    u64 k = 1;
                    qgx_hm_put(&m, &k, nullptr);
                  },
                  "FATAL: qgx: qgx_hmap: null value stored"},
        // A full table of 2^31 slots (its arrays are never reached): doubling would wrap to 0.
        FatalCase{"GrowthBeyondTheLargestTable",
                  [] {
                    qgx_hmap m{};
                    m.klen = 8;
                    m.cap = QGX_HM_CAP_MAX;
                    m.n = QGX_HM_CAP_MAX / 4 * 3;
                    u64 k = 1;
                    qgx_hm_put(&m, &k, v(1));
                  },
                  "FATAL: qgx: qgx_hmap cannot grow beyond 2147483648 slots"}),
    fatal_case_name);

#ifndef HMAP_SANITIZED
// Growth that cannot get its memory ends with a message instead of crashing. The address space
// is capped a little above what the process uses, so the 8 GiB key array cannot be had; the old
// arrays are never reached.
TEST(QgxHmapFatalAlloc, GrowthOutOfMemory) {
  expect_fatal(FatalCase{"GrowthOutOfMemory",
                         [] {
                           unsigned long pages = 0;
                           FILE *f = fopen("/proc/self/statm", "r");
                           if (!f || fscanf(f, "%lu", &pages) != 1) _exit(3);
                           fclose(f);
                           rlim_t cap = (rlim_t)pages * 4096 + (256u << 20);
                           struct rlimit lim = {cap, cap};
                           if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(4);
                           qgx_hmap m{};
                           m.klen = QGX_HM_KEY_MAX;
                           m.cap = 1u << 20;
                           m.n = (1u << 20) / 4 * 3;
                           qgx_hm_grow(&m);
                         },
                         "FATAL: qgx: qgx_hmap out of memory (growing to 2097152 slots of 4096-byte keys)"});
}
#endif

}  // namespace
