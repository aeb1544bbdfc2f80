// CPU-visible pools over guest memory: imported pages the GPU writes into, the one log line of
// a device that cannot import, and lazy pools backed at their first resolve.
#include <ostream>

#include "core/memory/memory.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "platform/plat_vm.h"
#include "tests/vkmem/backing/guest_gpu.h"

using namespace bkt;

namespace {
struct WatchCase {
  const char *name;
  int watch;
};
void PrintTo(const WatchCase &c, std::ostream *os) { *os << c.name; }
const WatchCase kWatch[] = {{"Trap", PLAT_WATCH_TRAP}, {"Kernel", PLAT_WATCH_KERNEL}};
class Imported : public ::testing::TestWithParam<WatchCase> {};

u64 down(u64 a, u64 al) { return a / al * al; }
}  // namespace

// The import covers the pool widened to the import alignment, so offsets count from import_lo;
// what the GPU copies into the buffer is in guest memory.
TEST_P(Imported, GpuCopyArrivesInGuestMemory) {
  bool skipped = false;
  std::string out = guest_gpu(GetParam().watch, [](VkCtx *c, u64 heap) {
    const u64 addr = heap + 0x10234, size = 0x5000;
    pattern(addr - 0x40, size + 0x80, 0x10);
    PoolRec *r = cpu_rec(addr, size);
    const i64 imports = n_imports.load();
    mem_thaw(addr, size);
    ASSERT_EQ(import_pool(c, r, addr, size), 1);
    EXPECT_NE(r->buf, VK_NULL_HANDLE);
    EXPECT_NE(r->mem, VK_NULL_HANDLE);
    EXPECT_EQ(r->placed, 0);
    EXPECT_EQ(n_imports.load() - imports, 1);
    const u64 a = c->min_imported_host_alignment ? c->min_imported_host_alignment : 4096;
    EXPECT_EQ(r->import_lo, down(addr, a));
    EXPECT_EQ(r->import_hi, down(addr + size + a - 1, a));

    const std::vector<u8> before = guest_bytes(addr + 0xFF, 1);
    std::vector<u8> data(256);
    for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(0xC0 ^ i);
    gpu_write(c, r->buf, addr + 0x100 - r->import_lo, data);
    EXPECT_EQ(guest_bytes(addr + 0x100, data.size()), data);
    EXPECT_EQ(guest_bytes(addr + 0xFF, 1), before);
    destroy_rec(c, r);
    EXPECT_EQ(guest_bytes(addr + 0x100, data.size()), data);  // the pages stay the guest's
  }, &skipped);
  if (skipped) GTEST_SKIP() << out;
}
INSTANTIATE_TEST_SUITE_P(Watch, Imported, ::testing::ValuesIn(kWatch),
                         [](const auto &info) { return std::string(info.param.name); });

// Without host imports (and without shadows) a pool gets no buffer: one line says why, and a lazy
// pool is marked so that it is not tried again.
TEST(NoHostImport, NoBufferOneLineAndALazyPoolIsNotRetried) {
  std::string out = guest_gpu(0, [](VkCtx *c, u64 heap) {
    printf("heap=%#llx\n", (unsigned long long)heap);
    c->has_emh = 0;
    PoolRec *r = cpu_rec(heap + 0x4000, 0x3000);
    const i64 imports = n_imports.load();
    EXPECT_EQ(import_pool(c, r, r->lo, r->size), 0);
    EXPECT_EQ(r->buf, VK_NULL_HANDLE);
    EXPECT_EQ(r->mem, VK_NULL_HANDLE);
    EXPECT_EQ(n_imports.load(), imports);

    PoolRec *lazy = cpu_rec(heap + 0x100000, 0x1000);
    lazy->lazy = 1;
    plat_mutex_lock(&vk_pool_lock);
    lazy_back(lazy);
    plat_mutex_unlock(&vk_pool_lock);
    EXPECT_EQ(lazy->lazy, 0);
    EXPECT_EQ(lazy->buf, VK_NULL_HANDLE);
    c->has_emh = 1;
    destroy_rec(c, r);
    destroy_rec(c, lazy);
  });
  size_t at = out.find("heap=");
  ASSERT_NE(at, std::string::npos) << out;
  const unsigned long long heap = strtoull(out.c_str() + at + 5, nullptr, 16);
  char line[160];
  snprintf(line, sizeof line, "vk: pool %#llx+0x3000: no shadow and no VK_EXT_external_memory_host to import it\n",
           heap + 0x4000);
  EXPECT_EQ(count(out, line), 1) << out;
  EXPECT_EQ(count(out, "no shadow and no VK_EXT_external_memory_host to import it"), 2) << out;  // and the lazy one
  EXPECT_EQ(count(out, "+0x1000 flags 0x24: no GPU storage\n"), 1) << out;
}

// A lazy pool gets its buffer in one step at its first resolve, and is counted.
TEST(LazyPool, BackedAtItsFirstResolve) {
  guest_gpu(0, [](VkCtx *c, u64 heap) {
    PoolRec *r = cpu_rec(heap + 0x8000, 0x2000);
    r->lazy = 1;
    PoolBackingCounts before, after;
    pool_backing_counts(&before);
    plat_mutex_lock(&vk_pool_lock);
    lazy_back(r);
    plat_mutex_unlock(&vk_pool_lock);
    pool_backing_counts(&after);
    EXPECT_EQ(r->lazy, 0);
    EXPECT_NE(r->buf, VK_NULL_HANDLE);
    EXPECT_NE(r->mem, VK_NULL_HANDLE);
    EXPECT_EQ(r->lo, heap + 0x8000);
    EXPECT_EQ(after.lazy_backed_n - before.lazy_backed_n, 1);
    EXPECT_EQ(after.lazy_backed_bytes - before.lazy_backed_bytes, 0x2000);
    destroy_rec(c, r);
  });
}
