// The class of the GPU's memory ("discrete" or "uma"), the heap and type lines, the memory mode
// and the other memory settings, all decided once when the device is created.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/mode/vk_mode_int.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"

// vk_mem_class_log classifies the device from its type and heaps, logs what it found, then picks
// the memory mode and stores the results in globals. The class must come first because the
// automatic mode depends on it. mem_class_decide and mem_mode_decide work from their arguments
// alone and return the reason as text along with the decision. settings_read fills in the
// remaining switches from the configuration.
int g_discrete;
// These initial values hold until settings_read runs.
int mirror_gap = 2, mirror_cpu_gen = 1, shadow_cpu_gen = 1, shadow_on, vk_dirty_census, read_traps = 1, wb_defer = 1;

namespace {

constexpr u64 kBigHeap = 1ull << 30;

const char *type_name(u32 t) {
  static const char *const names[] = {"other", "integrated", "discrete", "virtual", "cpu"};
  return t <= 4 ? names[t] : "unknown";
}

// A whole base-10 integer setting; def when unset, empty or not a number; negative values are 0.
int setting_count(const char *key, int def) {
  const char *v = cfg_get(key);
  if (!v || !*v) return def;
  char *end = nullptr;
  long long n = strtoll(v, &end, 10);
  // The whole text must be a number: "12" gives 12 but "12x" gives def. "-3" gives 0, and
  // 5000000000 is clamped to 0x7fffffff.
  if (end == v || *end) return def;
  if (n < 0) return 0;
  return n > 0x7fffffff ? 0x7fffffff : (int)n;
}

int setting_shadow(void) {
  const char *v = cfg_get("KZV_SHADOW");
  if (!v || !*v) return 0;
  // Only a lone "0" switches it off; "01" or other non-empty text switches it on.
  if (v[0] == '0') return v[1] != 0;
  return 1;
}

int setting_dirty(void) {
  const char *v = cfg_get("KZV_DIRTY_CENSUS");
  // Needs perf tracing as well as the setting.
  return v && *v && strcmp(v, "0") != 0 && (rt_trace & RT_TRACE_PERF) != 0;
}

// Appends to a line buffer, keeping it terminated when it fills.
void add(char *buf, size_t n, size_t *len, const char *fmt, ...) RT_PRINTF(4, 5);
void add(char *buf, size_t n, size_t *len, const char *fmt, ...) {
  // One byte stays reserved for the terminator; once the buffer is full, further calls add
  // nothing.
  if (*len + 1 >= n) return;
  va_list ap;
  va_start(ap, fmt);
  int w = vsnprintf(buf + *len, n - *len, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it wanted, so a cut-off write moves len to the last byte instead
  // of past the end.
  if (w > 0) *len += (size_t)w < n - *len ? (size_t)w : n - *len - 1;
}

void settings_read(void) {
  mirror_gap = setting_count("KZV_MIRROR_GAP", 2);
  mirror_cpu_gen = rt_knob("MIRROR_CPU_GEN", "1");
  shadow_cpu_gen = rt_knob("SHADOW_CPU_GEN", "1");
  freeze_idle = setting_count("KZV_FREEZE_IDLE", 60);
  shadow_on = setting_shadow();
  vk_dirty_census = setting_dirty();
  const char *rt = cfg_get("KZV_READ_TRAPS");
  // On unless the setting is exactly "0"; unset and empty leave it on.
  read_traps = !(rt && strcmp(rt, "0") == 0);
  wb_defer = rt_knob("SHADOW_WB_DEFER", "1");
  if (shadow_on) {
    rt_log("mem: shadow storage: CPU-visible pools are host-visible copies of guest memory, not imports%s",
           " (KZV_SHADOW)");
    static const char *const how[] = {"wait for", "queued while another thread holds",
                                      "queued while another thread holds it in the B blocks; else wait for"};
    // A value outside 0 to 2 is described with the text for 1; wb_defer itself keeps its value.
    rt_log("mem: fence write-backs %s shadow_lock (KZV_SHADOW_WB_DEFER)", how[wb_defer < 0 || wb_defer > 2 ? 1 : wb_defer]);
  }
}

}  // namespace

// The type is tested before the heaps, so the heaps matter for discrete devices alone. Such a
// device with an 8 GiB local heap and a host heap gives 1; with a single 16 GiB local heap it
// gives 0, as every heap is device-local.
MemClass mem_class_decide(VkPhysicalDeviceType type, const VkPhysicalDeviceMemoryProperties *m) {
  int big_local = 0, host_heap = 0;
  for (u32 i = 0; i < m->memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; i++) {
    const VkMemoryHeap &h = m->memoryHeaps[i];
    if (h.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
      // A smaller local heap, say 256 MiB, sets neither flag.
      if (h.size >= kBigHeap) big_local = 1;
    } else {
      host_heap = 1;
    }
  }
  if (type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) return {0, "integrated gpu"};
  if (type != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) return {0, "not a discrete gpu"};
  if (!big_local) return {0, "no device-local heap of 1 GiB or more"};
  if (!host_heap) return {0, "every heap is device-local"};
  return {1, "device-local heap separate from host memory"};
}

// Verify also turns mirrors on, since it has nothing to compare without them. The match is exact,
// so "Import" is unknown: it is decided like auto but flagged so that the caller can log it. A
// null word is plain auto.
MemMode mem_mode_decide(const char *word, int discrete) {
  const char *w = word ? word : "auto";
  if (strcmp(w, "import") == 0) return {0, 0, 0, "import", "KZV_MEMORY=import"};
  if (strcmp(w, "mirror") == 0) return {1, 0, 0, "mirror", "KZV_MEMORY=mirror"};
  if (strcmp(w, "verify") == 0) return {1, 1, 0, "verify", "KZV_MEMORY=verify"};
  int unknown = strcmp(w, "auto") != 0;
  if (discrete) return {1, 0, unknown, "mirror", "auto, discrete gpu"};
  return {0, 0, unknown, "import", "auto, uma"};
}

void vk_mem_class_log(const VkPhysicalDeviceProperties *p, const VkPhysicalDeviceMemoryProperties *m) {
  MemClass c = mem_class_decide(p->deviceType, m);
  g_discrete = c.discrete;
  char buf[2048];
  size_t len = 0;
  buf[0] = 0;
  add(buf, sizeof buf, &len, "mem: class %s (%s; device type %d %s, %s)", c.discrete ? "discrete" : "uma", c.reason,
      (int)p->deviceType, type_name((u32)p->deviceType), p->deviceName);
  for (u32 i = 0; i < m->memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; i++) {
    const VkMemoryHeap &h = m->memoryHeaps[i];
    add(buf, sizeof buf, &len, "; heap %u %.0f MiB flags %#x%s%s", i, (double)h.size / 1048576.0, h.flags,
        (h.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) ? " DEVICE_LOCAL" : "",
        (h.flags & VK_MEMORY_HEAP_MULTI_INSTANCE_BIT) ? " MULTI_INSTANCE" : "");
  }
  // Passed as an argument, so a percent sign in the device name is not taken as a format.
  rt_log("%s", buf);
  len = 0;
  add(buf, sizeof buf, &len, "mem: types");
  for (u32 i = 0; i < m->memoryTypeCount && i < VK_MAX_MEMORY_TYPES; i++) {
    const VkMemoryType &t = m->memoryTypes[i];
    u32 f = t.propertyFlags;
    add(buf, sizeof buf, &len, "; %u heap %u flags %#x%s%s%s%s%s", i, t.heapIndex, f,
        (f & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) ? " DEVICE_LOCAL" : "",
        (f & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) ? " HOST_VISIBLE" : "",
        (f & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) ? " HOST_COHERENT" : "",
        (f & VK_MEMORY_PROPERTY_HOST_CACHED_BIT) ? " HOST_CACHED" : "",
        (f & VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT) ? " LAZY" : "");
  }
  rt_log("%s", buf);

  const char *word = cfg_value("KZV_MEMORY");
  MemMode mode = mem_mode_decide(word, c.discrete);
  // word is not null here, because null is treated as auto and never flagged.
  if (mode.unknown) rt_log("mem: KZV_MEMORY=%s is not import, mirror, verify or auto: auto", word);
  vk_mirror_on = mode.mirror;
  mirror_verify = mode.verify;
  settings_read();
  rt_log("mem: mode %s (%s): %s", mode.name, mode.why,
         mode.mirror ? "pools used as buffers get a device-local mirror" : "every CPU-visible pool is imported host memory");
}
