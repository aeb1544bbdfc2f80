// The layer's place in the loader's chain: version negotiation, instance and device creation
// and destruction, the lookup of entry points, and the intercepted queries. Everything not
// intercepted goes straight to the next layer's entry points.
#include <vulkan/vk_layer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

#include "tests/vklayer/layer.h"

// The loader finds the exported functions by name in the shared object, so they need C linkage and
// default visibility. The layer's own entry points in the anonymous namespace keep internal
// linkage and reach the loader only as pointers handed out by the lookup functions below.
#define KZVTL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Instances and physical devices share the loader's dispatch table pointer at the start of the
// handle; devices have their own. The layer keys its records by it.
void *dispatch_key(const void *handle) { return *static_cast<void *const *>(handle); }

// One record per instance, filled by CreateInstance before it enters g_inst and not written
// afterwards, so the queries read it without a lock. The pointers are the next layer's answers and
// may be null where the chain below lacks the function; own_instance_proc keeps the layer's
// version back in that case. Core and KHR names are held apart because one can be present without
// the other.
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
  PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR caps = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceCapabilities2KHR caps2 = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceFormatsKHR formats = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceFormats2KHR formats2 = nullptr;
  PFN_vkGetPhysicalDeviceSurfacePresentModesKHR modes = nullptr;
  PFN_vkSubmitDebugUtilsMessageEXT submit_debug = nullptr;
  bool colorspace = false;  // VK_EXT_swapchain_colorspace enabled
};

// One record per device, filled by CreateDevice. It copies the configuration and the few
// instance-level pointers it needs, so device calls do not have to look up the instance record.
// After it enters g_dev, what still changes is the list of late threads and the counters and set
// at the end.
struct Dev {
  PFN_vkGetDeviceProcAddr gdpa = nullptr;
  PFN_vkDestroyDevice destroy = nullptr;
  PFN_vkCreateBuffer create_buffer = nullptr;
  PFN_vkDestroyBuffer destroy_buffer = nullptr;
  bool bad_destroy = false;

  // The surface and swapchain fakes.
  LayerConfig cfg;
  VkInstance instance = VK_NULL_HANDLE;
  // Kept for swapchain_below, which has to ask the real surface again and gets no physical device
  // from the swapchain call.
  VkPhysicalDevice phys = VK_NULL_HANDLE;
  PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR caps = nullptr;
  PFN_vkGetPhysicalDeviceSurfacePresentModesKHR modes = nullptr;
  PFN_vkSubmitDebugUtilsMessageEXT submit_debug = nullptr;
  PFN_vkCreateSwapchainKHR create_swapchain = nullptr;
  PFN_vkDestroySwapchainKHR destroy_swapchain = nullptr;
  PFN_vkAcquireNextImageKHR acquire = nullptr;
  PFN_vkAcquireNextImage2KHR acquire2 = nullptr;
  PFN_vkSetHdrMetadataEXT set_hdr_metadata = nullptr;  // null when the layer stands in for it
  bool record_hdr_metadata = false;  // the program enabled VK_EXT_hdr_metadata and a file is named
  bool fault = false;  // vkGetDeviceFaultInfoEXT answers from the script
  int low_latency = -1;  // the layer answers VK_NV_low_latency2: 0 now, 1 late, 2 never
  PFN_vkSignalSemaphore signal = nullptr;
  // A std::thread that is destroyed while still joinable ends the process, so DestroyDevice has to
  // join these before the record goes, and before the device handle they use becomes invalid.
  std::vector<std::thread> late;  // late signals, joined before the device goes

  // Guards the counters and the retired set, and additions to the late threads. It is released
  // before creations and acquires go down, so a blocking acquire on one thread does not hold up
  // the others.
  std::mutex m;
  // The "left" counters start at the configured number of failures and run down; the "done"
  // counters count successes and decide when the failures begin. See CreateSwapchainKHR and
  // acquire_through.
  uint32_t create_fails_left = 0;
  uint32_t creates_done = 0;
  uint32_t acquire_fails_left = 0;
  uint32_t acquires_done = 0;
  std::set<VkSwapchainKHR> retired;  // old swapchains of the failures the layer made up
};

// Guards the two maps only, not what the records hold. Lookups copy the shared_ptr out under the
// lock and let go before calling down, so calls into the next layer do not run with it held.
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

// Null when the device is not registered or DestroyDevice has already taken it out; callers turn
// that into an error or do nothing. The copy returned keeps the record alive for the rest of the
// call.
std::shared_ptr<Dev> dev_of(const void *handle) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_dev.find(dispatch_key(handle));
  return it == g_dev.end() ? nullptr : it->second;
}

// The loader puts several structures with the same sType in the chain and tells them apart by
// `function`, so matching the type alone could return one whose union holds something else. The
// const is cast away because the callers must advance pLayerInfo in place for the next layer. Null
// means that no link was found.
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
  // A null array asks for the size only. Otherwise as many entries as fit are copied and the count
  // says how many: with 5 in the list and room for 3, three are copied, the count becomes 3 and
  // the result is VK_INCOMPLETE; with room for 8, five are copied and the result is VK_SUCCESS.
  if (!out) {
    *count = static_cast<uint32_t>(list.size());
    return VK_SUCCESS;
  }
  uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(list.size()));
  std::memcpy(out, list.data(), n * sizeof(VkExtensionProperties));
  *count = n;
  return n < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Matches whole names exactly, keeps the order of the rest, and does nothing for a hidden name
// that is not in the list.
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

// The whole list of an enumeration below, asked again while it grows.
template <class T, class F>
VkResult read_all(std::vector<T> *all, F &&call) {
  VkResult r;
  do {
    uint32_t n = 0;
    r = call(&n, nullptr);
    if (r != VK_SUCCESS) return r;
    all->resize(n);
    r = call(&n, all->data());
    // The fill may return fewer entries than the size query promised, so the list is cut to what
    // was really written.
    all->resize(n);
  } while (r == VK_INCOMPLETE);
  return r;
}

