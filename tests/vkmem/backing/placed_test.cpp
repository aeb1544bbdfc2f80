// Pools mapped in place at their guest address, on a driver faked for the two map entry points
// (the software driver has no placed maps): the pool's bytes survive the map, a failed map and
// the undoing of the map.
#include <cstring>
#include <ostream>

#include "core/memory/memory.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "gfx/vk/device/vk_device.h"
#include <vk_mem_alloc.h>
#include "tests/vkmem/backing/guest_gpu.h"

using namespace bkt;

namespace {

enum Mode { PLACE_OK, PLACE_ERROR, PLACE_ELSEWHERE };

// What the fake driver was asked and saw.
struct FakeDriver {
  Mode mode;
  u64 n;                   // bytes of the pool's range
  u64 placed_at;           // the address a placed map asked for
  int reserve_unmaps;      // unmaps that keep the range reserved
  void *plain;             // the ordinary mapping
  std::vector<u8> copied;  // the memory's bytes when the ordinary mapping went
} fake;

VkResult VKAPI_CALL fake_map2(VkDevice d, const VkMemoryMapInfoKHR *mi, void **pp) {
  if (!(mi->flags & VK_MEMORY_MAP_PLACED_BIT_EXT)) {
    VkResult r = vkMapMemory(d, mi->memory, mi->offset, mi->size, 0, pp);
    fake.plain = *pp;
    return r;
  }
  const auto *at = static_cast<const VkMemoryMapPlacedInfoEXT *>(mi->pNext);
  fake.placed_at = reinterpret_cast<u64>(at->pPlacedAddress);
  switch (fake.mode) {
    case PLACE_OK:
      *pp = at->pPlacedAddress;
      return VK_SUCCESS;
    case PLACE_ERROR:
      // A driver that gave up after it took the range: the pages there are no longer the pool's.
      memset(at->pPlacedAddress, 0xEE, fake.n);
      return VK_ERROR_MEMORY_MAP_FAILED;
    case PLACE_ELSEWHERE:
      return vkMapMemory(d, mi->memory, 0, VK_WHOLE_SIZE, 0, pp);
  }
  return VK_ERROR_UNKNOWN;
}

VkResult VKAPI_CALL fake_unmap2(VkDevice d, const VkMemoryUnmapInfoKHR *ui) {
  if (ui->flags & VK_MEMORY_UNMAP_RESERVE_BIT_EXT) {
    fake.reserve_unmaps++;
    return VK_SUCCESS;
  }
  if (fake.plain && fake.copied.empty()) {
    fake.copied.resize(fake.n);
    memcpy(fake.copied.data(), fake.plain, fake.n);
  }
  vkUnmapMemory(d, ui->memory);
  return VK_SUCCESS;
}

void use_fakes(VkCtx *c, Mode mode, u64 n) {
  fake = FakeDriver{};
  fake.mode = mode;
  fake.n = n;
  c->has_placed = 1;
  backing_test_map_fns(fake_map2, fake_unmap2);
}

}  // namespace

// Placed: the memory starts with the pool's bytes, the guest range is the memory; undoing it
// gives the range ordinary pages with the bytes it had last.
TEST(Placed, MapsInPlaceAndUndoingKeepsTheBytes) {
  guest_gpu(0, [](VkCtx *c, u64 heap) {
    const u64 lo = heap + 0x20000, addr = lo + 0x80, size = 0x2000, n = 0x3000;
    EXPECT_EQ(lazy_on(), 1);
    use_fakes(c, PLACE_OK, n);
    EXPECT_EQ(lazy_on(), 0);  // placed pools are backed when initialised, never lazily
    pattern(lo, n, 0x31);
    const std::vector<u8> bytes = guest_bytes(lo, n);
    PoolRec *r = cpu_rec(addr, size);
    PoolBackingCounts before, after;
    pool_backing_counts(&before);
    const i64 imports = n_imports.load();
    ASSERT_EQ(import_pool(c, r, addr, size), 1);
    pool_backing_counts(&after);
    EXPECT_EQ(r->placed, 1);
    EXPECT_NE(r->buf, VK_NULL_HANDLE);
    EXPECT_NE(r->mem, VK_NULL_HANDLE);
    EXPECT_EQ(r->import_lo, lo);
    EXPECT_EQ(r->import_hi, lo + n);
    EXPECT_EQ(fake.placed_at, lo);
    EXPECT_EQ(fake.copied, bytes);
    EXPECT_EQ(after.placed_n - before.placed_n, 1);
    EXPECT_EQ(after.placed_bytes - before.placed_bytes, (i64)n);
    EXPECT_EQ(n_imports.load() - imports, 1);

    pattern(addr, 16, 0x90);  // the game writes on
    const std::vector<u8> last = guest_bytes(lo, n);
    destroy_rec(c, r);
    EXPECT_EQ(fake.reserve_unmaps, 1);
    EXPECT_EQ(guest_bytes(lo, n), last);
    pool_backing_counts(&after);
    EXPECT_EQ(after.placed_n, before.placed_n);
    EXPECT_EQ(after.placed_bytes, before.placed_bytes);
    backing_test_map_fns(nullptr, nullptr);
  });
}

namespace {
struct FailCase {
  const char *name;
  Mode mode;
};
void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }
const FailCase kFail[] = {{"Refused", PLACE_ERROR}, {"MappedElsewhere", PLACE_ELSEWHERE}};
class PlacedFails : public ::testing::TestWithParam<FailCase> {};

