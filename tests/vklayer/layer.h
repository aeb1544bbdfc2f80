// A Vulkan layer for tests: it sits in the loader's chain and changes what the device reports
// (extensions, features, properties, queue families, memory heaps) and what a window surface and
// its swapchains do, so that the device code's fallbacks and the presenter's failure paths can be
// exercised on the software driver. Everything it changes is read from KZV_TESTLAYER_*
// environment variables when the instance is created; a value that does not parse is told on
// stderr ("kzv test layer: NAME=value ignored: why") and left out.
//
// The layer is put above the validation layer: what it reports to the program and what it passes
// down stay consistent, so the validation layer sees only real, valid calls.
//
// Device:
//   KZV_TESTLAYER_HIDE_EXT=a,b        instance and device extensions left out of the lists
//   KZV_TESTLAYER_HIDE_FEATURE=a,b    feature members reported as 0
//   KZV_TESTLAYER_API=1.2.3           the reported API version
//   KZV_TESTLAYER_DEVICE_TYPE=discrete|integrated|virtual|cpu|other
//   KZV_TESTLAYER_TS_BITS=n           timestamp valid bits of every queue family
//   KZV_TESTLAYER_SUBGROUP=size,min,max,stages (empty fields keep the driver's value)
//   KZV_TESTLAYER_SSBO_ALIGN=n        minStorageBufferOffsetAlignment
//   KZV_TESTLAYER_DRIVER_ID=n         the reported VkDriverId
//   KZV_TESTLAYER_VENDOR_ID=n         the reported vendorID (e.g. 0x10DE)
//   KZV_TESTLAYER_DEVICE_FAULT=description;type:address:precision,...;vendor:code:data,...
//       the layer offers VK_EXT_device_fault (extension listed, deviceFault feature reported as 1)
//       and answers vkGetDeviceFaultInfoEXT from this script without calling down; device
//       creation does not pass the extension or its feature structure down. Counts come first
//       (no info structure), then the records; asked for fewer records than scripted, it fills
//       those and returns VK_INCOMPLETE. Address types are numbers (VkDeviceFaultAddressTypeEXT),
//       numbers may be hexadecimal (0x...); the description of a vendor record has no ':'.
//   KZV_TESTLAYER_HEAP_MIB=a,b,...    heap sizes in MiB (empty fields keep the driver's value)
//   KZV_TESTLAYER_BAD_DESTROY=1       one invalid call at device destruction
// Surface and swapchain (counters run per device, from its creation):
//   KZV_TESTLAYER_SURFACE_IMAGES=min,max
//       minImageCount / maxImageCount of the surface capabilities (plain and 2KHR queries;
//       max 0 = unlimited; an empty field keeps the driver's value). A swapchain asked with a
//       count the real surface does not allow is created with the nearest count it allows; the
//       swapchain's images are the real ones (so there can be more than the reported maximum
//       when that is below the real minimum).
//   KZV_TESTLAYER_PRESENT_MODES=fifo,mailbox
//       the present modes reported, in that order (immediate, mailbox, fifo, fifo_relaxed); a
//       swapchain asked with a mode the real surface lacks is created with FIFO.
//   KZV_TESTLAYER_FAIL_SWAPCHAIN=n[,result[,after]]
//       after `after` successful creations (default 0), the next n vkCreateSwapchainKHR return
//       result (default VK_ERROR_INITIALIZATION_FAILED) without calling down. The old swapchain
//       they were given counts as retired (as after a real failure): an acquire
//       from it returns VK_ERROR_OUT_OF_DATE_KHR and is reported as an error message (stderr,
//       and the debug-utils messengers when the instance enabled VK_EXT_debug_utils).
//   KZV_TESTLAYER_FAIL_ACQUIRE=n[,result[,after]]
//       after `after` successful acquires (default 0), the next n vkAcquireNextImageKHR /
//       vkAcquireNextImage2KHR return result (default VK_ERROR_OUT_OF_DATE_KHR) without calling
//       down, so no semaphore or fence is signalled. VK_SUBOPTIMAL_KHR calls down and turns a
//       success into VK_SUBOPTIMAL_KHR (the image is acquired).
//   KZV_TESTLAYER_HDR10=1
//       when the instance enabled VK_EXT_swapchain_colorspace, every 10-bit format
//       (A2B10G10R10 or A2R10G10B10 UNORM) the surface offers with SRGB_NONLINEAR is also
//       reported with HDR10_ST2084 (after the real formats); a swapchain asked with such a pair
//       is created below with SRGB_NONLINEAR.
//   KZV_TESTLAYER_HDR_METADATA=path
//       the layer offers VK_EXT_hdr_metadata when the driver does not (then it is not passed
//       down at device creation and vkSetHdrMetadataEXT does not call down), and appends one line
//       per swapchain of every vkSetHdrMetadataEXT call to path:
//       "hdr_metadata red=x,y green=x,y blue=x,y white=x,y max_lum=v min_lum=v max_cll=v max_fall=v"
// Latency:
//   KZV_TESTLAYER_LOW_LATENCY=now|late|never
//       the layer offers VK_NV_low_latency2 when the driver does not (not passed down at device
//       creation) and answers its functions itself: vkLatencySleepNV signals the semaphore at
//       once (now), 10 ms later from a thread of the layer (late), or never; the sleep mode,
//       markers and timings calls do nothing. A late signal still pending when the device goes
//       is waited for first. It also offers VK_KHR_present_id (presentId reported as 1, neither
//       passed down) when the driver lacks it; a present that carries a present id is not
//       supported then.
//   Results are named as in Vulkan (VK_ERROR_OUT_OF_DATE_KHR, VK_ERROR_SURFACE_LOST_KHR,
//   VK_ERROR_INITIALIZATION_FAILED, VK_ERROR_DEVICE_LOST, ...) or given as a number.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#define KZV_TESTLAYER_NAME "VK_LAYER_KZV_test"

