// The frame dump's draw snapshots (KZV_DUMP_DRAWS, _RECT): from the first draw of the dumped
// frame in a chosen pass range or with a chosen fragment shader, colour target 0 is read back
// after every draw, while the run of passes on the same targets lasts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "gfx/vk/diag/vk_dump_fmt.h"
#include "gfx/vk/diag/vk_dump_frame.h"
#include "gfx/vk/diag/vk_dump_img.h"
#include "gfx/vk/diag/vk_dump_int.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/pipe/state/vk_pipe_state.h"

namespace {

// Snapshots stop once draw_n reaches this cap, so names run from draw_000 to draw_255 between two
// calls of draws_reset.
constexpr int kSnapshots = 256;

u64 draw_fs GUARDED_BY(rec_lock);
int draw_lo GUARDED_BY(rec_lock) = -1;
int draw_hi GUARDED_BY(rec_lock) = -1;
u32 draw_rect[4] GUARDED_BY(rec_lock);
int rect_on GUARDED_BY(rec_lock);
int draw_run_on GUARDED_BY(rec_lock);
// Signature of the colour targets taken when a run starts; draws_pass_end compares it with the
// signature it is given to decide whether the run goes on.
u64 draw_targets GUARDED_BY(rec_lock);
int draw_n GUARDED_BY(rec_lock);
// Carries the choice made in draws_select to vk_dump_draw_after, so both must run on the same
// thread for a given draw.
thread_local int draw_pending;

}  // namespace

void draws_init(void) {
  draw_fs = 0;
  draw_lo = draw_hi = -1;
  const char *v = cfg_get("KZV_DUMP_DRAWS");
  int lo = 0, hi = 0;
  // Catches trailing text: "10-20" converts two items and is accepted, "10-20x" converts three and
  // is refused. The span limit lets 5-69 through but not 5-70.
  char tail = 0;
  if (v && strlen(v) == 16) {
    // Always a hash, read as far as it is hexadecimal, even where it reads as a range too.
    draw_fs = strtoull(v, nullptr, 16);
  } else if (v && sscanf(v, "%d-%d%c", &lo, &hi, &tail) == 2 && lo <= hi && (long)hi - lo <= 64) {
    draw_lo = lo;
    draw_hi = hi;
  }
  const char *r = cfg_get("KZV_DUMP_DRAWS_RECT");
  // A failed parse may leave draw_rect partly written, so its values count only while rect_on is
  // set.
  rect_on = r && sscanf(r, "%u,%u,%u,%u%c", &draw_rect[0], &draw_rect[1], &draw_rect[2], &draw_rect[3], &tail) == 4 &&
            draw_rect[3] != 0;
}

void draws_reset(void) {
  draw_run_on = 0;
  draw_n = 0;
}

void draws_select(VkExec *ex, const VkPipeState *s, int pass) {
  draw_pending = 0;
  if (dump_frame_kind() != 2) return;
  // The range and the hash merely start a run. With 3-5, a run begun in pass 3 goes on through
  // pass 6 if the targets stay the same. After a run has ended, a later match starts a new one,
  // and draw_n keeps counting.
  if (!draw_run_on && ((draw_lo >= 0 && pass >= draw_lo && pass <= draw_hi) || (draw_fs && shader_hash(s->fs) == draw_fs))) {
    draw_run_on = 1;
    draw_targets = dump_targets_signature(ex);
  }
  if (draw_run_on) draw_pending = 1;
}

const char *draws_pass_end(u64 sig, const char *skip) {
  // The skip reason passed in wins over the snapshot one, and a null result means the pass end has
  // no reason to skip.
  if (draw_run_on && sig != draw_targets) draw_run_on = 0;
  return draw_run_on && !skip ? "draw snapshots instead" : skip;
}

void vk_dump_draw_after(VkExec *ex) {
  plat_mutex_lock(&rec_lock);
  if (!draw_pending || !draw_run_on || dump_frame_kind() != 2 || draw_n >= kSnapshots) {
    draw_pending = 0;
    plat_mutex_unlock(&rec_lock);
    return;
  }
  draw_pending = 0;
  // The number is taken before anything is recorded, so a draw that then yields no picture leaves
  // a gap in the names. Index and rectangle are copied to locals because the lock is released
  // before recording.
  const int n = draw_n++;
  u32 rect[4];
  memcpy(rect, draw_rect, sizeof rect);
  const int use_rect = rect_on;
  plat_mutex_unlock(&rec_lock);
  int reopen = 0;
  // Vulkan allows an image-to-buffer copy only outside a render pass, hence the begin/end pair;
  // reopen carries state from one to the other.
  if (!vk_exec_inline_begin(&reopen)) return;
  const VkExecTarget &t = ex->color[0];
  // A multisampled image cannot be copied to a buffer.
  if (t.image && t.samples <= 1 && !t.is3d) {
    u32 x = 0, y = 0, w = t.width, h = t.height;
    // Clamping by subtraction avoids overflow in x + w. On a 1920x1080 target, 1900,1000,100,200
    // becomes 20x80. A rectangle whose origin lies outside the target is ignored and the whole
    // target is taken.
    if (use_rect && rect[0] < t.width && rect[1] < t.height) {
      x = rect[0], y = rect[1];
      w = rect[2] < t.width - x ? rect[2] : t.width - x;
      h = rect[3] < t.height - y ? rect[3] : t.height - y;
    }
    char tmp[16];
    char name[160];
    snprintf(name, sizeof name, "draw_%03d_t0_%ux%u_%d_%s", n, w, h, (int)t.format, fmt_name(t.format, tmp));
    const char *why = w && h ? copy_region(ex, t.image, t.format, t.aspect, t.level, t.base_layer,
                                           {(i32)x, (i32)y, 0}, {w, h, 1}, w, h, 1, name)
                             : "empty region";
    plat_mutex_lock(&rec_lock);
    if (dst.passes_f)
      fprintf(dst.passes_f, "    draw snapshot %s.png at %u,%u of %ux%u%s%s\n", name, x, y, t.width, t.height,
              why ? " skipped: " : "", why ? why : "");
    plat_mutex_unlock(&rec_lock);
  }
  vk_exec_inline_end(reopen);
}

void draws_test_state(u64 *fs, int *lo, int *hi, int *rect) NO_THREAD_SAFETY_ANALYSIS {
  *fs = draw_fs;
  *lo = draw_lo;
  *hi = draw_hi;
  *rect = rect_on;
}
