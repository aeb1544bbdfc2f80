// Loading and initialising the vendor's interface, its log callback, and shutting it down once.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/present/dlss/sl_shim_int.h"

// Brings the vendor's interface up and down around the shared state in g_sl. sl_shim_init asks the
// current loader for the function table, checks it, settles whether frame generation can be
// offered and starts the interface; the units that query requirements and hand over the device
// test g_sl.init before using the table. The table stays in g_sl.ops after a shutdown, so a later
// init skips loading. Static initialisers at the end put the state at its start values and
// register the shutdown for fatal exits.
SlBridge g_sl;

namespace {

// The interface does not exist on this system: asked for, it says so once.
std::atomic<bool> g_said_missing{false};
// exchange returns the old flag, so when several threads ask at once just one of them logs.
const SlOps *no_table(const char *) {
  if (!g_said_missing.exchange(true)) rt_log("dlss: NVIDIA Streamline is not available on Linux: DLSS unavailable");
  return nullptr;
}
// Reached when a table is already kept in g_sl.ops, because no_table otherwise ends sl_shim_init
// first; frame generation is then turned off.
int no_file(const char *, const char *) { return 0; }
constexpr SlLoader kNone = {no_table, no_file};
std::atomic<const SlLoader *> g_loader{&kNone};

// DLSS must stay first: sl_shim_init passes a length of 1 for upscaling alone and 4 with frame
// generation.
const u32 kFeatures[4] = {SL_FEATURE_DLSS, SL_FEATURE_DLSS_G, SL_FEATURE_REFLEX, SL_FEATURE_PCL};
const char *const kFgFiles[4] = {"sl.dlss_g.dll", "nvngx_dlssg.dll", "sl.reflex.dll", "sl.pcl.dll"};
// The program's project identifier with the vendor.
const char kProjectId[] = "6b1f3c2e-8d4a-4f7b-9e21-5a0c7d3e9f14";

// Every entry the bridge needs, in the order they are taken; the first missing one stops it.
bool table_complete(const SlOps *o) {
  // gdpa and gipa are left out on purpose of the check: the two proc lookups test them on each
  // call and return null without them.
  const void *const need[] = {(void *)o->init,           (void *)o->shutdown,
                              (void *)o->is_supported,   (void *)o->get_requirements,
                              (void *)o->set_vulkan_info, (void *)o->get_feature_function,
                              (void *)o->get_new_frame_token, (void *)o->set_constants,
                              (void *)o->set_tag_for_frame, (void *)o->evaluate_feature,
                              (void *)o->is_feature_loaded, (void *)o->set_feature_loaded,
                              (void *)o->free_resources};
  for (const void *p : need)
    if (!p) return false;
  return true;
}

}  // namespace

// Keeps the pointer, so the loader must outlive its use. A table already in g_sl.ops is not
// dropped; sl_shim_reset is needed before a new loader is asked for one.
void sl_shim_set_loader(const SlLoader *loader) { g_loader.store(loader ? loader : &kNone); }

// Does not call the interface's own shutdown and leaves the chosen loader in place.
void sl_shim_reset(void) {
  g_said_missing.store(false);
  g_sl.init.store(false);
  g_sl.have.store(0);
  g_sl.shutting_down.store(0);
  g_sl.fg_errors.store(0);
  g_sl.ops = nullptr;
  g_sl.want_fg = false;
  g_sl.n_inst = g_sl.n_dev = 0;
  g_sl.optimal = nullptr;
  g_sl.options = nullptr;
  g_sl.reflex_options = nullptr;
  g_sl.reflex_sleep = nullptr;
  g_sl.pcl_marker = nullptr;
  g_sl.fg_options = nullptr;
  g_sl.fg_state = nullptr;
  g_sl.eval_setup_fails = g_sl.eval_fails = g_sl.fg_tag_fails = g_sl.fg_option_fails = 0;
  g_sl.fg_parallel_said = false;
  g_sl.fg_inputs_sem = VK_NULL_HANDLE;
  g_sl.fg_inputs_val = 0;
  g_sl.logged_model = g_sl.logged_mode = -1;
}

void sl_shim_log_cb(int type, const char *msg) {
  if (type == SL_LOG_WARN || type == SL_LOG_ERROR) rt_log("streamline: %s", msg ? msg : "");
}

