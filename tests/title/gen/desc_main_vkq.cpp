// The vkq variants' frame run: the function that draws a fixed number of frames through two
// queues, the names it asks the bootstrap for, its parameters, and the API objects and pool
// storage it keeps in its data. Only the vkq variants describe it (desc_title), so the other
// titles stay as they are.
#include <string>

#include "tests/title/gen/title_desc.h"
#include "tests/title/gen/title_gfx.h"

using namespace xemw;

void desc_main_vkq(Title &t) {
  TitleModule &m = t.main;
  m.fn("vkq_run", "main_vkq_run", "kzt_vkq_run", 64);
  std::string names;
#define TITLE_VKQ_NAME(name) names += "qgx" #name, names += '\0';
  TITLE_VKQ_PROCS(TITLE_VKQ_NAME)
#undef TITLE_VKQ_NAME
  m.bytes(RODATA, "vkq_proc_names", std::vector<u8>(names.begin(), names.end()), 8);
  // The parameters differ between the variants in their bytes only, so all have the same layout
  // and share one build of the guest code.
  const TitleVkqParams params = {t.variant == "vkmem" ? TITLE_VKMEM_FRAMES : TITLE_VKQ_FRAMES,
                                 t.variant == "vkq" ? 1u : 0u, t.variant == "vktex" ? 1u : 0u};
  const u8 *p = (const u8 *)&params;
  m.bytes(RODATA, "vkq_params", std::vector<u8>(p, p + sizeof params), 8);

  m.object(DATA, "vkq_procs", 8 * TITLE_VKQ_NPROCS, 8);
  m.object(DATA, "vkq_device", 12288, 16);
  m.object(DATA, "vkq_device_builder", 64, 16);
  m.object(DATA, "vkq_pool", 256, 16);
  m.object(DATA, "vkq_pool_builder", 64, 16);
  m.object(DATA, "vkq_pool_mem", TITLE_VKQ_POOL_SIZE, 0x1000, 0, "kzt_vkq_pool_mem");
  // Queue A, then queue B.
  m.object(DATA, "vkq_queues", 2 * 8192, 16);
  m.object(DATA, "vkq_queue_builder", 64, 16);
  m.object(DATA, "vkq_event", 64, 16);
  m.object(DATA, "vkq_event_builder", 32, 16);
  m.object(DATA, "vkq_tex_builder", 128, 16);
  m.object(DATA, "vkq_tex", 128 * TITLE_VKQ_WINDOW_TEXTURES, 16, 0, "kzt_vkq_tex");
  m.object(DATA, "vkq_win_tex", 8 * TITLE_VKQ_WINDOW_TEXTURES, 8);
  m.object(DATA, "vkq_window", 384, 16);
  m.object(DATA, "vkq_window_builder", 64, 16);
  m.object(DATA, "vkq_cmd", 160, 16);
  m.object(DATA, "vkq_control", 2 * TITLE_VKQ_RECORDINGS * TITLE_VKQ_CONTROL, 16);
  // The syncs fenced on queue A and on queue B.
  m.object(DATA, "vkq_sync", 2 * 64, 16);
  m.object(DATA, "vkq_index", 8, 8);
  m.object(DATA, "vkq_handles", 8 * TITLE_VKQ_RECORDINGS, 8);
  m.object(DATA, "vkq_text", 256, 8);
  m.object(DATA, "vkq_fences", 2 * 8, 8, 0, "kzt_vkq_fences");
  m.object(DATA, "vkq_frames", 8, 8, 0, "kzt_vkq_frames");
  m.object(DATA, "vkq_result", 8, 8, 0, "kzt_vkq_result");
  // The pools of every kind, their builder, their storage and the MapVirtual requests.
  m.object(DATA, "vkq_mem_pools", 256 * TITLE_VKQ_MEM_POOLS, 16);
  m.object(DATA, "vkq_mem_builder", 64, 16);
  m.object(DATA, "vkq_mem_store", TITLE_VKQ_MEM_STORE, 0x10000, 0, "kzt_vkq_mem_store");
  m.object(DATA, "vkq_map_rq", 3 * 40, 8);
  // The texel checks (vktex): the CPU_NO_ACCESS texture, the CPU-visible one and the one over its
  // storage, the copy region, the pattern the game writes and the buffer it reads into.
  m.object(DATA, "vkq_own_tex", 3 * 128, 16);
  m.object(DATA, "vkq_texel_region", 24, 8);
  m.object(DATA, "vkq_texels", TITLE_VKTEX_BYTES, 16);
  m.object(DATA, "vkq_texels_read", TITLE_VKTEX_BYTES, 16);
}