// The same protocol as fill_extensions for any element type that can be copied whole. It does not
// suit structures with a pNext, since copying would overwrite the caller's chain;
// GetPhysicalDeviceSurfaceFormats2KHR does its own filling for that reason.
template <class T>
VkResult fill_list(const std::vector<T> &list, uint32_t *count, T *out) {
  if (!out) {
    *count = static_cast<uint32_t>(list.size());
    return VK_SUCCESS;
  }
  uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(list.size()));
  std::copy(list.begin(), list.begin() + n, out);
  *count = n;
  return n < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Takes the structures of one type out of a chain for a call down and puts them back after:
// the driver below does not know the structure of an extension the layer stands in for.
class Unlinked {
 public:
  // The owner is only the place to start from: its own type is not tested and it is not removed. A
  // null owner makes the object do nothing, which lets callers declare it unconditionally and
  // switch it on by the argument.
  Unlinked(const void *chain_owner, VkStructureType stype) {
    auto *prev = static_cast<VkBaseOutStructure *>(const_cast<void *>(chain_owner));
    while (prev && prev->pNext) {
      // `prev` stays where it is after a removal so that the new follower is tested too. From
      // owner, A, F1, F2, B with both F's matching, the list becomes {A, F1}, {A, F2} and the
      // chain owner, A, B.
      if (prev->pNext->sType == stype) {
        taken_.push_back({prev, prev->pNext});
        prev->pNext = prev->pNext->pNext;
      } else {
        prev = prev->pNext;
      }
    }
  }
  // Goes backwards because each pair notes the predecessor at the time of its removal. In the
  // example above F2 is put back between A and B, then F1 between A and F2, which gives the first
  // order again. Two of these objects on one chain must likewise be undone last first, which the
  // order of destruction in a scope does.
  ~Unlinked() {
    for (auto it = taken_.rbegin(); it != taken_.rend(); ++it) {
      it->second->pNext = it->first->pNext;
      it->first->pNext = it->second;
    }
  }
  const std::vector<std::pair<VkBaseOutStructure *, VkBaseOutStructure *>> &taken() const {
    return taken_;
  }

 private:
  std::vector<std::pair<VkBaseOutStructure *, VkBaseOutStructure *>> taken_;
};

bool has_extension(const std::vector<VkExtensionProperties> &all, const char *name) {
  for (const VkExtensionProperties &e : all) {
    if (std::strcmp(e.extensionName, name) == 0) return true;
  }
  return false;
}