int sl_shim_init(const char *dir, int want_fg) {
  // A repeated call succeeds without looking at its arguments, so a different dir or want_fg needs
  // a shutdown first.
  if (g_sl.init.load()) return 1;
  const SlLoader *ld = g_loader.load();
  snprintf(g_sl.dir, sizeof g_sl.dir, "%s", dir ? dir : "");
  if (!g_sl.ops) {
    const SlOps *ops = ld->load(g_sl.dir);
    if (!ops) return 0;
    if (!table_complete(ops)) {
      rt_log("dlss: sl.interposer.dll lacks a Streamline function: DLSS unavailable");
      return 0;
    }
    g_sl.ops = ops;
  }
  g_sl.want_fg = want_fg != 0;
  if (g_sl.want_fg) {
    for (const char *name : kFgFiles) {
      // The loop goes on after a miss, so the log names each absent file.
      if (ld->file_exists(g_sl.dir, name)) continue;
      rt_log("dlss: %s is not beside kzv.exe: DLSS frame generation unavailable", name);
      g_sl.want_fg = false;
    }
  }
  SlPreferences p{};
  p.show_console = false;
  p.log_level = SL_LOG_LEVEL_DEFAULT;
  const char *logdir = getenv("KZV_DLSS_LOG");
  if (logdir && logdir[0]) {
    p.log_level = SL_LOG_LEVEL_VERBOSE;
    p.logs_path = logdir;
  }
  // The path list points into g_sl and not at the caller's dir, so it stays valid after this call.
  g_sl.paths[0] = g_sl.dir;
  p.plugin_paths = g_sl.paths;
  p.n_plugin_paths = 1;
  p.log_cb = sl_shim_log_cb;
  p.flags = SL_PREF_FLAGS;
  p.features = kFeatures;
  p.n_features = g_sl.want_fg ? 4 : 1;
  p.app_id = 0;
  p.engine = SL_ENGINE_CUSTOM;
  p.engine_version = "kzv-quarvo";
  p.project_id = kProjectId;
  p.render_api = SL_RENDER_VULKAN;
  const int r = g_sl.ops->init(&p, SL_SDK_VERSION);
  if (r != 0) {
    rt_log("dlss: slInit failed (%d): DLSS unavailable", r);
    return 0;
  }
  // Cleared before init is set: a shutdown that sees init true must not be turned away by the 1
  // left from the previous shutdown.
  g_sl.shutting_down.store(0);
  g_sl.init.store(true);
  // The numbers are written out here and must change together with SL_SDK_VERSION, whose fields
  // 0x0002, 0x000E and 0x0010 are the same 2, 14, 16.
  rt_log("dlss: Streamline %d.%d.%d ready (manual hooking, no over-the-air updates%s)", 2, 14, 16,
         g_sl.want_fg ? "; DLSS frame generation, Reflex and PCL loaded" : "");
  return 1;
}

void sl_shim_shutdown(void) {
  // The exchange lets one caller through when a normal and a fatal exit overlap; the flag stays 1
  // until the next successful init.
  if (!g_sl.init.load() || g_sl.shutting_down.exchange(1) != 0) return;
  if (g_sl.ops && g_sl.ops->shutdown) g_sl.ops->shutdown();
  g_sl.have.store(0);
  g_sl.want_fg = false;
  g_sl.n_inst = g_sl.n_dev = 0;
  g_sl.init.store(false);
}

// Needs a successful sl_shim_init, since the table is used unchecked. The id is cut to 32 bits, so
// frame 0x100000005 asks for index 5.
SlFrameToken *sl_shim_token(u64 frame) {
  SlFrameToken *t = nullptr;
  const u32 index = (u32)frame;
  if (g_sl.ops->get_new_frame_token(&t, &index) != 0) return nullptr;
  return t;
}

namespace {

// A fatal exit shuts the bridge down like a normal one.
[[maybe_unused]] const bool registered = (rt_on_fatal(sl_shim_shutdown), true);
// Runs after g_sl is constructed because it stands later in the same unit; it gives the fields
// whose start value is not zero, such as logged_mode, their -1.
[[maybe_unused]] const bool reset_once = (sl_shim_reset(), true);

}  // namespace
