// What the vkq variants' frame run (main_vkq.cpp) shares with its texel checks (vkq_texels.cpp):
// the run's state, its way of calling the graphics API, and its parameters.
#pragma once

#include "tests/title/gen/title_gfx.h"
#include "tests/title/guest/guest.h"

namespace vkq {

// The texel checks' progress (vktex): which window textures were presented and which got the
// pattern, which of the checks' own textures were made, and whether they were checked.
struct TexelState {
  bool presented[TITLE_VKQ_WINDOW_TEXTURES];
  bool patterned[TITLE_VKQ_WINDOW_TEXTURES];
  bool made[3];
  bool own_done;
};

struct Run {
  Cpu *c;
  u64 *procs;
  int calls;
  u64 frame;
  TexelState tx;
  u64 qgx(int k, u64 a0 = 0, u64 a1 = 0, u64 a2 = 0, u64 a3 = 0, u64 a4 = 0, u64 a5 = 0) {
    const u64 args[6] = {a0, a1, a2, a3, a4, a5};
    for (int i = 0; i < 6; ++i) c->x[i] = args[i];
    // Each call site of the translated function has its own return address.
    guest_call(c, procs[k], title::main::vkq_run + 8 + 4 * (u64)(calls++ % 56));
    return c->x[0];
  }
  bool ok(int k, u64 a0 = 0, u64 a1 = 0, u64 a2 = 0) { return (qgx(k, a0, a1, a2) & 0xFF) != 0; }
};

inline const TitleVkqParams &params() { return guest_ref<const TitleVkqParams>(title::main::vkq_params); }
inline u64 tex_obj(int i) { return title::main::vkq_tex + 128 * (u64)i; }

// Pool flags and the pools of every kind the run makes (vkq_mem_pools); MP_NO_CPU is the
// CPU_NO_ACCESS one.
enum { MP_CACHED, MP_UNCACHED, MP_NO_CPU, MP_NO_GPU, MP_PHYS, MP_VIRT, MP_OVER_A, MP_OVER_B, MP_TWICE, MP_FLUSHED };
inline u64 mem_pool(int i) { return title::main::vkq_mem_pools + 256 * (u64)i; }
constexpr u64 K64 = 0x10000;

// A size x size texture of the format at the first offset from *at that suits its alignment, in
// the pool whose storage is pool_size bytes: *at becomes that offset and *end the offset past the
// texture's storage. False when it does not fit or is refused.
bool make_texture(Run &f, u64 obj, u64 pool, u64 pool_size, u32 size, u32 format, u64 *at, u64 *end);

// The texel checks (vktex; each does nothing in the other variants). Before the frames: the
// CPU_NO_ACCESS texture and a CPU-visible one. In each frame, after the acquire of window texture
// index: the pattern into a window texture presented before and not yet written, and with the
// first of them the checks of those two and of a texture over the CPU-visible one's storage. After the frames: whether every check ran.
// Each returns TITLE_VKQ_OK or the failed step.
int texels_setup(Run &f);
int texels_frame(Run &f, int index);
int texels_end(Run &f);
// Finalises the checks' textures (before the pools).
void texels_teardown(Run &f);

}  // namespace vkq
