// Executable statistics of built pipelines, and dumps of their internal representations.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/build/build_int.h"
#include "platform/plat_file.h"

namespace {

// Sizes of the stack arrays handed to the driver, and the longest KZV_SPEC_ISA entry that is
// considered.
enum { MAX_EXECS = 8, MAX_STATS = 32, MAX_IRS = 8, ISA_ENTRY_MAX = 16 };

struct StatsFns {
  std::atomic<int> fetched{0};
  PFN_vkGetPipelineExecutablePropertiesKHR props;
  PFN_vkGetPipelineExecutableStatisticsKHR stats;
  PFN_vkGetPipelineExecutableInternalRepresentationsKHR irs;
};
StatsFns g_fns;
PlatMutex g_fns_lock;

void fetch(VkDevice d) {
  plat_mutex_lock(&g_fns_lock);
  // Hooks win over the device, and all three pointers come from them together. Setting fetched
  // here makes the block below skip its lookup.
  if (!g_fns.fetched.load(std::memory_order_relaxed) && vk_pipe_build_hooks.exec_props) {
    g_fns.props = vk_pipe_build_hooks.exec_props;
    g_fns.stats = vk_pipe_build_hooks.exec_stats;
    g_fns.irs = vk_pipe_build_hooks.exec_irs;
    g_fns.fetched.store(1, std::memory_order_release);
  }
  if (!g_fns.fetched.load(std::memory_order_relaxed)) {
    g_fns.props =
        (PFN_vkGetPipelineExecutablePropertiesKHR)vkGetDeviceProcAddr(d, "vkGetPipelineExecutablePropertiesKHR");
    g_fns.stats =
        (PFN_vkGetPipelineExecutableStatisticsKHR)vkGetDeviceProcAddr(d, "vkGetPipelineExecutableStatisticsKHR");
    g_fns.irs = (PFN_vkGetPipelineExecutableInternalRepresentationsKHR)vkGetDeviceProcAddr(
        d, "vkGetPipelineExecutableInternalRepresentationsKHR");
    // Set even when the device returned null pointers, so the lookup is not repeated; users test
    // the pointers instead.
    g_fns.fetched.store(1, std::memory_order_release);
  }
  plat_mutex_unlock(&g_fns_lock);
}

// Writes the first 8 key bytes as 16 hex digits.
void key8(std::string &out, const GfxShader *s) {
  const u8 *k = gfx_shader_key(s);
  char b[3];
  for (int i = 0; i < 8; ++i) {
    snprintf(b, sizeof b, "%02x", k[i]);
    out += b;
  }
}

// Gives " vs=" and 16 digits, plus "(of ...)" with the base shader's digits for a variant. A null
// shader leaves nothing behind the equals sign. isa_wanted and digits_of rely on this form.
void label_part(std::string &out, const char *name, const GfxShader *s) {
  out += ' ';
  out += name;
  out += '=';
  if (!s) return;
  key8(out, s);
  if (const GfxShader *base = gfx_shader_variant_of(s)) {
    out += "(of ";
    key8(out, base);
    out += ')';
  }
}

// Folds the formats into one type so that a single print format serves; a float loses its
// fraction, 12.7 being logged as 12.
unsigned long long stat_value(const VkPipelineExecutableStatisticKHR &st) {
  switch (st.format) {
    case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_BOOL32_KHR:
      return st.value.b32;
    case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_INT64_KHR:
      return (unsigned long long)st.value.i64;
    case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR:
      return st.value.u64;
    case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_FLOAT64_KHR:
      return (unsigned long long)st.value.f64;
    default:
      return 0;
  }
}

// The first KZV_SPEC_ISA entry found behind an equals sign in the label.
int isa_wanted(const std::string &label) {
  const char *v = cfg_get("KZV_SPEC_ISA");
  if (!v || !*v) return 0;
  for (const char *p = v; *p;) {
    const char *end = strchr(p, ',');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    // Empty entries are skipped, as are those longer than the 16 digits a label shows for a key.
    if (len >= 1 && len <= ISA_ENTRY_MAX) {
      char want[ISA_ENTRY_MAX + 2];
      // The equals sign ties the entry to the start of a key: "01ab" finds " vs=01ab..." but
      // neither digits further in nor a base key behind "(of ".
      snprintf(want, sizeof want, "=%.*s", (int)len, p);
      if (label.find(want) != std::string::npos) return 1;
    }
    if (!end) break;
    p = end + 1;
  }
  return 0;
}

// The hex digits behind " name=" in the label (up to the next non-digit).
std::string digits_of(const std::string &label, const char *name) {
  std::string tag = std::string(" ") + name + "=";
  size_t at = label.find(tag);
  std::string out;
  if (at == std::string::npos) return out;
  // Stops at the bracket of a variant or the space before the next part, so " vs=01ab(of 77)"
  // gives "01ab".
  for (size_t i = at + tag.size(); i < label.size() && isxdigit((unsigned char)label[i]); ++i) out += label[i];
  return out;
}

void isa_dump(VkDevice d, const VkPipelineExecutableInfoKHR &ei, const char *exec, const std::string &label) {
  if (!g_fns.irs) return;
  u32 n = 0;
  // Vulkan errors are negative while VK_INCOMPLETE is positive, so a list cut to MAX_IRS still
  // goes on.
  if (g_fns.irs(d, &ei, &n, nullptr) < 0) return;
  if (n > MAX_IRS) n = MAX_IRS;
  VkPipelineExecutableInternalRepresentationKHR ir[MAX_IRS];
  for (u32 i = 0; i < n; ++i) ir[i] = {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INTERNAL_REPRESENTATION_KHR};
  // pData is still null in this call, so the driver fills in names and sizes only; the next call,
  // with buffers of those sizes, fetches the contents.
  if (g_fns.irs(d, &ei, &n, ir) < 0) return;
  std::string data[MAX_IRS];
  for (u32 i = 0; i < n; ++i) {
    data[i].assign(ir[i].dataSize, '\0');
    ir[i].pData = data[i].data();
  }
  if (g_fns.irs(d, &ei, &n, ir) < 0) return;
  std::string text;
  for (u32 i = 0; i < n; ++i) {
    // The text ends at its first zero byte, or at the buffer's end if it has none.
    size_t len = strnlen(data[i].data(), data[i].size());
    text += "==== ";
    text += ir[i].name;
    text += '\n';
    text.append(data[i].data(), len);
    text += '\n';
  }
  plat_file_mkdir_p("build/isa");
  char path[256];
  // Named by both shaders' digits and the executable, so variants of a pair get separate files
  // while rebuilds of the same pair share a path.
  snprintf(path, sizeof path, "build/isa/%s_%s_%s.txt", digits_of(label, "vs").c_str(), digits_of(label, "fs").c_str(),
           exec);
  if (!plat_file_write(path, text.data(), text.size())) {
    rt_log("vk_pipeline: isa dump not written: %s", path);
    return;
  }
  rt_log("vk_pipeline: isa%s %s -> %s", label.c_str(), exec, path);
}

}  // namespace

