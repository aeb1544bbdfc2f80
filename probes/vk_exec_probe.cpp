// --probe-vkexec: the Vulkan back end end to end without the game. The probe builds pool and
// texture records and op streams in guest memory by hand, hands them to the back end's table as
// the front end would and reads the results back from guest memory. The parts run in order and the
// first failure ends the run; the summary lines come after the shutdown and the validation count.
#include <cstdarg>
#include <cstdio>

#include "core/base/cfg.h"
#include "core/memory/memory.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/xfer/vk_exec_xfer.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/replay/vk_backend.h"
#include "platform/plat_proc.h"
#include "platform/plat_sys.h"
#include "probes/probes.h"
#include "probes/vk_exec_probe_int.h"

namespace vkexec_probe {

// Set once in probe_vkexec before the first part runs. The parts and the record helpers call
// through it without a null check, so nothing that uses the table may run earlier.
const GfxBackend *be;
u64 g_heap;
// Taken before the first submission; the completion callback in the sync part compares its own
// thread id with it.
u32 g_main_thread;

// The fixed return value of 1 lets a check report and fail in a single return statement. The flush
// gets the line out even if the shutdown that follows hangs.
int fail(const char *fmt, ...) {
  printf("probe-vkexec: FAILED: ");
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  printf("\n");
  fflush(stdout);
  return 1;
}

namespace {

// The groups a failure is reported under.
enum Group { G_NONE, G_SYNC, G_LATER };

struct Result {
  int present_w = 0, present_h = 0, mirror_ran = 0;
};

// Each || chain stops at the first part that returns nonzero, so the remaining parts don't run and
// their fields in r keep the initial 0. The group tells the final line which half of the run
// failed.
Group run_parts(Result *r) {
  if (part_c0() || part_history() || part_sync()) return G_SYNC;
  if (part_present(&r->present_w, &r->present_h) || part_clears() || part_xfer() || part_pitch() || part_zero() ||
      part_sparse() || part_qgxx() || part_rtstats() || part_mirror(&r->mirror_ran))
    return G_LATER;
  return G_NONE;
}

// Called only when each part returned 0 and no validation error was counted. The figures are
// literals, not counters, so a change to a part's sizes or loops has to be carried over here by
// hand.
void summary(const Result &r) {
  // 111 submissions are 100 in the loop, 1 for the guest word and 10 before finish. The 110
  // callbacks leave out the one that writes the word.
  printf("probe-vkexec: sync part passed (%d submissions, fences %llu..%llu, %d completion callbacks in submit order "
         "on the completion thread, guest word visible after fence_wait, finish drained, present %dx%d exact, 0 "
         "validation errors)\n",
         111, (unsigned long long)sync_first, (unsigned long long)sync_last, 110, r.present_w, r.present_h);
  // 2048 texels is the 64x32 scissor rectangle.
  printf("probe-vkexec: clear part passed (RGBA8 + D32 %dx%d: image clears outside a pass, scissored attachment "
         "clears in a pass on %d texels, read back exact, 0 validation errors)\n",
         256, 144, 2048);
  printf("probe-vkexec: xfer part passed (B2B between CPU-visible pools, B2T + T2B round trip and T2T of a %dx%d "
         "RGBA8 texture exact, CLEAR_TEX exact, event WRITE + ADD, timestamp and samples-passed reports in guest "
         "memory after fence_wait, %d bytes compared, 0 validation errors)\n",
         64, 64, 36864);
  // 8 x 1218 texels at 8 bytes each make 77952 bytes.
  printf("probe-vkexec: pitch part passed (a %dx%d RGBA16F LINEAR_RENDER_TARGET texture filled by a buffer copy "
         "holds the texels in its pool bytes after the fence wait, %d bytes compared)\n",
         8, 1218, 77952);
  // 4224 bytes are the 32x32x4 = 4096 of the downsampled texture plus 64 for the ClearBuffer words
  // and 64 for the fill copied out.
  printf("probe-vkexec: qgxx part passed (ClearBuffer then ReportValue in GPU order, a CPU-invisible pool fill "
         "copied out, Downsample 64x64 -> 32x32 within 1 of the 2x2 average, stencil view aspect of D24S8, %d bytes "
         "compared)\n",
         4224);
  const char *fix = cfg_value("KZV_FIX_ZERO");
  printf("probe-vkexec: c0 and zero parts passed (c0 tables, dispatch size, point size and base instance at their "
         "offsets, unbound slots zero; %d bytes of an unwritten physical-pool texture read zero, KZV_FIX_ZERO=%s)\n",
         16384, fix ? fix : "");
  printf("probe-vkexec: rtstats part passed (KZV_RTSTATS: a NaN rectangle in a %dx%d RGBA16F target hit the nan rule "
         "only, the same target all grey the constant rule only, no inf)\n",
         256, 144);
  printf("probe-vkexec: target history part passed (a target rendered the frame before and a layer rendered 12 "
         "frames before are recent; one last rendered 60 frames before and one never rendered are not)\n");
  // A skipped mirror part still counts as a pass, so r.mirror_ran decides which line is true.
  if (r.mirror_ran)
    printf("probe-vkexec: mirror part passed (B2B and fill in a VRAM mirror written back by the fence, a CPU write "
           "between submissions mirrored, CPU bytes beside a fill kept, %d bytes compared)\n",
           16384);
  else
    printf("probe-vkexec: mirror part skipped (memory mode import)\n");
}

}  // namespace

}  // namespace vkexec_probe

int probe_vkexec(void) {
  using namespace vkexec_probe;
  (void)plat_setenv("KZV_HDR", "off");
  (void)plat_setenv("KZV_PERF_OVERLAY", "off");
  g_main_thread = plat_thread_id();
  // The parts use fixed offsets from g_heap and the records fill the last MiB, so all 16 MiB are
  // needed.
  if (mem_set_heap_size(16 * MiB, &g_heap) != 0 || !g_heap) {
    printf("probe-vkexec: FAILED: SetHeapSize 16 MiB\n");
    return 1;
  }
  be = gfx_vulkan_backend();
  if (!be) {
    printf("probe-vkexec: FAILED: no Vulkan back end\n");
    return 1;
  }
  Result r;
  const Group failed = run_parts(&r);

  // Reached after a failure too: a part may have returned with submissions still in flight, and
  // finish drains them before the pipeline, draw and transfer code shut down, with the back end
  // itself last.
  be->finish();
  vk_pipeline_shutdown();
  vk_exec_draw_shutdown();
  vk_exec_xfer_shutdown();
  vk_backend_shutdown();
  // Read after the shutdown so that errors raised during teardown count as well.
  const long errors = (long)vk_validation_errors_total();
  // One validation error fails the run even when each part passed; the line then reads "checks
  // passed" with the error count beside it.
  if (failed != G_NONE || errors) {
    const char *what = failed == G_SYNC    ? "a sync check failed"
                       : failed == G_LATER ? "a clear or xfer check failed"
                                           : "checks passed";
    printf("probe-vkexec: FAILED (%s, %ld validation errors)\n", what, errors);
    return 1;
  }
  summary(r);
  return 0;
}
