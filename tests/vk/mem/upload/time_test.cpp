// Upload timing: with KZV_UPLOAD_TIME on, the first measured batch is logged as the longest so
// far, with what it held and who fed it.
#include <cstdlib>
#include <regex>

#include "tests/vk/mem/upload/upload_world.h"

namespace {

class UploadTime : public UploadWorld {
 protected:
  void SetUp() override {
    setenv("KZV_UPLOAD_TIME", "1", 1);
    upload_test_time_reread();
    UploadWorld::SetUp();
  }
  void TearDown() override {
    UploadWorld::TearDown();
    unsetenv("KZV_UPLOAD_TIME");
    upload_test_time_reread();
  }
};

// One call site of vk_upload_begin, however often it runs.
[[gnu::noinline]] void fill(VkBuffer buf) NO_THREAD_SAFETY_ANALYSIS {
  VkCommandBuffer cb = vk_upload_begin();
  vkCmdFillBuffer(cb, buf, 0, VK_WHOLE_SIZE, 0x01020304u);
  vk_upload_end();
}

}  // namespace

TEST_F(UploadTime, FirstMeasuredBatchIsTheLongestSoFar) {
  HostBuf dst = host_buffer(1 << 16);
  const std::string log = logged([&] {
    fill(dst.buf);
    fill(dst.buf);
    vk_upload_work(2500000);
    vk_upload_flush(1);
  });
  EXPECT_NE(log.find("vk: KZV_UPLOAD_TIME: upload batches over 50 ms of GPU logged\n"), std::string::npos) << log;
  const std::regex line(
      "vk: upload batch [0-9]+: [0-9]+\\.[0-9] ms GPU \\(longest so far\\): 0\\.0 MiB staging, 2\\.5 M ASTC texels, 2 "
      "recordings: 2 from test_vk\\+0x[0-9a-f]+;\n");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  free_buffer(dst);
}
