// Whether DRAW_MESH runs as compute passes: decided once from KZV_MESH_COMPUTE and the device.
#include <atomic>
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/mesh/mesh_int.h"
#include "gfx/vk/exec/mesh/vk_mesh_cs.h"
#include "gfx/vk/pipe/reg/pipe_int.h"

namespace {

std::atomic<int> decided{-1};

// Drivers on which the program prefers compute over native mesh shaders.
bool prefers_compute(u32 driver_id) {
  return driver_id == 1 || driver_id == 3;  // VkDriverId values
}

// A setting that reads as the number 0.
bool zero(const char *s) {
  char *end = nullptr;
  long long v = strtoll(s, &end, 0);
  return end != s && *end == 0 && v == 0;
}

}  // namespace

int mesh_cs_decide(const char *setting, int has_mesh, int has_bda, u32 driver_id, const char **line) {
  int on;
  if (setting && *setting)
    on = !zero(setting);
  else
    on = has_mesh ? prefers_compute(driver_id) : 1;
  if (on && !has_bda) on = 0;
  *line = on ? "as compute passes and an indexed draw (KZV_MESH_COMPUTE)"
             : has_mesh ? "as mesh shaders" : "not drawn (no mesh shaders, no buffer addresses)";
  return on;
}

int vk_mesh_cs_on(void) {
  int v = decided.load(std::memory_order_acquire);
  if (v >= 0) return v;
  VkCtx *c = vk_ctx();
  if (!c) return 0;  // no device yet: decided when one exists
  const char *line = nullptr;
  v = mesh_cs_decide(cfg_get("KZV_MESH_COMPUTE"), c->has_mesh, c->has_buffer_device_address, vk_caps.driver_id,
                     &line);
  int was = -1;
  if (decided.compare_exchange_strong(was, v)) rt_log("vk: task/mesh draws %s", line);
  return decided.load(std::memory_order_acquire);
}

void vk_mesh_cs_install(void) { vk_pipe_hooks.mesh_cs_on = vk_mesh_cs_on; }

void mesh_cs_test_reset(void) { decided.store(-1); }
