// The layer's place in the loader's chain: version negotiation, instance and device creation
// and destruction, the lookup of entry points, and the intercepted queries. Everything not
// intercepted goes straight to the next layer's entry points.
#include <vulkan/vk_layer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "tests/vklayer/layer.h"

#define KZVTL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Instances and physical devices share the loader's dispatch table pointer at the start of the
// handle; devices have their own. The layer keys its records by it.
void *dispatch_key(const void *handle) { return *static_cast<void *const *>(handle); }

struct Inst {
  VkInstance instance = VK_NULL_HANDLE;
  LayerConfig cfg;
  PFN_vkGetInstanceProcAddr gipa = nullptr;
  PFN_GetPhysicalDeviceProcAddr gpdpa = nullptr;
  PFN_vkDestroyInstance destroy = nullptr;
  PFN_vkEnumerateDeviceExtensionProperties enum_dev_ext = nullptr;
  PFN_vkGetPhysicalDeviceFeatures features = nullptr;
  PFN_vkGetPhysicalDeviceFeatures2 features2 = nullptr;
  PFN_vkGetPhysicalDeviceFeatures2 features2_khr = nullptr;
  PFN_vkGetPhysicalDeviceProperties props = nullptr;
  PFN_vkGetPhysicalDeviceProperties2 props2 = nullptr;
  PFN_vkGetPhysicalDeviceProperties2 props2_khr = nullptr;
  PFN_vkGetPhysicalDeviceQueueFamilyProperties qf = nullptr;
  PFN_vkGetPhysicalDeviceQueueFamilyProperties2 qf2 = nullptr;
  PFN_vkGetPhysicalDeviceQueueFamilyProperties2 qf2_khr = nullptr;
  PFN_vkGetPhysicalDeviceMemoryProperties mem = nullptr;
  PFN_vkGetPhysicalDeviceMemoryProperties2 mem2 = nullptr;
  PFN_vkGetPhysicalDeviceMemoryProperties2 mem2_khr = nullptr;
};

struct Dev {
  PFN_vkGetDeviceProcAddr gdpa = nullptr;
  PFN_vkDestroyDevice destroy = nullptr;
  PFN_vkCreateBuffer create_buffer = nullptr;
  PFN_vkDestroyBuffer destroy_buffer = nullptr;
  bool bad_destroy = false;
};

std::mutex g_lock;
std::unordered_map<void *, std::shared_ptr<Inst>> g_inst;
std::unordered_map<void *, std::shared_ptr<Dev>> g_dev;

// The record stays alive for the call even if another thread destroys its instance meanwhile
// (which the application must not do, but a test layer should not crash on it either).
std::shared_ptr<Inst> inst_of(const void *handle) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_inst.find(dispatch_key(handle));
  return it == g_inst.end() ? nullptr : it->second;
}

std::shared_ptr<Dev> dev_of(const void *handle) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_dev.find(dispatch_key(handle));
  return it == g_dev.end() ? nullptr : it->second;
}

template <class T>
T *find_link(const void *chain, VkStructureType stype) {
  for (auto *s = static_cast<const VkBaseInStructure *>(chain); s; s = s->pNext) {
    if (s->sType != stype) continue;
    auto *info = reinterpret_cast<T *>(const_cast<VkBaseInStructure *>(s));
    if (info->function == VK_LAYER_LINK_INFO) return info;
  }
  return nullptr;
}

// The count-and-fill protocol of the enumerations, over a list the layer has already filtered.
VkResult fill_extensions(const std::vector<VkExtensionProperties> &list, uint32_t *count,
                         VkExtensionProperties *out) {
  if (!out) {
    *count = static_cast<uint32_t>(list.size());
    return VK_SUCCESS;
  }
  uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(list.size()));
  std::memcpy(out, list.data(), n * sizeof(VkExtensionProperties));
  *count = n;
  return n < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

