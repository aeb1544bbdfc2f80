// The game's frame loop: the function that draws frames into a window through the graphics API,
// the names it asks the bootstrap for, and the API objects and pool storage it keeps in its data.
#include <cstring>
#include <string>

#include "tests/title/gen/title_desc.h"
#include "tests/title/gen/title_gfx.h"

using namespace xemw;

namespace {

std::vector<u8> bytes_of(const void *p, size_t n) {
  const u8 *b = (const u8 *)p;
  return std::vector<u8>(b, b + n);
}

}  // namespace

void desc_main_gfx_loop(Title &t) {
  TitleModule &m = t.main;
  m.fn("gfx_loop", "main_gfx_loop", "kzt_gfx_loop", 64);
  std::string names;
#define TITLE_LOOP_NAME(name) names += "qgx" #name, names += '\0';
  TITLE_LOOP_PROCS(TITLE_LOOP_NAME)
#undef TITLE_LOOP_NAME
  m.bytes(RODATA, "gfx_loop_proc_names", std::vector<u8>(names.begin(), names.end()), 8);
  // The clear colour (four floats) and the copy regions: the whole source, and where it lands in
  // the render target.
  const float rgba[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  m.bytes(RODATA, "gfx_loop_clear_rgba", bytes_of(rgba, sizeof rgba), 16);
  const int32_t src_region[6] = {0, 0, 0, (int32_t)TITLE_LOOP_SRC_SIZE, (int32_t)TITLE_LOOP_SRC_SIZE, 1};
  const int32_t dst_region[6] = {8, 8, 0, (int32_t)TITLE_LOOP_SRC_SIZE, (int32_t)TITLE_LOOP_SRC_SIZE, 1};
  m.bytes(RODATA, "gfx_loop_src_region", bytes_of(src_region, sizeof src_region), 8);
  m.bytes(RODATA, "gfx_loop_dst_region", bytes_of(dst_region, sizeof dst_region), 8);

  m.object(DATA, "gfx_loop_procs", 8 * TITLE_LOOP_NPROCS, 8);
  m.object(DATA, "gfx_loop_device", 12288, 16);
  m.object(DATA, "gfx_loop_device_builder", 64, 16);
  m.object(DATA, "gfx_loop_pool", 256, 16);
  m.object(DATA, "gfx_loop_pool_builder", 64, 16);
  m.object(DATA, "gfx_loop_pool_mem", TITLE_LOOP_POOL_SIZE, 0x1000, 0, "kzt_gfx_loop_pool_mem");
  m.object(DATA, "gfx_loop_queue", 8192, 16);
  m.object(DATA, "gfx_loop_queue_builder", 64, 16);
  m.object(DATA, "gfx_loop_tex_builder", 128, 16);
  // The window's textures, then the source texture.
  m.object(DATA, "gfx_loop_tex", 128 * (TITLE_LOOP_WINDOW_TEXTURES + 1), 16);
  m.object(DATA, "gfx_loop_win_tex", 8 * TITLE_LOOP_WINDOW_TEXTURES, 8);
  m.object(DATA, "gfx_loop_rt", 8, 8);
  m.object(DATA, "gfx_loop_sampler_builder", 96, 16);
  m.object(DATA, "gfx_loop_sampler", 48, 16);
  m.object(DATA, "gfx_loop_tex_pool", 32, 16);
  m.object(DATA, "gfx_loop_samp_pool", 32, 16);
  m.object(DATA, "gfx_loop_program", 192, 16);
  m.object(DATA, "gfx_loop_color_state", 16, 16);
  m.object(DATA, "gfx_loop_blend_state", 16, 16);
  m.object(DATA, "gfx_loop_ds_state", 16, 16);
  m.object(DATA, "gfx_loop_window", 384, 16);
  m.object(DATA, "gfx_loop_window_builder", 64, 16);
  m.object(DATA, "gfx_loop_cmd", 160, 16);
  m.object(DATA, "gfx_loop_control", 2 * 4096, 16);
  m.object(DATA, "gfx_loop_sync", 2 * 64, 16);
  m.object(DATA, "gfx_loop_index", 8, 8);
  m.object(DATA, "gfx_loop_handle", 8, 8);
  m.object(DATA, "gfx_loop_acquired", 4 * TITLE_LOOP_TRACK, 8, 0, "kzt_gfx_loop_acquired");
  m.object(DATA, "gfx_loop_frames", 8, 8, 0, "kzt_gfx_loop_frames");
  m.object(DATA, "gfx_loop_result", 8, 8, 0, "kzt_gfx_loop_result");
}
