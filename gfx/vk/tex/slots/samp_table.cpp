// The sampler slot table and the map of every sampler made, by the raw bytes of its parameters.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/tex/slots/samp_int.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

namespace {

constexpr int kSamplerIds = 4096;
// Doubling from 256 reaches 4096 in four steps, so the table never grows past the id limit.
constexpr int kFirstTable = 256;

// The handles are borrowed from the samplers map, which owns them; slots with equal parameters
// therefore share one VkSampler.
struct SampSlot {
  samp_par p;
  VkSampler s;   // for p, made on first use
  VkSampler sp;  // its nearest-filter twin
  u8 used;
};

struct SampState {
  SampSlot *slots;
  int n;
  qgx_hmap samplers;  // samp_par bytes -> VkSampler
  int have_features;
  SampFeatures f;
  int aniso;  // KZV_ANISO as a number, -1 until read
};
SampState st GUARDED_BY(tex_lock) = {nullptr, 0, {}, 0, {}, -1};
std::atomic<u32> samp_gen;

void features(VkCtx *c) REQUIRES(tex_lock) {
  if (st.have_features) return;
  VkPhysicalDeviceCustomBorderColorFeaturesEXT border{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT};
  VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  // The border structure is chained only with the extension; otherwise it stays zeroed and
  // border_no_format ends up 0.
  if (c->has_custom_border_color) v12.pNext = &border;
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  f2.pNext = &v12;
  vkGetPhysicalDeviceFeatures2(c->phys, &f2);
  st.f.mirror_clamp_edge = v12.samplerMirrorClampToEdge != 0;
  st.f.minmax = v12.samplerFilterMinmax != 0;
  st.f.border_no_format =
      c->has_custom_border_color && border.customBorderColors && border.customBorderColorWithoutFormat;
  st.f.max_lod_bias = c->props.limits.maxSamplerLodBias;
  st.f.max_anisotropy = c->props.limits.maxSamplerAnisotropy;
  st.have_features = 1;
}

int aniso_setting(void) REQUIRES(tex_lock) {
  if (st.aniso < 0) {
    const char *v = cfg_value("KZV_ANISO");
    st.aniso = v ? atoi(v) : 0;  // "game" reads as 0: the game's own value stands
    // A negative value means "not read yet", so a negative setting is stored as 0 or it would be
    // looked up again on every call.
    if (st.aniso < 0) st.aniso = 0;
  }
  return st.aniso;
}

VkSampler sampler_for(VkCtx *c, const samp_par *p) REQUIRES(tex_lock) {
  // A key length of 0 marks a map that has not been set up.
  if (!st.samplers.klen) qgx_hm_init(&st.samplers, sizeof(samp_par));
  // Keys match by raw bytes, so parameters differing only as 0.0 and -0.0 get separate samplers.
  if (void *v = qgx_hm_get(&st.samplers, p)) return (VkSampler)v;
  features(c);
  SampCi sc;
  samp_translate(p, &st.f, aniso_setting(), &sc);
  VkSampler s = VK_NULL_HANDLE;
  const VkResult r = vkCreateSampler(c->device, &sc.ci, nullptr, &s);
  if (r != VK_SUCCESS) rt_fatal("vk: vkCreateSampler failed (%d)", (int)r);
  qgx_hm_put(&st.samplers, p, (void *)s);
  return s;
}

// The pointer goes into a table that registration may move with realloc: use it only while
// tex_lock stays held.
SampSlot *slot(int id) REQUIRES(tex_lock) {
  if (id < 0 || id >= st.n || !st.slots[id].used) return nullptr;
  return &st.slots[id];
}

}  // namespace

