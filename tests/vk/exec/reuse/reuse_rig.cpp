/*
 * Gives each test a recorder-owned command buffer whose cull and draw calls go to fakes, and
 * undoes the global settings afterwards. A draw first tries the cache; on a miss it records the
 * cull mode and the draw, then ends the capture if the lookup armed one. Reading the calls back
 * drains the recorder first, so queued ones are included.
 */
#include "tests/vk/exec/reuse/reuse_rig.h"

#include <cstdlib>
#include <cstring>

#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/rec/vk_rec.h"
#include "tests/vk/rec_calls.h"

const VkCommandBuffer kReuseCb = reinterpret_cast<VkCommandBuffer>(0xC0B1);

namespace {

int draw_cache_on(void) { return 1; }

}  // namespace

void ReuseRig::SetUp() {
  table = *rec_vk_loader();
  table.SetCullMode = rec_fake_cull;
  table.Draw = rec_fake_draw;
  rec_test_rearm();
  rec_vk_set(&table);
  unsetenv("KZV_REPLAY_PAR");
  vk_mirror_on = 0;
  ru_draw_cache_fn = draw_cache_on;
  ru_rs = RS2{};
  // Decides at once, so the environment, mirror flag and draw cache answer must already be set.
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
  rec_calls_take();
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
  return rec_calls_take();
}
