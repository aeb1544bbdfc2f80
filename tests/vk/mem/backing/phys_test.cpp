// Physical pools: the chunk size and its settings, chunks backed on demand and once, and the
// zeros a fresh chunk shows.
#include <vk_mem_alloc.h>

#include <ostream>
#include <thread>

#include "tests/vk/mem/backing/phys_world.h"

namespace {

constexpr u64 kMiB = 1ull << 20;

struct ChunkCase {
  const char *name;
  const char *chunk;  // KZV_PHYS_CHUNK, null: unset
  const char *lazy;   // KZV_PHYS_LAZY, null: unset
  u64 ch;             // the chunk size
  u64 last_len;       // of a 10 MiB pool's last chunk
};
void PrintTo(const ChunkCase &c, std::ostream *os) { *os << c.name; }
const ChunkCase kChunks[] = {
    {"Default", nullptr, nullptr, 4 * kMiB, 2 * kMiB},
    {"Empty", "", nullptr, 4 * kMiB, 2 * kMiB},
    {"OneMiB", "1", nullptr, kMiB, kMiB},
    {"Three", "3", "1", 3 * kMiB, kMiB},
    {"ZeroIsOneChunk", "0", nullptr, ~0ull, 10 * kMiB},
    {"NegativeIsOneChunk", "-2", nullptr, ~0ull, 10 * kMiB},
    {"NotLazyDefaultsToOneChunk", nullptr, "0", ~0ull, 10 * kMiB},
    {"NotLazyButSized", "8", "0", 8 * kMiB, 2 * kMiB},
    {"NotANumberIsTheDefault", "4x", nullptr, 4 * kMiB, 2 * kMiB},
};

class ChunkSize : public ::testing::TestWithParam<ChunkCase> {
 protected:
  void TearDown() override {
    unsetenv("KZV_PHYS_CHUNK");
    unsetenv("KZV_PHYS_LAZY");
    backing_test_reread();
  }
};

}  // namespace

TEST_P(ChunkSize, SettingsGiveTheChunkAndItsLengths) {
  const ChunkCase &k = GetParam();
  if (k.chunk) setenv("KZV_PHYS_CHUNK", k.chunk, 1);
  else unsetenv("KZV_PHYS_CHUNK");
  if (k.lazy) setenv("KZV_PHYS_LAZY", k.lazy, 1);
  else unsetenv("KZV_PHYS_LAZY");
  backing_test_reread();
  EXPECT_EQ(phys_chunk(), k.ch);
  PoolRec r{};
  r.size = 10 * kMiB;
  const u32 n = k.ch < r.size ? (u32)((r.size + k.ch - 1) / k.ch) : 1;
  u64 sum = 0;
  for (u32 i = 0; i < n; i++) sum += chunk_len(&r, i);
  EXPECT_EQ(sum, r.size);
  EXPECT_EQ(chunk_len(&r, n - 1), k.last_len);
  EXPECT_EQ(chunk_len(&r, n), 0u);
}
INSTANTIATE_TEST_SUITE_P(Table, ChunkSize, ::testing::ValuesIn(kChunks),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PhysLazy, UnsetIsOnAndOnlyAWholeNonZeroNumberKeepsItOn) {
  struct {
    const char *value;
    int on;
  } cases[] = {{nullptr, 1}, {"1", 1}, {"7", 1}, {"0", 0}, {"", 0}};
  for (const auto &k : cases) {
    if (k.value) setenv("KZV_PHYS_LAZY", k.value, 1);
    else unsetenv("KZV_PHYS_LAZY");
    backing_test_reread();
    EXPECT_EQ(phys_lazy(), k.on) << (k.value ? k.value : "unset");
  }
  unsetenv("KZV_PHYS_LAZY");
  backing_test_reread();
}