std::vector<VkExtensionProperties> without_hidden(const std::vector<VkExtensionProperties> &all,
                                                  const std::vector<std::string> &hidden) {
  std::vector<VkExtensionProperties> kept;
  for (const VkExtensionProperties &e : all) {
    bool hide = false;
    for (const std::string &h : hidden) hide |= h == e.extensionName;
    if (!hide) kept.push_back(e);
  }
  return kept;
}

VKAPI_ATTR VkResult VKAPI_CALL EnumerateDeviceExtensionProperties(VkPhysicalDevice phys,
                                                                  const char *layer,
                                                                  uint32_t *count,
                                                                  VkExtensionProperties *out) {
  if (layer && std::strcmp(layer, KZV_TESTLAYER_NAME) == 0) {
    *count = 0;
    return VK_SUCCESS;
  }
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return VK_ERROR_INITIALIZATION_FAILED;
  if (layer) return in->enum_dev_ext(phys, layer, count, out);
  std::vector<VkExtensionProperties> all;
  VkResult r;
  do {
    uint32_t n = 0;
    r = in->enum_dev_ext(phys, nullptr, &n, nullptr);
    if (r != VK_SUCCESS) return r;
    all.resize(n);
    r = in->enum_dev_ext(phys, nullptr, &n, all.data());
    all.resize(n);
  } while (r == VK_INCOMPLETE);
  if (r != VK_SUCCESS) return r;
  return fill_extensions(without_hidden(all, in->cfg.hide_ext), count, out);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFeatures(VkPhysicalDevice phys,
                                                     VkPhysicalDeviceFeatures *f) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return;
  in->features(phys, f);
  layer_hide_features(in->cfg, f);
}

void features2(PFN_vkGetPhysicalDeviceFeatures2 Inst::*next, VkPhysicalDevice phys,
               VkPhysicalDeviceFeatures2 *f) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return;
  ((*in).*next)(phys, f);
  layer_hide_features2(in->cfg, f);
}
VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFeatures2(VkPhysicalDevice p,
                                                      VkPhysicalDeviceFeatures2 *f) {
  features2(&Inst::features2, p, f);
}
VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFeatures2KHR(VkPhysicalDevice p,
                                                         VkPhysicalDeviceFeatures2 *f) {
  features2(&Inst::features2_khr, p, f);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties(VkPhysicalDevice phys,
                                                       VkPhysicalDeviceProperties *p) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return;
  in->props(phys, p);
  layer_apply_props(in->cfg, p);
}

void props2(PFN_vkGetPhysicalDeviceProperties2 Inst::*next, VkPhysicalDevice phys,
            VkPhysicalDeviceProperties2 *p) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return;
  ((*in).*next)(phys, p);
  layer_apply_props2(in->cfg, p);
}
VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties2(VkPhysicalDevice d,
                                                        VkPhysicalDeviceProperties2 *p) {
  props2(&Inst::props2, d, p);
}
VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties2KHR(VkPhysicalDevice d,
                                                           VkPhysicalDeviceProperties2 *p) {
  props2(&Inst::props2_khr, d, p);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice phys,
                                                                  uint32_t *count,
                                                                  VkQueueFamilyProperties *q) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return;
  in->qf(phys, count, q);
  layer_apply_queue_families(in->cfg, *count, q);
}

void qf2(PFN_vkGetPhysicalDeviceQueueFamilyProperties2 Inst::*next, VkPhysicalDevice phys,
         uint32_t *count, VkQueueFamilyProperties2 *q) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return;
  ((*in).*next)(phys, count, q);
  layer_apply_queue_families2(in->cfg, *count, q);
}
VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceQueueFamilyProperties2(VkPhysicalDevice d, uint32_t *n,
                                                                   VkQueueFamilyProperties2 *q) {
  qf2(&Inst::qf2, d, n, q);
}
VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceQueueFamilyProperties2KHR(VkPhysicalDevice d,
                                                                      uint32_t *n,
                                                                      VkQueueFamilyProperties2 *q) {
  qf2(&Inst::qf2_khr, d, n, q);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceMemoryProperties(VkPhysicalDevice phys,
                                                             VkPhysicalDeviceMemoryProperties *m) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return;
  in->mem(phys, m);
  layer_apply_memory(in->cfg, m);
}

