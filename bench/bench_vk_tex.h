// The device of the texture benchmarks: made once with the image hooks in, on the software driver
// where there is no GPU.
#pragma once

#include <benchmark/benchmark.h>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/tex/image/vk_tex_image.h"

// False, with the row marked skipped, when no Vulkan device can be made.
inline bool bench_vk_tex_device(benchmark::State &state) {
  if (vk_ctx()) return true;
  vk_tex_image_install();
  if (vk_init()) return true;
  state.SkipWithError("no Vulkan device: run with VK_ICD_FILENAMES (and VK_DRIVER_FILES) set to the lavapipe ICD, "
                      "e.g. /usr/share/vulkan/icd.d/lvp_icd.json");
  return false;
}
