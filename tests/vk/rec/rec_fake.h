// A logging stand-in for the Vulkan command functions: every call is written down as its name,
// command buffer and arguments, arrays by content (never by address), with the thread that made
// it. The recorder's dispatch table points at it during these tests; the extension commands are
// handed to the recorder forms as the fake's own functions.
#pragma once

#include <vulkan/vulkan.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gfx/vk/rec/rec_int.h"

struct FakeCall {
  std::string name;
  VkCommandBuffer cb;
  std::string args;  // the arguments, arrays by content
  bool on_test_thread;
  // Addresses of the arrays passed (null or not), for tests that look at what was handed over.
  std::vector<const void *> ptrs;
};

struct FakeVk {
  std::mutex m;
  std::vector<FakeCall> calls;
  std::thread::id test_thread;

  void clear() {
    std::lock_guard<std::mutex> g(m);
    calls.clear();
  }
  std::vector<FakeCall> take() {
    std::lock_guard<std::mutex> g(m);
    std::vector<FakeCall> out;
    out.swap(calls);
    return out;
  }
  size_t size() {
    std::lock_guard<std::mutex> g(m);
    return calls.size();
  }
};

extern FakeVk fake;
// The dispatch table of logging functions.
extern const RecVk fake_table;

// The extension commands' fakes (the pointers the tests hand to rec_push and friends).
void VKAPI_CALL fake_push_tpl(VkCommandBuffer, VkDescriptorUpdateTemplate, VkPipelineLayout, u32, const void *);
void VKAPI_CALL fake_push(VkCommandBuffer, VkPipelineBindPoint, VkPipelineLayout, u32, u32,
                          const VkWriteDescriptorSet *);
void VKAPI_CALL fake_vertex_input(VkCommandBuffer, u32, const VkVertexInputBindingDescription2EXT *, u32,
                                  const VkVertexInputAttributeDescription2EXT *);
void VKAPI_CALL fake_depth_clamp(VkCommandBuffer, VkBool32);
void VKAPI_CALL fake_alpha_to_coverage(VkCommandBuffer, VkBool32);
void VKAPI_CALL fake_polygon_mode(VkCommandBuffer, VkPolygonMode);
void VKAPI_CALL fake_draw_mesh(VkCommandBuffer, u32, u32, u32);
void VKAPI_CALL fake_blend_enable(VkCommandBuffer, u32, u32, const VkBool32 *);
void VKAPI_CALL fake_blend_equation(VkCommandBuffer, u32, u32, const VkColorBlendEquationEXT *);
void VKAPI_CALL fake_write_mask(VkCommandBuffer, u32, u32, const VkColorComponentFlags *);
void VKAPI_CALL fake_marker(VkCommandBuffer, VkPipelineStageFlagBits, VkBuffer, VkDeviceSize, u32);
void VKAPI_CALL fake_checkpoint(VkCommandBuffer, const void *);

// How many bytes of push template data the fake logs (the command itself carries no size); 0: the
// data's first 64-bit word gives its size, as the random streams write it.
extern std::atomic<u64> fake_tpl_size;

// Installs the fake and a fresh recorder configuration for each test; puts the loader's table
// back afterwards.
class RecTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};
