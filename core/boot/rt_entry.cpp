// The program's entry: decides whether the launcher runs first, prepares the process, reads the
// command line into the run configuration and hands over to a tool, a self test or the boot.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/player.h"
#include "core/boot/rt_boot.h"
#include "core/boot/rt_crash_report.h"
#include "core/boot/rt_entry.h"
#include "core/diag/prof.h"
#include "core/memory/memory.h"
#include "gfx/cap/cap.h"
#include "gfx/present/fg/vk_fg.h"
#include "gfx/present/dlss/vk_dlss.h"
#include "gfx/present/reflex/vk_reflex.h"
#include "gfx/present/mv/vk_mv.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/vk/device/vk_rdoc_install.h"
#include "gfx/vk/mem/vk_mem.h"
#include "gfx/vk/replay/vk_backend.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/tex/install/vk_tex_install.h"
#include "ui/glyphs/glyphs_install.h"
#include "platform/platform.h"
#include "sdk/fs/pack.h"
#include "ui/launcher/launcher.h"
#include "ui/menu/menu.h"


namespace {

RtConfig cfg;
char player_profile[2048];
const char rt_default_exefs[] = "";
const char rt_default_romfs[] = "";
const char rt_default_profile[] = "";

// The value of the last occurrence of an option that has one, or null.
const char *last_value(int argc, char **argv, const char *a, const char *b = nullptr) {
  const char *v = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], a) == 0 || (b && strcmp(argv[i], b) == 0)) v = argv[i + 1];
  }
  return v;
}

int run_launcher(int argc, char **argv) {
  static char pp[2048];
  cfg_init();
  const char *dir = cfg_game_dir();
  const char *romfs = last_value(argc, argv, "--romfs", "--dpq");
  launcher_set_romfs(romfs ? romfs : portable_path(dir, "KZV_ROMFS", "romfs", nullptr, pp, ""));
  const char *profile = last_value(argc, argv, "--profile");
  if (!profile || !profile[0]) {
    RtConfig empty{};
    empty.exefs = empty.romfs = empty.profile = "";
    portable_paths(&empty);
    profile = empty.profile;
  }
  launcher_set_profile(profile);
  const char *exefs = last_value(argc, argv, "--exefs");
  launcher_set_exefs(exefs ? exefs : portable_path(dir, "KZV_EXEFS", "exefs", "main.xdsc", pp, ""));
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "--gb-install") == 0) launcher_gb_install(argv[++i]);
  }
  if (launcher_run() != LAUNCHER_PLAY) return 0;
  // Without the mark the started program would show the launcher again instead of the game.
  if (!plat_setenv("KZV_LAUNCHED", "1")) rt_fatal("launcher: cannot mark the environment for the game's start");
  plat_reexec();
}

}  // namespace

RtConfig *rt_config(void) { return &cfg; }

int rt_main(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "--unpack") == 0) return pack_unpack_main(argc - 2, argv + 2);
  if (want_launcher(argc, argv)) return run_launcher(argc, argv);

  // The crash hook comes before the guest address space: reserving it binds the game code
  // library, and a fault while that library loads must still end with a report.
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  plat_crash_hook(crash_handler);
  mem_init();
  const char *trace = cfg_get("KZV_TRACE");
  if (trace && trace[0]) rt_trace = parse_trace(trace);
  prof_start();
  if (cfg_bool("KZV_TIMER_1MS")) plat_timer_1ms();

  cfg.exefs = rt_default_exefs;
  cfg.romfs = rt_default_romfs;
  cfg.profile = rt_default_profile;
  cfg.boot = 0;
  cfg.seconds = 0;
  cfg.shot = nullptr;
  cfg.gpu = cfg_get("KZV_GPU");
  cfg.profile_base = nullptr;
  portable_paths(&cfg);
  if (cfg.gpu && strcmp(cfg.gpu, "null") != 0 && strcmp(cfg.gpu, "vulkan") != 0) {
    rt_logf("KZV_GPU must be null or vulkan, not '%s'\n", cfg.gpu);
    return 2;
  }
  // Every run and every self test after this point may ask for the graphics back end; the
  // Vulkan table only registers itself here, so nothing of Vulkan starts with KZV_GPU=null.
  vk_backend_install();
  vk_rdoc_install();
  vk_mem_install();
  vk_tex_install();
  glyphs_install();
  vk_exec_install();
  gfx_present_install();
  vk_mv_install();
  vk_fg_install();
  vk_dlss_install();
  vk_reflex_install();
  rt_present_hooks_install();
  menu_hooks_install();
  if (argc >= 2 && strcmp(argv[1], "--replay") == 0) {
    log_open("--replay");
    return cap_replay_main(argc - 2, argv + 2);
  }

  RtArgs args{};
  RtModeFn mode_fn = nullptr;
  bool ok = rt_parse_args(argc, argv, &args);
  if (ok && args.mode && strcmp(args.mode, "--boot") != 0) {
    mode_fn = rt_mode_fn(args.mode);
    ok = mode_fn != nullptr;
  }
  if (!ok) {
    usage(argv[0]);
    return 2;
  }
  // An empty folder would make every module path a file at the root of the file system.
  if (args.exefs && !args.exefs[0]) rt_fatal("boot: --exefs names no folder: its value is empty");
  if (args.exefs) cfg.exefs = args.exefs;
  if (args.romfs) cfg.romfs = args.romfs;
  if (args.profile) cfg.profile = args.profile;
  cfg.seconds = args.seconds;
  cfg.shot = args.shot;

  log_open(args.mode);
  cfg.profile_base = cfg.profile;
  cfg.profile = player_active_dir(cfg.profile_base, player_profile, sizeof player_profile);

  if (mode_fn) return mode_fn();
  cfg.boot = cfg.seconds > 0 ? 1 : 0;
  if (args.mode) cfg.boot = 1;
  rt_boot();
  return 0;
}
