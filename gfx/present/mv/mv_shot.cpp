// Debug shots: the pictures of chosen frames written as PNG files with their error and colour
// statistics. A shot that cannot be written costs one line; the run goes on.
#include <cstdio>

#include "core/base/host.h"
#include "gfx/present/mv/mv_int.h"
#include "platform/plat_file.h"

int mv_shot_write(u64 frame, const u8 *rgba, u32 w, u32 h, const u64 *st, VkFormat last_fmt) {
  char path[640];
  snprintf(path, sizeof path, "%s/mv_%llu.png", g_mvcfg.shot_dir[0] ? g_mvcfg.shot_dir : ".", (unsigned long long)frame);
  plat_file_mkdir_p(g_mvcfg.shot_dir[0] ? g_mvcfg.shot_dir : ".");
  char err[256] = "";
  if (!mv_seams.png_write(path, rgba, w, h, err, sizeof err)) {
    rt_log("mv: shot %s not written: %s", path, err[0] ? err : "write failed");
    return 0;
  }
  const double n = st[2];
  const double warped = n ? st[0] / 1000.0 / n : 0.0, plain = n ? st[1] / 1000.0 / n : 0.0;
  const double less = st[1] ? (1.0 - (double)st[0] / st[1]) * 100.0 : 0.0;
  rt_log("mv: saved %s; scene pixels %u: mean error %.4f warped by the vectors, %.4f unwarped (%.0f%% less)", path,
         (unsigned)st[2], warped, plain, less);
  if (n)
    rt_log("mv: colour check (mean luma): presented %.4f (view format %d); copy as stored %.4f, sRGB-encoded %.4f, "
           "sRGB-decoded %.4f",
           st[3] / 1000.0 / n, (int)last_fmt, st[4] / 1000.0 / n, st[5] / 1000.0 / n, st[6] / 1000.0 / n);
  return 1;
}
