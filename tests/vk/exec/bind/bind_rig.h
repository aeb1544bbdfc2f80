// Descriptor binding on a device that is already up, without the test framework: what the
// binding tests' fixture and the benchmarks share. One buffer stands behind every uniform,
// storage and support descriptor (through the binding seams), sets come from the rig's own pool,
// and two 2D textures are registered and put in the slots of every stage.
#pragma once

#include <vk_mem_alloc.h>

#include <string>
#include <vector>

#include "gfx/vk/exec/bind/bind_int.h"
#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "tests/vk/pipe/layout/layout_shader.h"

// A vertex stage with a uniform buffer and a texture; a fragment stage with every kind: uniform
// buffers, a storage buffer, textures (one slot bound, one not), a storage image, both texel
// buffers and a texture without its sampler; a compute stage with one of each.
struct BindShaders {
  FakeShader vs{0}, fs{4}, cs{5};
  BindShaders();
};

// A way the layouts make descriptors visible.
struct BindMode {
  const char *name;
  u32 push_limit;  // 0: no push set
  int templates;
  int draw_cache;  // uniform buffers dynamic
};
extern const std::vector<BindMode> kBindModes;
// Layouts made from now on follow m (the cached ones are destroyed first).
void bind_rig_configure(const BindMode &m);

// A set from the rig's pool (the rig's allocation seam).
VkDescriptorSet bind_rig_alloc(VkExec *ex, VkDescriptorSetLayout layout);

// What a pipeline of layout L with bindings B tells the binding code.
VkPipeInfo bind_rig_info(const Layout *L, const Bindings &B, VkPipelineBindPoint bp);

class BindRig {
 public:
  // Puts the fake buffer and set seams in, makes the buffer, the set and command pools and this
  // thread's DrawB, and registers textures a (slot 1) and b (slot 2) in the slots of every stage
  // of ex. Empty when ready, else why not.
  std::string open(VkExec *ex);
  // Ends the command buffer and destroys what open made; the real seams are back.
  void close(void);
  // A new command buffer for ex_, begun, with a zeroed DrawB as every command buffer starts.
  std::string new_cb(void);
  void end_cb(void);

  VkExec *ex_ = nullptr;
  VkBuffer buf = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkCommandPool cmd_pool = VK_NULL_HANDLE;
  DrawB *db = nullptr;
  DrawB *saved_b = nullptr;  // the thread's DrawB before open, given back by close
  u64 tex_a = 0, tex_b = 0;  // the handles of the two textures
};
