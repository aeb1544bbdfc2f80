// Generated frames: the present that follows a frame-generation evaluation waits for the input
// semaphore the vendor's frame generation hands out, so the picture is not shown before its
// inputs are final.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "gfx/vk/device/vk_device.h"
#include "platform/plat_clock.h"
#include "tests/present/sc/sc_world.h"
#include "tests/support/child.h"

namespace {

VkSemaphore g_inputs = VK_NULL_HANDLE;
int g_taken = 0;

int take_inputs(VkSemaphore *sem, u64 *value) {
  if (g_taken++) return 0;  // handed out once, as the bridge does
  *sem = g_inputs;
  *value = 5;
  return 1;
}

// Waits for every frame slot's fence of the presenter.
VkResult slots_done(u64 timeout_ns) NO_THREAD_SAFETY_ANALYSIS {
  std::vector<VkFence> f;
  for (VkFence x : g_fence)
    if (x) f.push_back(x);
  return vkWaitForFences(vk_ctx()->device, (u32)f.size(), f.data(), VK_TRUE, timeout_ns);
}

TEST(PresentFgInputs, ThePresentWaitsForTheInputSemaphore) {
  ChildResult r = run_in_child([] {
    sc_up({"KZV_WINDOW_SIZE=640x360", "KZV_HDR=off"});
    VkSemaphoreTypeCreateInfo ti{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    si.pNext = &ti;
    if (vkCreateSemaphore(vk_ctx()->device, &si, nullptr, &g_inputs) != VK_SUCCESS) sc_finish(20);
    gfx_present_hooks.fg_inputs_take = take_inputs;
    VkImage pic = sc_picture(480, 360, VK_IMAGE_LAYOUT_GENERAL);
    // The inputs become final a while after the present was asked for: the software driver's
    // presentation waits on the host, so the signal comes from another thread.
    std::atomic<int> signalled{0};
    std::thread later([&] {
      plat_sleep_ms(300);
      signalled.store(1);
      VkSemaphoreSignalInfo sig{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
      sig.semaphore = g_inputs;
      sig.value = 5;
      if (vkSignalSemaphore(vk_ctx()->device, &sig) != VK_SUCCESS) sc_finish(23);
    });
    vk_present_image(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, 480, 360, nullptr);
    if (g_taken != 1) sc_finish(21);
    if (slots_done(10000000000ull) != VK_SUCCESS) sc_finish(24);
    // The present's work ran only after the inputs were final.
    const int in_order = signalled.load();
    later.join();
    if (!in_order) sc_finish(22);
    // The next present has nothing to wait for and goes through.
    vk_present_image(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, 480, 360, nullptr);
    if (slots_done(5000000000ull) != VK_SUCCESS) sc_finish(25);
    if (sc_test_frames() != 2) sc_finish(26);
    sc_picture_free(pic);
    vkDestroySemaphore(vk_ctx()->device, g_inputs, nullptr);
    vk_shutdown();
    sc_finish();
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
}

}  // namespace
