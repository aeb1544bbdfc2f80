#include "tests/vk/exec/reuse/reuse_rig.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/rec/vk_rec.h"

const VkCommandBuffer kReuseCb = reinterpret_cast<VkCommandBuffer>(0xC0B1);

namespace {

std::mutex calls_lock;
std::vector<std::string> calls;

void note(const std::string &s) {
  std::lock_guard<std::mutex> g(calls_lock);
  calls.push_back(s);
}

VKAPI_ATTR void VKAPI_CALL fake_cull(VkCommandBuffer, VkCullModeFlags m) { note("cull " + std::to_string(m)); }
VKAPI_ATTR void VKAPI_CALL fake_draw(VkCommandBuffer, u32 n, u32, u32, u32) { note("draw " + std::to_string(n)); }

int draw_cache_on(void) { return 1; }

}  // namespace

void ReuseRig::SetUp() {
  table = *rec_vk_loader();
  table.SetCullMode = fake_cull;
  table.Draw = fake_draw;
  rec_test_rearm();
  rec_vk_set(&table);
  unsetenv("KZV_REPLAY_PAR");
  vk_mirror_on = 0;
  ru_draw_cache_fn = draw_cache_on;
  ru_rs = RS2{};
  mode("1");
  rec_begin(kReuseCb);
  ASSERT_TRUE(rec_owned(kReuseCb));
  ex.cb = kReuseCb;
  ex.in_pass = 1;
}

void ReuseRig::TearDown() {
  ru_cap = nullptr;
  rec_end();
  unsetenv("KZV_REUSE");
  ru_test_reset();
  ru_draw_cache_fn = nullptr;
  rec_vk_set(nullptr);
  rec_test_rearm();
  std::lock_guard<std::mutex> g(calls_lock);
  calls.clear();
}

void ReuseRig::mode(const char *value) {
  ru_test_reset();
  if (value)
    setenv("KZV_REUSE", value, 1);
  else
    unsetenv("KZV_REUSE");
  ru_mode_read();
}

int ReuseRig::draw(int n, void (*notes)(), VkCullModeFlags cull) {
  p_draw p{4, 0, n, 0, 1};
  if (ru_on > 0 && ru_draw(&ex, OP_DRAW, &p)) return 1;
  rc_vkCmdSetCullMode(ex.cb, cull);
  if (notes && ru_capturing()) notes();
  rc_vkCmdDraw(ex.cb, (u32)n, 1, 0, 0);
  if (ru_capturing()) ru_draw_end(&ex);
  return 0;
}

std::vector<std::string> ReuseRig::made() {
  rec_drain();
  std::lock_guard<std::mutex> g(calls_lock);
  std::vector<std::string> v;
  v.swap(calls);
  return v;
}
