// A Vulkan layer for tests: it sits in the loader's chain and changes what the device reports
// (extensions, features, properties, queue families, memory heaps) so that the device code's
// fallbacks can be exercised on the software driver. Everything it changes is read from
// KZV_TESTLAYER_* environment variables when the instance is created.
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
};

// Reads the KZV_TESTLAYER_* variables. A value that does not parse is reported on stderr with
// the variable's name and left out.
LayerConfig layer_config_from_env();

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
