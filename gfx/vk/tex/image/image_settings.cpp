// The settings of image creation, each read once on first use.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/tex/image/tex_image_int.h"

namespace {

// Gives image creation its tunable settings, each from a named setting or a default that may
// depend on the device. Each accessor passes its slot and its reader to read_once, which runs the
// reader under one shared lock and afterwards serves the stored number without locking. INT64_MIN
// marks a slot as unread, so a reader must not return it; the ones here return 0, 1 or a positive
// limit. The reset puts that mark back, and the next call reads again.
constexpr i64 kUnread = INT64_MIN;
PlatMutex g_read_lock;
std::atomic<i64> g_tex_max{kUnread}, g_list{kUnread}, g_list_storage{kUnread}, g_bc1{kUnread}, g_spill{kUnread};

i64 read_once(std::atomic<i64> *slot, i64 (*read)(void)) {
  i64 v = slot->load(std::memory_order_acquire);
  if (v != kUnread) return v;
  plat_mutex_lock(&g_read_lock);
  // Another thread may have filled the slot while this one waited for the lock; without this
  // second look the reader would run, and log, twice.
  v = slot->load(std::memory_order_relaxed);
  if (v == kUnread) {
    v = read();
    slot->store(v, std::memory_order_release);
  }
  plat_mutex_unlock(&g_read_lock);
  return v;
}

i64 read_tex_max(void) {
  i64 v = 0;
  if (!setting_number("KZV_TEX_MAX", &v)) {
    VkCtx *c = vk_ctx();
    // Without a device context the default is 0, and that answer is kept like any other until a
    // reset.
    v = c && c->props.vendorID == 0x5143 ? 1024 : 0;
  }
  if (v > 0) rt_log("vk: textures of 8192 texels or more cut to %lld (KZV_TEX_MAX)", (long long)v);
  // A negative setting counts as 0: -5 gives 0, 2048 stays 2048.
  return v > 0 ? v : 0;
}

i64 read_list(void) {
  i64 v = 0;
  if (!setting_number("KZV_VK_FORMAT_LIST", &v)) {
    VkCtx *c = vk_ctx();
    v = c && c->props.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  }
  rt_log("vk: render targets list their view formats (DCC): %s", v ? "on" : "off");
  return v != 0;
}

i64 read_list_storage(void) {
  i64 v = 1;
  // Sets 1 again so that the default holds whatever a failed call left in v.
  if (!setting_number("KZV_VK_FORMAT_LIST_STORAGE", &v)) v = 1;
  if (!v)
    rt_log("vk: render targets with storage usage do not list their view formats (KZV_VK_FORMAT_LIST_STORAGE=0)");
  return v != 0;
}

i64 read_bc1(void) {
  const char *s = cfg_get("KZV_ASTC_BC1");
  i64 v = 1;
  // A setting that is present but empty keeps the default of 1.
  if (s && *s && setting_number("KZV_ASTC_BC1", &v)) return v != 0;
  return 1;
}

i64 read_spill(void) {
  i64 v = 0;
  return setting_number("KZV_POOL_SPILL", &v) && v != 0;
}

}  // namespace

i64 tex_max_limit(void) { return read_once(&g_tex_max, read_tex_max); }
int format_list_on(void) { return (int)read_once(&g_list, read_list); }
int format_list_storage(void) { return (int)read_once(&g_list_storage, read_list_storage); }
int astc_bc1_on(void) { return (int)read_once(&g_bc1, read_bc1); }
int pool_spill_on(void) { return (int)read_once(&g_spill, read_spill); }

void tex_image_settings_reset(void) {
  for (std::atomic<i64> *s : {&g_tex_max, &g_list, &g_list_storage, &g_bc1, &g_spill}) s->store(kUnread);
}