// Takes the same lock as fetch, so a lookup in progress finishes before the flag is cleared.
void stats_forget(void) {
  plat_mutex_lock(&g_fns_lock);
  g_fns.fetched.store(0, std::memory_order_relaxed);
  plat_mutex_unlock(&g_fns_lock);
}

void log_stats(VkPipeline pipe, const VkPipeState *s) {
  if (!pipe || !exec_stats_on()) return;
  VkDevice d = g_pipe.device;
  if (!g_fns.fetched.load(std::memory_order_acquire)) fetch(d);
  // irs is not required here, as isa_dump checks it for itself; statistics are still logged
  // without it.
  if (!g_fns.props || !g_fns.stats) return;
  std::string label;
  label_part(label, "vs", s ? s->vs : nullptr);
  label_part(label, "fs", s ? s->fs : nullptr);

  VkPipelineInfoKHR pi{VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR};
  pi.pipeline = pipe;
  u32 n = 0;
  if (g_fns.props(d, &pi, &n, nullptr) < 0) return;
  // The second call then writes at most MAX_EXECS entries, and the VK_INCOMPLETE it may return is
  // not treated as an error.
  if (n > MAX_EXECS) n = MAX_EXECS;
  VkPipelineExecutablePropertiesKHR ex[MAX_EXECS];
  for (u32 i = 0; i < n; ++i) ex[i] = {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_PROPERTIES_KHR};
  if (g_fns.props(d, &pi, &n, ex) < 0) return;
  for (u32 e = 0; e < n; ++e) {
    VkPipelineExecutableInfoKHR ei{VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR};
    ei.pipeline = pipe;
    ei.executableIndex = e;
    u32 ns = MAX_STATS;
    VkPipelineExecutableStatisticKHR st[MAX_STATS];
    for (u32 i = 0; i < ns; ++i) st[i] = {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR};
    // A failure skips this executable only; the others are still logged.
    if (g_fns.stats(d, &ei, &ns, st) < 0) continue;  // VK_INCOMPLETE keeps the first 32
    std::string line;
    char item[320];
    for (u32 i = 0; i < ns; ++i) {
      // A Vulkan description is at most 256 bytes with its terminator, and a 64-bit value 20
      // digits, so item holds a whole entry.
      snprintf(item, sizeof item, " %s=%llu", st[i].name, stat_value(st[i]));
      line += item;
    }
    rt_log("vk_pipeline: stats%s %s:%s", label.c_str(), ex[e].name, line.c_str());
    if (isa_wanted(label)) isa_dump(d, ei, ex[e].name, label);
  }
}
