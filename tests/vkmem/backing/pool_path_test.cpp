// Pools over guest memory as the pool code backs them: imported at the first resolve, counted
// when they cannot be, placed when initialised and given back when finalised.
#include <cstring>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "tests/vkmem/backing/guest_gpu.h"

using namespace bkt;

namespace {
pool_t cpu_pool(u64 mem, u64 size) {
  pool_t p{};
  p.flags = QGX_MEMORY_POOL_FLAGS_CPU_CACHED | 0x20;
  p.mem = mem;
  p.size = size;
  return p;
}
}  // namespace

// A lazy pool is backed at its first resolve; the span's offset counts from the import's start,
// and what the GPU writes at the span lands at the resolved guest address.
TEST(PoolPath, LazyImportResolvesToTheGuestPages) {
  guest_gpu(0, [](VkCtx *c, u64 heap) {
    pool_t p = cpu_pool(heap + 0x30100, 0x6000);
    PoolBackingCounts before, after;
    pool_backing_counts(&before);
    ASSERT_EQ(vk_pool_init(&p), 1);
    pool_backing_counts(&after);
    EXPECT_EQ(after.lazy_backed_n, before.lazy_backed_n);
    VkMemSpan s;
    ASSERT_EQ(vk_mem_resolve(p.mem + 0x200, 128, &s), 1);
    pool_backing_counts(&after);
    EXPECT_EQ(after.lazy_backed_n - before.lazy_backed_n, 1);
    ASSERT_NE(s.pool, nullptr);
    EXPECT_EQ(s.buffer, s.pool->buf);
    EXPECT_EQ(s.pool->import_lo + s.offset, p.mem + 0x200);
    EXPECT_EQ(s.pool->import_hi - (p.mem + 0x200), s.avail);
    EXPECT_EQ(s.cls, VK_MCLS_HOST_CACHED);
    std::vector<u8> data(128);
    for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(3 * i + 1);
    gpu_write(c, s.buffer, s.offset, data);
    EXPECT_EQ(guest_bytes(p.mem + 0x200, data.size()), data);
    vk_pool_fini(&p);
  });
}

// Without host imports a pool initialised at once has no buffer: the backing's line and the
// pool code's count, and its resolves fail.
TEST(PoolPath, WithoutHostImportTheFailureIsCounted) {
  std::string out = guest_gpu(0, [](VkCtx *c, u64 heap) {
    setenv("KZV_LAZY_POOLS", "0", 1);
    backing_test_reread();
    c->has_emh = 0;
    pool_t p = cpu_pool(heap + 0x50000, 0x2000);
    const i64 failures = n_import_failures.load();
    ASSERT_EQ(vk_pool_init(&p), 1);
    EXPECT_EQ(n_import_failures.load() - failures, 1);
    VkMemStats st;
    vk_mem_stats(&st);
    EXPECT_EQ(st.import_failures, (u64)n_import_failures.load());
    VkMemSpan s;
    EXPECT_EQ(vk_mem_resolve(p.mem, 16, &s), 0);
    EXPECT_EQ(s.buffer, VK_NULL_HANDLE);
    vk_pool_fini(&p);
    c->has_emh = 1;
  });
  EXPECT_EQ(count(out, "+0x2000: no shadow and no VK_EXT_external_memory_host to import it\n"), 1) << out;
  EXPECT_EQ(count(out, "(flags 0x24, 0x2000 bytes) has no GPU buffer (1 so far)\n"), 1) << out;
}

struct EmptyCase {
  const char *name;
  const char *lazy;  // KZV_LAZY_POOLS
  u64 off;           // of the pool's start in a page
};
const EmptyCase kEmpty[] = {{"Lazy", "1", 0}, {"AtOnce", "0", 0}, {"AtOnceInsideAPage", "0", 0x100}};

class EmptyPool : public ::testing::TestWithParam<EmptyCase> {};

// A CPU-visible pool of no bytes is refused: no record, no buffer or memory of size 0 asked of the
// driver (validation stays silent), nothing counted as imported or as failed, and one line.
TEST_P(EmptyPool, IsRefused) {
  const EmptyCase &k = GetParam();
  std::string out = guest_gpu(0, [&](VkCtx *, u64 heap) {
    setenv("KZV_LAZY_POOLS", k.lazy, 1);
    backing_test_reread();
    pool_t p = cpu_pool(heap + 0x40000 + k.off, 0);
    const i64 imports = n_imports.load(), failures = n_import_failures.load();
    VkMemStats before, after;
    vk_mem_stats(&before);
    EXPECT_EQ(vk_pool_init(&p), 0);
    vk_mem_stats(&after);
    EXPECT_EQ(after.imported_pools, before.imported_pools);
    EXPECT_EQ(n_imports.load(), imports);
    EXPECT_EQ(n_import_failures.load(), failures);
    VkMemSpan s;
    EXPECT_EQ(vk_mem_resolve(p.mem, 1, &s), 0);
  });
  EXPECT_EQ(count(out, "vk: CPU-visible pool 0x"), 1) << out;
  EXPECT_EQ(count(out, " of 0 bytes refused\n"), 1) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyPool, ::testing::ValuesIn(kEmpty),
                         [](const auto &info) { return std::string(info.param.name); });
