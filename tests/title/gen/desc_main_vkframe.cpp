// The vkframe variants' frame run: the function that draws the frame picture for a fixed number of
// frames, the names it asks the bootstrap for, its parameters, the program stages it loads (the
// control sections and code title_spirv.py made for the picture's shader programs), and the API
// objects and pool storage it keeps in its data. Only the vkframe variants describe it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/title/gen/title_desc.h"
#include "tests/title/gen/title_gfx.h"

using namespace xemw;

namespace {

std::vector<u8> read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "kzvtitle: cannot read %s\n", path.c_str());
    exit(1);
  }
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One stage of the table from its two files.
void add_stage(std::vector<u8> &table, const std::string &dir, const char *name) {
  const std::vector<u8> control = read_all(dir + "/" + name + ".ctl");
  const std::vector<u8> code = read_all(dir + "/" + name + ".code");
  if (control.size() != TITLE_VKFRAME_CONTROL || code.size() > TITLE_VKFRAME_CODE_MAX) {
    fprintf(stderr, "kzvtitle: program %s: control of %zu bytes, code of %zu (at most %u)\n", name, control.size(),
            code.size(), TITLE_VKFRAME_CODE_MAX);
    exit(1);
  }
  TitleVkframeStage s{};
  s.code_size = (unsigned)code.size();
  memcpy(s.control, control.data(), control.size());
  memcpy(s.code, code.data(), code.size());
  const u8 *p = (const u8 *)&s;
  table.insert(table.end(), p, p + sizeof s);
}

}  // namespace

