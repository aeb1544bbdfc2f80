// The layout cache: descriptor set layouts, pipeline layouts and update templates, made once per
// distinct set of bindings.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/layout/vk_layout.h"

// Builds and caches the Vulkan objects for a binding list: one set for layout_get, or separate
// vertex and fragment sets for layout_pair. Both settle the descriptor types first, then sort and
// hash, look in the hash buckets, and create and insert a Layout only on a miss. layout_cfg_init
// must run before them, since its settings choose between dynamic uniform buffers, push
// descriptors and update templates. Cached layouts stay in their chains until layouts_destroy
// frees them.
LayoutCfg layout_cfg;
LayoutStats layout_stats;
// Bucket heads are atomic so that a lookup can walk a chain without a lock. The index is the low 8
// bits of the hash, so the table needs at least 256 buckets.
static std::atomic<Layout *> layouts[LAYOUT_BUCKETS];

static const u64 FNV_BASIS = 0xCBF29CE484222325ull;

// The draw cache is off unless its setting is a nonzero number, while templates are on unless
// theirs is exactly "0". Without a device the limits stay 0 and push templates stay off.
void layout_cfg_init(void) {
  LayoutCfg c{};
  const char *dc = cfg_get("KZV_DRAW_CACHE");
  c.draw_cache = dc && atoi(dc) != 0;
  const char *ps = cfg_get("KZV_PUSH_STAGE");
  c.push_fs = ps && strcmp(ps, "fs") == 0;
  const char *tp = cfg_get("KZV_DESC_TEMPLATE");
  c.templates = !(tp && strcmp(tp, "0") == 0);
  VkCtx *ctx = vk_ctx();
  if (ctx && ctx->device) {
    // Update templates became core in Vulkan 1.1, so an older device falls back to write structs.
    if (ctx->props.apiVersion < VK_API_VERSION_1_1) c.templates = 0;
    c.push_templates =
        vkGetDeviceProcAddr(ctx->device, "vkCmdPushDescriptorSetWithTemplateKHR") != nullptr;
    VkPhysicalDevicePushDescriptorPropertiesKHR push{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
    VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &push};
    vkGetPhysicalDeviceProperties2(ctx->phys, &p2);
    c.push_limit = push.maxPushDescriptors;
    c.dyn_limit = ctx->props.limits.maxDescriptorSetUniformBuffersDynamic;
  }
  layout_cfg = c;
}

// Counts descriptors rather than bindings, as the device limit does: a uniform buffer array of 4
// adds 4.
static u32 ubo_total(const Bindings *B) {
  u32 t = 0;
  for (u32 i = 0; i < B->n; i++)
    if (B->b[i].descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) t += B->b[i].descriptorCount;
  return t;
}

// Must run before bindings_sort, because the descriptor type is part of the hash and of the
// comparison in find.
static void make_dynamic(Bindings *B) {
  for (u32 i = 0; i < B->n; i++)
    if (B->b[i].descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) {
      B->b[i].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
      B->pb[i].type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    }
}

// Returns a null handle when templates are off, the set is empty or creation fails; the layout is
// still usable without one.
static VkDescriptorUpdateTemplate make_tpl(const VkDescriptorSetLayoutBinding *b, u32 n,
                                           VkDescriptorSetLayout set, int push,
                                           VkPipelineLayout layout, u32 set_no) {
  static std::atomic<int> refused_logged{0};
  if (n == 0 || !layout_cfg.templates || (push && !layout_cfg.push_templates)) return VK_NULL_HANDLE;
  VkDescriptorUpdateTemplateEntry e[LAYOUT_MAX_BINDINGS];
  size_t off = 0;
  VkPipelineBindPoint point = VK_PIPELINE_BIND_POINT_GRAPHICS;
  for (u32 i = 0; i < n; i++) {
    e[i] = {b[i].binding, 0, b[i].descriptorCount, b[i].descriptorType, off, LAYOUT_TPL_STRIDE};
    // The update data is packed in binding order with one stride per descriptor: after a first
    // binding of count 3, the second starts at 3 * LAYOUT_TPL_STRIDE. Whoever fills the data must
    // follow the same order.
    off += (size_t)b[i].descriptorCount * LAYOUT_TPL_STRIDE;
    if (b[i].stageFlags & VK_SHADER_STAGE_COMPUTE_BIT) point = VK_PIPELINE_BIND_POINT_COMPUTE;
  }
  VkDescriptorUpdateTemplateCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO};
  ci.descriptorUpdateEntryCount = n;
  ci.pDescriptorUpdateEntries = e;
  ci.templateType = push ? VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_PUSH_DESCRIPTORS_KHR
                         : VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_DESCRIPTOR_SET;
  // Vulkan reads the set layout for an ordinary template, and the bind point, pipeline layout and
  // set number for a push template; filling all of them serves both.
  ci.descriptorSetLayout = set;
  ci.pipelineBindPoint = point;
  ci.pipelineLayout = layout;
  ci.set = set_no;
  VkDescriptorUpdateTemplate t = VK_NULL_HANDLE;
  if (vkCreateDescriptorUpdateTemplate(vk_ctx()->device, &ci, nullptr, &t) != VK_SUCCESS) {
    if (!refused_logged.exchange(1))
      rt_log("vk_pipeline: descriptor update template creation failed: that set is written with write structs");
    return VK_NULL_HANDLE;
  }
  return t;
}

