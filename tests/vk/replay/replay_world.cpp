/*
 * Sets up and takes down the Vulkan back end around each test, with its hooks replaced by ones
 * that record handles and stop at a shared gate. Submitted streams reach the recording hook, which
 * accepts only a BEGIN directly followed by an END and keeps the handles under a lock, since the
 * replay may run on another thread. Teardown opens the gate first, because the finish after it
 * would otherwise wait on a held replay.
 */
#include "tests/vk/replay/replay_world.h"

#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "cpu/kern_link.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_submit.h"
#include "gfx/qgx/host/gfx_int.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/replay/vk_backend.h"
#include "gfx/vk/sync/vk_sync.h"

Gate g_gate;

namespace {

std::mutex rec_lock;
std::vector<std::vector<u64>> rec;

alignas(8) const op_hdr k_empty[2] = {{OP_BEGIN, 8}, {OP_END, 8}};

u32 record(VkCommandBuffer, const u64 *handles, int n, u64) {
  std::vector<u64> v;
  for (int i = 0; i < n; i++) {
    const op_hdr *h = (const op_hdr *)(uintptr_t)handles[i];
    if (!h || h->op != OP_BEGIN || h[1].op != OP_END) rt_fatal("test: the replay met a stream that is not empty");
    v.push_back(handles[i]);
  }
  std::lock_guard<std::mutex> g(rec_lock);
  rec.push_back(v);
  return 0;
}

}  // namespace

// Returns a copy made under the lock, so a test can compare it while the replay goes on recording.
std::vector<std::vector<u64>> recorded(void) {
  std::lock_guard<std::mutex> g(rec_lock);
  return rec;
}

u64 empty_stream(void) { return (u64)(uintptr_t)k_empty; }

void ReplayWorld::SetUp() {
  vk_backend_install();
  gfx_backend_forget();
  be = gfx_backend();
  ASSERT_STREQ(be->name, "vulkan");
  vk_hooks_reset();
  vk_hooks.exec_record = record;
  vk_hooks.texture_new_submit = [] { g_gate.pass(); };
  vk_hooks.mv_frame = [](u64) { g_gate.pass(); };
  // The replay thread keeps the processors it has, whatever the machine's cores.
  set_env("KZV_REPLAY_CORE", "0");
  // The reset follows the environment setting; tests that change a setting in their body likewise
  // call it again afterwards.
  vk_replay_test_reset();
  {
    std::lock_guard<std::mutex> g(rec_lock);
    rec.clear();
  }
}

void ReplayWorld::set_env(const char *name, const char *value) {
  setenv(name, value, 1);
  env_.push_back(name);
}

void ReplayWorld::TearDown() {
  g_gate.release();
  if (be) be->finish();
  vk_present_drain();
  // The completion thread reads the hooks; it is stopped before they change under it.
  vk_sync_shutdown();
  vk_hooks_reset();
  replay_core_away.store(kern_core_away);
  replay_core_back.store(kern_core_back);
  replay_held_force.store(gfx_held_force);
  // Variables are removed, not put back to an earlier value; a name set twice is simply unset
  // twice.
  for (const std::string &n : env_) unsetenv(n.c_str());
  env_.clear();
  vk_replay_test_reset();
  gfx_set_replay_async(nullptr);
  gfx_set_replayed_submits(nullptr);
  gfx_set_vulkan_backend(nullptr);
  gfx_backend_forget();
}

// A line counts once however often it contains the text, and a last line without a newline counts
// too.
int count_lines(const std::string &text, const std::string &what) {
  int n = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.substr(at, end - at).find(what) != std::string::npos) n++;
    at = end + 1;
  }
  return n;
}
