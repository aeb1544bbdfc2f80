// Staging buffers: the staging pool takes the small ones, a request of nothing still makes a
// usable buffer, and bytes written into a batch's staging buffer reach the GPU.
#include <unistd.h>

#include <cstring>
#include <ostream>

#include "tests/support/child.h"
#include "tests/vk/mem/upload/upload_world.h"

namespace {

struct PoolCase {
  const char *name;
  u64 size;
  // Added to the pool's allocation count before the request, so 1 means the count must grow by one
  // and 0 that it must stay the same.
  int from_pool;
};
void PrintTo(const PoolCase &c, std::ostream *os) { *os << c.name; }
// The limit is inclusive: 33554432 bytes still come from the pool, while 33554433 get an
// allocation outside it.
const PoolCase kPool[] = {
    {"Nothing", 0, 1},
    {"AtTheLimit", 32ull << 20, 1},
    {"OverTheLimit", (32ull << 20) + 1, 0},
};
class StagingPool : public UploadWorld, public ::testing::WithParamInterface<PoolCase> {
 protected:
  static u32 pool_allocations() {
    VmaDetailedStatistics st{};
    vmaCalculatePoolStatistics(vk_ctx()->vma, upload_test_stg_pool(), &st);
    return st.statistics.allocationCount;
  }
};

}  // namespace

TEST_P(StagingPool, OnlyBuffersUpTo32MiBComeFromThePool) {
  VkBuffer small_buf, buf;
  VmaAllocation small_alloc, alloc;
  // This first small request makes the pool, so its log line can be checked and there is a pool to
  // count in. The buffer stays alive until the end, so it is in both counts and cancels out.
  const std::string log = logged([&] { ASSERT_NE(vk_staging(16, &small_buf, &small_alloc), nullptr); });
  EXPECT_NE(log.find("vk: staging pool created (2 blocks of 64 MiB kept)"), std::string::npos) << log;
  ASSERT_NE(upload_test_stg_pool(), nullptr);
  const u32 before = pool_allocations();
  void *map = vk_staging(GetParam().size, &buf, &alloc);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(pool_allocations(), before + (u32)GetParam().from_pool);
  VmaAllocationInfo info{};
  vmaGetAllocationInfo(vk_ctx()->vma, alloc, &info);
  EXPECT_GE(info.size, GetParam().size ? GetParam().size : 16);
  memset(map, 0x5A, GetParam().size ? GetParam().size : 16);
  vmaDestroyBuffer(vk_ctx()->vma, buf, alloc);
  vmaDestroyBuffer(vk_ctx()->vma, small_buf, small_alloc);
}
INSTANTIATE_TEST_SUITE_P(Sizes, StagingPool, ::testing::ValuesIn(kPool),
                         [](const auto &info) { return std::string(info.param.name); });

using StagingBatch = UploadWorld;

TEST_F(StagingBatch, CopyThroughABatchStagingBufferArrives) {
  HostBuf dst = host_buffer(4096);
  // Zeroed so that a copy that never ran shows: the pattern is 0 once in every 256 bytes, so only
  // 16 of the 4096 would match.
  memset(dst.map, 0, 4096);
  VkBuffer src;
  void *map = nullptr;
  VkCommandBuffer cb = vk_upload_begin_staging(4096, &src, &map);
  for (int i = 0; i < 4096; i++) ((u8 *)map)[i] = (u8)(i * 7 + 3);  // a fatal end, not null, on failure
  VkBufferCopy region{0, 0, 4096};
  vkCmdCopyBuffer(cb, src, dst.buf, 1, &region);
  vk_upload_end();
  // Until the batch is sent and waited for, the copy is only recorded; reading earlier could still
  // see the zeros.
  vk_upload_flush(1);
  read_back(dst);
  int same = 0;
  for (int i = 0; i < 4096; i++) same += dst.map[i] == (u8)(i * 7 + 3);
  EXPECT_EQ(same, 4096);
  free_buffer(dst);
}

// A request of 0 bytes makes a 16-byte buffer: a validated device accepts a 16-byte copy out of it.
TEST(StagingNothing, MakesSixteenBytes) {
  if (vk_ctx()) GTEST_SKIP() << "a device is already up in this process: the validated one cannot be made";
  // The exit code names the step that failed: 10 no device, 11 no validation, 12 no staging
  // buffer, 13 validation errors.
  ChildResult r = run_in_child([] {
    setenv("KZV_VK_VALIDATION", "1", 1);
    if (!vk_init()) _exit(10);
    VkCtx *c = vk_ctx();
    if (!c->validation) _exit(11);
    VkBuffer src;
    VmaAllocation alloc;
    if (!vk_staging(0, &src, &alloc)) _exit(12);
    VkBuffer dst;
    VmaAllocation dalloc;
    memset(vk_staging(16, &dst, &dalloc), 0, 16);
    VkCommandBuffer cb = vk_upload_begin();
    VkBufferCopy region{0, 0, 16};
    vkCmdCopyBuffer(cb, src, dst, 1, &region);
    vk_upload_end();
    vk_upload_flush(1);
    // Both buffers are used by the recorded copy, so they can go only after the waiting flush
    // above.
    vmaDestroyBuffer(c->vma, src, alloc);
    vmaDestroyBuffer(c->vma, dst, dalloc);
    upload_shutdown(c);
    // _exit does not flush stdio, so buffered messages would be missing from the output printed on
    // failure.
    fflush(stderr);
    // Read after the shutdown, so errors raised by the destruction count too.
    _exit(c->validation_errors.load() == 0 ? 0 : 13);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}