// One VkBool32 member of a feature structure. Members of VkPhysicalDeviceFeatures carry the
// sType of VkPhysicalDeviceFeatures2 and their offset inside VkPhysicalDeviceFeatures, so that
// they serve both the plain query and the one with a chain.
struct FeatureRow {
  VkStructureType stype;
  const char *name;
  size_t offset;
};

struct LayerConfig {
  std::vector<std::string> hide_ext;
  std::vector<const FeatureRow *> hide_feature;
  std::optional<uint32_t> api;
  std::optional<VkPhysicalDeviceType> device_type;
  std::optional<uint32_t> ts_bits;
  // "size,min,max,stages": an empty field leaves that value as the device reports it.
  std::optional<uint32_t> sg_size, sg_min, sg_max, sg_stages;
  std::optional<VkDeviceSize> ssbo_align;
  // The driver id the device reports (code paths chosen per driver run on the software one).
  std::optional<VkDriverId> driver_id;
  std::vector<std::optional<uint64_t>> heap_mib;
  bool bad_destroy = false;
  std::optional<uint32_t> vendor_id;
  // A scripted device fault (KZV_TESTLAYER_DEVICE_FAULT); its presence offers VK_EXT_device_fault.
  struct Fault {
    std::string description;
    std::vector<VkDeviceFaultAddressInfoEXT> addresses;
    std::vector<VkDeviceFaultVendorInfoEXT> vendors;
  };
  std::optional<Fault> fault;

  // Surface and swapchain fakes (see the list at the top).
  std::optional<uint32_t> sc_min, sc_max;
  std::optional<std::vector<VkPresentModeKHR>> present_modes;
  uint32_t fail_create = 0;
  VkResult fail_create_result = VK_ERROR_INITIALIZATION_FAILED;
  uint32_t fail_create_after = 0;
  uint32_t fail_acquire = 0;
  VkResult fail_acquire_result = VK_ERROR_OUT_OF_DATE_KHR;
  uint32_t fail_acquire_after = 0;
  bool hdr10 = false;
  std::string hdr_metadata_file;
  // 0 now, 1 late, 2 never (KZV_TESTLAYER_LOW_LATENCY); unset: the layer leaves the extension alone.
  std::optional<int> low_latency;
};

// Reads the KZV_TESTLAYER_* variables. A value that does not parse is reported on stderr with
// the variable's name and left out.
LayerConfig layer_config_from_env();

// Reads a KZV_TESTLAYER_DEVICE_FAULT script; false (and why) when it does not parse.
bool layer_parse_fault(const char *text, LayerConfig::Fault *out, std::string *why);

// The answer of vkGetDeviceFaultInfoEXT from a script.
VkResult layer_fault_info(const LayerConfig::Fault &f, VkDeviceFaultCountsEXT *counts,
                          VkDeviceFaultInfoEXT *info);

// KZV_TESTLAYER_HIDE_EXT alone, for the instance-extension query that comes before any instance.
std::vector<std::string> layer_hidden_ext_from_env();

bool layer_ext_hidden(const LayerConfig &c, const char *name);

// Every row of the feature table whose member is called `name` (a name may stand in several
// structures, e.g. a core 1.4 feature and its extension's own structure).
std::vector<const FeatureRow *> layer_feature_rows(const char *name);

// Clears the hidden features in the plain structure, and in a VkPhysicalDeviceFeatures2 and
// every structure of its pNext chain.
void layer_hide_features(const LayerConfig &c, VkPhysicalDeviceFeatures *f);
void layer_hide_features2(const LayerConfig &c, VkPhysicalDeviceFeatures2 *f);

void layer_apply_props(const LayerConfig &c, VkPhysicalDeviceProperties *p);
void layer_apply_props2(const LayerConfig &c, VkPhysicalDeviceProperties2 *p);
void layer_apply_queue_families(const LayerConfig &c, uint32_t count, VkQueueFamilyProperties *q);
void layer_apply_queue_families2(const LayerConfig &c, uint32_t count, VkQueueFamilyProperties2 *q);
void layer_apply_memory(const LayerConfig &c, VkPhysicalDeviceMemoryProperties *m);
void layer_apply_memory2(const LayerConfig &c, VkPhysicalDeviceMemoryProperties2 *m);

// Surface fakes. `colorspace` tells whether the instance enabled VK_EXT_swapchain_colorspace.
void layer_apply_surface_caps(const LayerConfig &c, VkSurfaceCapabilitiesKHR *caps);
bool layer_surface_caps_faked(const LayerConfig &c);
// The reported format list made from the real one.
std::vector<VkSurfaceFormatKHR> layer_surface_formats(const LayerConfig &c, bool colorspace,
                                                      const std::vector<VkSurfaceFormatKHR> &real);
// What a swapchain creation passes down: the program's create info with the image count, the
// present mode and the colour space made valid for the real surface.
VkSwapchainCreateInfoKHR layer_swapchain_below(const LayerConfig &c,
                                               const VkSwapchainCreateInfoKHR &asked,
                                               const VkSurfaceCapabilitiesKHR &real_caps,
                                               const std::vector<VkPresentModeKHR> &real_modes);
// One line of the HDR metadata record (with its newline).
std::string layer_hdr_metadata_line(const VkHdrMetadataEXT &m);
