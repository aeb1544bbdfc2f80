// Validation messages: every error is counted, and each distinct message is logged at most three
// times, so a message repeated per draw cannot flood the log.
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device_int.h"
#include "platform/plat_thread.h"

namespace {

constexpr int kKeys = 512;
constexpr size_t kKeyLen = 96;
constexpr u32 kTimesLogged = 3;
constexpr char kGeneralLayoutAdvice[] = "UNASSIGNED-CoreValidation-DrawState-InvalidImageLayout";

struct Seen {
  PlatMutex lock;
  int n GUARDED_BY(lock);
  char key[kKeys][kKeyLen + 1] GUARDED_BY(lock);
  u32 count[kKeys] GUARDED_BY(lock);
};
Seen g_seen;

// Whether this sighting of the key is to be logged.
bool note(const char *key) {
  plat_mutex_lock(&g_seen.lock);
  bool log = false;
  int i = 0;
  while (i < g_seen.n && strcmp(g_seen.key[i], key) != 0) i++;
  if (i < g_seen.n) {
    log = g_seen.count[i] < kTimesLogged;
    g_seen.count[i]++;
  } else if (g_seen.n < kKeys) {  // a full table still counts errors but logs no new message
    snprintf(g_seen.key[i], sizeof g_seen.key[i], "%s", key);
    g_seen.count[i] = 1;
    g_seen.n++;
    log = true;
  }
  plat_mutex_unlock(&g_seen.lock);
  return log;
}

}  // namespace

void vk_debug_reset(void) {
  plat_mutex_lock(&g_seen.lock);
  g_seen.n = 0;
  plat_mutex_unlock(&g_seen.lock);
}

VkBool32 VKAPI_CALL vk_debug_cb(VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT type,
                                const VkDebugUtilsMessengerCallbackDataEXT *data, void *user) {
  const bool error = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0;
  // Texture images live in the GENERAL layout by design (every pass, copy and sampler reads them
  // there without transitions); the layer's advice to use a transfer layout is not a finding.
  if (!error && type == VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT && data && data->pMessageIdName &&
      strcmp(data->pMessageIdName, kGeneralLayoutAdvice) == 0)
    return VK_FALSE;
  if (error && user) ((VkCtx *)user)->validation_errors.fetch_add(1, std::memory_order_relaxed);
  char names[160] = "";
  size_t len = 0;
  for (u32 i = 0; data && i < data->objectCount && len + 1 < sizeof names; i++) {
    const char *nm = data->pObjects[i].pObjectName;
    if (!nm) continue;
    int w = snprintf(names + len, sizeof names - len, " [%s]", nm);
    if (w > 0) len += (size_t)w;
  }
  char key[kKeyLen + 1];
  const char *id = data && data->pMessageIdName ? data->pMessageIdName : "?";
  snprintf(key, sizeof key, "%s%s", id, names);
  if (note(key))
    rt_log("vk validation %s:%s %s", error ? "error" : "warning", names,
           data && data->pMessage ? data->pMessage : "");
  return VK_FALSE;
}