static VkDescriptorSetLayout make_set(const VkDescriptorSetLayoutBinding *b, u32 n, int push) {
  VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  ci.flags = push ? VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR : 0;
  ci.bindingCount = n;
  ci.pBindings = b;
  VkDescriptorSetLayout s = VK_NULL_HANDLE;
  if (vkCreateDescriptorSetLayout(vk_ctx()->device, &ci, nullptr, &s) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  return s;
}

// The hash only narrows the search; the byte comparison settles collisions. pc_stages is not
// hashed, so it is compared here for single sets, and n0 tells apart pairs that split the same
// list differently.
static Layout *find(u64 h, const Bindings *B, int pair, u32 n0) {
  for (Layout *L = layouts[h & 0xFF].load(std::memory_order_acquire); L; L = L->next) {
    if (L->hash != h || L->n != B->n || (L->set1 != VK_NULL_HANDLE) != (pair != 0)) continue;
    if (pair ? L->n0 != n0 : L->pc_stages != B->pc_stages) continue;
    if (memcmp(L->b, B->b, sizeof(B->b[0]) * B->n) == 0) return L;
  }
  return nullptr;
}

// The bindings are copied behind the struct, so the layout does not depend on the caller's list.
// calloc leaves unused handles null, which find and layouts_destroy rely on.
static Layout *new_layout(u64 h, const Bindings *B) {
  Layout *L = (Layout *)calloc(1, sizeof(Layout) + sizeof(VkDescriptorSetLayoutBinding) * B->n);
  if (!L) rt_fatal("vk_pipeline: out of memory for a layout");
  L->hash = h;
  L->n = B->n;
  memcpy(L->b, B->b, sizeof(B->b[0]) * B->n);
  return L;
}

// The link is set before the release store, so a reader that sees the new head also sees a
// complete layout. Load and store are separate steps, so callers must serialise inserts or one of
// two could be lost.
static void insert(Layout *L) {
  std::atomic<Layout *> &head = layouts[L->hash & 0xFF];
  L->next = head.load(std::memory_order_relaxed);
  head.store(L, std::memory_order_release);
  layout_stats.layouts++;
  if (L->push || L->push1) layout_stats.push_layouts++;
}

// Changes B in place, both order and types, even on a cache hit. Null means a repeated binding or
// a Vulkan failure; failures are not cached, so a later call tries again.
Layout *layout_get(Bindings *B) {
  if (layout_cfg.draw_cache) {
    if (ubo_total(B) <= layout_cfg.dyn_limit) make_dynamic(B);
    else layout_stats.dyn_over++;
  }
  u64 h = FNV_BASIS;
  int total = bindings_sort(B, &h);
  if (total < 0) return nullptr;
  if (Layout *L = find(h, B, 0, 0)) return L;
  VkDevice dev = vk_ctx()->device;
  // Push descriptor sets may not contain dynamic buffers, so the draw cache and push sets exclude
  // each other.
  int push = !layout_cfg.draw_cache && (u32)total <= layout_cfg.push_limit;
  VkDescriptorSetLayout set = make_set(B->b, B->n, push);
  if (!set) return nullptr;
  VkPushConstantRange pc{B->pc_stages, 0, LAYOUT_PC_BYTES};
  VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  ci.setLayoutCount = 1;
  ci.pSetLayouts = &set;
  // A range with no stages is invalid in Vulkan, so none is declared when pc_stages is 0.
  ci.pushConstantRangeCount = B->pc_stages ? 1 : 0;
  ci.pPushConstantRanges = &pc;
  VkPipelineLayout pl = VK_NULL_HANDLE;
  if (vkCreatePipelineLayout(dev, &ci, nullptr, &pl) != VK_SUCCESS) {
    vkDestroyDescriptorSetLayout(dev, set, nullptr);
    return nullptr;
  }
  Layout *L = new_layout(h, B);
  L->set = set;
  L->layout = pl;
  L->push = push;
  L->pc_stages = B->pc_stages;
  L->tpl[0] = make_tpl(L->b, L->n, set, push, pl, 0);
  insert(L);
  return L;
}

static void fnv_bytes(u64 *h, const char *p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    *h ^= (u8)p[i];
    *h *= 0x100000001B3ull;
  }
}

