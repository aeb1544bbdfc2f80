// Two light traces beside the frame dump: the uniform buffers of every draw of one fragment
// shader (KZV_TRACE_UBO) into a file of their own, and a log line for each 3D image a dispatch
// writes (KZV_TRACE_3D), once per image.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/diag/vk_dump_frame.h"
#include "gfx/vk/diag/vk_dump_img.h"
#include "gfx/vk/diag/vk_dump_int.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/pipe/state/vk_pipe_state.h"
#include "gfx/vk/pipe/store/gfx_shader.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

namespace {

using ull = unsigned long long;

// The fragment shader hash to trace; 0 while no trace is open.
u64 tu_fs GUARDED_BY(rec_lock);
u32 tu_rows GUARDED_BY(rec_lock) = 32;
// Being open is what turns the trace on: dump_trace_ubo_draw returns at once while it is null.
FILE *tu_f GUARDED_BY(rec_lock);
// Counts traced draws over the whole trace, not per frame, so the second number of a "pass" line
// does not repeat.
u32 tu_n GUARDED_BY(rec_lock);

// -1 until the setting has been read, then 0 or 1.
std::atomic<int> trace3d{-1};
// Images already logged. Once all 256 places are taken, no further image is logged.
VkImage seen[256] GUARDED_BY(rec_lock);
int nseen GUARDED_BY(rec_lock);

}  // namespace

// Reads a hexadecimal hash with an optional decimal row count: "1a2b:8" traces shader 0x1a2b with
// 8 rows of each block, "1a2b" keeps 32.
void dump_trace_ubo_init(void) {
  const char *v = cfg_get("KZV_TRACE_UBO");
  unsigned long long fs = 0;
  unsigned rows = 32;
  // Also returns when a trace is already open, so a second call does not truncate its file.
  if (tu_f || !v || sscanf(v, "%llx:%u", &fs, &rows) < 1 || !fs) return;
  const char *out = cfg_get("KZV_TRACE_UBO_OUT");
  if (!out || !*out) out = "ubo_trace.txt";
  tu_f = fopen(out, "w");
  if (!tu_f) rt_fatal("ubo trace: cannot write %s", out);
  tu_fs = fs;
  tu_rows = rows;
  vk_dump_armed = 1;
  rt_log("ubo trace: fs %016llx, %u rows of each block, to %s", fs, rows, out);
}

// Gathers the whole record in memory and writes it in one go. The cheap tests come before the
// shader hash is asked for.
void dump_trace_ubo_draw(VkExec *ex, const VkPipeState *s) {
  if (!tu_f || !s->fs || shader_hash(s->fs) != tu_fs) return;
  DumpText t{};
  dt_printf(&t, "pass %llu-%u: draw, fence %llu\n", (ull)frame_now(), tu_n++, (ull)ex->fence);
  // Slots 3 to 20 are stored from index 0, so c3 is ubo[1][0] and c20 is ubo[1][17].
  for (int slot = 3; slot <= 20; slot++) {
    const p_bind_buf &u = ex->ubo[1][slot - 3];
    // Probes the first 16 bytes, or the whole block if it is smaller, and at least one byte. A
    // block under 16 bytes gets its heading but no rows, since only full rows are printed.
    if (!u.addr || !qgx_host_may_read(u.addr, u.size < 16 ? (u.size ? u.size : 1) : 16)) continue;
    dt_printf(&t, "    fs ubo c%d addr %#llx size %#llx", slot, (ull)u.addr, (ull)u.size);
    // Nine significant digits are enough to get the exact float back from the text.
    dump_rows(&t, u.addr, u.size, 0, tu_rows, "%s[%llu] %.9g %.9g %.9g %.9g", nullptr);
    dt_printf(&t, "\n");
  }
  fwrite(t.p, 1, t.n, tu_f);
  fflush(tu_f);
  dt_free(&t);
}

// Does nothing harmful when no trace is open, and leaves the state ready for another
// dump_trace_ubo_init.
void dump_trace_ubo_close(void) {
  if (tu_f) fclose(tu_f);
  tu_f = nullptr;
  tu_fs = 0;
  tu_n = 0;
}

void vk_trace_3d_writes(VkExec *ex, const GfxShader *cs, const VkPipeInfo *info, const p_dispatch *d) {
  int on = trace3d.load(std::memory_order_relaxed);
  if (on < 0) {
    const char *v = cfg_get("KZV_TRACE_3D");
    // Base 0 also takes "0x1"; text without a leading number reads as 0 and leaves the trace off.
    on = v && strtol(v, nullptr, 0) != 0;
    trace3d.store(on, std::memory_order_relaxed);
  }
  if (!on || !info) return;
  plat_mutex_lock(&rec_lock);
  for (u32 i = 0; i < info->n_bindings && nseen < 256; i++) {
    const VkPipeBinding &b = info->bindings[i];
    if (b.kind != GFX_RES_IMG || !b.res || !(b.res->flags & 1) || b.res->slot < 0 || b.res->slot >= 32) continue;
    const u64 h = ex->img[5][b.res->slot];
    if (!h) continue;
    view_t view{};
    int has_view = 0;
    const int id = (int)(h & 0xFFFFF);
    const VkTexImage *img = vk_texture_by_id(id, &view, &has_view);
    // Not counted as seen, so 2D images do not use up the table.
    if (!img || !img->image || img->type != VK_IMAGE_TYPE_3D) continue;
    bool known = false;
    for (int k = 0; k < nseen && !known; k++) known = seen[k] == img->image;
    if (known) continue;
    // Marked by image handle, so later dispatches that write the same volume add no line.
    seen[nseen++] = img->image;
    rt_log("vk: frame %llu: 3D image %ux%ux%u fmt %d (tex %u, view %d) written by cs %016llx slot %d, dispatch %dx%dx%d, "
           "caller %#llx",
           (ull)frame_now(), img->width, img->height, img->depth, (int)img->format, (unsigned)id, has_view,
           (ull)shader_hash(cs), b.res->slot, d->x, d->y, d->z, (ull)d->caller);
  }
  plat_mutex_unlock(&rec_lock);
}
