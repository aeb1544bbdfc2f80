// Binding through the draw cache, the build skip and kept descriptors on the software driver with
// validation on: the binding rig with buffer descriptors that follow the bound state (the offset
// of a uniform buffer is its bound address within the rig's buffer), a pipeline of every kind,
// and the command buffer's fence reserved on the real timeline so that what waits for it runs
// before the device goes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/bind/bind_int.h"
#include "gfx/vk/exec/bind/vk_dcache.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_clock.h"
#include "platform/plat_thread.h"
#include "tests/vk/exec/bind/bind_rig.h"
#include "tests/vk/exec/desc/desc_world.h"

// The buffer behind uniform addresses past 32 bits, and what is added to every storage buffer's
// offset (descriptors that change while nothing they are built from does).
extern VkBuffer cache_world_big;
extern u64 cache_world_shift;

// A set written through the seam instead of the device, with the descriptors it was given.
struct CacheWorldWrite {
  VkDescriptorSet set;
  u32 s, i0, i1;
  std::vector<VkDescriptorBufferInfo> buffers;  // of every descriptor, in order
};
extern std::vector<CacheWorldWrite> cache_world_writes;

class CacheWorld : public DescWorld {
 protected:
  void SetUp() override;
  void TearDown() override;
  void new_cb() { ASSERT_EQ(rig_.new_cb(), ""); }
  // Layouts of mode m; the draw cache on when its uniform buffers are dynamic.
  void configure(const BindMode &m);
  // The settings are read again before the next draw.
  void reread(void);
  // A graphics pipeline with a vertex and a fragment stage of every kind, in the current mode.
  const VkPipeInfo &pipeline(void);
  // Binds a uniform buffer as BIND_UBO would: at byte off of the rig's buffer.
  void bind_ubo(int st, int slot, u64 off);
  // Sets are written to the device (off) or only kept in writes_ (on): descriptors the device
  // cannot hold (offsets past its largest buffer) still show what the binding wrote, in
  // cache_world_writes.
  void capture_writes(bool on);
  // Submits up to fence, waits for it and for every completion queued so far.
  static void reach(u64 fence);

  BindRig rig_;
  BindShaders sh_;
  Bindings B_{};
  VkPipeInfo info_{};
  u64 fence_ = 0;
  i64 errors_ = 0;
};
