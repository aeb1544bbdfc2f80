// A present waits in the replay's queue while the game goes on: the texture it names is the one
// the game presented, even when the game finalizes or reuses that record before the replay gets
// to it.
#include <cstring>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_hooks.h"
#include "tests/vk/replay/replay_world.h"

namespace {

using QueuedPresent = ReplayWorld;

std::atomic<int> g_seen_format{-1};
std::atomic<u64> g_seen_mem{0};

TEST_F(QueuedPresent, NamesTheTextureAsTheGamePresentedIt) {
  vk_hooks.texture_get = [](const tex_t *t) -> VkTexImage * {
    g_seen_format = t ? t->d.format : -2;
    g_seen_mem = t ? t->mem : 0;
    return nullptr;
  };
  tex_t tex{};
  tex.magic = QGX_TEX_MAGIC;
  tex.d.format = 37;
  tex.d.width = tex.d.height = 16;
  tex.mem = 0x123000;
  g_gate.close();
  const u64 h = empty_stream();
  (void)be->submit(&h, 1);  // the replay holds at the gate inside this submission
  g_gate.await(1);
  be->present(&tex, nullptr, 0);
  // The game finalizes the texture and reuses its record before the replay presents it.
  memset(&tex, 0, sizeof tex);
  tex.d.format = 56;
  tex.mem = 0x456000;
  g_gate.release();
  be->finish();
  EXPECT_EQ(g_seen_format.load(), 37);
  EXPECT_EQ(g_seen_mem.load(), 0x123000u);
}

}  // namespace
