// Out-of-memory relief: textures are asked to give back the bytes, and the open batch is sent
// unless the caller is recording into it.
#include "tests/vk/mem/upload/upload_world.h"

namespace {

std::atomic<u64> trimmed;

class Relief : public UploadWorld {
 protected:
  void hooks() override {
    UploadWorld::hooks();
    trimmed = 0;
    vk_hooks.texture_trim = [](u64 bytes) {
      trimmed = bytes;
      return 0;
    };
  }
};

// Relief from inside the batch; the analysis does not follow the lock held across it.
std::string relieve_inside(void) NO_THREAD_SAFETY_ANALYSIS {
  vk_upload_begin();
  testing::internal::CaptureStderr();
  vk_mem_relieve(3 << 20, "a test image");
  std::string log = testing::internal::GetCapturedStderr();
  const int open = upload_test_view().open_active;
  vk_upload_end();
  return open ? log : "";
}

}  // namespace

TEST_F(Relief, SendsTheOpenBatchFromOutside) {
  vk_upload_begin();
  vk_upload_end();
  const std::string log = logged([] { vk_mem_relieve(5 << 20, "a test buffer"); });
  EXPECT_EQ(trimmed.load(), 5u << 20);
  const UpTestView v = upload_test_view();
  EXPECT_EQ(v.open_active, 0);
  EXPECT_EQ(v.ninflight, 0);
  EXPECT_NE(log.find("vk: out of memory for a test buffer of 5242880 bytes: textures trimmed, open upload batch "
                     "sent, GPU waited for ("),
            std::string::npos)
      << log;
}

TEST_F(Relief, KeepsTheBatchOpenForItsCaller) {
  const std::string log = relieve_inside();
  EXPECT_EQ(trimmed.load(), 3u << 20);
  EXPECT_NE(log.find("vk: out of memory for a test image of 3145728 bytes: textures trimmed, inside an upload batch, "
                     "GPU waited for ("),
            std::string::npos)
      << log;
}
