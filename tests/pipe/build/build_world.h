// A small render world for pipeline creation on the software driver: the registry's flags set
// by the fixture, shaders from the build-time modules, tiny colour targets drawn with dynamic
// rendering and read back, a storage buffer for dispatches.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/build/build_int.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"

enum { BW_SIZE = 8 };  // targets are BW_SIZE x BW_SIZE pixels of 4 bytes

// A shader from the module <name> (as in spirv-modules, e.g. "screen_vert-vulkan1.0") with the
// reflection text json; key_byte fills its key (distinct keys for the stall and statistics).
GfxShader *bw_shader(const std::string &name, const std::string &json, u8 key_byte);

// A key as the registry makes it for a plain draw: one format per target, every target written
// by the fragment shader gets all four channels, triangles, one sample.
GKey bw_key(const VkPipeState &s, const std::vector<VkFormat> &targets);

// The pixels of each target after a draw, row by row.
using Pixels = std::vector<std::vector<u32>>;

class PipeBuildTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The layout of a graphics or mesh state (all stages in one set, offsets by binding span).
  Layout *layout_of(const VkPipeState &s);
  // The layout of a compute shader.
  Layout *compute_layout(GfxShader *cs);
  // Clears the targets to zero, binds the pipeline, sets every dynamic state of the fixture's
  // list, runs draw and reads the targets back.
  Pixels render(VkPipeline p, const std::vector<VkFormat> &targets, const std::function<void(VkCommandBuffer)> &draw,
                bool mesh = false);
  // Dispatches one workgroup writing into the storage buffer at binding 1; its first word.
  u32 dispatch(VkPipeline p, GfxShader *cs);
  // The log since the last call (or since SetUp).
  std::string log();
  // Keeps s until TearDown.
  GfxShader *keep(GfxShader *s) {
    shaders_.push_back(s);
    return s;
  }

  VkCtx *c_ = nullptr;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkBuffer host_ = VK_NULL_HANDLE;  // vertex, storage and read-back bytes
  VkDeviceMemory host_mem_ = VK_NULL_HANDLE;
  u32 *host_map_ = nullptr;

 private:
  void submit(const std::function<void(VkCommandBuffer)> &rec);
  std::string log_;
  bool capturing_ = false;
  i64 errors_ = 0;
  std::vector<GfxShader *> shaders_;
  bool had_validation_ = false;  // KZV_VK_VALIDATION as the environment had it
  std::string validation_was_;
  // The registry's settings before the fixture's.
  VkDynamicState saved_dyn_[32];
  u32 saved_n_dyn_ = 0;
  int saved_dyn_vi_ = 0, saved_pv_last_ = 0;
  u32 saved_sg_ = 0;
};