// Only the named chunks that exist are backed, each once; the index generation moves per chunk.
TEST_F(PhysWorld, BacksTheNamedChunksOnce) {
  settings({{"KZV_PHYS_CHUNK", "1"}});
  PoolRec *r = phys_rec(0x200000000ull, 3 * kMiB + kMiB / 2);
  ASSERT_EQ(r->nchunks, 4u);
  PoolBackingCounts before, after;
  pool_backing_counts(&before);
  const u64 gen = pool_gen.load();
  phys_back(r, 1, 9);
  pool_backing_counts(&after);
  EXPECT_EQ(r->chunks[0].alloc, nullptr);
  for (u32 i = 1; i < 4; i++) {
    EXPECT_NE(r->chunks[i].alloc, nullptr) << i;
    EXPECT_NE(r->chunks[i].buf, VK_NULL_HANDLE) << i;
  }
  EXPECT_EQ(after.phys_backed_n - before.phys_backed_n, 3);
  EXPECT_EQ(after.phys_backed_bytes - before.phys_backed_bytes, (i64)(2 * kMiB + kMiB / 2));
  EXPECT_EQ(pool_gen.load() - gen, 3u);
  EXPECT_EQ(after.phys_failed_n, before.phys_failed_n);

  VmaAllocation kept = r->chunks[2].alloc;
  phys_back(r, 0, 3);
  pool_backing_counts(&before);
  EXPECT_EQ(before.phys_backed_n - after.phys_backed_n, 1);  // chunk 0 only
  EXPECT_EQ(r->chunks[2].alloc, kept);
}

// With the chunk size "0" a pool is one chunk, backed whole at once.
TEST_F(PhysWorld, ChunkSizeZeroBacksTheWholePool) {
  settings({{"KZV_PHYS_CHUNK", "0"}});
  PoolRec *r = phys_rec(0x200000000ull, 6 * kMiB);
  ASSERT_EQ(r->nchunks, 1u);
  PoolBackingCounts before, after;
  pool_backing_counts(&before);
  phys_back(r, 0, 0);
  pool_backing_counts(&after);
  ASSERT_NE(r->chunks[0].alloc, nullptr);
  EXPECT_EQ(after.phys_backed_bytes - before.phys_backed_bytes, (i64)(6 * kMiB));
  VmaAllocationInfo info;
  vmaGetAllocationInfo(c->vma, r->chunks[0].alloc, &info);
  EXPECT_GE(info.size, 6 * kMiB);
  EXPECT_EQ(read_back(r->chunks[0].buf, 6 * kMiB).back(), 0);
}

// Threads backing the same chunks at once: each chunk is made exactly once.
TEST_F(PhysWorld, ConcurrentBackingMakesEachChunkOnce) {
  settings({{"KZV_PHYS_CHUNK", "1"}});
  PoolRec *r = phys_rec(0x200000000ull, 6 * kMiB);
  PoolBackingCounts before, after;
  pool_backing_counts(&before);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) threads.emplace_back([r, t] { phys_back(r, (u32)t % 2, 5); });
  for (std::thread &t : threads) t.join();
  pool_backing_counts(&after);
  EXPECT_EQ(after.phys_backed_n - before.phys_backed_n, 6);
  for (u32 i = 0; i < 6; i++) EXPECT_NE(r->chunks[i].alloc, nullptr) << i;
}

namespace {
struct ZeroCase {
  const char *name;
  const char *fix_zero;
  u8 seen;  // the byte a reused chunk shows
};
void PrintTo(const ZeroCase &c, std::ostream *os) { *os << c.name; }
const ZeroCase kZero[] = {{"On", "1", 0x00}, {"Default", nullptr, 0x00}, {"Off", "0", 0xA5}};
class ZeroFill : public PhysWorld, public ::testing::WithParamInterface<ZeroCase> {};
}  // namespace

// A chunk that takes over memory another chunk wrote reads zeros when zeroing is on (and, to
// show the memory really was reused, the old bytes when it is off).
TEST_P(ZeroFill, AReusedChunkReadsZeros) {
  settings({{"KZV_PHYS_CHUNK", "1"}, {"KZV_FIX_ZERO", GetParam().fix_zero}});
  PoolRec *r = phys_rec(0x200000000ull, kMiB);
  phys_back(r, 0, 0);
  ASSERT_NE(r->chunks[0].alloc, nullptr);
  fill(r->chunks[0].buf, 0, kMiB, 0xA5);
  vkDestroyBuffer(c->device, r->chunks[0].buf, nullptr);
  vmaFreeMemory(c->vma, r->chunks[0].alloc);
  r->chunks[0] = PhysChunk{};
  phys_back(r, 0, 0);
  ASSERT_NE(r->chunks[0].alloc, nullptr);
  std::vector<u8> bytes = read_back(r->chunks[0].buf, kMiB);
  EXPECT_EQ(bytes[0], GetParam().seen);
  EXPECT_EQ(bytes[kMiB / 2], GetParam().seen);
  EXPECT_EQ(bytes[kMiB - 1], GetParam().seen);
}
INSTANTIATE_TEST_SUITE_P(Table, ZeroFill, ::testing::ValuesIn(kZero),
                         [](const auto &info) { return std::string(info.param.name); });
