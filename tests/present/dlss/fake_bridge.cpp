/*
 * Implements a fake of the Streamline function table that the DLSS tests run against.
 * fake_bridge_install makes a new FakeBridge, points g_fake at it and gives the shim a loader
 * whose table leads to the f_ functions; f_feature_fn hands out the fn_ ones by name. Most of them
 * note the call and copy their arguments into g_fake, and many then take their return value from
 * its script. A test sets up the returned object first, drives the real code, and reads the
 * records afterwards.
 */
#include "tests/present/dlss/fake_bridge.h"

#include <algorithm>
#include <cstring>

#include "gfx/present/dlss/sl_shim_int.h"

namespace {

// The table holds plain functions without a context argument, so they all reach the current fake
// through this pointer.
FakeBridge *g_fake;
// A made-up address that is only compared or passed on, never followed.
SlFrameToken *const kToken = reinterpret_cast<SlFrameToken *>(0x70);

// The paths are copied into strings because the caller's arrays need not outlive the call. A null
// log path is stored as an empty string.
int f_init(const SlPreferences *p, u64) {
  g_fake->call("init");
  g_fake->prefs = *p;
  g_fake->plugin_paths.assign(p->plugin_paths, p->plugin_paths + p->n_plugin_paths);
  g_fake->logs_path = p->logs_path ? p->logs_path : "";
  return g_fake->result("init");
}
// Counted under its own lock and left out of calls, so a test checks shutdowns and not
// count("shutdown").
int f_shutdown(void) {
  std::lock_guard<std::mutex> l(g_fake->shutdown_lock);
  g_fake->shutdowns++;
  return 0;
}
int f_supported(u32 feature, VkPhysicalDevice) {
  g_fake->call("supported:" + std::to_string(feature));
  return g_fake->result("supported:" + std::to_string(feature));
}
// The pointers handed out lead into the fake's own vectors, so a test must not change the
// extension lists while the caller still uses them. A feature nobody set up gets empty lists and
// zero queues, since the lookup creates the entry.
int f_reqs(u32 feature, SlFeatureRequirements *r) {
  g_fake->call("requirements:" + std::to_string(feature));
  auto &d = g_fake->dev_ext[feature];
  auto &i = g_fake->inst_ext[feature];
  r->n_dev_ext = (u32)d.size();
  r->dev_ext = d.data();
  r->n_inst_ext = (u32)i.size();
  r->inst_ext = i.data();
  r->n_gfx_queues = g_fake->gfx_queues[feature];
  r->n_compute_queues = g_fake->compute_queues[feature];
  return g_fake->result("requirements:" + std::to_string(feature));
}
int f_vkinfo(const SlVulkanInfo *vi) {
  g_fake->call("set_vulkan_info");
  g_fake->vk = *vi;
  return g_fake->result("set_vulkan_info");
}

int fn_optimal(const SlDlssOptions *, void *) { return 0; }
int fn_dlss_options(u32, const SlDlssOptions *o) {
  g_fake->call("dlss_options");
  g_fake->dlss_options.push_back(*o);
  return g_fake->result("dlss_options");
}
int fn_reflex_options(const SlReflexOptions *o) {
  g_fake->call("reflex_options");
  g_fake->reflex_options.push_back(*o);
  return g_fake->result("reflex_options");
}
int fn_reflex_sleep(const SlFrameToken *) {
  g_fake->call("reflex_sleep");
  return g_fake->result("reflex_sleep");
}
int fn_pcl(u32 marker, const SlFrameToken *) {
  g_fake->call("pcl_marker");
  g_fake->pcl_markers.push_back(marker);
  return 0;
}
int fn_fg_options(u32, const SlDlssgOptions *o) {
  g_fake->call("fg_options");
  g_fake->fg_options.push_back(*o);
  return g_fake->result("fg_options");
}
int fn_fg_state(u32, SlDlssgState *s, const void *) {
  g_fake->call("fg_state");
  // The whole struct is overwritten by the scripted state, so the caller's version is kept aside
  // and put back.
  const u32 version = s->version;
  *s = g_fake->fg_state;
  s->version = version;
  return g_fake->result("fg_state");
}

int f_feature_fn(u32 feature, const char *name, void **fn) {
  g_fake->call(std::string("function:") + name);
  // Checked before the table, so a test can withhold a function that the table does have. Both
  // kinds of miss return 1 and leave fn untouched.
  const auto &m = g_fake->missing_fns;
  if (std::find(m.begin(), m.end(), name) != m.end()) return 1;
  static const std::map<std::string, void *> k = {
      {"slDLSSGetOptimalSettings", (void *)fn_optimal}, {"slDLSSSetOptions", (void *)fn_dlss_options},
      {"slReflexSetOptions", (void *)fn_reflex_options}, {"slReflexSleep", (void *)fn_reflex_sleep},
      {"slPCLSetMarker", (void *)fn_pcl},               {"slDLSSGSetOptions", (void *)fn_fg_options},
      {"slDLSSGGetState", (void *)fn_fg_state}};
  auto it = k.find(name);
  if (it == k.end()) return 1;
  *fn = it->second;
  return 0;
}
// The frame id is recorded even when the script makes the call fail; the caller then gets a null
// token. Requests are found in tokens, not in calls.
int f_token(SlFrameToken **t, const u32 *index) {
  g_fake->tokens.push_back(*index);
  const int r = g_fake->result("token");
  *t = r ? nullptr : kToken;
  return r;
}
int f_consts(const SlConstants *c, const SlFrameToken *, u32) {
  g_fake->call("set_constants");
  g_fake->constants.push_back(*c);
  return g_fake->result("set_constants");
}
int f_tag(const SlFrameToken *, u32, const SlResourceTag *tags, u32 n, VkCommandBuffer) {
  g_fake->call("set_tag");
  g_fake->tag_calls.emplace_back(tags, tags + n);
  g_fake->tag_res.emplace_back();
  // A tag without a resource gets a blank entry, so that tag_res lines up index by index with
  // tag_calls.
  for (u32 i = 0; i < n; i++) g_fake->tag_res.back().push_back(tags[i].res ? *tags[i].res : SlResource{});
  for (u32 i = 0; i < n; i++) {
    // The last tagged input and output are kept because f_eval isn't given them and has to know
    // what to blit.
    if (tags[i].type == SL_BUF_SCALING_IN && tags[i].res) g_fake->scaling_in = *tags[i].res;
    if (tags[i].type == SL_BUF_SCALING_OUT && tags[i].res) g_fake->scaling_out = *tags[i].res;
  }
  return g_fake->result("set_tag");
}
// "Evaluates" by a blit of the tagged input colour onto the tagged output.
int f_eval(u32, const SlFrameToken *, const u32 *, u32, VkCommandBuffer cb) {
  g_fake->call("evaluate");
  const int r = g_fake->result("evaluate");
  const SlResource &in = g_fake->scaling_in, &out = g_fake->scaling_out;
  // Without a device, a command buffer or both images there is nothing to record, so tests without
  // a GPU still get the scripted result. A scripted failure leaves the output unwritten.
  if (r == 0 && cb && g_fake->device && in.native && out.native) {
    VkImageBlit b{};
    b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.srcOffsets[1] = {(int32_t)in.w, (int32_t)in.h, 1};
    b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.dstOffsets[1] = {(int32_t)out.w, (int32_t)out.h, 1};
    vkCmdBlitImage(cb, in.native, VK_IMAGE_LAYOUT_GENERAL, out.native, VK_IMAGE_LAYOUT_GENERAL, 1, &b,
                   VK_FILTER_NEAREST);
    // Makes the blit's writes visible to whatever the caller records next, which may read or write
    // the output in any stage.
    VkMemoryBarrier2 m{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    m.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    m.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    m.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    m.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.memoryBarrierCount = 1;
    dep.pMemoryBarriers = &m;
    vkCmdPipelineBarrier2(cb, &dep);
  }
  return r;
}
int f_is_loaded(u32, bool *loaded) {
  *loaded = g_fake->fg_loaded;
  return 0;
}
int f_set_loaded(u32, bool on) {
  g_fake->call("set_loaded");
  g_fake->loaded_sets.push_back(on);
  g_fake->fg_loaded = on;
  return 0;
}
int f_free(u32, u32) {
  g_fake->call("free");
  return 0;
}

SlOps g_ops;

const SlOps *load(const char *) {
  // Rebuilt at each load, so an entry removed for one test is back for the next.
  g_ops = SlOps{f_init,  f_shutdown, f_supported, f_reqs,      f_vkinfo,      f_feature_fn, f_token,
                f_consts, f_tag,     f_eval,      f_is_loaded, f_set_loaded, f_free,       nullptr, nullptr};
  if (g_fake->incomplete) g_ops.evaluate_feature = nullptr;
  return &g_ops;
}
int file_exists(const char *, const char *name) {
  const auto &m = g_fake->missing_files;
  return std::find(m.begin(), m.end(), name) == m.end();
}
constexpr SlLoader kLoader = {load, file_exists};

}  // namespace

// Results are used up from the front: a script of {3} gives 3 once and 0 from then on. An
// operation without a script succeeds.
int FakeBridge::result(const std::string &op) {
  auto it = script.find(op);
  if (it == script.end() || it->second.empty()) return 0;
  const int r = it->second.front();
  it->second.erase(it->second.begin());
  return r;
}

// Matches the whole name, so operations recorded with a feature number need it too, as in
// "supported:0".
int FakeBridge::count(const std::string &op) const { return (int)std::count(calls.begin(), calls.end(), op); }

// Deletes the previous fake, so references from an earlier install end here. g_fake is switched
// before sl_shim_reset, so that a call made during the reset lands on the new object.
FakeBridge &fake_bridge_install(void) {
  static FakeBridge *f;
  delete f;
  f = new FakeBridge;
  g_fake = f;
  sl_shim_reset();
  sl_shim_set_loader(&kLoader);
  return *f;
}

// The fake itself stays alive until the next install, so its records can still be read after this.
void fake_bridge_remove(void) {
  sl_shim_reset();
  sl_shim_set_loader(nullptr);
}

// The shim needs these three steps in this order. -1 means that init failed and -2 that the
// requirements did.
int fake_bridge_up(bool want_fg) {
  if (!sl_shim_init("/game", want_fg)) return -1;
  const VkExtensionProperties none{};
  if (!sl_shim_requirements(&none, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) return -2;
  return sl_shim_set_vulkan(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, 0, 0, 0, 0);
}

// Counts occurrences, not lines: text that appears twice in one line counts as 2. The search moves
// on by one character, so overlapping matches count too.
int count_of(const std::string &s, const std::string &what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}