// On success Bv holds both halves, vertex entries first, and Bf has been sorted.
Layout *layout_pair(Bindings *Bv, Bindings *Bf) {
  if (layout_cfg.draw_cache) {
    // The dynamic limit covers the whole pipeline layout, so both sets are summed and converted
    // together or not at all.
    if (ubo_total(Bv) + ubo_total(Bf) <= layout_cfg.dyn_limit) {
      make_dynamic(Bv);
      make_dynamic(Bf);
    } else {
      layout_stats.dyn_over += 2;
    }
  }
  u64 h = FNV_BASIS;
  // The prefix and the separator keep a pair's hash apart from that of a single set with the same
  // bindings.
  fnv_bytes(&h, "indep", 5);
  int tv = bindings_sort(Bv, &h);
  fnv_bytes(&h, "|", 1);
  int tf = bindings_sort(Bf, &h);
  if (tv < 0 || tf < 0 || Bv->n + Bf->n > LAYOUT_MAX_BINDINGS) return nullptr;
  // With 3 vertex and 2 fragment bindings, entries 0 to 2 are set 0 and 3 to 4 are set 1. Numbers
  // may repeat across the halves, so a search must stay within one.
  u32 n0 = Bv->n;
  for (u32 i = 0; i < Bf->n; i++) {
    Bv->b[n0 + i] = Bf->b[i];
    Bv->pb[n0 + i] = Bf->pb[i];
    Bv->pb[n0 + i].set = 1;
  }
  Bv->n = n0 + Bf->n;
  if (Layout *L = find(h, Bv, 1, n0)) return L;
  VkDevice dev = vk_ctx()->device;
  // Vulkan allows one push set per pipeline layout, so push_fs picks which half may have it.
  int push0 = !layout_cfg.draw_cache && !layout_cfg.push_fs && (u32)tv <= layout_cfg.push_limit;
  int push1 = !layout_cfg.draw_cache && layout_cfg.push_fs && Bf->n > 0 &&
              (u32)tf <= layout_cfg.push_limit;
  VkDescriptorSetLayout sets[2] = {make_set(Bv->b, n0, push0), make_set(Bv->b + n0, Bf->n, push1)};
  VkPipelineLayout pl = VK_NULL_HANDLE;
  if (sets[0] && sets[1]) {
    VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    ci.flags = VK_PIPELINE_LAYOUT_CREATE_INDEPENDENT_SETS_BIT_EXT;
    ci.setLayoutCount = 2;
    ci.pSetLayouts = sets;
    if (vkCreatePipelineLayout(dev, &ci, nullptr, &pl) != VK_SUCCESS) pl = VK_NULL_HANDLE;
  }
  // Reached when either set or the pipeline layout failed, so only the sets that were made are
  // destroyed.
  if (!pl) {
    for (VkDescriptorSetLayout s : sets)
      if (s) vkDestroyDescriptorSetLayout(dev, s, nullptr);
    return nullptr;
  }
  Layout *L = new_layout(h, Bv);
  L->set = sets[0];
  L->set1 = sets[1];
  L->layout = pl;
  L->push = push0;
  L->push1 = push1;
  L->n0 = n0;
  L->tpl[0] = make_tpl(L->b, n0, sets[0], push0, pl, 0);
  L->tpl[1] = make_tpl(L->b + n0, Bf->n, sets[1], push1, pl, 1);
  insert(L);
  return L;
}

// No thread may still use a Layout here, as the structs are freed along with their handles.
// Without a device only the memory is released.
void layouts_destroy(void) {
  VkCtx *ctx = vk_ctx();
  for (auto &head : layouts) {
    Layout *L = head.exchange(nullptr);
    while (L) {
      Layout *next = L->next;
      if (ctx && ctx->device) {
        VkDevice dev = ctx->device;
        for (int i = 0; i < 2; i++) {
          if (L->tpl[i]) vkDestroyDescriptorUpdateTemplate(dev, L->tpl[i], nullptr);
          if (L->half[i]) vkDestroyPipelineLayout(dev, L->half[i], nullptr);
        }
        vkDestroyPipelineLayout(dev, L->layout, nullptr);
        vkDestroyDescriptorSetLayout(dev, L->set, nullptr);
        if (L->set1) vkDestroyDescriptorSetLayout(dev, L->set1, nullptr);
      }
      free(L);
      L = next;
    }
  }
}