void mem2(PFN_vkGetPhysicalDeviceMemoryProperties2 Inst::*next, VkPhysicalDevice phys,
          VkPhysicalDeviceMemoryProperties2 *m) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return;
  ((*in).*next)(phys, m);
  layer_apply_memory2(in->cfg, m);
}
VKAPI_ATTR void VKAPI_CALL
GetPhysicalDeviceMemoryProperties2(VkPhysicalDevice d, VkPhysicalDeviceMemoryProperties2 *m) {
  mem2(&Inst::mem2, d, m);
}
VKAPI_ATTR void VKAPI_CALL
GetPhysicalDeviceMemoryProperties2KHR(VkPhysicalDevice d, VkPhysicalDeviceMemoryProperties2 *m) {
  mem2(&Inst::mem2_khr, d, m);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo *ci,
                                              const VkAllocationCallbacks *alloc, VkInstance *out) {
  auto *link = find_link<VkLayerInstanceCreateInfo>(ci->pNext,
                                                    VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
  if (!link || !link->u.pLayerInfo) return VK_ERROR_INITIALIZATION_FAILED;
  PFN_vkGetInstanceProcAddr gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  PFN_GetPhysicalDeviceProcAddr gpdpa = link->u.pLayerInfo->pfnNextGetPhysicalDeviceProcAddr;
  auto create = reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
  if (!create) return VK_ERROR_INITIALIZATION_FAILED;

  auto in = std::make_shared<Inst>();
  in->cfg = layer_config_from_env();
  // An application that asks for an extension this layer hides gets what a driver without it
  // would answer, and the test that set it up learns that the hiding did not reach its query.
  for (uint32_t i = 0; i < ci->enabledExtensionCount; i++) {
    if (layer_ext_hidden(in->cfg, ci->ppEnabledExtensionNames[i])) {
      std::fprintf(stderr, "kzv test layer: hidden instance extension %s was asked for\n",
                   ci->ppEnabledExtensionNames[i]);
      return VK_ERROR_EXTENSION_NOT_PRESENT;
    }
  }

  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  VkResult r = create(ci, alloc, out);
  if (r != VK_SUCCESS) return r;

  VkInstance inst = *out;
  in->instance = inst;
  in->gipa = gipa;
  in->gpdpa = gpdpa;
#define NEXT(field, name) in->field = reinterpret_cast<decltype(in->field)>(gipa(inst, name))
  NEXT(destroy, "vkDestroyInstance");
  NEXT(enum_dev_ext, "vkEnumerateDeviceExtensionProperties");
  NEXT(features, "vkGetPhysicalDeviceFeatures");
  NEXT(features2, "vkGetPhysicalDeviceFeatures2");
  NEXT(features2_khr, "vkGetPhysicalDeviceFeatures2KHR");
  NEXT(props, "vkGetPhysicalDeviceProperties");
  NEXT(props2, "vkGetPhysicalDeviceProperties2");
  NEXT(props2_khr, "vkGetPhysicalDeviceProperties2KHR");
  NEXT(qf, "vkGetPhysicalDeviceQueueFamilyProperties");
  NEXT(qf2, "vkGetPhysicalDeviceQueueFamilyProperties2");
  NEXT(qf2_khr, "vkGetPhysicalDeviceQueueFamilyProperties2KHR");
  NEXT(mem, "vkGetPhysicalDeviceMemoryProperties");
  NEXT(mem2, "vkGetPhysicalDeviceMemoryProperties2");
  NEXT(mem2_khr, "vkGetPhysicalDeviceMemoryProperties2KHR");
#undef NEXT
  std::lock_guard<std::mutex> g(g_lock);
  g_inst[dispatch_key(inst)] = std::move(in);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance inst, const VkAllocationCallbacks *alloc) {
  if (!inst) return;
  std::shared_ptr<Inst> in;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_inst.find(dispatch_key(inst));
    if (it == g_inst.end()) return;
    in = std::move(it->second);
    g_inst.erase(it);
  }
  in->destroy(inst, alloc);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice phys, const VkDeviceCreateInfo *ci,
                                            const VkAllocationCallbacks *alloc, VkDevice *out) {
  std::shared_ptr<Inst> in = inst_of(phys);
  auto *link =
      find_link<VkLayerDeviceCreateInfo>(ci->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
  if (!in || !link || !link->u.pLayerInfo) return VK_ERROR_INITIALIZATION_FAILED;
  PFN_vkGetInstanceProcAddr gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  PFN_vkGetDeviceProcAddr gdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
  auto create = reinterpret_cast<PFN_vkCreateDevice>(gipa(in->instance, "vkCreateDevice"));
  if (!create) return VK_ERROR_INITIALIZATION_FAILED;
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  VkResult r = create(phys, ci, alloc, out);
  if (r != VK_SUCCESS) return r;

  auto d = std::make_shared<Dev>();
  d->gdpa = gdpa;
  d->destroy = reinterpret_cast<PFN_vkDestroyDevice>(gdpa(*out, "vkDestroyDevice"));
  d->create_buffer = reinterpret_cast<PFN_vkCreateBuffer>(gdpa(*out, "vkCreateBuffer"));
  d->destroy_buffer = reinterpret_cast<PFN_vkDestroyBuffer>(gdpa(*out, "vkDestroyBuffer"));
  d->bad_destroy = in->cfg.bad_destroy;
  std::lock_guard<std::mutex> g(g_lock);
  g_dev[dispatch_key(*out)] = std::move(d);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice dev, const VkAllocationCallbacks *alloc) {
  if (!dev) return;
  std::shared_ptr<Dev> d;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_dev.find(dispatch_key(dev));
    if (it == g_dev.end()) return;
    d = std::move(it->second);
    g_dev.erase(it);
  }
  if (d->bad_destroy) {
    // One call a validating layer below must flag: a buffer of size 0. Whatever the driver
    // made of it is destroyed again, so the device goes away clean apart from that one error.
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = 0;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buf = VK_NULL_HANDLE;
    if (d->create_buffer(dev, &bi, nullptr, &buf) == VK_SUCCESS && buf != VK_NULL_HANDLE) {
      d->destroy_buffer(dev, buf, nullptr);
    }
  }
  d->destroy(dev, alloc);
}