VKAPI_ATTR VkResult VKAPI_CALL EnumerateDeviceExtensionProperties(VkPhysicalDevice phys,
                                                                  const char *layer,
                                                                  uint32_t *count,
                                                                  VkExtensionProperties *out) {
  // Asked about the layer itself, it answers with no device extensions of its own. The ones it
  // stands in for are reported as if they were the driver's, in the list for a null layer name.
  if (layer && std::strcmp(layer, KZV_TESTLAYER_NAME) == 0) {
    *count = 0;
    return VK_SUCCESS;
  }
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return VK_ERROR_INITIALIZATION_FAILED;
  // Another layer's list is passed on unaltered; additions and hiding apply to the driver's list
  // only.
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
  // A named record file makes the layer stand in for a driver without HDR metadata.
  if (!in->cfg.hdr_metadata_file.empty() && !has_extension(all, VK_EXT_HDR_METADATA_EXTENSION_NAME)) {
    VkExtensionProperties e{};
    std::snprintf(e.extensionName, sizeof e.extensionName, "%s", VK_EXT_HDR_METADATA_EXTENSION_NAME);
    e.specVersion = VK_EXT_HDR_METADATA_SPEC_VERSION;
    all.push_back(e);
  }
  // A fault script makes the layer offer the fault query.
  if (in->cfg.fault && !has_extension(all, VK_EXT_DEVICE_FAULT_EXTENSION_NAME)) {
    VkExtensionProperties e{};
    std::snprintf(e.extensionName, sizeof e.extensionName, "%s", VK_EXT_DEVICE_FAULT_EXTENSION_NAME);
    e.specVersion = VK_EXT_DEVICE_FAULT_SPEC_VERSION;
    all.push_back(e);
  }
  // Tests whether a mode is set, not its value: mode 0, which signals at once, still offers the
  // extension.
  if (in->cfg.low_latency && !has_extension(all, VK_NV_LOW_LATENCY_2_EXTENSION_NAME)) {
    VkExtensionProperties e{};
    std::snprintf(e.extensionName, sizeof e.extensionName, "%s", VK_NV_LOW_LATENCY_2_EXTENSION_NAME);
    e.specVersion = VK_NV_LOW_LATENCY_2_SPEC_VERSION;
    all.push_back(e);
    // Present ids come along with the latency fake, and are added only when the driver does not
    // list them, so that the name does not appear twice.
    if (!has_extension(all, VK_KHR_PRESENT_ID_EXTENSION_NAME)) {
      std::snprintf(e.extensionName, sizeof e.extensionName, "%s", VK_KHR_PRESENT_ID_EXTENSION_NAME);
      e.specVersion = VK_KHR_PRESENT_ID_SPEC_VERSION;
      all.push_back(e);
    }
  }
  // Hiding comes after the additions, so a name on the hidden list disappears even when the layer
  // itself has just added it. Size and fill queries both go through here, and so agree on the
  // count.
  return fill_extensions(without_hidden(all, in->cfg.hide_ext), count, out);
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceSurfaceCapabilitiesKHR(
    VkPhysicalDevice phys, VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR *caps) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return VK_ERROR_INITIALIZATION_FAILED;
  VkResult r = in->caps(phys, surface, caps);
  // Changed only on success, since after an error the structure need not hold anything.
  // CreateSwapchainKHR has to undo the effect of these made-up answers, because the surface below
  // does not know of them.
  if (r == VK_SUCCESS) layer_apply_surface_caps(in->cfg, caps);
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceSurfaceCapabilities2KHR(
    VkPhysicalDevice phys, const VkPhysicalDeviceSurfaceInfo2KHR *info,
    VkSurfaceCapabilities2KHR *caps) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return VK_ERROR_INITIALIZATION_FAILED;
  VkResult r = in->caps2(phys, info, caps);
  if (r == VK_SUCCESS) layer_apply_surface_caps(in->cfg, &caps->surfaceCapabilities);
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceSurfacePresentModesKHR(VkPhysicalDevice phys,
                                                                       VkSurfaceKHR surface,
                                                                       uint32_t *count,
                                                                       VkPresentModeKHR *out) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return VK_ERROR_INITIALIZATION_FAILED;
  if (!in->cfg.present_modes) return in->modes(phys, surface, count, out);
  // The driver is still asked, so that a lost surface is still told.
  std::vector<VkPresentModeKHR> real;
  // The real modes are thrown away; only the result code counts. Without the call a program would
  // see a healthy surface as long as the configured list stands in.
  VkResult r = read_all(&real, [&](uint32_t *n, VkPresentModeKHR *m) {
    return in->modes(phys, surface, n, m);
  });
  if (r != VK_SUCCESS) return r;
  return fill_list(*in->cfg.present_modes, count, out);
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceSurfaceFormatsKHR(VkPhysicalDevice phys,
                                                                  VkSurfaceKHR surface,
                                                                  uint32_t *count,
                                                                  VkSurfaceFormatKHR *out) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return VK_ERROR_INITIALIZATION_FAILED;
  // Without the HDR10 setting the driver answers directly. With it the whole real list is needed
  // first, since the changed list is worked out from it and its length may differ from what the
  // caller's count was meant for.
  if (!in->cfg.hdr10) return in->formats(phys, surface, count, out);
  std::vector<VkSurfaceFormatKHR> real;
  VkResult r = read_all(&real, [&](uint32_t *n, VkSurfaceFormatKHR *f) {
    return in->formats(phys, surface, n, f);
  });
  if (r != VK_SUCCESS) return r;
  // The list also depends on whether the instance enabled VK_EXT_swapchain_colorspace, which
  // CreateInstance noted.
  return fill_list(layer_surface_formats(in->cfg, in->colorspace, real), count, out);
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceSurfaceFormats2KHR(
    VkPhysicalDevice phys, const VkPhysicalDeviceSurfaceInfo2KHR *info, uint32_t *count,
    VkSurfaceFormat2KHR *out) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return VK_ERROR_INITIALIZATION_FAILED;
  if (!in->cfg.hdr10) return in->formats2(phys, info, count, out);
  std::vector<VkSurfaceFormat2KHR> real2;
  VkResult r = read_all(&real2, [&](uint32_t *n, VkSurfaceFormat2KHR *f) {
    // Each output element needs its sType set and a null pNext before the driver may write to it.
    // On the size query `f` is null and the loop does not run.
    for (uint32_t i = 0; f && i < *n; i++) f[i] = {VK_STRUCTURE_TYPE_SURFACE_FORMAT_2_KHR};
    return in->formats2(phys, info, n, f);
  });
  if (r != VK_SUCCESS) return r;
  std::vector<VkSurfaceFormatKHR> real;
  // The bare formats are taken out so that both versions of the query go through
  // layer_surface_formats and give the same list for the same surface.
  for (const VkSurfaceFormat2KHR &f : real2) real.push_back(f.surfaceFormat);
  std::vector<VkSurfaceFormatKHR> list = layer_surface_formats(in->cfg, in->colorspace, real);
  if (!out) {
    *count = static_cast<uint32_t>(list.size());
    return VK_SUCCESS;
  }
  // Only the format itself is filled: structures the program chains to the entries stay as given.
  uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(list.size()));
  for (uint32_t i = 0; i < n; i++) out[i].surfaceFormat = list[i];
  *count = n;
  return n < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFeatures(VkPhysicalDevice phys,
                                                     VkPhysicalDeviceFeatures *f) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return;
  in->features(phys, f);
  layer_hide_features(in->cfg, f);
}

// Shared by the core and KHR names; the member pointer says which of the next layer's functions to
// call, as only the one the program looked up is sure to exist.
void features2(PFN_vkGetPhysicalDeviceFeatures2 Inst::*next, VkPhysicalDevice phys,
               VkPhysicalDeviceFeatures2 *f) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return;
  // With nothing to stand in for, the chain goes down as it is and only the hiding is applied.
  if (!in->cfg.fault && !in->cfg.low_latency) {
    ((*in).*next)(phys, f);
    layer_hide_features2(in->cfg, f);
    return;
  }
  {
    // Declared before present_id and so destroyed after it, which puts the chain back in the right
    // order when the two structures are neighbours.
    Unlinked fault(in->cfg.fault ? f : nullptr, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FAULT_FEATURES_EXT);
    // With the latency fake the layer also stands in for present ids, which it pairs with.
    Unlinked present_id(in->cfg.low_latency ? f : nullptr, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR);
    ((*in).*next)(phys, f);
    // The driver has not seen the removed structures, so the layer writes the answers itself. The
    // structures are the caller's own memory and stay reachable through taken() while they are off
    // the chain.
    for (const auto &t : fault.taken()) {
      auto *ff = reinterpret_cast<VkPhysicalDeviceFaultFeaturesEXT *>(t.second);
      ff->deviceFault = VK_TRUE;
      ff->deviceFaultVendorBinary = VK_FALSE;
    }
    for (const auto &t : present_id.taken())
      reinterpret_cast<VkPhysicalDevicePresentIdFeaturesKHR *>(t.second)->presentId = VK_TRUE;
  }
  // Runs after the inner scope has put the chain together again, so that the hiding sees the whole
  // chain, including the structures just answered by the layer.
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

// Works as features2 does: the member pointer picks the core or the KHR function below, and the
// changes are laid over the driver's answer.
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
  // Called for the size query too, where `q` is null and `*count` has just been written by the
  // driver. The number of families is not changed here.
  layer_apply_queue_families(in->cfg, *count, q);
}