// A placed pool that got a device-local mirror is undone in vk_pool_fini all the same, never
// later on the completion thread, where the game may already write into the range again.
TEST(Placed, WithAMirrorIsUndoneByFinalisingNotLater) {
  guest_gpu(0, [](VkCtx *c, u64 heap) {
    const u64 lo = heap + 0x70000, size = 0x2000;
    use_fakes(c, PLACE_OK, size);
    pattern(lo, size, 0x31);
    pool_t p{};
    p.flags = 0x24;
    p.mem = lo;
    p.size = size;
    ASSERT_EQ(vk_pool_init(&p), 1);
    VkMemSpan s;
    ASSERT_EQ(vk_mem_resolve(lo, 0x10, &s), 1);
    plat_mutex_lock_shared(&vk_pool_lock);
    PoolRec *r = pool_find_own(&p);
    plat_mutex_unlock_shared(&vk_pool_lock);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->placed, 1);
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo ai{};
    ai.usage = VMA_MEMORY_USAGE_AUTO;
    ASSERT_EQ(vmaCreateBuffer(c->vma, &bi, &ai, &r->mbuf, &r->malloc_, nullptr), VK_SUCCESS);
    const std::vector<u8> last = guest_bytes(lo, size);
    vk_pool_fini(&p);
    EXPECT_EQ(fake.reserve_unmaps, 1) << "the placed map must be undone before vk_pool_fini returns";
    EXPECT_EQ(retiring_count(), 0);
    EXPECT_EQ(guest_bytes(lo, size), last);
    backing_test_map_fns(nullptr, nullptr);
  });
}

}  // namespace

// A failed placed map puts fresh pages back holding the pool's bytes, says so once, and the pool
// is imported instead.
TEST_P(PlacedFails, FreshPagesKeepThePoolsBytes) {
  std::string out = guest_gpu(0, [](VkCtx *c, u64 heap) {
    const u64 lo = heap + 0x40000, size = 0x4000;
    use_fakes(c, GetParam().mode, size);
    pattern(lo, size, 0x55);
    const std::vector<u8> bytes = guest_bytes(lo, size);
    PoolRec *r = cpu_rec(lo, size);
    ASSERT_EQ(import_pool(c, r, lo, size), 1);
    EXPECT_EQ(fake.placed_at, lo);
    EXPECT_EQ(r->placed, 0);
    EXPECT_NE(r->mem, VK_NULL_HANDLE);
    EXPECT_EQ(guest_bytes(lo, size), bytes);
    std::vector<u8> data(64, 0x7E);
    gpu_write(c, r->buf, lo + 0x100 - r->import_lo, data);  // the import is of the fresh pages
    EXPECT_EQ(guest_bytes(lo + 0x100, 64), data);
    destroy_rec(c, r);
    EXPECT_EQ(fake.reserve_unmaps, 0);
    backing_test_map_fns(nullptr, nullptr);
  });
  EXPECT_EQ(count(out, "+0x4000 not placed (placed map failed): shadow copy instead\n"), 1) << out;
}
INSTANTIATE_TEST_SUITE_P(Modes, PlacedFails, ::testing::ValuesIn(kFail),
                         [](const auto &info) { return std::string(info.param.name); });

// Through the pool code: a pool is placed when initialised even with lazy pools on (a resolve
// never changes the guest's mappings), and finalising it gives the pages back with their bytes.
TEST(Placed, AtInitialisationAndUndoneByFinalising) {
  guest_gpu(0, [](VkCtx *c, u64 heap) {
    const u64 lo = heap + 0x60000, size = 0x2000;
    use_fakes(c, PLACE_OK, size);
    pattern(lo, size, 0x21);
    pool_t p{};
    p.flags = 0x24;
    p.mem = lo;
    p.size = size;
    PoolBackingCounts before, after;
    pool_backing_counts(&before);
    ASSERT_EQ(vk_pool_init(&p), 1);
    pool_backing_counts(&after);
    EXPECT_EQ(after.placed_n - before.placed_n, 1);
    EXPECT_EQ(after.lazy_backed_n, before.lazy_backed_n);
    VkMemSpan s;
    ASSERT_EQ(vk_mem_resolve(lo + 0x10, 0x10, &s), 1);
    EXPECT_EQ(s.offset, 0x10u);
    EXPECT_EQ(vk_pool_needs_drain(&p), 1);
    // The write watch no longer sees the range: every question about it answers untracked.
    u64 g = 0;
    EXPECT_EQ(vk_mem_changed(lo + 0x1000, 0x10, 0, &g), -1);
    pattern(lo, 8, 0x99);
    const std::vector<u8> last = guest_bytes(lo, size);
    vk_pool_fini(&p);
    EXPECT_EQ(fake.reserve_unmaps, 1);
    EXPECT_EQ(guest_bytes(lo, size), last);
    EXPECT_EQ(vk_mem_changed(lo + 0x1000, 0x10, g, &g), 1) << "watched again; the bytes put back count as written";
    EXPECT_EQ(vk_mem_changed(lo + 0x1000, 0x10, g, &g), 0);
    pool_backing_counts(&after);
    EXPECT_EQ(after.placed_n, before.placed_n);
    backing_test_map_fns(nullptr, nullptr);
  });
}
