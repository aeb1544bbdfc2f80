/*
 * Runs a test's drawing code inside a real submission. PassWorld::replay parks the function in
 * g_fn and submits; the submission calls back into record, which wraps the command buffer in a new
 * VkExec, runs the function and cleans up. SetUp puts the hooks in place before it starts the
 * submission machinery. Destroyed views collect on the side in g_destroyed, under g_mx.
 */
#include "tests/vk/exec/pass/pass_world.h"

#include <cstdlib>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

std::mutex g_mx;
std::vector<DestroyedView> g_destroyed;
// Set only while replay is inside vk_sync_submit, so record has to run before that call returns.
const std::function<void(VkExec *)> *g_fn;

void note_destroyed(u64 handle) {
  u64 v = 0;
  vkGetSemaphoreCounterValue(vk_ctx()->device, vk_ctx()->timeline, &v);
  std::lock_guard<std::mutex> g(g_mx);
  g_destroyed.push_back({handle, v});
}

u32 record(VkCommandBuffer cb, const u64 *, int, u64 fence) {
  VkExec *ex = new VkExec{};
  ex->cb = cb;
  ex->fence = fence;
  ex->barrier_at = -1;
  x_cur = ex;
  (*g_fn)(ex);
  vk_exec_barrier(ex);
  views_release(ex);
  x_cur = nullptr;
  // The count is read out before the state that holds it is deleted.
  const int n = ex->recorded;
  free(ex->views);
  delete ex;
  return (u32)n;
}

}  // namespace

void PassWorld::SetUp() {
  RegWorld::SetUp();
  if (HasFatalFailure()) return;
  {
    std::lock_guard<std::mutex> g(g_mx);
    g_destroyed.clear();
  }
  pass_test_reset();
  view_test_own = 1;  // the texture entries' own cached views are not these tests' subject
  vk_exec_pass_install();
  vk_hooks.exec_record = record;
  vk_hooks.destroy_note = note_destroyed;
  // Images made while recording are initialised in the upload batch, sent ahead of the submission.
  vk_hooks.upload_flush = [](int wait) { vk_upload_flush(wait); };
  vk_sync_start();
}

void PassWorld::TearDown() {
  if (c) {
    vk_sync_finish();
    vk_sync_shutdown();
  }
  view_test_own = 0;
  RegWorld::TearDown();
}

u64 PassWorld::replay(const std::function<void(VkExec *)> &fn) {
  g_fn = &fn;
  const u64 v = vk_sync_submit(nullptr, 0);
  g_fn = nullptr;
  EXPECT_TRUE(vk_sync_fence_wait(v, ~0ull));
  return v;
}

std::vector<DestroyedView> PassWorld::destroyed(void) {
  std::lock_guard<std::mutex> g(g_mx);
  return g_destroyed;
}
