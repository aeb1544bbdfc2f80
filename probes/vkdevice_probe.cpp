// --probe-vkdevice: the Vulkan device comes up with its allocator and timeline working, says what
// it found, goes down again, and fails on any validation error.
#include <cstdio>

#include "gfx/vk/device/vk_device.h"
#include "probes/probes.h"

// Returns 0 only when the self-test passes, a context exists and no validation error was counted
// by the end of the shutdown.
int probe_vkdevice(void) {
  int failed = vk_selftest();
  VkCtx *ctx = vk_ctx();
  if (failed || !ctx) {
    // A self-test that returned 0 but left no context is printed as 1, so a failure line never
    // shows code 0.
    printf("probe-vkdevice: FAILED (selftest %d)\n", failed ? failed : 1);
    fflush(stdout);
    vk_shutdown();
    return 1;
  }
  // The version is packed as major from bit 22, minor from bit 12 and patch below: 0x403000 prints
  // as 1.3.0. The 0x7f mask drops the variant bits on top.
  const u32 api = ctx->props.apiVersion;
  printf("probe-vkdevice: device %d \"%s\" api %u.%u.%u, gfx queue family %u, transfer family %u%s, host import "
         "alignment %#x\n",
         ctx->device_index, ctx->props.deviceName, (api >> 22) & 0x7f, (api >> 12) & 0x3ff, api & 0xfff,
         ctx->gfx_family, ctx->xfer_family, ctx->xfer_shared ? " (shared queue)" : "",
         ctx->min_imported_host_alignment);
  printf("probe-vkdevice: optional: custom_border=%d eds=%d eds2=%d eds3=%d vertex_input=%d cond_render=%d xfb=%d "
         "provoking=%d robustness2=%d fault=%d budget=%d bda=%d interlock=%d validation=%d\n",
         ctx->has_custom_border_color, ctx->has_eds, ctx->has_eds2, ctx->has_eds3, ctx->has_vertex_input_dynamic_state,
         ctx->has_conditional_rendering, ctx->has_transform_feedback, ctx->has_provoking_vertex, ctx->has_robustness2,
         ctx->has_device_fault, ctx->has_memory_budget, ctx->has_buffer_device_address,
         ctx->has_fragment_shader_interlock, ctx->validation);
  fflush(stdout);
  vk_shutdown();
  // Read after the shutdown so that errors raised while the device is torn down count too.
  long errors = (long)vk_validation_errors_total();
  printf("probe-vkdevice: %s (validation errors %ld)\n", errors == 0 ? "passed" : "FAILED", errors);
  fflush(stdout);
  return errors != 0;
}
