// Attaching Reflex to the presenting swapchain, applying the mode, and releasing it.
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/present/dlss/vk_dlss.h"
#include "gfx/present/reflex/vk_reflex_state.h"
#include "gfx/vk/device/vk_device.h"

// Keeps the one shared Reflex record and moves it between its states. The first swapchain attach
// loads the extension's functions and creates the timeline semaphore, and later attaches only swap
// the handle and apply the mode again. The atomic loaded flag tells the frame code whether that
// setup succeeded, while rl guards the handle, the mode and the extension's functions. Release
// returns the record to the untried state, so a later attach sets it up afresh.
ReflexState g_rfx;

namespace {

const ReflexDeviceFns *g_fns_override;  // tests; set while no Reflex call runs

int default_bridge(void) { return vk_dlssg_reflex(); }
u32 default_fg_frames(void) { return vk_dlssg_frames(); }
constexpr ReflexDeps kDeps = {default_bridge, default_fg_frames};
std::atomic<const ReflexDeps *> g_deps{&kDeps};

// Succeeds only with all four functions present; one null pointer rejects the whole set, so later
// calls need no check of their own.
bool take_fns(VkDevice dev, ReflexDeviceFns *out) {
  if (g_fns_override) {
    *out = *g_fns_override;
  } else {
    out->sleep_mode = (PFN_vkSetLatencySleepModeNV)vkGetDeviceProcAddr(dev, "vkSetLatencySleepModeNV");
    out->sleep = (PFN_vkLatencySleepNV)vkGetDeviceProcAddr(dev, "vkLatencySleepNV");
    out->marker = (PFN_vkSetLatencyMarkerNV)vkGetDeviceProcAddr(dev, "vkSetLatencyMarkerNV");
    out->wait = vkWaitSemaphores;
  }
  return out->sleep_mode && out->sleep && out->marker && out->wait;
}

}  // namespace

void vk_reflex_set_device_fns(const ReflexDeviceFns *fns) { g_fns_override = fns; }
void vk_reflex_set_deps(const ReflexDeps *deps) { g_deps.store(deps ? deps : &kDeps); }

int rfx_bridge(void) { return g_deps.load()->bridge(); }

// The setting decides first; any text other than boost or on leaves the choice to frame
// generation. With fg_frames at 0 the result is 0, with 2 it is 1, never 2.
int vk_reflex_wanted_mode(void) {
  const char *v = cfg_value("KZV_REFLEX");
  if (strcmp(v, "boost") == 0) return 2;
  if (strcmp(v, "on") == 0) return 1;
  return g_deps.load()->fg_frames() != 0 ? 1 : 0;
}

const char *rfx_mode_text(int m) { return m == 2 ? "on + boost" : m == 1 ? "on" : "off"; }

// Unforced calls skip the driver when the mode is unchanged. An attach forces it, because the
// sleep mode belongs to a swapchain and a new one has not been told. The mode is recorded whatever
// the driver answers.
void rfx_apply_mode_locked(int force) {
  const int m = vk_reflex_wanted_mode();
  if (!force && m == g_rfx.mode) return;
  VkLatencySleepModeInfoNV info{VK_STRUCTURE_TYPE_LATENCY_SLEEP_MODE_INFO_NV};
  info.lowLatencyMode = m != 0;
  info.lowLatencyBoost = m == 2;
  info.minimumIntervalUs = 0;
  const VkResult r = g_rfx.fn.sleep_mode(g_rfx.device, g_rfx.sc, &info);
  if (m != g_rfx.mode) rt_log("reflex: %s (%d)", rfx_mode_text(m), (int)r);
  g_rfx.mode = m;
}

int vk_reflex_supported(void) {
  VkCtx *c = vk_ctx();
  return c && (c->has_low_latency || rfx_bridge());
}

void vk_reflex_swapchain(VkSwapchainKHR sc) {
  VkCtx *c = vk_ctx();
  if (!c || !c->has_low_latency || rfx_bridge()) return;
  plat_mutex_lock(&g_rfx.rl);
  if (g_rfx.loaded.load() == 0) {
    // Marked missing before the attempt, so a failure is not tried again at each new swapchain
    // until release or reset puts back 0.
    g_rfx.loaded.store(-1);
    if (!take_fns(c->device, &g_rfx.fn)) {
      rt_log("reflex: VK_NV_low_latency2 functions missing: Reflex off");
    } else {
      VkSemaphoreTypeCreateInfo ti{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
      ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
      // Matches sem_val at 0: the first sleep then asks for value 1, and a timeline semaphore may
      // only move upwards.
      ti.initialValue = 0;
      VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &ti};
      if (vkCreateSemaphore(c->device, &si, nullptr, &g_rfx.sem) == VK_SUCCESS) {
        g_rfx.device = c->device;
        g_rfx.sem_val = 0;
        g_rfx.loaded.store(1);
      } else {
        g_rfx.sem = VK_NULL_HANDLE;
      }
    }
  }
  if (g_rfx.loaded.load() == 1) {
    g_rfx.sc = sc;
    if (sc) rfx_apply_mode_locked(1);
  }
  plat_mutex_unlock(&g_rfx.rl);
}

// A game thread may still wait on the sleep's semaphore outside the lock: the semaphore goes only
// after the last such wait ended (each is bounded by RFX_WAIT_NS).
void vk_reflex_release(void) {
  VkCtx *c = vk_ctx();
  plat_mutex_lock(&g_rfx.rl);
  // Cleared before the wait below, which gives up rl meanwhile: a frame starting then finds no
  // swapchain and cannot become a new waiter.
  g_rfx.sc = VK_NULL_HANDLE;
  g_rfx.mode = -1;
  while (g_rfx.waiters > 0) plat_cond_wait(&g_rfx.idle, &g_rfx.rl);
  if (c && g_rfx.sem) vkDestroySemaphore(g_rfx.device ? g_rfx.device : c->device, g_rfx.sem, nullptr);
  g_rfx.sem = VK_NULL_HANDLE;
  g_rfx.sem_val = 0;
  g_rfx.loaded.store(0);
  plat_mutex_unlock(&g_rfx.rl);
}

VkSemaphore vk_reflex_semaphore(u64 *asked) {
  plat_mutex_lock(&g_rfx.rl);
  const VkSemaphore s = g_rfx.sem;
  if (asked) *asked = g_rfx.sem_val;
  plat_mutex_unlock(&g_rfx.rl);
  return s;
}

void vk_reflex_reset(void) {
  plat_mutex_lock(&g_rfx.rl);
  g_rfx.fn = ReflexDeviceFns{};
  g_rfx.device = VK_NULL_HANDLE;
  g_rfx.sem = VK_NULL_HANDLE;
  g_rfx.sem_val = 0;
  g_rfx.sc = VK_NULL_HANDLE;
  g_rfx.mode = -1;
  g_rfx.cfg_seen = 0;
  g_rfx.waiters = 0;
  g_rfx.loaded.store(0);
  g_rfx.sim_id.store(0);
  g_rfx.sl_mode.store(-1);
  g_rfx.sl_cfg_seen.store(0);
  for (auto &s : g_rfx.started) s.store(0);
  g_rfx.input_marked.store(0);
  plat_mutex_unlock(&g_rfx.rl);
}

namespace {
// Runs at static initialisation, because zeroed memory is not the idle state: mode and sl_mode
// must start at -1, as 0 would mean that off was already applied.
[[maybe_unused]] const bool reset_once = (vk_reflex_reset(), true);
}  // namespace
