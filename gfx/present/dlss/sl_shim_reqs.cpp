// What the vendor's features ask of the Vulkan instance and device: extensions and queues.
#include <cstring>

#include "core/base/host.h"
#include "gfx/present/dlss/sl_shim_int.h"

namespace {

// Collects what the enabled features need from Vulkan before the instance and the device are
// created. Each feature is asked through query, its device extensions are compared with the
// offered ones by missing, and merge gathers the names without repeats in the lists of g_sl.
// sl_shim_instance_extensions fills the instance list alone; sl_shim_requirements rebuilds both
// lists, adds up the queues and decides whether frame generation stays wanted. The callers receive
// pointers into g_sl, so a later call changes what they see.
const char *const kBda = "VK_EXT_buffer_device_address";

// Pairs a feature id with the name used for it in the log.
struct FgFeature {
  u32 id;
  const char *name;
};
// The loops in sl_shim_requirements count to 3 and index this table and fr together, so a new
// entry needs both changed.
const FgFeature kFg[3] = {{SL_FEATURE_DLSS_G, "DLSS frame generation"}, {SL_FEATURE_REFLEX, "Reflex"},
                          {SL_FEATURE_PCL, "PCL"}};

// Appends the names not already in the list while it has room.
void merge(const char **list, u32 *n, u32 cap, const char *const *names, u32 count) {
  // Stores pointers, not copies, so the strings must outlive the list. With A, B in the list, the
  // names B, C add just C and *n goes from 2 to 3; names beyond cap are dropped silently.
  for (u32 i = 0; names && i < count; i++) {
    if (!names[i]) continue;
    bool have = false;
    for (u32 j = 0; j < *n && !have; j++) have = strcmp(list[j], names[i]) == 0;
    if (!have && *n < cap) list[(*n)++] = names[i];
  }
}

// The record is cleared first because callers reuse one for several features, and a failed query
// must not leave the previous feature's lists in it.
int query(u32 feature, SlFeatureRequirements *r) {
  *r = SlFeatureRequirements{};
  r->version = 2;
  return g_sl.ops->get_requirements(feature, r);
}

// The first device extension of r (the buffer-address one excepted) that is not available.
const char *missing(const SlFeatureRequirements &r, const VkExtensionProperties *available, u32 n) {
  for (u32 i = 0; i < r.n_dev_ext; i++) {
    const char *e = r.dev_ext[i];
    // The name passes here even when it is not offered, yet merge still lists it, so the device
    // list can hold a name absent from available.
    if (!e || strcmp(e, kBda) == 0) continue;
    bool found = false;
    for (u32 j = 0; j < n && !found; j++) found = strcmp(available[j].extensionName, e) == 0;
    if (!found) return e;
  }
  return nullptr;
}

}  // namespace

// A frame generation feature that gives no answer is skipped here without a log line;
// sl_shim_requirements asks again and makes the decision.
int sl_shim_instance_extensions(const char ***names, u32 *count) {
  if (!g_sl.init.load()) return 0;
  g_sl.n_inst = 0;
  SlFeatureRequirements r;
  const int e = query(SL_FEATURE_DLSS, &r);
  if (e != 0) {
    rt_log("dlss: no requirements for DLSS (%d): instance extensions unavailable", e);
    return 0;
  }
  merge(g_sl.inst_ext, &g_sl.n_inst, 32, r.inst_ext, r.n_inst_ext);
  if (g_sl.want_fg) {
    for (const FgFeature &f : kFg)
      if (query(f.id, &r) == 0) merge(g_sl.inst_ext, &g_sl.n_inst, 32, r.inst_ext, r.n_inst_ext);
  }
  if (names) *names = g_sl.inst_ext;
  if (count) *count = g_sl.n_inst;
  return 1;
}

// Returning 0 means no DLSS at all and leaves the outputs unwritten. A failure in frame generation
// still returns 1, with the needs of upscaling alone.
int sl_shim_requirements(const VkExtensionProperties *available, u32 n, const char ***dev, u32 *n_dev,
                         const char ***inst, u32 *n_inst, u32 *gfx_queues, u32 *compute_queues) {
  if (!g_sl.init.load()) return 0;
  SlFeatureRequirements dlss;
  int e = query(SL_FEATURE_DLSS, &dlss);
  if (e != 0) {
    rt_log("dlss: no requirements for DLSS (%d): unavailable", e);
    return 0;
  }
  if (const char *m = missing(dlss, available, n)) {
    rt_log("dlss: GPU/driver lacks device extension %s: DLSS unavailable, falling back to FSR 1", m);
    return 0;
  }
  // Emptied only once DLSS has passed, so a refusal above keeps the instance list already built.
  g_sl.n_inst = g_sl.n_dev = 0;
  merge(g_sl.dev_ext, &g_sl.n_dev, 64, dlss.dev_ext, dlss.n_dev_ext);
  merge(g_sl.inst_ext, &g_sl.n_inst, 32, dlss.inst_ext, dlss.n_inst_ext);
  SlFeatureRequirements common;
  // Asked for the log only: its queues are not added to the totals.
  if (query(SL_FEATURE_COMMON, &common) == 0)
    rt_log("dlss: Streamline common plugin: %u graphics, %u compute, %u optical flow queues; DLSS: %u, %u, %u",
           common.n_gfx_queues, common.n_compute_queues, common.n_of_queues, dlss.n_gfx_queues,
           dlss.n_compute_queues, dlss.n_of_queues);
  // The totals are sums over features: if DLSS asks for 0 compute queues and the three others for
  // 1, 0 and 1, c ends at 2.
  u32 g = dlss.n_gfx_queues, c = dlss.n_compute_queues;
  if (g_sl.want_fg) {
    SlFeatureRequirements fr[3];
    bool ok = true;
    // The three are first all checked and only then merged, so a refusal by the last leaves no
    // extensions or queues of the first two behind.
    for (int i = 0; i < 3 && ok; i++) {
      e = query(kFg[i].id, &fr[i]);
      if (e != 0) {
        rt_log("dlss: no requirements for %s: DLSS frame generation unavailable", kFg[i].name);
        ok = false;
      } else if (const char *m = missing(fr[i], available, n)) {
        rt_log("dlss: GPU/driver lacks device extension %s for %s: DLSS frame generation unavailable", m,
               kFg[i].name);
        ok = false;
      }
    }
    // This also makes sl_shim_set_vulkan skip its frame generation part.
    if (!ok) g_sl.want_fg = false;
    for (int i = 0; i < 3 && ok; i++) {
      rt_log("dlss: %s asks for %u graphics, %u compute, %u optical flow queues, %u device extensions", kFg[i].name,
             fr[i].n_gfx_queues, fr[i].n_compute_queues, fr[i].n_of_queues, fr[i].n_dev_ext);
      merge(g_sl.dev_ext, &g_sl.n_dev, 64, fr[i].dev_ext, fr[i].n_dev_ext);
      merge(g_sl.inst_ext, &g_sl.n_inst, 32, fr[i].inst_ext, fr[i].n_inst_ext);
      g += fr[i].n_gfx_queues;
      c += fr[i].n_compute_queues;
    }
  }
  if (dev) *dev = g_sl.dev_ext;
  if (n_dev) *n_dev = g_sl.n_dev;
  if (inst) *inst = g_sl.inst_ext;
  if (n_inst) *n_inst = g_sl.n_inst;
  if (gfx_queues) *gfx_queues = g;
  if (compute_queues) *compute_queues = c;
  return 1;
}
