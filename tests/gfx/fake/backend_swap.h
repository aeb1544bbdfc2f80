// Puts a test's back-end table in place of the Vulkan one, and the front end's choice back
// afterwards.
#pragma once

#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"

namespace backend_swap_ {
inline bool in_use;
inline const char *saved_gpu;
inline const GfxBackend *saved_table;
}  // namespace backend_swap_

// Sets the configuration's gpu to "vulkan", registers table as the Vulkan back end and makes the
// front end choose again. Called again before backend_restore, it only swaps the table.
inline void backend_use(const GfxBackend *table) {
  using namespace backend_swap_;
  if (!in_use) {
    saved_gpu = rt_config()->gpu;
    saved_table = gfx_vulkan_backend();
    in_use = true;
  }
  rt_config()->gpu = "vulkan";
  gfx_set_vulkan_backend(table);
  gfx_backend_forget();
}

// Puts the gpu setting and the Vulkan table back as they were before the first backend_use.
inline void backend_restore(void) {
  using namespace backend_swap_;
  if (!in_use) return;
  in_use = false;
  gfx_set_vulkan_backend(saved_table);
  gfx_backend_forget();
  rt_config()->gpu = saved_gpu;
}
