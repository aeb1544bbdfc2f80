// The dump of physical pools' chunks for a capture and their load when it is replayed.
#include <ostream>

#include "gfx/vk/mem/pool/vk_pool.h"
#include "tests/vk/mem/backing/phys_world.h"

namespace {

constexpr u64 kMiB = 1ull << 20;
constexpr u64 kA = 0x200000000ull, kB = 0x300000000ull;

struct Record {
  u64 addr;
  std::vector<u8> data;
  bool operator==(const Record &o) const { return addr == o.addr && data == o.data; }
};
void PrintTo(const Record &r, std::ostream *os) {
  *os << std::hex << "{0x" << r.addr << ", " << r.data.size() << " bytes}";
}

std::vector<Record> dump(u64 *total) {
  std::vector<Record> out;
  *total = vk_mem_phys_dump(
      [](u64 addr, const void *data, u64 len, void *ctx) {
        const u8 *p = static_cast<const u8 *>(data);
        static_cast<std::vector<Record> *>(ctx)->push_back(Record{addr, std::vector<u8>(p, p + len)});
      },
      &out);
  return out;
}

std::vector<u8> bytes(u64 n, u8 b) { return std::vector<u8>(n, b); }

// The chunk behind a guest address, backed by the resolve as the GPU's first use would.
VkMemSpan use(u64 addr, u64 size) {
  VkMemSpan s;
  EXPECT_EQ(vk_mem_resolve(addr, size, &s), 1);
  return s;
}

class PhysDump : public PhysWorld {};

}  // namespace

// Backed chunks, and only they, are dumped in index order at their guest addresses; loading the
// records into a fresh pool at the same place backs those chunks with those bytes again.
TEST_F(PhysDump, RoundTripOfTheBackedChunks) {
  settings({{"KZV_PHYS_CHUNK", "1"}});
  phys_pool(kB, 2 * kMiB);  // never used
  pool_t *a = phys_pool(kA, 2 * kMiB + kMiB / 2);
  VkMemSpan s0 = use(kA + 0x10, 0x100), s2 = use(kA + 2 * kMiB + 0x1000, 0x100);
  EXPECT_EQ(s2.offset, 0x1000u);
  fill(s0.buffer, 0, kMiB, 0x11);
  fill(s2.buffer, s2.offset, kMiB / 2 - s2.offset, 0x33);
  std::vector<u8> last = bytes(kMiB / 2, 0x33);
  std::fill(last.begin(), last.begin() + 0x1000, 0);

  u64 total = 0;
  const std::vector<Record> first = dump(&total);
  const std::vector<Record> want = {{kA, bytes(kMiB, 0x11)}, {kA + 2 * kMiB, last}};
  EXPECT_EQ(first, want);
  EXPECT_EQ(total, kMiB + kMiB / 2);

  // The replay's pool, 4 MiB further on, nothing backed yet, takes the records shifted.
  pool_t *fresh = phys_pool(kA + 4 * kMiB, a->size);
  for (const Record &r : first)
    EXPECT_EQ(vk_mem_phys_load(r.addr + 4 * kMiB, r.data.data(), r.data.size()), 1);
  PoolRec *fr = rec_of(fresh);
  ASSERT_NE(fr, nullptr);
  EXPECT_NE(fr->chunks[0].alloc, nullptr);
  EXPECT_EQ(fr->chunks[1].alloc, nullptr);
  EXPECT_NE(fr->chunks[2].alloc, nullptr);
  std::vector<Record> again = dump(&total);
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[2], (Record{kA + 4 * kMiB, want[0].data}));
  EXPECT_EQ(again[3], (Record{kA + 6 * kMiB, want[1].data}));
}

// With chunking off a physical pool is one record.
TEST_F(PhysDump, OneChunkPoolIsOneRecord) {
  settings({{"KZV_PHYS_CHUNK", "0"}});
  phys_pool(kA, 3 * kMiB);
  VkMemSpan s = use(kA + 2 * kMiB, 0x10);
  EXPECT_EQ(s.offset, 2 * kMiB);
  fill(s.buffer, 2 * kMiB, kMiB, 0x5C);
  u64 total = 0;
  std::vector<Record> got = dump(&total);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].addr, kA);
  EXPECT_EQ(total, 3 * kMiB);
  EXPECT_EQ(got[0].data[2 * kMiB - 1], 0);
  EXPECT_EQ(got[0].data[3 * kMiB - 1], 0x5C);
}

namespace {
struct LoadCase {
  const char *name;
  u64 addr;
  u64 n;
  int ok;
};
void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }
const LoadCase kLoads[] = {
    {"ChunkStart", kA + kMiB, kMiB, 1},
    {"ShorterLandsAtTheStart", kA + kMiB, 0x3000, 1},
    {"InsideAChunk", kA + kMiB + 0x1000, 0x1000, 0},
    {"LongerThanTheChunk", kA, kMiB + 1, 0},
    {"PastTheLastChunk", kA + 2 * kMiB, kMiB, 0},  // the last chunk is half as long
    {"NoPool", kB + 4 * kMiB, 0x1000, 0},
    {"NotPhysical", kB, 0x1000, 0},
    {"Wraps", ~0ull - 0xFFF, 0x2000, 0},
};
class PhysLoad : public PhysWorld, public ::testing::WithParamInterface<LoadCase> {};
}  // namespace

TEST_P(PhysLoad, OnlyAtAChunkStartAndWithinIt) {
  settings({{"KZV_PHYS_CHUNK", "1"}});
  PoolRec *a = rec_of(phys_pool(kA, 2 * kMiB + kMiB / 2));
  ASSERT_NE(a, nullptr);
  phys_pool(kB, 4 * kMiB, 0x200);  // a virtual pool
  const LoadCase &k = GetParam();
  std::vector<u8> data = bytes(k.n, 0x6A);
  EXPECT_EQ(vk_mem_phys_load(k.addr, data.data(), k.n), k.ok);
  if (!k.ok) {
    for (u32 i = 0; i < a->nchunks; i++) EXPECT_EQ(a->chunks[i].alloc, nullptr) << i;
    return;
  }
  const u32 i = (u32)((k.addr - kA) / kMiB);
  ASSERT_NE(a->chunks[i].alloc, nullptr);
  std::vector<u8> got = read_back(a->chunks[i].buf, kMiB);
  EXPECT_EQ(got[0], 0x6A);
  EXPECT_EQ(got[k.n - 1], 0x6A);
  if (k.n < kMiB) EXPECT_EQ(got[k.n], 0);
}
INSTANTIATE_TEST_SUITE_P(Table, PhysLoad, ::testing::ValuesIn(kLoads),
                         [](const auto &info) { return std::string(info.param.name); });
