// Passes and targets over real textures on the software driver with validation on: the texture
// registry of the texture tests, the submission machinery running, and a recording on this
// thread (x_cur) into a real submission's command buffer.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "gfx/vk/exec/pass/pass_int.h"
#include "tests/vk/tex/reg/reg_world.h"

struct DestroyedView {
  u64 view;
  u64 timeline;  // the timeline's value when it went
};

class PassWorld : public RegWorld {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Records fn into one submission (x_cur set, the state's fence that submission's value), closes
  // it with the last barrier and the views' release as the replay does, and waits for the GPU.
  u64 replay(const std::function<void(VkExec *)> &fn);
  // The views destroyed so far (noted as the cache is told).
  static std::vector<DestroyedView> destroyed(void);
};
