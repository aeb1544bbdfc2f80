/*
 * Checks the reserved guest address layout from three sides: the region table, the page states the
 * platform reports, and the answers of the query and info calls that describe the same regions.
 * The fixture reserves the layout around an empty module window, and the expected addresses follow
 * from that window. The parameterised query cases go through the address space from below the
 * first region to above the guest's 39 bits, giving for each address the whole range that should
 * contain it.
 */
#include "tests/memory/mem_world.h"

namespace {

constexpr u64 GiB = 1ull << 30;

class Layout : public ::testing::Test {
 protected:
  // These tests run in the test process itself, not in a child, so a case that committed or mapped
  // memory here would change what later cases see.
  void SetUp() override { mem_world(); }
};

TEST_F(Layout, RegionsAroundModulesAtTheUsualBase) {
  const RtGuestLayout &L = *mem_layout();
  EXPECT_EQ(L.aslr.base, 4 * GiB);
  EXPECT_EQ(L.aslr.size, (1ull << 39) - 4 * GiB);
  EXPECT_EQ(L.stack.base, 4 * GiB + 0x10000000);
  EXPECT_EQ(L.stack.size, 0x10000000u);
  EXPECT_EQ(L.heap.base, 4 * GiB + 0x30000000);
  EXPECT_EQ(L.heap.size, 12 * GiB);
  EXPECT_EQ(L.alias.base, 20 * GiB);
  EXPECT_EQ(L.alias.size, 64 * GiB);
  EXPECT_EQ(L.kernel.base, 0x7010000000u);
  EXPECT_EQ(L.kernel.size, 0x10000000u);
  EXPECT_EQ(L.hostfn.base, 0x7020000000u);
  EXPECT_EQ(L.hostfn.size, 0x100000u);
  EXPECT_EQ(L.pool, 0x265100000u);
}

TEST_F(Layout, EveryRegionIsReservedAndNothingCommitted) {
  const RtGuestLayout &L = *mem_layout();
  for (u64 a : {L.aslr.base, L.stack.base, L.heap.base, L.heap.base + L.heap.size - 1, L.alias.base,
                L.kernel.base, L.hostfn.base, kModsLo, kModsEnd - 1}) {
    EXPECT_EQ(page_state(a), PLAT_MEM_RESERVED) << std::hex << a;
  }
  // The window's end is exclusive: its last byte is reserved, the next address is not.
  EXPECT_EQ(page_state(kModsEnd), PLAT_MEM_FREE);
}

TEST_F(Layout, WrittenPagesOnlyWithinOneWatchedRegion) {
  const RtGuestLayout &L = *mem_layout();
  u64 pages[4];
  u64 block_end = L.aslr.base + 0x380000000ull;
  // Starts one page before the end of the low block (18 GiB) and runs 2 GiB + 8192 bytes, ending
  // one page into the alias region. Both ends are watched but the gap between them is not, so the
  // range is refused.
  EXPECT_EQ(mem_written_pages(block_end - 4096, L.alias.base - block_end + 8192, pages, 4), -1);
  EXPECT_EQ(mem_written_pages(L.kernel.base, 4096, pages, 4), -1);
  // With room for no entries the answer is 0, even for the kernel region that the call above
  // refuses.
  EXPECT_EQ(mem_written_peek(L.kernel.base, 4096, pages, 0), 0);
  EXPECT_EQ(mem_written_pages(L.heap.base, 0, pages, 4), 0);
  EXPECT_GE(mem_written_pages(L.heap.base, 1 << 20, pages, 4), 0);
  EXPECT_GE(mem_written_peek(L.alias.base, 1 << 20, pages, 4), 0);
}

struct Where {
  const char *name;
  u64 addr;
  RtMemoryInfo expect;
};

class QueryFixed : public Layout, public ::testing::WithParamInterface<Where> {};

// The query reports the whole surrounding range, not one starting at the address asked for: asking
// at 20 GiB + 0x123456 gives base 20 GiB and size 64 GiB. The empty heap's range runs on to the
// end of the low block at 18 GiB, past the 12 GiB of heap.size. For the last case the size wraps
// modulo 2^64, so base plus size is 0.
TEST_P(QueryFixed, DescribesTheRegion) {
  RtMemoryInfo info{};
  EXPECT_EQ(mem_query(GetParam().addr, &info), 0u);
  const RtMemoryInfo &e = GetParam().expect;
  EXPECT_EQ(info.base, e.base);
  EXPECT_EQ(info.size, e.size);
  EXPECT_EQ(info.state, e.state);
  EXPECT_EQ(info.perm, e.perm);
  EXPECT_EQ(info.attr, e.attr);
}

constexpr u64 kLow = 4 * GiB, kHeap = kLow + 0x30000000, kAlias = 20 * GiB, kAliasEnd = 84 * GiB;

INSTANTIATE_TEST_SUITE_P(
    Regions, QueryFixed,
    ::testing::Values(
        Where{"BelowTheBlock", 0x1000, {0, kLow, ST_FREE, 0, PERM_NONE}},
        Where{"StackRegion", kLow + 0x10000000, {kLow, 0x30000000, ST_FREE, 0, PERM_NONE}},
        Where{"EmptyHeap", kHeap, {kHeap, kLow + 0x380000000ull - kHeap, ST_FREE, 0, PERM_NONE}},
        Where{"UnmappedAlias", kAlias + 0x123456, {kAlias, 64 * GiB, ST_FREE, 0, PERM_NONE}},
        // No module is loaded here: the gap reaches the kernel region.
        Where{"AboveTheAliasRegion", kAliasEnd + 4096, {kAliasEnd, 0x7010000000ull - kAliasEnd, ST_CODE, 0, PERM_RX}},
        Where{"KernelRegion", 0x7010001234, {0x7010000000, 0x10000000, ST_THREADLOCAL, 0, PERM_RW}},
        Where{"HostFunctionWindow", 0x7020000040, {0x7020000000, 0x100000, ST_INACCESSIBLE, 0, PERM_NONE}},
        Where{"AboveTheWindow", 0x7020100000, {0x7020100000, (1ull << 39) - 0x7020100000, ST_CODE, 0, PERM_RX}},
        Where{"AboveTheGuest", 1ull << 39, {1ull << 39, 0 - (1ull << 39), ST_INACCESSIBLE, 0, PERM_NONE}}),
    [](const ::testing::TestParamInfo<Where> &i) { return std::string(i.param.name); });

TEST_F(Layout, InfoIdsReportTheLayout) {
  const RtGuestLayout &L = *mem_layout();
  struct {
    u32 id;
    u64 value;
  } cases[] = {{2, L.alias.base}, {3, 64 * GiB},        {4, L.heap.base},  {5, 12 * GiB},
               {6, L.pool},       {21, L.pool},         {7, 0},            {22, 0},
               {12, L.aslr.base}, {13, L.aslr.size},    {14, L.stack.base}, {15, 0x10000000},
               {16, 0x2000000},   {17, 0x1018000},      {28, 0},           {29, kAliasEnd},
               {30, 0},           {33, 4096}};
  for (auto &k : cases) {
    // Reset for each id, so a call that reports success without writing a value fails the
    // comparison.
    u64 v = 0xdead;
    EXPECT_EQ(mem_info(k.id, &v), 1) << k.id;
    EXPECT_EQ(v, k.value) << k.id;
  }
  u64 v = 0xdead;
  EXPECT_EQ(mem_info(1, &v), 0);
  EXPECT_EQ(v, 0xdeadu);
}

}  // namespace
