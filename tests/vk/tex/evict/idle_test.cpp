// Destruction while a submission is being recorded, trims asked by the memory code, and the order
// in which a full device gets room for a new image.
#include <vk_mem_alloc.h>

#include <condition_variable>
#include <thread>

#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/tex/evict/vk_tex_evict.h"
#include "tests/vk/tex/evict/evict_world.h"

namespace {

constexpr u64 kBase = 0x10000000;

using Eviction = EvictWorld;

void signal_timeline(u64 value) {
  VkSemaphoreSignalInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
  si.semaphore = vk_ctx()->timeline;
  si.value = value;
  ASSERT_EQ(vkSignalSemaphore(vk_ctx()->device, &si), VK_SUCCESS);
}

// A texture used in the submit epoch being recorded may be named by that recording: its image
// waits for the recording's own timeline value, not merely the one after the last issued. One
// not used in this epoch waits for nothing of the recording.
TEST_F(Eviction, TextureUsedThisEpochWaitsForTheRecordingsValue) {
  settings({{"KZV_TEX_RELEASED_MIB", "0"}});  // a released clean mirrored texture goes at once
  start();
  Tex *used = entry(rgba(64, 64, kBase, 1));
  Tex *idle = entry(rgba(64, 64, kBase + 0x10000, 1));
  ASSERT_TRUE(used && idle);
  idle->seen = used->seen - 1;
  const VkImage used_img = used->pub.image, idle_img = idle->pub.image;
  settle();
  const u64 recording = vk_sync_issued() + 2;  // another submission is issued before it
  vk_mem_recording(recording);
  let_go(used);
  let_go(idle);
  vk_mem_recording(0);
  settle();
  EXPECT_TRUE(destroyed(idle_img));
  EXPECT_FALSE(destroyed(used_img));
  signal_timeline(recording - 1);
  vk_mem_collect();
  EXPECT_FALSE(destroyed(used_img)) << "freed before the recording's value was reached";
  signal_timeline(recording);
  vk_mem_collect();
  EXPECT_TRUE(destroyed(used_img));
}

// The memory code may call while it holds its own locks: a registry held by another thread yields
// 0 at once, and the same trim frees once the registry is free.
TEST_F(Eviction, TrimAnswersZeroAtOnceWhileAnotherThreadHoldsTheRegistry) {
  start();
  Tex *e = entry(rgba(64, 64, kBase, 0));
  ASSERT_NE(e, nullptr);
  const TexKey key = e->key;
  let_go(e);

  std::mutex m;
  std::condition_variable cv;
  int stage = 0;  // 1: the holder has the lock; 2: it may let go
  std::thread holder([&] {
    tex_lock_enter();
    {
      std::unique_lock<std::mutex> g(m);
      stage = 1;
      cv.notify_all();
      cv.wait(g, [&] { return stage == 2; });
    }
    tex_lock_leave();
  });
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return stage == 1; });
  }
  EXPECT_EQ(vk_texture_trim(1), 0);
  {
    std::lock_guard<std::mutex> g(m);
    stage = 2;
  }
  cv.notify_all();
  holder.join();
  EXPECT_TRUE(alive(key));
  EXPECT_EQ(vk_texture_trim(1), 1);
  EXPECT_FALSE(alive(key));
  EXPECT_EQ(vk_texture_trim(1), 0) << "nothing released and nothing idle";
  EXPECT_EQ(vk_texture_trim(0), 0);
}

// The memory code's relief trims through the hook: released textures first, then mirrored ones
// unused for more than 64 submit epochs; a mirrored texture used lately and a GPU-owned one stay.
TEST_F(Eviction, MemoryReliefTrimsReleasedThenIdleMirroredTextures) {
  start();
  Tex *released = entry(rgba(64, 64, kBase, 0));
  Tex *idle = entry(rgba(64, 64, kBase + 0x10000, 1));
  Tex *recent = entry(rgba(64, 64, kBase + 0x20000, 1));
  Tex *owned = entry(rgba(64, 64, kBase + 0x30000, 0));
  ASSERT_TRUE(released && idle && recent && owned);
  owned->pub.gpu_owned = 1;
  let_go(released);
  epoch(100);
  recent->seen = 40;
  owned->seen = idle->seen = 35;
  const TexKey keys[4] = {released->key, idle->key, recent->key, owned->key};

  testing::internal::CaptureStderr();
  vk_mem_relieve(1ull << 30, "a test image");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(alive(keys[0]));
  EXPECT_FALSE(alive(keys[1]));
  EXPECT_TRUE(alive(keys[2]));
  EXPECT_TRUE(alive(keys[3]));
  EXPECT_EQ(evict_test_counts().n_evicted, 1u);
  EXPECT_EQ(count_of(log, "vk: 1 idle mirrored textures evicted for room ("), 1) << log;
  EXPECT_EQ(count_of(log, "vk: out of memory for a test image of 1073741824 bytes: textures trimmed"), 1) << log;
}

// A full device makes room for a new image step by step: released textures, then idle mirrored
// ones, then the memory code's relief; when all of that fails the creation is logged with the
// VRAM line. Each row lets one more step fail.
TEST_F(Eviction, FullDeviceFreesReleasedThenIdleThenReliefThenLogsTheCensus) {
  start();
  struct Case {
    int fail;
    int released_gone, idle_gone, relief, census, made;
  } cases[] = {
      {0, 0, 0, 0, 0, 1}, {1, 1, 0, 0, 0, 1}, {2, 1, 1, 0, 0, 1}, {3, 1, 1, 1, 0, 1}, {4, 1, 1, 1, 1, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.fail);
    evict_test_reset();
    Tex *released = entry(rgba(64, 64, kBase, 0));
    Tex *idle = entry(rgba(64, 64, kBase + 0x10000, 1));
    ASSERT_TRUE(released && idle);
    let_go(released);
    const TexKey released_key = released->key, idle_key = idle->key;
    epoch(idle->seen + 65);

    tex_image_test_fail(k.fail);
    const u32 w = 16u << k.fail;  // a size of its own: each failed kind is logged once
    testing::internal::CaptureStderr();
    Tex *e = entry(rgba(w, 16, kBase + 0x20000, 0));
    const std::string log = testing::internal::GetCapturedStderr();
    tex_image_test_fail(0);

    EXPECT_EQ(e != nullptr, k.made == 1);
    EXPECT_EQ(alive(released_key), !k.released_gone);
    EXPECT_EQ(alive(idle_key), !k.idle_gone);
    const size_t evicted = log.find("vk: 1 idle mirrored textures evicted for room");
    const size_t relief = log.find("vk: out of memory for an image of ");
    const size_t failed = log.find("vk: image creation failed (-2): qgx fmt 0x25 " + std::to_string(w) + "x16x1");
    const size_t census = log.find("mem: vram frame 0: ");
    EXPECT_EQ(evicted != std::string::npos, k.idle_gone == 1) << log;
    EXPECT_EQ(relief != std::string::npos, k.relief == 1) << log;
    EXPECT_EQ(failed != std::string::npos, k.census == 1) << log;
    EXPECT_EQ(census != std::string::npos, k.census == 1) << log;
    if (k.census) {
      EXPECT_LT(evicted, relief) << log;
      EXPECT_LT(relief, failed) << log;
      EXPECT_LT(failed, census) << log;
      EXPECT_NE(log.find("textures live 0 (own memory 0, 0 MiB), released 0 (own memory 0, 0 MiB)", census),
                std::string::npos)
          << "the census counts what is left: " << log;
    }
    end_all();
    epoch(1);
  }
}

}  // namespace