void vk_sampler_register(int id, const samp_par *s) {
  // Unsigned, so that a negative id is out of range too.
  if ((u32)id >= (u32)kSamplerIds) rt_fatal("vk: sampler slot %d out of range", id);
  tex_lock_enter();
  if (id >= st.n) {
    // Id 700 in a table of 256 grows it to 512, then 1024.
    int n = st.n ? st.n : kFirstTable;
    while (n <= id) n *= 2;
    SampSlot *grown = (SampSlot *)realloc(st.slots, sizeof(SampSlot) * (size_t)n);
    if (!grown) rt_fatal("vk: out of memory for sampler slots");
    // Ids skipped by the growth must read as unused, or slot() would accept garbage. This needs
    // the old st.n, which is why st.n is updated last.
    memset(grown + st.n, 0, sizeof(SampSlot) * (size_t)(n - st.n));
    st.slots = grown;
    st.n = n;
  }
  SampSlot &sl = st.slots[id];
  // Both cached handles belong to the previous parameters, so they are cleared here and resolved
  // again on the next lookup.
  sl.p = *s;
  sl.s = VK_NULL_HANDLE;  // the old samplers stay in the map
  sl.sp = VK_NULL_HANDLE;
  sl.used = 1;
  samp_gen.fetch_add(1, std::memory_order_relaxed);
  tex_lock_leave();
}

// The caller holds tex_lock. Creation waits until this first lookup, so a slot can be registered
// before there is a device; without a device or a registered id the result is null.
VkSampler vk_sampler_by_id_locked(int id) {
  VkCtx *c = vk_ctx();
  SampSlot *sl = c ? slot(id) : nullptr;
  if (!sl) return VK_NULL_HANDLE;
  if (!sl->s) sl->s = sampler_for(c, &sl->p);
  return sl->s;
}

VkSampler vk_sampler_by_id(int id) {
  tex_lock_enter();
  VkSampler s = vk_sampler_by_id_locked(id);
  tex_lock_leave();
  return s;
}

VkSampler vk_sampler_point_by_id_locked(int id) {
  VkCtx *c = vk_ctx();
  SampSlot *sl = c ? slot(id) : nullptr;
  if (!sl) return VK_NULL_HANDLE;
  // The twin goes through the same map as ordinary samplers, so slots that differ only in
  // filtering or anisotropy end up sharing one twin.
  if (!sl->sp) {
    samp_par twin;
    samp_point_twin(&sl->p, &twin);
    sl->sp = sampler_for(c, &twin);
  }
  return sl->sp;
}

// Needs no device. A null out turns the call into a test of whether the id is registered.
int vk_sampler_params(int id, samp_par *out) {
  tex_lock_enter();
  SampSlot *sl = slot(id);
  if (sl && out) *out = sl->p;
  tex_lock_leave();
  return sl != nullptr;
}

// Bypasses the slots, but the sampler still belongs to the map: the caller must not destroy it,
// and it lives until vk_sampler_shutdown.
VkSampler vk_sampler_for(const samp_par *s) {
  VkCtx *c = vk_ctx();
  if (!c || !s) return VK_NULL_HANDLE;
  tex_lock_enter();
  VkSampler r = sampler_for(c, s);
  tex_lock_leave();
  return r;
}

u32 vk_sampler_gen(void) { return samp_gen.load(std::memory_order_relaxed); }

void vk_sampler_shutdown(void) {
  tex_lock_enter();
  VkCtx *c = vk_ctx();
  qgx_hmap &m = st.samplers;
  // Walking the map instead of the slots also reaches samplers whose slot was registered anew, and
  // destroys a handle shared by several slots just once.
  for (u32 i = 0; i < m.cap; i++) {
    if (!m.vals[i]) continue;
    // The descriptor caches forget the sampler before it goes.
    vk_hooks.destroy_note((u64)m.vals[i]);
    if (c) vkDestroySampler(c->device, (VkSampler)m.vals[i], nullptr);
  }
  if (m.klen) qgx_hm_clear(&m, nullptr);
  free(st.slots);
  st.slots = nullptr;
  st.n = 0;
  st.have_features = 0;  // the next device may offer other features
  st.aniso = -1;
  tex_lock_leave();
}