void desc_main_vkframe(Title &t) {
  if (t.programs.empty()) {
    fprintf(stderr, "kzvtitle: the %s variant needs --programs\n", t.variant.c_str());
    exit(1);
  }
  TitleModule &m = t.main;
  m.fn("vkframe_run", "main_vkframe_run", "kzt_vkframe_run", 64);
  std::string names;
#define TITLE_VKFRAME_NAME(name) names += "qgx" #name, names += '\0';
  TITLE_VKFRAME_PROCS(TITLE_VKFRAME_NAME)
#undef TITLE_VKFRAME_NAME
  m.bytes(RODATA, "vkframe_proc_names", std::vector<u8>(names.begin(), names.end()), 8);
  // The variants differ in the bytes of their parameters only: one layout, one guest build.
  const bool prof = t.variant == "prof";
  const bool shot = t.variant == "shot" || prof;
  const bool race = t.variant == "race";
  const bool nocount = t.variant == "vkframe-nocount" || t.variant == "vkframe-heavy-nocount" || race;
  const bool heavy = t.variant == "vkframe-heavy" || t.variant == "vkframe-heavy-nocount", churn = t.variant == "vkframe-churn";
  const bool endless = t.variant == "vkframe-run" || churn || (shot && !prof), big = heavy || endless || prof;
  const TitleVkframeParams params = {race    ? TITLE_RACE_FRAMES
                                     : prof  ? TITLE_PROF_FRAMES
                                     : heavy ? TITLE_VKFRAME_HEAVY_FRAMES
                                     : endless ? TITLE_VKFRAME_RUN_FRAMES
                                               : TITLE_VKFRAME_FRAMES,
                                     big ? TITLE_VKFRAME_HEAVY_W : TITLE_VKFRAME_SIZE,
                                     big ? TITLE_VKFRAME_HEAVY_H : TITLE_VKFRAME_SIZE,
                                     heavy ? TITLE_VKFRAME_HEAVY_REPS : 1u, heavy ? TITLE_VKFRAME_HEAVY_PASSES : 1u,
                                     shot ? 1u : 0u, nocount ? 1u : 0u, race ? 1u : 0u, prof ? 1u : 0u,
                                     t.variant == "sheet" ? 1u : 0u, t.variant == "vkframe" ? 1u : 0u,
                                     churn ? 1u : 0u};
  const u8 *p = (const u8 *)&params;
  Ref at = m.bytes(RODATA, "vkframe_params", std::vector<u8>(p, p + sizeof params), 8);
  m.b.define("kzt_vkframe_params", at, TYPE_OBJECT, sizeof params);
  std::vector<u8> stages;
#define TITLE_VKFRAME_STAGE(name) add_stage(stages, t.programs, #name);
  TITLE_VKFRAME_STAGES(TITLE_VKFRAME_STAGE)
#undef TITLE_VKFRAME_STAGE
  m.bytes(RODATA, "vkframe_stages", stages, 16);

  m.object(DATA, "vkframe_procs", 8 * TITLE_VKFRAME_NPROCS, 8);
  m.object(DATA, "vkframe_device", 12288, 16);
  m.object(DATA, "vkframe_device_builder", 64, 16);
  m.object(DATA, "vkframe_pool", 256, 16);
  m.object(DATA, "vkframe_churn_pools", 256 * 2, 16);
  m.object(DATA, "vkframe_pool_builder", 64, 16);
  // The pool's storage is the game's heap (main's data has no room for the heavy kind's targets).
  m.object(DATA, "vkframe_pool_base", 8, 8, 0, "kzt_vkframe_pool_base");
  m.object(DATA, "vkframe_queue", 8192, 16);
  m.object(DATA, "vkframe_queue_builder", 64, 16);
  m.object(DATA, "vkframe_tex_builder", 128, 16);
  // The window textures, then the sampled texture, the storage image, the 8 x 8 texture of the
  // clear and the downsample, the heavy kind's depth target and 6-layer depth array, the race's
  // scene and post-processing targets, the sheet variant's button sheet, the NaN pass's two
  // targets, the written volume and the NaN pass's depth target, the churn kind's texture rendered
  // once and its two frame slots' textures.
  m.object(DATA, "vkframe_tex", 128 * (TITLE_VKFRAME_WINDOW_TEXTURES + 15), 16, 0, "kzt_vkframe_tex");
  m.object(DATA, "vkframe_win_tex", 8 * TITLE_VKFRAME_WINDOW_TEXTURES, 8);
  m.object(DATA, "vkframe_rt", 8, 8);
  m.object(DATA, "vkframe_sampler_builder", 96, 16);
  m.object(DATA, "vkframe_sampler", 48, 16);
  m.object(DATA, "vkframe_tex_pool", 32, 16);
  m.object(DATA, "vkframe_samp_pool", 32, 16);
  // The compute program, the textured one, the one of one colour, the task and mesh one, the one
  // that writes the indirect draw's arguments, the one that writes the volume and the one that
  // draws at a depth of its own, and the stage arrays of their SetShaders calls.
  m.object(DATA, "vkframe_programs", 192 * 7, 16);
  m.object(DATA, "vkframe_shader_data", 16 * 3, 16);
  m.object(DATA, "vkframe_color_state", 16, 16);
  m.object(DATA, "vkframe_blend_state", 16, 16);
  m.object(DATA, "vkframe_ds_state", 16, 16);
  m.object(DATA, "vkframe_ds_depth", 16, 16);
  m.object(DATA, "vkframe_window", 384, 16);
  m.object(DATA, "vkframe_window_builder", 64, 16);
  m.object(DATA, "vkframe_cmd", 160, 16);
  m.object(DATA, "vkframe_control", 2 * TITLE_VKFRAME_CONTROL_MEM, 16);
  m.object(DATA, "vkframe_sync", 2 * 64, 16);
  // The frame slots' events, which the CPU waits on, and their builder.
  m.object(DATA, "vkframe_events", 2 * 64, 16);
  m.object(DATA, "vkframe_event_builder", 32, 16);
  m.object(DATA, "vkframe_readback", 8, 8, 0, "kzt_vkframe_readback");
  m.object(DATA, "vkframe_index", 8, 8);
  m.object(DATA, "vkframe_handle", 8, 8);
  // Arguments passed by address: colours, pushed constants, texel regions, texels.
  m.object(DATA, "vkframe_args", 1024, 16);
  m.object(DATA, "vkframe_text", 256, 8);
  m.object(DATA, "vkframe_frames", 8, 8, 0, "kzt_vkframe_frames");
  m.object(DATA, "vkframe_result", 8, 8, 0, "kzt_vkframe_result");
}
