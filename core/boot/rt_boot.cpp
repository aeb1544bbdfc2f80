// The boot sequence on the process's first thread: instance lock, program description, loader,
// host functions sealed, then the guest main thread.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/rt_boot.h"
#include "core/boot/gamelib.h"
#include "core/boot/ldr.h"
#include "core/diag/impcensus.h"
#include "core/diag/seqwatch.h"
#include "core/kernel/kern.h"
#include "core/patch/patch.h"
#include "core/patch/race_scene.h"
#include "cpu/hostfn.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "platform/platform.h"

u64 rt_guest_start_ns;

namespace {

const char kAlreadyRunning[] = "Torvale is already running from this folder. Close it before starting it again.";

constexpr u64 XDSC_MIN = 128;
constexpr int XDSC_PRIO = 44;
constexpr int XDSC_CORE = 0;
constexpr u32 XDSC_STACK = 0x100000;

// The instance lock is held for the life of the process; the system drops it at exit.
void take_instance_lock(const char *profile) {
  char path[2048];
  snprintf(path, sizeof path, "%s/instance.lock", profile ? profile : "");
  if (plat_file_lock(path) != 0) return;
  // Without a display the box cannot be shown; the fatal line below says the same.
  (void)plat_message_box("kzv-doduzo", kAlreadyRunning);
  rt_fatal("boot: %s (%s is held)", kAlreadyRunning, path);
}

// The program description must ask for the main thread the kernel builds.
void check_xdsc(const char *exefs) {
  u64 len = 0;
  u8 *d = ldr_read_verified(exefs, "main.xdsc", &len);
  char why[160];
  const char *problem = boot_xdsc_problem(d, len, why, sizeof why);
  free(d);
  if (problem) rt_fatal("%s", problem);
}

void prewarm_main(void *) { vk_pipeline_prewarm(); }

}  // namespace

const char *boot_xdsc_problem(const u8 *d, u64 len, char *buf, size_t n) {
  if (!d || len < XDSC_MIN || memcmp(d, "META", 4) != 0) return "boot: main.xdsc has no META header";
  int prio = d[0x0E], core = d[0x0F];
  u32 stack;
  memcpy(&stack, d + 0x1C, 4);
  if (prio == XDSC_PRIO && core == XDSC_CORE && stack == XDSC_STACK) return nullptr;
  snprintf(buf, n, "boot: main.xdsc asks for priority %d, core %d, stack %#x; kernel builds 44, 0, 0x100000", prio,
           core, stack);
  return buf;
}

void rt_boot(void) {
  RtConfig *cfg = rt_config();
  take_instance_lock(cfg->profile_base);
  check_xdsc(cfg->exefs);
  // A screenshot run draws every pipeline where it is needed, so that the picture is complete.
  if (!cfg->shot) vk_pipeline_async_enable();
  // The pipeline keys and cache are kept when the game exits.
  rt_on_exit(vk_pipeline_save);
  // The pipelines of earlier runs are built while the modules load.
  PlatThread *prewarm = plat_thread_new(prewarm_main, nullptr, "prewarm");
  ldr_load(cfg->exefs);
  rt_patches_init();
  seqwatch_init();
  impcensus_init();
  const RtGame *game = rt_game();
  if (game->npatch_sets > 0) race_scene_init(game->patch_page);
  boot_register_callbacks();
  hostfn_seal();
  u64 wait_from = plat_now_ns();
  if (prewarm)
    plat_thread_join(prewarm);
  else
    vk_pipeline_prewarm();
  u64 waited_ms = (plat_now_ns() - wait_from) / 1000000;
  rt_log("boot: guest starts %llu ms after process start (%llu ms of it waiting for the prewarm)",
         (unsigned long long)(plat_process_uptime_ns() / 1000000), (unsigned long long)waited_ms);
  // Window, device and swapchain exist before the first game frame.
  gfx_window_early();
  rt_guest_start_ns = kern_now_ns();
  kern_run_on_guest_main(boot_guest_main);
  rt_fatal("boot: the guest main thread ended");
}