PFN_vkVoidFunction own_device_proc(const char *name) {
  if (std::strcmp(name, "vkDestroyDevice") == 0)
    return reinterpret_cast<PFN_vkVoidFunction>(&DestroyDevice);
  return nullptr;
}

// The layer's own version of an instance-level entry point, or null when it does not change it.
// `next` is what the next layer answers: an alias the chain below does not offer stays absent.
PFN_vkVoidFunction own_instance_proc(const char *name, PFN_vkVoidFunction next) {
  static const struct {
    const char *name;
    PFN_vkVoidFunction fn;
  } k_procs[] = {
#define P(n) {"vk" #n, reinterpret_cast<PFN_vkVoidFunction>(&n)}
      P(CreateInstance),
      P(DestroyInstance),
      P(CreateDevice),
      P(EnumerateDeviceExtensionProperties),
      P(GetPhysicalDeviceFeatures),
      P(GetPhysicalDeviceFeatures2),
      P(GetPhysicalDeviceFeatures2KHR),
      P(GetPhysicalDeviceProperties),
      P(GetPhysicalDeviceProperties2),
      P(GetPhysicalDeviceProperties2KHR),
      P(GetPhysicalDeviceQueueFamilyProperties),
      P(GetPhysicalDeviceQueueFamilyProperties2),
      P(GetPhysicalDeviceQueueFamilyProperties2KHR),
      P(GetPhysicalDeviceMemoryProperties),
      P(GetPhysicalDeviceMemoryProperties2),
      P(GetPhysicalDeviceMemoryProperties2KHR),
#undef P
  };
  for (const auto &p : k_procs) {
    if (std::strcmp(p.name, name) == 0) return next ? p.fn : nullptr;
  }
  return nullptr;
}

}  // namespace

