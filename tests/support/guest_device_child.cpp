/*
 * Runs a test body in a forked child with its own guest heap and Vulkan device. A gtest failure
 * recorded there cannot reach the parent, so it becomes exit code 1, which the parent checks.
 */
#include "tests/support/guest_device_child.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "platform/plat_vm.h"
#include "tests/support/child.h"

std::string guest_device_child(int watch, u64 heap_bytes, void (*install)(void),
                               const std::function<void(u64 heap)> &body) {
  ChildResult r = run_in_child([&] {
    setenv("KZV_VK_VALIDATION", "1", 1);
    u64 heap = 0;
    if (plat_mem_watch_force(watch) != 1) {
      // Setup failures leave heap at 0, which skips the device part and goes straight to the exit.
      ADD_FAILURE() << "write-watch back end " << watch << " cannot be chosen";
    } else {
      mem_reserve_layout(0x7000000000ull, 0x7001000000ull);
      if (mem_set_heap_size(heap_bytes, &heap) != 0 || !heap) ADD_FAILURE() << "no guest heap";
      else mem_commit_range(heap, heap_bytes);
    }
    if (heap) {
      vk_hooks_reset();
      install();
      if (vk_init() != 1) {
        ADD_FAILURE() << "no device";
      } else {
        // Counted after vk_init, so only errors raised from here on matter; the flush and collect
        // below come before the second count.
        const i64 errors = vk_validation_errors_total();
        body(heap);
        vk_upload_flush(1);
        vk_mem_collect();
        EXPECT_EQ(vk_validation_errors_total() - errors, 0);
      }
    }
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r.output;
}
