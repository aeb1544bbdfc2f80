/*
 * Drives the guest memory calls for heap size, physical maps in the alias region and moves into
 * the stack region, and checks return codes, queried runs, host page states and log lines. The
 * longer sequences run through in_child, which hands back the log text, and each begins by setting
 * a heap size. Their steps build on one another: later totals and run boundaries depend on what
 * earlier calls mapped. The table of bad arguments makes a single call per row in the test process
 * itself.
 */
#include <cstring>

#include "tests/memory/mem_world.h"

namespace {

constexpr u64 KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

const RtGuestLayout &L() { return *mem_layout(); }
// Guest addresses are dereferenced directly. Volatile forces a real load each time, which matters
// where pages are moved or unmapped between two reads of the same address.
volatile u64 &word(u64 a) { return *reinterpret_cast<volatile u64 *>(a); }

// An address anywhere in a run yields the whole run: asking at heap base + 4096 returns the heap's
// base and full size.
RtMemoryInfo query(u64 a) {
  RtMemoryInfo i{};
  EXPECT_EQ(mem_query(a, &i), 0u);
  return i;
}

// Item 7 counts the heap and the physically mapped alias pages together, and a moved range is not
// counted twice.
u64 used() {
  u64 v = 0;
  mem_info(7, &v);
  return v;
}

TEST(HeapSize, GrowsShrinksAndRefuses) {
  std::string out = in_child([] {
    u64 addr = 0;
    EXPECT_EQ(mem_set_heap_size(4 * MiB, &addr), 0u);
    EXPECT_EQ(addr, L().heap.base);
    RtMemoryInfo i = query(L().heap.base + 4096);
    EXPECT_EQ(i.base, L().heap.base);
    EXPECT_EQ(i.size, 4 * MiB);
    EXPECT_EQ(i.state, ST_NORMAL);
    EXPECT_EQ(i.perm, PERM_RW);
    EXPECT_EQ(used(), 4 * MiB);
    // 3 MiB and 1 MiB are not multiples of 2 MiB. The other two are aligned but too large: one is
    // 2 MiB over the 12 GiB that item 5 reports, the other is the first multiple above the pool,
    // as a pool of 5 MiB would give (5 + 2) rounded down to 6.
    for (u64 bad : {3 * MiB, 1 * MiB, 12 * GiB + 2 * MiB, (L().pool + 2 * MiB) & ~(2 * MiB - 1)}) {
      EXPECT_EQ(mem_set_heap_size(bad, nullptr), 0xD401u) << std::hex << bad;
    }
    // Touches a page first, so the reserved state checked below shows that the shrink released
    // memory in use.
    word(L().heap.base + 3 * MiB) = 7;
    addr = 0;
    EXPECT_EQ(mem_set_heap_size(0, &addr), 0u);
    EXPECT_EQ(addr, L().heap.base);
    EXPECT_EQ(page_state(L().heap.base + 3 * MiB), PLAT_MEM_RESERVED);  // given back
    EXPECT_EQ(query(L().heap.base).state, ST_FREE);
    EXPECT_EQ(mem_info(5, &addr), 1);
    EXPECT_EQ(addr, 12 * GiB);
  });
  EXPECT_NE(out.find("mem: heap 0x400000 bytes at 0x130000000"), std::string::npos) << out;
}

// The sequence of the runtime self test: physical maps, a stack move over them and back.
TEST(PhysicalAndStackMoves, MapMoveQueryAndUndo) {
  std::string out = in_child([] {
    const u64 A = L().alias.base, S = L().stack.base;
    ASSERT_EQ(mem_set_heap_size(4 * MiB, nullptr), 0u);
    EXPECT_EQ(mem_map_physical(A + MiB, 64 * KiB), 0u);
    word(A + MiB + 32 * KiB) = 0x1234;
    EXPECT_EQ(mem_map_physical(A + MiB - 16 * KiB, 128 * KiB), 0u);  // half already mapped
    EXPECT_EQ(word(A + MiB + 32 * KiB), 0x1234u);
    RtMemoryInfo i = query(A + MiB);
    EXPECT_EQ(i.base, A + MiB - 16 * KiB);
    EXPECT_EQ(i.size, 128 * KiB);
    EXPECT_EQ(i.state, ST_NORMAL);
    // The second map added 16 KiB before and 48 KiB after the 64 KiB already present: 128 KiB in
    // total, not 192.
    EXPECT_EQ(used(), 4 * MiB + 128 * KiB);  // only the unmapped part counted again

    word(A + MiB + 8) = 0x99;
    EXPECT_EQ(mem_map(S + MiB, A + MiB, 16 * KiB), 0u);
    EXPECT_EQ(word(S + MiB + 8), 0x99u);
    EXPECT_EQ(mem_map(S + MiB, A + MiB, 16 * KiB), 0xDC01u);  // the same move again overlaps
    // An undo must name the whole move; 8 KiB of a 16 KiB move is refused.
    EXPECT_EQ(mem_unmap(S + MiB, A + MiB, 8 * KiB), 0xD401u);  // no such move
    // Written through the stack address and read at the source after the undo, which shows that
    // the contents travel back.
    word(S + MiB + 16) = 0x5678;
    i = query(S + MiB);
    EXPECT_EQ(i.base, S + MiB);
    EXPECT_EQ(i.size, 16 * KiB);
    EXPECT_EQ(i.state, ST_STACK);
    i = query(S);  // the free stack region stops at the moved stack
    EXPECT_EQ(i.state, ST_FREE);
    EXPECT_EQ(i.base, L().aslr.base);
    EXPECT_EQ(i.size, S + MiB - L().aslr.base);
    i = query(A + MiB);
    EXPECT_EQ(i.base, A + MiB);
    EXPECT_EQ(i.size, 16 * KiB);
    EXPECT_EQ(i.state, ST_NORMAL);
    // While its pages are on the stack, the source stays in the normal state but has attribute 4
    // and no access.
    EXPECT_EQ(i.attr, 4u);
    EXPECT_EQ(i.perm, PERM_NONE);
    i = query(A + MiB - 16 * KiB);  // the mapped alias run stops at the moved source
    EXPECT_EQ(i.base, A + MiB - 16 * KiB);
    EXPECT_EQ(i.size, 16 * KiB);
    // Physical pages cannot be given up while they are moved, so the undo has to come first.
    EXPECT_EQ(mem_unmap_physical(A + MiB, 16 * KiB), 0xDC01u);
    EXPECT_EQ(mem_unmap(S + MiB, A + MiB, 16 * KiB), 0u);
    EXPECT_EQ(word(A + MiB + 16), 0x5678u);
    EXPECT_EQ(page_state(S + MiB), PLAT_MEM_RESERVED);

    EXPECT_EQ(mem_unmap_physical(A + MiB - 16 * KiB, 128 * KiB), 0u);
    i = query(A + MiB);
    EXPECT_EQ(i.state, ST_FREE);
    // With nothing mapped or moved, the free pieces join into one run over the whole alias region.
    EXPECT_EQ(i.base, A);
    EXPECT_EQ(i.size, L().alias.size);
    EXPECT_EQ(used(), 4 * MiB);
    EXPECT_EQ(mem_map_physical(A + MiB, 4 * KiB), 0u);
    EXPECT_EQ(word(A + MiB + 16), 0u);  // physical pages come back zeroed
    EXPECT_EQ(mem_unmap_physical(A + MiB, 4 * KiB), 0u);
    // The pool rounded down to 2 MiB, plus 2 MiB, always exceeds the pool, so the request fails
    // for lack of memory and not for its alignment.
    u64 over = (L().pool & ~(2 * MiB - 1)) + 2 * MiB;
    EXPECT_EQ(mem_map_physical(A, over), 0x10801u);
    EXPECT_EQ(mem_set_heap_size(0, nullptr), 0u);
  });
  EXPECT_NE(out.find("UnMapPhysicalMemory 0x500100000+0x4000 failed 0xdc01 (alias 0x20000 used, heap 0x400000)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("MapPhysicalMemory 0x500000000+0x265200000 failed 0x10801"), std::string::npos) << out;
}

// A heap range moved into the stack region stays part of the heap until it is moved back: a
// shrink that would give it up is refused, so the move can always be undone.
TEST(PhysicalAndStackMoves, AShrinkNeverGivesUpAMovedSource) {
  std::string out = in_child([] {
    const u64 H = L().heap.base, S = L().stack.base;
    ASSERT_EQ(mem_set_heap_size(6 * MiB, nullptr), 0u);
    // With the heap at 0x130000000 this is 0x1301fc000, the address in the refusal logged below.
    const u64 src = H + 2 * MiB - 16 * KiB;  // ends where a 2 MiB heap ends
    word(src + 8) = 0x4242;
    ASSERT_EQ(mem_map(S + MiB, src, 16 * KiB), 0u);
    EXPECT_EQ(mem_set_heap_size(4 * MiB, nullptr), 0u) << "the source lies below the new end";
    EXPECT_EQ(mem_set_heap_size(2 * MiB, nullptr), 0u) << "the source ends at the new end";
    // The two shrinks above keep every source page, as the source ends exactly at 2 MiB; a heap of
    // 0 would drop them.
    EXPECT_EQ(mem_set_heap_size(0, nullptr), 0xD401u) << "the source would be given up";
    EXPECT_EQ(used(), 2 * MiB) << "a refused shrink changes nothing";
    EXPECT_EQ(query(src).attr, 4u) << "the source is still a moved source";
    EXPECT_EQ(mem_set_heap_size(4 * MiB, nullptr), 0u) << "growing is still allowed";
    // One value was written before the move and this one during it; both must be at the source
    // after the undo.
    word(S + MiB + 16) = 0x5678;
    EXPECT_EQ(mem_unmap(S + MiB, src, 16 * KiB), 0u);
    EXPECT_EQ(word(src + 8), 0x4242u);
    EXPECT_EQ(word(src + 16), 0x5678u);
    EXPECT_EQ(mem_set_heap_size(0, nullptr), 0u) << "nothing moved any more";
  });
  EXPECT_NE(out.find("mem: heap 0 bytes refused: moved stack source at 0x1301fc000"), std::string::npos) << out;
}

struct BadCall {
  const char *name;
  // A function pointer, so the addresses in a row are computed when the test runs, not while the
  // table is being registered.
  u32 (*call)();
  u32 rc;
};

class BadArguments : public ::testing::TestWithParam<BadCall> {};

TEST_P(BadArguments, AreAnsweredWithTheirCode) {
  // Has to come before the call, whose lambda reads the memory layout.
  mem_world();
  EXPECT_EQ(GetParam().call(), GetParam().rc);
}

// Ranges must fit entirely: the unmap starting 4096 bytes below the alias region is refused
// although its second half lies inside. MoveFromBeyondTheHeap uses the heap base itself, which is
// beyond the end only while the heap is empty, so no test in this process may leave a heap set.
// The row names become part of the test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Calls, BadArguments,
    ::testing::Values(
        BadCall{"PhysicalZeroLength", [] { return mem_map_physical(L().alias.base, 0); }, 0xCC01},
        BadCall{"PhysicalMisaligned", [] { return mem_map_physical(L().alias.base + 8, 4096); }, 0xCC01},
        BadCall{"PhysicalOutsideAlias", [] { return mem_map_physical(L().heap.base, 4096); }, 0xDC01},
        BadCall{"UnmapPhysicalOutsideAlias", [] { return mem_unmap_physical(L().alias.base - 4096, 8192); }, 0xDC01},
        BadCall{"MoveMisaligned", [] { return mem_map(L().stack.base + 8, L().alias.base, 4096); }, 0xCC01},
        BadCall{"MoveToOutsideTheStack", [] { return mem_map(L().heap.base, L().alias.base, 4096); }, 0xDC01},
        BadCall{"MoveFromUnmappedAlias", [] { return mem_map(L().stack.base, L().alias.base, 4096); }, 0xDC01},
        BadCall{"MoveFromBeyondTheHeap", [] { return mem_map(L().stack.base, L().heap.base, 4096); }, 0xDC01},
        BadCall{"PermissionOutsideModules", [] { return mem_set_permission(L().heap.base, 4096, PERM_R); }, 0xD401},
        BadCall{"PermissionValue", [] { return mem_set_permission(kModsLo, 4096, 2); }, 0xD801},
        BadCall{"PermissionSize", [] { return mem_set_permission(kModsLo, 100, PERM_R); }, 0xCA01},
        BadCall{"PermissionAddress", [] { return mem_set_permission(kModsLo + 1, 4096, PERM_R); }, 0xCC01},
        BadCall{"AttributeValue", [] { return mem_set_attribute(kModsLo, 4096, 0x10, 0); }, 0xD801}),
    [](const ::testing::TestParamInfo<BadCall> &i) { return std::string(i.param.name); });

}  // namespace