KZVTL_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL kzvtl_GetDeviceProcAddr(VkDevice dev,
                                                                              const char *name) {
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&kzvtl_GetDeviceProcAddr);
  }
  if (PFN_vkVoidFunction f = own_device_proc(name)) return f;
  std::shared_ptr<Dev> d = dev ? dev_of(dev) : nullptr;
  return d ? d->gdpa(dev, name) : nullptr;
}

KZVTL_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL kzvtl_GetInstanceProcAddr(VkInstance inst,
                                                                                const char *name) {
  if (std::strcmp(name, "vkGetInstanceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&kzvtl_GetInstanceProcAddr);
  }
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&kzvtl_GetDeviceProcAddr);
  }
  if (std::strcmp(name, "vkCreateInstance") == 0)
    return reinterpret_cast<PFN_vkVoidFunction>(&CreateInstance);
  if (PFN_vkVoidFunction f = own_device_proc(name)) return f;
  std::shared_ptr<Inst> in = inst ? inst_of(inst) : nullptr;
  if (!in) return nullptr;
  PFN_vkVoidFunction next = in->gipa(inst, name);
  if (PFN_vkVoidFunction f = own_instance_proc(name, next)) return f;
  return next;
}

KZVTL_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
kzvtl_GetPhysicalDeviceProcAddr(VkInstance inst, const char *name) {
  std::shared_ptr<Inst> in = inst ? inst_of(inst) : nullptr;
  if (!in || !in->gpdpa) return nullptr;
  PFN_vkVoidFunction next = in->gpdpa(inst, name);
  if (PFN_vkVoidFunction f = own_instance_proc(name, next)) return f;
  return next;
}

// The instance-extension query before any instance exists: the loader calls it for implicit
// layers only, with the rest of the chain below. The variable is read at the call since no
// instance has read it yet.
KZVTL_EXPORT VKAPI_ATTR VkResult VKAPI_CALL kzvtl_EnumerateInstanceExtensionProperties(
    const VkEnumerateInstanceExtensionPropertiesChain *chain, const char *layer, uint32_t *count,
    VkExtensionProperties *out) {
  if (layer && std::strcmp(layer, KZV_TESTLAYER_NAME) == 0) {
    *count = 0;
    return VK_SUCCESS;
  }
  if (layer) return chain->CallDown(layer, count, out);
  std::vector<VkExtensionProperties> all;
  VkResult r;
  do {
    uint32_t n = 0;
    r = chain->CallDown(nullptr, &n, nullptr);
    if (r != VK_SUCCESS) return r;
    all.resize(n);
    r = chain->CallDown(nullptr, &n, all.data());
    all.resize(n);
  } while (r == VK_INCOMPLETE);
  if (r != VK_SUCCESS) return r;
  return fill_extensions(without_hidden(all, layer_hidden_ext_from_env()), count, out);
}

KZVTL_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface *v) {
  if (!v || v->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) return VK_ERROR_INITIALIZATION_FAILED;
  if (v->loaderLayerInterfaceVersion >= 2) {
    v->pfnGetInstanceProcAddr = &kzvtl_GetInstanceProcAddr;
    v->pfnGetDeviceProcAddr = &kzvtl_GetDeviceProcAddr;
    v->pfnGetPhysicalDeviceProcAddr = &kzvtl_GetPhysicalDeviceProcAddr;
  }
  if (v->loaderLayerInterfaceVersion > CURRENT_LOADER_LAYER_INTERFACE_VERSION) {
    v->loaderLayerInterfaceVersion = CURRENT_LOADER_LAYER_INTERFACE_VERSION;
  }
  return VK_SUCCESS;
}
