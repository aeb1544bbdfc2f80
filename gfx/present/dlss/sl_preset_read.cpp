// Reading the frame-generation preset and multiplier override from the driver profile of this
// executable; loading the driver-settings table once.
#include <cstring>

#include "core/base/host.h"
#include "gfx/present/dlss/sl_preset_int.h"
#include "gfx/present/dlss/sl_preset_state.h"
#include "gfx/present/dlss/sl_shim.h"
#include "platform/plat_sys.h"

// Answers which frame-generation preset and multiplier override the driver profile holds, going to
// the driver only when a read is due and serving the cached result otherwise. A cache of -2 marks
// a read as due; the loader setter stores it, and so does the writer after a write. Each result is
// mirrored into atomically read fields, so a caller that finds the lock taken gets the last value
// instead of waiting for the driver.
PlatMutex g_drs_lock;
SlPresetState g_preset;

namespace {

const DrsOps *no_driver(void) { return nullptr; }
constexpr DrsLoader kNone = {no_driver};
const DrsLoader *g_loader = &kNone;  // set before use (start or tests)

// The reader's own records.
NvdrsApplication r_app;
NvdrsSetting r_setting;
NvUnicode r_name;

}  // namespace

void sl_preset_exe_name(u16 *out) {
  char path[1024];
  const char *name = "kzv.exe";
  if (plat_exe_path(path, sizeof path) && path[0]) {
    name = path;
    for (const char *p = path; *p; p++)
      if (*p == '/' || *p == '\\') name = p + 1;
  }
  u32 n = 0;
  // Stopping at 2047 leaves room for the terminator in a 2048-unit buffer. The cast to u8 keeps a
  // byte such as 0xE9 at 0x00E9; a signed char would widen to 0xFFE9.
  for (; name[n] && n < 2047; n++) out[n] = (u8)name[n];
  out[n] = 0;
}

void sl_preset_set_loader(const DrsLoader *loader) {
  plat_mutex_lock(&g_drs_lock);
  g_loader = loader ? loader : &kNone;
  g_preset.tried = false;
  g_preset.ok = false;
  g_preset.ops = nullptr;
  g_preset.cache = -2;
  g_preset.last = -1;
  g_preset.own = 0;
  g_preset.frames_override = 0;
  plat_mutex_unlock(&g_drs_lock);
}

bool drs_load(void) {
  // The attempt is marked before it is made, so a failure is remembered too and later calls
  // neither retry nor log again until the loader is replaced.
  if (g_preset.tried) return g_preset.ok;
  g_preset.tried = true;
  const DrsOps *o = g_loader->load();
  if (!o) return false;
  const void *const need[] = {(void *)o->initialize, (void *)o->create, (void *)o->destroy, (void *)o->load_settings,
                              (void *)o->save, (void *)o->find_app, (void *)o->find_profile,
                              (void *)o->create_profile, (void *)o->create_app, (void *)o->set, (void *)o->get,
                              (void *)o->del, (void *)o->global};
  bool all = true;
  for (const void *p : need) all = all && p;
  if (all && o->initialize() == 0) {
    g_preset.ok = true;
    g_preset.ops = o;
    return true;
  }
  rt_log("dlss: NVIDIA's driver settings (NVAPI) are not available: the frame generation preset is the driver's");
  return false;
}

int sl_shim_fg_preset_read(int *own) {
  if (!plat_mutex_trylock(&g_drs_lock)) {
    // The writer is at work: the value last read stands.
    if (own) *own = __atomic_load_n(&g_preset.own_seen, __ATOMIC_RELAXED);
    return __atomic_load_n(&g_preset.last, __ATOMIC_RELAXED);
  }
  if (g_preset.cache == -2) {
    // Set before the driver is asked, so a failed session leaves -1 and the next call does not
    // repeat the slow attempt.
    g_preset.cache = -1;
    NvdrsSession s = nullptr;
    if (drs_load() && g_preset.ops->create(&s) == 0) {
      const DrsOps *o = g_preset.ops;
      if (o->load_settings(s) == 0) {
        sl_preset_exe_name(r_name);
        memset(&r_app, 0, sizeof r_app);
        r_app.version = NVDRS_APP_VER;
        NvdrsProfileHandle profile = nullptr;
        // An executable without a profile of its own falls back to the global profile.
        if (o->find_app(s, r_name, &profile, &r_app) != 0 || !profile) {
          profile = nullptr;
          o->global(s, &profile);
        }
        // From here the settings are loaded, so a preset that is absent reads as 0, the default,
        // and not as the failure value -1.
        g_preset.cache = 0;
        g_preset.own = 0;
        g_preset.frames_override = 0;
        if (profile) {
          memset(&r_setting, 0, sizeof r_setting);
          r_setting.version = NVDRS_SETTING_VER;
          if (o->get(s, profile, NVDRS_FG_PRESET, &r_setting) == 0) {
            g_preset.cache = (int)r_setting.current.dword;
            // The record was cleared before the lookup, so a name in it shows that the application
            // was found; a preset reached through the global profile is then not counted as its
            // own.
            g_preset.own = r_app.app_name[0] != 0 && r_setting.setting_location == 0;
          }
          memset(&r_setting, 0, sizeof r_setting);
          r_setting.version = NVDRS_SETTING_VER;
          // Values of 16 and above are ignored and leave the override at 0.
          if (o->get(s, profile, NVDRS_FG_FRAMES, &r_setting) == 0 && r_setting.current.dword < 16)
            g_preset.frames_override = (int)r_setting.current.dword;
        }
      }
      o->destroy(s);
    }
  }
  __atomic_store_n(&g_preset.last, g_preset.cache, __ATOMIC_RELAXED);
  __atomic_store_n(&g_preset.own_seen, g_preset.own, __ATOMIC_RELAXED);
  __atomic_store_n(&g_preset.frames_override_seen, g_preset.frames_override, __ATOMIC_RELAXED);
  if (own) *own = g_preset.own;
  const int v = g_preset.cache;
  plat_mutex_unlock(&g_drs_lock);
  return v;
}

int sl_shim_fg_frames_override(void) {
  // Called only to refresh the mirrored value when a read is due.
  sl_shim_fg_preset_read(nullptr);
  return __atomic_load_n(&g_preset.frames_override_seen, __ATOMIC_RELAXED);
}
