// Writing the frame-generation preset into the driver profile of this executable, on a thread of
// its own. Calls arrive from the settings page in order; one writer takes the latest value from a
// mailbox, so the last preset asked for is the one left in the profile.
#include <cstring>

#include "core/base/host.h"
#include "gfx/present/dlss/sl_preset_state.h"
#include "gfx/present/dlss/sl_shim.h"

namespace {

PlatMutex g_mail;
PlatCond g_mail_idle;
int g_pending GUARDED_BY(g_mail) = -1;  // the preset still to write, -1 none
bool g_running GUARDED_BY(g_mail);      // a writer thread is at work

// The writer's own records.
NvdrsApplication w_app;
NvdrsProfile w_profile;
NvdrsSetting w_setting;
NvUnicode w_name;

const char *const kNames[4] = {"default", "A", "B", "C"};

void put16(u16 *dst, const char *src) {
  u32 n = 0;
  for (; src[n] && n < 2047; n++) dst[n] = (u8)src[n];
  dst[n] = 0;
}

// 1 when the profile holds the preset afterwards.
bool write_in(const DrsOps *o, NvdrsSession s, int preset) {
  sl_preset_exe_name(w_name);
  memset(&w_app, 0, sizeof w_app);
  w_app.version = NVDRS_APP_VER;
  NvdrsProfileHandle profile = nullptr;
  if (o->find_app(s, w_name, &profile, &w_app) != 0 || !profile) {
    profile = nullptr;
    if (preset == 0) return true;  // nothing to remove
    u16 pname[2048];
    put16(pname, "KZV-QUARVO");
    if (o->find_profile(s, pname, &profile) != 0 || !profile) {
      memset(&w_profile, 0, sizeof w_profile);
      w_profile.version = NVDRS_PROFILE_VER;
      memcpy(w_profile.profile_name, pname, sizeof pname);
      profile = nullptr;
      if (o->create_profile(s, &w_profile, &profile) != 0 || !profile) return false;
    }
    memset(&w_app, 0, sizeof w_app);
    w_app.version = NVDRS_APP_VER;
    memcpy(w_app.app_name, w_name, sizeof w_name);
    put16(w_app.friendly_name, "KZV-QUARVO");
    if (const int e = o->create_app(s, profile, &w_app)) rt_log("dlss: driver profile: application not added (%d)", e);
  }
  if (preset == 0) {
    if (o->del(s, profile, NVDRS_FG_PRESET) != 0) return true;  // it was not there
    return o->save(s) == 0;
  }
  memset(&w_setting, 0, sizeof w_setting);
  w_setting.version = NVDRS_SETTING_VER;
  w_setting.setting_id = NVDRS_FG_PRESET;
  w_setting.setting_type = 0;
  w_setting.current.dword = (u32)preset;
  if (const int e = o->set(s, profile, &w_setting)) {
    rt_log("dlss: driver profile: preset not set (%d)", e);
    return false;
  }
  return o->save(s) == 0;
}

void write_one(int preset) {
  plat_mutex_lock(&g_drs_lock);
  bool written = false;
  NvdrsSession s = nullptr;
  if (drs_load() && g_preset.ops->create(&s) == 0) {
    if (g_preset.ops->load_settings(s) == 0) written = write_in(g_preset.ops, s, preset);
    g_preset.ops->destroy(s);
  }
  rt_log("dlss: frame generation preset %s %s in the driver profile of this executable", kNames[preset],
         written ? "written" : "NOT written");
  g_preset.cache = -2;
  plat_mutex_unlock(&g_drs_lock);
}

void writer(void *) {
  for (;;) {
    plat_mutex_lock(&g_mail);
    const int preset = g_pending;
    g_pending = -1;
    if (preset < 0) {
      g_running = false;
      plat_cond_broadcast(&g_mail_idle);
      plat_mutex_unlock(&g_mail);
      return;
    }
    plat_mutex_unlock(&g_mail);
    write_one(preset);
  }
}

}  // namespace

int sl_shim_fg_preset_write(u32 preset) {
  if (preset > 3) return 0;
  plat_mutex_lock(&g_mail);
  g_pending = (int)preset;
  int ok = 1;
  if (!g_running) {
    g_running = true;
    if (!plat_thread_spawn(writer, nullptr, "dlss preset", 0)) {
      g_running = false;
      g_pending = -1;
      plat_cond_broadcast(&g_mail_idle);
      ok = 0;
    }
  }
  plat_mutex_unlock(&g_mail);
  return ok;
}

void sl_preset_wait_idle(void) {
  plat_mutex_lock(&g_mail);
  while (g_running) plat_cond_wait(&g_mail_idle, &g_mail);
  plat_mutex_unlock(&g_mail);
}
