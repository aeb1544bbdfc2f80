// Deferred destruction: an object waits for its upload batch, its submission part and its
// timeline value, whichever ties the queuing thread gives it.
#include <vk_mem_alloc.h>

#include <ostream>
#include <thread>

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/mem/vk_mem.h"

#include "tests/vk/mem/upload/upload_world.h"

namespace {

std::atomic<int> ran;
void bump(void *) { ran++; }

u64 tie_value;  // the part or timeline value a row waits for

struct TieCase {
  const char *name;
  void (*tie)();    // before the deferral
  void (*untie)();  // after it
  void (*pass)();   // lets the GPU pass the tie
};
void PrintTo(const TieCase &c, std::ostream *os) { *os << c.name; }

void nothing() {}
void submit_and_wait() {
  const u64 v = vk_sync_submit(nullptr, 0);
  vk_sync_fence_wait(v, ~0ull);
}

const TieCase kTies[] = {
    {"OpenBatch",
     [] {
       vk_upload_begin();
       vk_upload_end();
     },
     nothing, [] { vk_upload_flush(1); }},
    {"NotedPart", [] { vk_mem_note_submit(tie_value = vk_sync_part_next()); }, nothing,
     [] {
       vk_sync_submit(nullptr, 0);
       vk_sync_part_wait(tie_value);
     }},
    {"ExplicitValue", [] { tie_value = vk_mem_defer_fence(vk_sync_issued() + 1); },
     [] { vk_mem_defer_fence(tie_value); }, submit_and_wait},
    {"RecordingValue", [] { vk_mem_recording(vk_sync_issued() + 1); }, [] { vk_mem_recording(0); },
     submit_and_wait},
};

class DeferTie : public UploadWorld, public ::testing::WithParamInterface<TieCase> {};

}  // namespace

TEST_P(DeferTie, HoldsTheCallUntilTheGpuPassesIt) {
  ran = 0;
  GetParam().tie();
  vk_defer_call(bump, nullptr);
  GetParam().untie();
  vk_mem_collect();
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(dead_pending(), 1);
  GetParam().pass();
  EXPECT_TRUE(within_10s([] {
    vk_mem_collect();
    return ran.load() == 1;
  }));
  EXPECT_EQ(dead_pending(), 0);
}
INSTANTIATE_TEST_SUITE_P(Ties, DeferTie, ::testing::ValuesIn(kTies),
                         [](const auto &info) { return std::string(info.param.name); });

using Defer = UploadWorld;

// The chunk workers' frees of their own objects: the submission being recorded is not waited
// for while the idle count is raised, only the batch and the parts already sent.
TEST_F(Defer, RaisedIdleCountCarriesNoTimelineValue) {
  ran = 0;
  vk_mem_recording(vk_sync_issued() + 1);
  EXPECT_EQ(vk_mem_defer_idle(1), 1);
  vk_defer_call(bump, nullptr);
  EXPECT_EQ(vk_mem_defer_idle(-1), 0);
  vk_mem_recording(0);
  vk_mem_collect();
  EXPECT_EQ(ran.load(), 1);
}

TEST_F(Defer, ViewQueuedWithNoBatchOpenWaitsForTheLastBatchGiven) {
  VkCtx *c = vk_ctx();
  close_gate();
  vk_upload_begin();
  vk_upload_end();
  vk_upload_flush(0);
  ASSERT_EQ(upload_test_view().open_active, 0);
  ASSERT_EQ(upload_test_view().ninflight, 1);

  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_R8G8B8A8_UNORM;
  ii.extent = {4, 4, 1};
  ii.mipLevels = ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO;
  VkImage image;
  VmaAllocation alloc;
  ASSERT_EQ(vmaCreateImage(c->vma, &ii, &ai, &image, &alloc, nullptr), VK_SUCCESS);
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = ii.format;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view;
  ASSERT_EQ(vkCreateImageView(c->device, &vi, nullptr, &view), VK_SUCCESS);

  vk_defer_view(view);
  vk_mem_collect();
  EXPECT_EQ(dead_pending(), 1);
  EXPECT_FALSE(was_destroyed((u64)view));

  open_gate();
  vk_upload_flush(1);
  EXPECT_EQ(dead_pending(), 0);
  EXPECT_TRUE(was_destroyed((u64)view));
  // The image goes the same way, at once when nothing is open or in flight.
  vk_defer_image(image, alloc);
  vk_mem_collect();
  EXPECT_EQ(dead_pending(), 0);
  EXPECT_TRUE(was_destroyed((u64)image));
}

namespace {

// Until the op replay answers it, the recording value the submission code set is the one the
// memory code's neighbours read (the early-read watch, the hazard guard), and only on the thread
// that records.
TEST(RecordingValue, IsAnsweredForTheRecordingThreadOnly) {
  vk_hooks_reset();
  vk_mem_install();
  vk_mem_recording(41);
  EXPECT_EQ(vk_hooks.exec_recording_fence(), 41u);
  u64 elsewhere = 99;
  std::thread t([&] { elsewhere = vk_hooks.exec_recording_fence(); });
  t.join();
  EXPECT_EQ(elsewhere, 0u);
  vk_mem_recording(0);
  EXPECT_EQ(vk_hooks.exec_recording_fence(), 0u);
  vk_hooks_reset();
}

}  // namespace
