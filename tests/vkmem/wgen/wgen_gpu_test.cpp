// A copy by the software GPU into imported guest pages: its writes come from the driver's own
// threads, so the write watch sees them like any host write, page-exact.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory/memory.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "platform/plat_vm.h"
#include "tests/vkmem/backing/guest_gpu.h"
#include "tests/vkmem/wgen/wgen_world.h"

namespace {

class GpuCopy : public WatchBackend {};

TEST_P(GpuCopy, IntoImportedPagesIsSeen) {
  bkt::guest_gpu(GetParam(), [](VkCtx *c, u64 heap) {
    const u64 addr = heap + 0x20000, size = 0x8000;
    bkt::pattern(addr, size, 1);
    PoolRec *r = bkt::cpu_rec(addr, size);
    ASSERT_EQ(import_pool(c, r, addr, size), 1);
    u64 b = 0, now = 0;
    ASSERT_GE(vk_mem_changed(addr, size, 0, &b), 0);
    EXPECT_EQ(vk_mem_changed(addr, size, b, &now), 0);
    // 0x100 bytes across the boundary of the third and fourth pages of the range.
    const std::vector<u8> data(0x100, 0x5a);
    bkt::gpu_write(c, r->buf, addr + 3 * kPage - 0x80 - r->import_lo, data);
    EXPECT_EQ(bkt::guest_bytes(addr + 3 * kPage - 0x80, data.size()), data);
    EXPECT_EQ(vk_mem_changed(addr, size, b, &now), 1);
    EXPECT_EQ(stamped(addr, addr + size, b, 1), 2u);
    EXPECT_EQ(stamped(addr + 2 * kPage, addr + 4 * kPage, b, 1), 2u);
    EXPECT_EQ(vk_mem_changed(addr, size, now, &now), 0);
    destroy_rec(c, r);
  });
}

INSTANTIATE_TEST_SUITE_P(Backends, GpuCopy, ::testing::Values(PLAT_WATCH_TRAP, PLAT_WATCH_KERNEL),
                         [](const ::testing::TestParamInfo<int> &i) { return std::string(backend_name(i.param)); });

}  // namespace