void qf2(PFN_vkGetPhysicalDeviceQueueFamilyProperties2 Inst::*next, VkPhysicalDevice phys,
         uint32_t *count, VkQueueFamilyProperties2 *q) {
  std::shared_ptr<Inst> in = inst_of(phys);
  if (!in) return;
  ((*in).*next)(phys, count, q);
  // As in the first version, `q` is null on a size query, and the helper is still called.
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
  // The loader's link structure tells the layer who comes next. Without it there is nothing to
  // call down to, so creation fails before anything is touched.
  auto *link = find_link<VkLayerInstanceCreateInfo>(ci->pNext,
                                                    VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
  if (!link || !link->u.pLayerInfo) return VK_ERROR_INITIALIZATION_FAILED;
  // Both pointers have to be read before pLayerInfo is moved on further down, since after that it
  // describes the layer below the next one.
  PFN_vkGetInstanceProcAddr gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  PFN_GetPhysicalDeviceProcAddr gpdpa = link->u.pLayerInfo->pfnNextGetPhysicalDeviceProcAddr;
  // No instance exists yet, so vkCreateInstance is looked up with a null handle, as Vulkan allows
  // for global commands.
  auto create = reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
  if (!create) return VK_ERROR_INITIALIZATION_FAILED;

  auto in = std::make_shared<Inst>();
  // The environment is read once per instance. The record keeps the result and devices copy it, so
  // changing a variable later affects new instances only.
  in->cfg = layer_config_from_env();
  // An application that asks for an extension this layer hides gets what a driver without it
  // would answer, and the test that set it up learns that the hiding did not reach its query.
  for (uint32_t i = 0; i < ci->enabledExtensionCount; i++) {
    // Done before calling down, so a refusal leaves no instance behind that would have to be
    // destroyed.
    if (layer_ext_hidden(in->cfg, ci->ppEnabledExtensionNames[i])) {
      std::fprintf(stderr, "kzv test layer: hidden instance extension %s was asked for\n",
                   ci->ppEnabledExtensionNames[i]);
      return VK_ERROR_EXTENSION_NOT_PRESENT;
    }
  }

  bool debug_utils = false;
  for (uint32_t i = 0; i < ci->enabledExtensionCount; i++) {
    const char *e = ci->ppEnabledExtensionNames[i];
    in->colorspace |= std::strcmp(e, VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME) == 0;
    debug_utils |= std::strcmp(e, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0;
  }

  // The next layer searches the same chain the same way, so the link must point at its entry by
  // then. Left unmoved, the next layer would read this layer's entry and call itself.
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  VkResult r = create(ci, alloc, out);
  if (r != VK_SUCCESS) return r;

  VkInstance inst = *out;
  in->instance = inst;
  in->gipa = gipa;
  in->gpdpa = gpdpa;
// Looked up with the new instance, so the pointers are the next layer's and calls through them do
// not come back into this one. A name the chain below lacks gives null.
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
  NEXT(caps, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
  NEXT(caps2, "vkGetPhysicalDeviceSurfaceCapabilities2KHR");
  NEXT(formats, "vkGetPhysicalDeviceSurfaceFormatsKHR");
  NEXT(formats2, "vkGetPhysicalDeviceSurfaceFormats2KHR");
  NEXT(modes, "vkGetPhysicalDeviceSurfacePresentModesKHR");
  // Looked up only when the program enabled VK_EXT_debug_utils. Otherwise the pointer stays null
  // and acquire_from_retired writes to stderr only.
  if (debug_utils) NEXT(submit_debug, "vkSubmitDebugUtilsMessageEXT");
#undef NEXT
  // The record is entered only once it is complete, and not at all if the creation below failed.
  std::lock_guard<std::mutex> g(g_lock);
  g_inst[dispatch_key(inst)] = std::move(in);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance inst, const VkAllocationCallbacks *alloc) {
  // Vulkan allows destroying a null handle, and the key lookup would dereference it.
  if (!inst) return;
  std::shared_ptr<Inst> in;
  {
    // The record is taken out before the call down: afterwards the handle's memory is gone and the
    // key cannot be read from it any more, and a new instance could get the same key. The local
    // shared_ptr keeps the `destroy` pointer usable outside the lock.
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
  // Failing for a missing record as well matters here, since the configuration and the instance
  // handle both come from it.
  if (!in || !link || !link->u.pLayerInfo) return VK_ERROR_INITIALIZATION_FAILED;
  PFN_vkGetInstanceProcAddr gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  PFN_vkGetDeviceProcAddr gdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
  auto create = reinterpret_cast<PFN_vkCreateDevice>(gipa(in->instance, "vkCreateDevice"));
  if (!create) return VK_ERROR_INITIALIZATION_FAILED;

  // VK_EXT_hdr_metadata stood in for by the layer is not passed down.
  bool wants_hdr_metadata = false;
  for (uint32_t i = 0; i < ci->enabledExtensionCount; i++) {
    wants_hdr_metadata |=
        std::strcmp(ci->ppEnabledExtensionNames[i], VK_EXT_HDR_METADATA_EXTENSION_NAME) == 0;
  }
  bool stand_in = false;
  // A copy, because the caller's structure is const and the extension list may have to change. It
  // shares the caller's pNext chain, which the next layer needs for its link.
  VkDeviceCreateInfo below = *ci;
  // `below` points into this vector and into kept_ext further down, so both must live until the
  // creation below has returned.
  std::vector<const char *> below_ext;
  // There are three cases. Without a record file the driver's extension is used directly. With a
  // file and a driver that has it, the layer records and also passes on. With a file and a driver
  // without it, the name is removed from the list and the layer only records.
  if (wants_hdr_metadata && !in->cfg.hdr_metadata_file.empty()) {
    std::vector<VkExtensionProperties> all;
    // Asks the next layer directly, not this layer's own enumeration, which would already contain
    // the additions and so hide what is really there.
    VkResult er = read_all(&all, [&](uint32_t *n, VkExtensionProperties *e) {
      return in->enum_dev_ext(phys, nullptr, n, e);
    });
    if (er != VK_SUCCESS) return er;
    stand_in = !has_extension(all, VK_EXT_HDR_METADATA_EXTENSION_NAME);
    if (stand_in) {
      for (uint32_t i = 0; i < ci->enabledExtensionCount; i++) {
        if (std::strcmp(ci->ppEnabledExtensionNames[i], VK_EXT_HDR_METADATA_EXTENSION_NAME) != 0)
          below_ext.push_back(ci->ppEnabledExtensionNames[i]);
      }
      below.enabledExtensionCount = static_cast<uint32_t>(below_ext.size());
      below.ppEnabledExtensionNames = below_ext.data();
    }
  }

  // VK_EXT_device_fault offered by the layer is not passed down either, nor its features.
  bool fault = false;
  if (in->cfg.fault) {
    std::vector<VkExtensionProperties> all;
    VkResult er = read_all(&all, [&](uint32_t *n, VkExtensionProperties *e) {
      return in->enum_dev_ext(phys, nullptr, n, e);
    });
    if (er != VK_SUCCESS) return er;
    // The layer stands in only when the chain below lacks the extension. Where it exists, the name
    // and the features go down and vkGetDeviceFaultInfoEXT is the driver's own.
    fault = !has_extension(all, VK_EXT_DEVICE_FAULT_EXTENSION_NAME);
  }
  // VK_NV_low_latency2 offered by the layer is not passed down.
  bool low_latency = false, present_id = false;
  if (in->cfg.low_latency) {
    std::vector<VkExtensionProperties> all;
    VkResult er = read_all(&all, [&](uint32_t *n, VkExtensionProperties *e) {
      return in->enum_dev_ext(phys, nullptr, n, e);
    });
    if (er != VK_SUCCESS) return er;
    low_latency = !has_extension(all, VK_NV_LOW_LATENCY_2_EXTENSION_NAME);
    // Narrower than in the enumeration's pairing: present ids are kept from the driver only if it
    // lacks them itself. If it has them, the name and the feature structure go down as given.
    present_id = low_latency && !has_extension(all, VK_KHR_PRESENT_ID_EXTENSION_NAME);
  }
  std::vector<const char *> kept_ext;
  if (fault || low_latency) {
    // Reads from `below`, not from `ci`, so that a name removed for HDR metadata stays removed.
    // For example swapchain, HDR metadata and device fault, with both of the latter stood in for,
    // becomes swapchain and device fault in the first pass and swapchain alone in this one.
    for (uint32_t i = 0; i < below.enabledExtensionCount; i++) {
      const char *e = below.ppEnabledExtensionNames[i];
      if (fault && std::strcmp(e, VK_EXT_DEVICE_FAULT_EXTENSION_NAME) == 0) continue;
      if (low_latency && std::strcmp(e, VK_NV_LOW_LATENCY_2_EXTENSION_NAME) == 0) continue;
      if (present_id && std::strcmp(e, VK_KHR_PRESENT_ID_EXTENSION_NAME) == 0) continue;
      kept_ext.push_back(e);
    }
    below.enabledExtensionCount = static_cast<uint32_t>(kept_ext.size());
    below.ppEnabledExtensionNames = kept_ext.data();
  }
  // Moved on only after the checks above, so the error returns before this point leave the
  // loader's chain as it came.
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  VkResult r;
  {
    // The owner is the copy, so taking out the first structure changes `below.pNext` and not the
    // caller's structure. Structures further along are the caller's own and are relinked for the
    // time of the call; the scope ends right after it so that they are whole again even when the
    // creation fails.
    Unlinked features(fault ? static_cast<const void *>(&below) : nullptr,
                      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FAULT_FEATURES_EXT);
    Unlinked present_id_features(present_id ? static_cast<const void *>(&below) : nullptr,
                                 VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR);
    r = create(phys, &below, alloc, out);
  }
  if (r != VK_SUCCESS) return r;

  auto d = std::make_shared<Dev>();
  d->gdpa = gdpa;
  d->destroy = reinterpret_cast<PFN_vkDestroyDevice>(gdpa(*out, "vkDestroyDevice"));
  d->create_buffer = reinterpret_cast<PFN_vkCreateBuffer>(gdpa(*out, "vkCreateBuffer"));
  d->destroy_buffer = reinterpret_cast<PFN_vkDestroyBuffer>(gdpa(*out, "vkDestroyBuffer"));
  d->bad_destroy = in->cfg.bad_destroy;
  d->cfg = in->cfg;
  d->instance = in->instance;
  d->phys = phys;
  d->caps = in->caps;
  d->modes = in->modes;
  d->submit_debug = in->submit_debug;
#define NEXT(field, name) d->field = reinterpret_cast<decltype(d->field)>(gdpa(*out, name))
  // Null when the device was created without the extension in question. own_swapchain_proc tests
  // these before it hands out the layer's version, so the intercepted calls need not check them.
  NEXT(create_swapchain, "vkCreateSwapchainKHR");
  NEXT(destroy_swapchain, "vkDestroySwapchainKHR");
  NEXT(acquire, "vkAcquireNextImageKHR");
  NEXT(acquire2, "vkAcquireNextImage2KHR");
  // Left null when the layer stands in, which tells SetHdrMetadataEXT not to call down.
  if (wants_hdr_metadata && !stand_in) NEXT(set_hdr_metadata, "vkSetHdrMetadataEXT");
#undef NEXT
  d->record_hdr_metadata = wants_hdr_metadata && !in->cfg.hdr_metadata_file.empty();
  d->fault = fault;
  if (low_latency) {
    d->low_latency = *in->cfg.low_latency;
    // May be null on a device that does not offer the core function; LatencySleepNV then fails and
    // does not call it.
    d->signal = reinterpret_cast<PFN_vkSignalSemaphore>(gdpa(*out, "vkSignalSemaphore"));
  }
  d->create_fails_left = in->cfg.fail_create;
  d->acquire_fails_left = in->cfg.fail_acquire;
  std::lock_guard<std::mutex> g(g_lock);
  // From here on dev_of finds the device. The counters above are set before this, so no call can
  // see them half set up.
  g_dev[dispatch_key(*out)] = std::move(d);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice dev, const VkAllocationCallbacks *alloc) {
  if (!dev) return;
  std::shared_ptr<Dev> d;
  {
    // Removed from the map first, for the same reason as in DestroyInstance: the key is read from
    // the handle, which is invalid after the call down.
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
  // The threads call vkSignalSemaphore on this device, so they must be finished before it is
  // destroyed. Each sleeps about 10 ms, which bounds the wait unless the signal itself takes
  // longer.
  for (std::thread &t : d->late) t.join();
  d->destroy(dev, alloc);
}

// Turns a creation based on made-up surface answers into one the real surface can accept. The
// program chose its settings from what the layer reported, and the driver and any validating layer
// below know only the real values.
VkResult swapchain_below(const Dev &d, VkDevice dev, const VkSwapchainCreateInfoKHR *ci,
                         const VkAllocationCallbacks *alloc, VkSwapchainKHR *out) {
  const LayerConfig &c = d.cfg;
  // If no surface answer was changed, the program has seen the real ones and its request can go
  // down untouched.
  if (!layer_surface_caps_faked(c) && !c.present_modes && !c.hdr10) {
    return d.create_swapchain(dev, ci, alloc, out);
  }
  // The real surface's answers, which the layers below check the creation against.
  VkSurfaceCapabilitiesKHR caps{};
  // These are the next layer's functions, so the answers are real. The layer's own versions would
  // return the fakes again.
  VkResult r = d.caps(d.phys, ci->surface, &caps);
  if (r != VK_SUCCESS) return r;
  std::vector<VkPresentModeKHR> modes;
  r = read_all(&modes, [&](uint32_t *n, VkPresentModeKHR *m) {
    return d.modes(d.phys, ci->surface, n, m);
  });
  if (r != VK_SUCCESS) return r;
  VkSwapchainCreateInfoKHR below = layer_swapchain_below(c, *ci, caps, modes);
  return d.create_swapchain(dev, &below, alloc, out);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateSwapchainKHR(VkDevice dev, const VkSwapchainCreateInfoKHR *ci,
                                                  const VkAllocationCallbacks *alloc,
                                                  VkSwapchainKHR *out) {
  std::shared_ptr<Dev> d = dev_of(dev);
  if (!d) return VK_ERROR_INITIALIZATION_FAILED;
  {
    std::lock_guard<std::mutex> g(d->m);
    // Failures begin after a number of successes. With fail_create_after 1 and fail_create 2, the
    // first creation goes through, the next two return the configured result without reaching the
    // driver, and the fourth goes through again. Made-up failures do not write `*out`.
    if (d->create_fails_left > 0 && d->creates_done >= d->cfg.fail_create_after) {
      d->create_fails_left--;
      // A failed creation retires the old swapchain all the same.
      if (ci->oldSwapchain) d->retired.insert(ci->oldSwapchain);
      return d->cfg.fail_create_result;
    }
  }
  VkResult r = swapchain_below(*d, dev, ci, alloc, out);
  // Only real successes count towards the start of the failures; an error from the driver leaves
  // both counters alone. The lock is taken anew because it was not held during the creation.
  if (r == VK_SUCCESS) {
    std::lock_guard<std::mutex> g(d->m);
    d->creates_done++;
  }
  return r;
}

VKAPI_ATTR void VKAPI_CALL DestroySwapchainKHR(VkDevice dev, VkSwapchainKHR sc,
                                               const VkAllocationCallbacks *alloc) {
  std::shared_ptr<Dev> d = dev_of(dev);
  if (!d) return;
  {
    // Forgotten before the call down, because the driver may give the same handle value to a new
    // swapchain as soon as the old one is gone, and that one must not count as retired.
    std::lock_guard<std::mutex> g(d->m);
    d->retired.erase(sc);
  }
  d->destroy_swapchain(dev, sc, alloc);
}

// An acquire from a swapchain that a made-up failure retired: the layers below never saw it
// retired, so the layer tells it as a validation layer would.
VkResult acquire_from_retired(const Dev &d) {
  const char *msg =
      "kzv test layer: vkAcquireNextImageKHR on a swapchain that a failed vkCreateSwapchainKHR "
      "retired";
  std::fprintf(stderr, "%s\n", msg);
  if (d.submit_debug) {
    VkDebugUtilsMessengerCallbackDataEXT data{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT};
    data.pMessageIdName = "KZV-testlayer-acquire-retired";
    data.pMessage = msg;
    d.submit_debug(d.instance, VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
                   VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data);
  }
  return VK_ERROR_OUT_OF_DATE_KHR;
}

// Either a made-up result (returned without calling down) or the real call through `down`.
template <class F>
VkResult acquire_through(Dev &d, VkSwapchainKHR sc, F &&down) {
  bool fake = false;
  {
    std::lock_guard<std::mutex> g(d.m);
    if (d.retired.count(sc)) return acquire_from_retired(d);
    // With fail_acquire_after 3 and fail_acquire 2, three acquires succeed, the fourth and fifth
    // are changed, and the sixth is real again. The retired check comes first and uses up none of
    // the failures.
    if (d.acquire_fails_left > 0 && d.acquires_done >= d.cfg.fail_acquire_after) {
      d.acquire_fails_left--;
      fake = true;
    }
  }
  VkResult want = d.cfg.fail_acquire_result;
  // VK_SUBOPTIMAL_KHR is a success: the program may go on to use the image index and wait on the
  // semaphore or fence. So that result still needs a real acquire, while error codes can be
  // returned without one.
  if (fake && want != VK_SUBOPTIMAL_KHR) return want;
  VkResult r = down();
  if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
    std::lock_guard<std::mutex> g(d.m);
    // Changed acquires are not counted, even when the image was really acquired.
    if (!fake) d.acquires_done++;
  }
  // Only a plain success is turned into suboptimal. If the real call failed or timed out, the
  // program is told that, since it has no image.
  return fake && r == VK_SUCCESS ? VK_SUBOPTIMAL_KHR : r;
}

VKAPI_ATTR VkResult VKAPI_CALL AcquireNextImageKHR(VkDevice dev, VkSwapchainKHR sc,
                                                   uint64_t timeout, VkSemaphore sem,
                                                   VkFence fence, uint32_t *index) {
  std::shared_ptr<Dev> d = dev_of(dev);
  if (!d) return VK_ERROR_INITIALIZATION_FAILED;
  return acquire_through(*d, sc, [&] { return d->acquire(dev, sc, timeout, sem, fence, index); });
}

VKAPI_ATTR VkResult VKAPI_CALL AcquireNextImage2KHR(VkDevice dev,
                                                    const VkAcquireNextImageInfoKHR *info,
                                                    uint32_t *index) {
  std::shared_ptr<Dev> d = dev_of(dev);
  if (!d) return VK_ERROR_INITIALIZATION_FAILED;
  // Takes the swapchain from the structure for the checks; the structure itself goes down
  // unchanged with its chain.
  return acquire_through(*d, info->swapchain, [&] { return d->acquire2(dev, info, index); });
}

VKAPI_ATTR void VKAPI_CALL SetHdrMetadataEXT(VkDevice dev, uint32_t count,
                                             const VkSwapchainKHR *scs,
                                             const VkHdrMetadataEXT *meta) {
  std::shared_ptr<Dev> d = dev_of(dev);
  if (!d) return;
  std::string lines;
  // One piece of text per swapchain, in the caller's order, joined before the file is touched so
  // that a single write is enough.
  for (uint32_t i = 0; i < count; i++) lines += layer_hdr_metadata_line(meta[i]);
  // One append per call, so that the lines of concurrent calls do not mix.
  int fd = open(d->cfg.hdr_metadata_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // A short write is reported like a failed one. Neither stops the call: the function returns
  // nothing, so stderr is the only place to tell it, and the metadata is still passed on below.
  if (fd < 0 || write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) {
    std::fprintf(stderr, "kzv test layer: cannot append to %s: %s\n",
                 d->cfg.hdr_metadata_file.c_str(), std::strerror(errno));
  }
  if (fd >= 0) close(fd);
  // Null when the driver has no HDR metadata; the record in the file is then the only effect.
  if (d->set_hdr_metadata) d->set_hdr_metadata(dev, count, scs, meta);
}

VKAPI_ATTR VkResult VKAPI_CALL GetDeviceFaultInfoEXT(VkDevice dev, VkDeviceFaultCountsEXT *counts,
                                                     VkDeviceFaultInfoEXT *info) {
  std::shared_ptr<Dev> d = dev_of(dev);
  // `info` may be null, for a query of the counts only, and is passed on as it is; `counts` is
  // required in both cases.
  if (!d || !d->cfg.fault || !counts) return VK_ERROR_INITIALIZATION_FAILED;
  return layer_fault_info(*d->cfg.fault, counts, info);
}

// The latency calls do not go down, since the driver was not told of the extension. The sleep mode
// is accepted and not stored.
VKAPI_ATTR VkResult VKAPI_CALL SetLatencySleepModeNV(VkDevice, VkSwapchainKHR, const VkLatencySleepModeInfoNV *) {
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL LatencySleepNV(VkDevice dev, VkSwapchainKHR, const VkLatencySleepInfoNV *info) {
  std::shared_ptr<Dev> d = dev_of(dev);
  if (!d || !info || !d->signal) return VK_ERROR_INITIALIZATION_FAILED;
  VkSemaphoreSignalInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
  si.semaphore = info->signalSemaphore;
  si.value = info->value;
  // Mode 0 signals before returning, so a wait on the semaphore finds the value there already.
  if (d->low_latency == 0) return d->signal(dev, &si);
  // Mode 1 returns at once and signals about 10 ms later from its own thread. The lambda copies
  // what it needs because `si` and the call's locals are gone by then. Each call adds a thread
  // that stays in the list until the device is destroyed.
  if (d->low_latency == 1) {
    PFN_vkSignalSemaphore signal = d->signal;
    std::lock_guard<std::mutex> g(d->m);
    d->late.emplace_back([dev, si, signal] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      signal(dev, &si);
    });
  }
  // Reached by mode 1 and by mode 2. In mode 2 nothing has signalled the semaphore, so the
  // program's own timeout has to end the wait although the call reported success.
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL SetLatencyMarkerNV(VkDevice, VkSwapchainKHR, const VkSetLatencyMarkerInfoNV *) {}

VKAPI_ATTR void VKAPI_CALL GetLatencyTimingsNV(VkDevice, VkSwapchainKHR, VkGetLatencyMarkerInfoNV *info) {
  // Tells the program that no timings were recorded; the timing array is not touched.
  if (info) info->timingCount = 0;
}

VKAPI_ATTR void VKAPI_CALL QueueNotifyOutOfBandNV(VkQueue, const VkOutOfBandQueueTypeInfoNV *) {}

// Kept apart from the swapchain functions because it needs no device record, so the instance
// lookup can use it too. Without this interception the record would outlive its device.
PFN_vkVoidFunction own_device_proc(const char *name) {
  if (std::strcmp(name, "vkDestroyDevice") == 0)
    return reinterpret_cast<PFN_vkVoidFunction>(&DestroyDevice);
  return nullptr;
}

// The swapchain entry points the layer changes, where the device below has them.
PFN_vkVoidFunction own_swapchain_proc(const Dev &d, const char *name) {
  // Pointers convert to bool here, so the same test serves for the next layer's functions and for
  // the flags.
  auto mine = [](auto fn, bool below) {
    return below ? reinterpret_cast<PFN_vkVoidFunction>(fn) : nullptr;
  };
  if (std::strcmp(name, "vkCreateSwapchainKHR") == 0)
    return mine(&CreateSwapchainKHR, d.create_swapchain);
  if (std::strcmp(name, "vkDestroySwapchainKHR") == 0)
    return mine(&DestroySwapchainKHR, d.destroy_swapchain);
  if (std::strcmp(name, "vkAcquireNextImageKHR") == 0)
    return mine(&AcquireNextImageKHR, d.acquire);
  if (std::strcmp(name, "vkAcquireNextImage2KHR") == 0)
    return mine(&AcquireNextImage2KHR, d.acquire2);
  if (std::strcmp(name, "vkSetHdrMetadataEXT") == 0)
    return mine(&SetHdrMetadataEXT, d.record_hdr_metadata);
  if (std::strcmp(name, "vkGetDeviceFaultInfoEXT") == 0)
    return mine(&GetDeviceFaultInfoEXT, d.fault);
  // Minus one means that the layer does not answer for the extension; modes 0 to 2 all do.
  const bool ll = d.low_latency >= 0;
  if (std::strcmp(name, "vkSetLatencySleepModeNV") == 0) return mine(&SetLatencySleepModeNV, ll);
  if (std::strcmp(name, "vkLatencySleepNV") == 0) return mine(&LatencySleepNV, ll);
  if (std::strcmp(name, "vkSetLatencyMarkerNV") == 0) return mine(&SetLatencyMarkerNV, ll);
  if (std::strcmp(name, "vkGetLatencyTimingsNV") == 0) return mine(&GetLatencyTimingsNV, ll);
  if (std::strcmp(name, "vkQueueNotifyOutOfBandNV") == 0) return mine(&QueueNotifyOutOfBandNV, ll);
  return nullptr;
}

// The layer's own version of an instance-level entry point, or null when it does not change it.
// `next` is what the next layer answers: an alias the chain below does not offer stays absent.
PFN_vkVoidFunction own_instance_proc(const char *name, PFN_vkVoidFunction next) {
  // The macro builds the Vulkan name from the function's own name, so a function added here must
  // be named exactly like the Vulkan one without its "vk" prefix. A query missing from this table
  // is not intercepted, whatever else is written for it.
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
      P(GetPhysicalDeviceSurfaceCapabilitiesKHR),
      P(GetPhysicalDeviceSurfaceCapabilities2KHR),
      P(GetPhysicalDeviceSurfaceFormatsKHR),
      P(GetPhysicalDeviceSurfaceFormats2KHR),
      P(GetPhysicalDeviceSurfacePresentModesKHR),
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
  // Answered with the layer's own lookup, so that later lookups through the returned pointer still
  // pass through the layer.
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&kzvtl_GetDeviceProcAddr);
  }
  if (PFN_vkVoidFunction f = own_device_proc(name)) return f;
  // An unknown or null device gets null, as there is no next function to ask.
  std::shared_ptr<Dev> d = dev ? dev_of(dev) : nullptr;
  if (!d) return nullptr;
  if (PFN_vkVoidFunction f = own_swapchain_proc(*d, name)) return f;
  return d->gdpa(dev, name);
}

KZVTL_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL kzvtl_GetInstanceProcAddr(VkInstance inst,
                                                                                const char *name) {
  if (std::strcmp(name, "vkGetInstanceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&kzvtl_GetInstanceProcAddr);
  }
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&kzvtl_GetDeviceProcAddr);
  }
  // Has to come before the instance lookup, because the loader asks for it while the handle is
  // still null.
  if (std::strcmp(name, "vkCreateInstance") == 0)
    return reinterpret_cast<PFN_vkVoidFunction>(&CreateInstance);
  if (PFN_vkVoidFunction f = own_device_proc(name)) return f;
  std::shared_ptr<Inst> in = inst ? inst_of(inst) : nullptr;
  if (!in) return nullptr;
  // The next layer is asked first, even for names the layer intercepts, because own_instance_proc
  // offers its version only where there is one below to call.
  PFN_vkVoidFunction next = in->gipa(inst, name);
  if (PFN_vkVoidFunction f = own_instance_proc(name, next)) return f;
  return next;
}

KZVTL_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
kzvtl_GetPhysicalDeviceProcAddr(VkInstance inst, const char *name) {
  // Used by the loader for physical device functions. The next layer's answer decides: a name it
  // does not know as one gives null here as well, even if the table has an entry for it. The
  // pointer itself is null if the next layer offers no such lookup.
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
  // Questions about another layer are passed down the chain unchanged.
  if (layer) return chain->CallDown(layer, count, out);
  std::vector<VkExtensionProperties> all;
  VkResult r;
  // The same loop as read_all: the size is asked again as long as the list outgrows the buffer.
  // CallDown supplies the next function in the chain, as there is no instance record to take a
  // pointer from.
  do {
    uint32_t n = 0;
    r = chain->CallDown(nullptr, &n, nullptr);
    if (r != VK_SUCCESS) return r;
    all.resize(n);
    r = chain->CallDown(nullptr, &n, all.data());
    all.resize(n);
  } while (r == VK_INCOMPLETE);
  if (r != VK_SUCCESS) return r;
  // Only hiding applies here; the layer adds no instance extensions. CreateInstance refuses the
  // hidden names too, so the list and the creation agree.
  return fill_extensions(without_hidden(all, layer_hidden_ext_from_env()), count, out);
}

// The first contact with the loader, before any other entry point. Through the pointers set here
// the loader reaches the rest of the layer.
KZVTL_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface *v) {
  if (!v || v->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) return VK_ERROR_INITIALIZATION_FAILED;
  // The three function pointers belong to interface version 2 and later, so for an older loader
  // they are left alone.
  if (v->loaderLayerInterfaceVersion >= 2) {
    v->pfnGetInstanceProcAddr = &kzvtl_GetInstanceProcAddr;
    v->pfnGetDeviceProcAddr = &kzvtl_GetDeviceProcAddr;
    v->pfnGetPhysicalDeviceProcAddr = &kzvtl_GetPhysicalDeviceProcAddr;
  }
  // The two sides settle on the lower version. A loader offering a newer one is brought down to
  // what the layer was built with; an older number stays as the loader gave it.
  if (v->loaderLayerInterfaceVersion > CURRENT_LOADER_LAYER_INTERFACE_VERSION) {
    v->loaderLayerInterfaceVersion = CURRENT_LOADER_LAYER_INTERFACE_VERSION;
  }
  return VK_SUCCESS;
}
