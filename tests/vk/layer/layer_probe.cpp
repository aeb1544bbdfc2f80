/*
 * Runs Vulkan queries in a child process and turns the text it prints into a map. The three entry
 * points at the end each hand a lambda to in_child, which sets the environment, runs the lambda
 * and then parses the captured output. Inside the child the read helpers print one "probe
 * key=value" line per answer, and that text is the only way back, as what the lambda stores in
 * variables stays in the child. The environment has to be complete before the lambda's first
 * Vulkan call. Failures are printed as keys too, and the readout then simply ends early.
 */
#include "tests/vk/layer/layer_probe.h"

#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "tests/support/child.h"

namespace {

// One wide type serves flags, counts, enums and 64-bit sizes alike. All come out in decimal, so a
// vendor id of 0x10DE reads back as "4318". A key must not hold '=', because in_child splits the
// line at the first one.
void put(const std::string &key, unsigned long long v) {
  std::printf("probe %s=%llu\n", key.c_str(), v);
}

// The variant, held in the top three bits of a packed version, is not printed: "1.2.3" is major,
// minor and patch alone.
void put_version(const char *key, uint32_t v) {
  std::printf("probe %s=%u.%u.%u\n", key, VK_API_VERSION_MAJOR(v), VK_API_VERSION_MINOR(v),
              VK_API_VERSION_PATCH(v));
}

// The layer is put on for every instance of the child.
LayerRun in_child(const std::vector<std::string> &env, const std::function<void()> &fn,
                  LayerLoad load = LayerLoad::kExplicit) {
  ChildResult r = run_in_child([&] {
    if (load == LayerLoad::kExplicit) {
      // The last argument of 1 overwrites a value inherited from the parent. VK_ADD_LAYER_PATH
      // adds a folder to the loader's search, where VK_LAYER_PATH would replace it, so
      // layer_validated_destroy can still find the validation layer in its usual place.
      setenv("VK_ADD_LAYER_PATH", KZV_TESTLAYER_DIR, 1);
      setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KZV_test", 1);
    } else {
      // The loader looks for implicit manifests in vulkan/implicit_layer.d below this folder. The
      // path is joined from two literals, so KZV_TESTLAYER_DIR must be a string literal itself.
      setenv("XDG_DATA_HOME", KZV_TESTLAYER_DIR "/implicit", 1);
      setenv("KZV_TESTLAYER_IMPLICIT", "1", 1);
    }
    // The caller's entries come last and overwrite, so a test can undo a switch set above:
    // "KZV_TESTLAYER_IMPLICIT=0" replaces the "1".
    for (const std::string &e : env) {
      // Each entry must hold a '='. The split is at the first one, so any later '=' belongs to the
      // value.
      size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
    fn();
  });
  LayerRun run;
  run.output = r.output;
  run.exit_code = r.exit_code;
  size_t pos = 0;
  // Takes the output line by line. A last line without a newline runs to the end of the text; pos
  // then lies past the size and the loop stops.
  while (pos < r.output.size()) {
    size_t nl = r.output.find('\n', pos);
    if (nl == std::string::npos) nl = r.output.size();
    std::string line = r.output.substr(pos, nl - pos);
    pos = nl + 1;
    // Messages of the layer and other text stay out of the map but remain in run.output, where the
    // tests search for them.
    if (line.rfind("probe ", 0) != 0) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // For "probe ext_count=12" the '=' is at 15, so the key is the 9 characters from 6 on,
    // "ext_count", and the value is "12". A key printed twice keeps its last value.
    run.seen[line.substr(6, eq - 6)] = line.substr(eq + 1);
  }
  return run;
}

// Returns null on failure, after printing the code as instance_error; otherwise the caller owns
// the instance and must destroy it. With empty vectors the counts are 0 and Vulkan does not read
// the name pointers.
VkInstance make_instance(const std::vector<const char *> &layers,
                         const std::vector<const char *> &exts, VkResult *res = nullptr) {
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "kzv layer test";
  // Asking for 1.3 allows the core "2" queries and the 1.1, 1.2 and 1.3 structures used below
  // without enabling an extension for them.
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.pApplicationInfo = &app;
  ci.enabledLayerCount = (uint32_t)layers.size();
  ci.ppEnabledLayerNames = layers.data();
  ci.enabledExtensionCount = (uint32_t)exts.size();
  ci.ppEnabledExtensionNames = exts.data();
  VkInstance inst = VK_NULL_HANDLE;
  VkResult r = vkCreateInstance(&ci, nullptr, &inst);
  // Stored ahead of the failure check, so the caller gets the code on both paths.
  if (res) *res = r;
  if (r != VK_SUCCESS) {
    std::printf("probe instance_error=%d\n", (int)r);
    return VK_NULL_HANDLE;
  }
  return inst;
}

VkPhysicalDevice first_gpu(VkInstance inst) {
  // There is room for one handle. With two GPUs the call writes the first and answers
  // VK_INCOMPLETE, which counts as success here; with none, n comes back as 0 and the result is
  // null.
  uint32_t n = 1;
  VkPhysicalDevice phys = VK_NULL_HANDLE;
  VkResult r = vkEnumeratePhysicalDevices(inst, &n, &phys);
  if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || n == 0) {
    std::printf("probe gpu_error=%d\n", (int)r);
    return VK_NULL_HANDLE;
  }
  return phys;
}

// Instance extensions the cases hide; the software driver offers both.
const char *const k_probe_instance_ext[] = {"VK_EXT_swapchain_colorspace", "VK_KHR_surface"};

// Needs no instance. The first call asks for the count and the second fills the array, writing
// back to n how many entries it stored; that number is the one reported.
void read_instance_extensions() {
  uint32_t n = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> all(n);
  vkEnumerateInstanceExtensionProperties(nullptr, &n, all.data());
  put("iext_count", n);
  for (const char *want : k_probe_instance_ext) {
    int found = 0;
    // The |= keeps a hit once it is found, so a name listed twice still gives 1.
    for (const VkExtensionProperties &e : all) found |= std::strcmp(e.extensionName, want) == 0;
    put(std::string("iext.") + want, found);
  }
}

// Device extensions the cases hide (the software driver offers all of them) or offer (the fault
// query, which it lacks).
const char *const k_probe_ext[] = {"VK_KHR_swapchain", "VK_KHR_push_descriptor",
                                   "VK_EXT_depth_clip_control", "VK_EXT_custom_border_color",
                                   "VK_EXT_memory_budget", "VK_EXT_device_fault"};

// An absent extension is printed as 0 and not left out. Runs with different settings thus give the
// same keys, which the tests rely on when they compare map sizes.
void read_extensions(VkPhysicalDevice phys) {
  uint32_t n = 0;
  vkEnumerateDeviceExtensionProperties(phys, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> all(n);
  vkEnumerateDeviceExtensionProperties(phys, nullptr, &n, all.data());
  put("ext_count", n);
  for (const char *want : k_probe_ext) {
    int found = 0;
    for (const VkExtensionProperties &e : all) found |= std::strcmp(e.extensionName, want) == 0;
    put(std::string("ext.") + want, found);
  }
  // A short array answers VK_INCOMPLETE with the array full.
  if (n > 1) {
    // With 100 extensions the call gets room for 99 and has to answer VK_INCOMPLETE with short_n
    // still 99. A layer that shortens the list must keep this rule for its own, smaller count.
    uint32_t short_n = n - 1;
    VkResult r = vkEnumerateDeviceExtensionProperties(phys, nullptr, &short_n, all.data());
    put("ext_short_incomplete", r == VK_INCOMPLETE && short_n == n - 1);
  }
}

// Reads the same features through the old query and through a pNext chain, under separate keys, so
// a change made in only one of them shows.
void read_features(VkPhysicalDevice phys) {
  VkPhysicalDeviceFeatures core{};
  vkGetPhysicalDeviceFeatures(phys, &core);
  put("feat.geometryShader.core", core.geometryShader);
  put("feat.samplerAnisotropy.core", core.samplerAnisotropy);

  VkPhysicalDeviceCustomBorderColorFeaturesEXT border{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT};
  VkPhysicalDeviceDepthClipControlFeaturesEXT clip{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT};
  // The chain is linked from its tail: f2, v12, v13, clip, border. Each structure is initialised
  // with its sType alone, which zeroes the rest; border's null pNext ends the chain, and a
  // structure nobody fills reads as 0.
  clip.pNext = &border;
  VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  v13.pNext = &clip;
  VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  v12.pNext = &v13;
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  f2.pNext = &v12;
  vkGetPhysicalDeviceFeatures2(phys, &f2);
  put("feat.geometryShader.f2", f2.features.geometryShader);
  put("feat.samplerAnisotropy.f2", f2.features.samplerAnisotropy);
  put("feat.timelineSemaphore.v12", v12.timelineSemaphore);
  put("feat.drawIndirectCount.v12", v12.drawIndirectCount);
  put("feat.dynamicRendering.v13", v13.dynamicRendering);
  put("feat.synchronization2.v13", v13.synchronization2);
  put("feat.depthClipControl.ext", clip.depthClipControl);
  put("feat.customBorderColors.ext", border.customBorderColors);
  put("feat.customBorderColorWithoutFormat.ext", border.customBorderColorWithoutFormat);
}

// Each value is read through every structure here that carries it, with one key per place, so a
// value replaced in one and forgotten in another stands out.
void read_properties(VkPhysicalDevice phys) {
  VkPhysicalDeviceProperties p{};
  vkGetPhysicalDeviceProperties(phys, &p);
  put_version("api", p.apiVersion);
  put("type", p.deviceType);
  put("vendor", p.vendorID);
  put("ssbo_align", p.limits.minStorageBufferOffsetAlignment);

  VkPhysicalDeviceSubgroupSizeControlProperties ctl{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES};
  VkPhysicalDeviceVulkan13Properties v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES};
  v13.pNext = &ctl;
  VkPhysicalDeviceVulkan11Properties v11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES};
  v11.pNext = &v13;
  VkPhysicalDeviceSubgroupProperties sg{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES};
  // This chain runs p2, sg, v11, v13, ctl. The subgroup size is in both sg and v11; the minimum,
  // maximum and stages are in both v13 and ctl.
  sg.pNext = &v11;
  VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  p2.pNext = &sg;
  vkGetPhysicalDeviceProperties2(phys, &p2);
  put_version("api2", p2.properties.apiVersion);
  put("type2", p2.properties.deviceType);
  put("vendor2", p2.properties.vendorID);
  put("ssbo_align2", p2.properties.limits.minStorageBufferOffsetAlignment);
  put("sg.size", sg.subgroupSize);
  put("sg.size_v11", v11.subgroupSize);
  put("sg.min_v13", v13.minSubgroupSize);
  put("sg.max_v13", v13.maxSubgroupSize);
  put("sg.stages_v13", v13.requiredSubgroupSizeStages);
  put("sg.min_ctl", ctl.minSubgroupSize);
  put("sg.max_ctl", ctl.maxSubgroupSize);
  put("sg.stages_ctl", ctl.requiredSubgroupSizeStages);

  // The driver id, through the 1.2 structure and through the driver structure (a chain may not
  // hold both).
  VkPhysicalDeviceVulkan12Properties v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES};
  VkPhysicalDeviceProperties2 q12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  q12.pNext = &v12;
  vkGetPhysicalDeviceProperties2(phys, &q12);
  put("driver_id_v12", v12.driverID);
  VkPhysicalDeviceDriverProperties drv{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceProperties2 qd{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  qd.pNext = &drv;
  vkGetPhysicalDeviceProperties2(phys, &qd);
  put("driver_id", drv.driverID);
}

// Every family's timestamp bits, joined: one query and the other.
void read_queue_families(VkPhysicalDevice phys) {
  uint32_t n = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(phys, &n, nullptr);
  std::vector<VkQueueFamilyProperties> q(n);
  vkGetPhysicalDeviceQueueFamilyProperties(phys, &n, q.data());
  std::string bits;
  // Two families of 64 bits give "64;64;", so the number of families is part of the value
  // compared.
  for (const auto &f : q) bits += std::to_string(f.timestampValidBits) + ";";
  std::printf("probe ts_bits=%s\n", bits.c_str());

  uint32_t n2 = 0;
  vkGetPhysicalDeviceQueueFamilyProperties2(phys, &n2, nullptr);
  // The query requires sType to be set in every element beforehand; the fill value does that and
  // leaves pNext null.
  std::vector<VkQueueFamilyProperties2> q2(n2, {VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2});
  vkGetPhysicalDeviceQueueFamilyProperties2(phys, &n2, q2.data());
  std::string bits2;
  for (const auto &f : q2)
    bits2 += std::to_string(f.queueFamilyProperties.timestampValidBits) + ";";
  std::printf("probe ts_bits2=%s\n", bits2.c_str());
}

void read_memory(VkPhysicalDevice phys) {
  VkPhysicalDeviceMemoryProperties m{};
  vkGetPhysicalDeviceMemoryProperties(phys, &m);
  put("heap_count", m.memoryHeapCount);
  put("heap0", m.memoryHeaps[0].size);

  VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
  VkPhysicalDeviceMemoryProperties2 m2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2};
  m2.pNext = &budget;
  vkGetPhysicalDeviceMemoryProperties2(phys, &m2);
  put("heap0_2", m2.memoryProperties.memoryHeaps[0].size);
  // Both numbers come from the same query. If heap 0 shrank to 64 MiB while its budget stayed at a
  // larger figure, this would print 0.
  put("budget0_within_heap0", budget.heapBudget[0] <= m2.memoryProperties.memoryHeaps[0].size);
}

// Adds the message's id name and a ';' for each error to the string behind user. An error without
// a name adds "?;" and so still counts. Warnings also arrive here, as the messenger asks for them,
// but leave no trace.
VKAPI_ATTR VkBool32 VKAPI_CALL count_errors(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                            VkDebugUtilsMessageTypeFlagsEXT,
                                            const VkDebugUtilsMessengerCallbackDataEXT *data,
                                            void *user) {
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    auto *ids = static_cast<std::string *>(user);
    *ids += data->pMessageIdName ? data->pMessageIdName : "?";
    *ids += ";";
  }
  // VK_FALSE lets the Vulkan call that raised the message carry on.
  return VK_FALSE;
}

}  // namespace

LayerRun layer_read_device(const std::vector<std::string> &env, LayerLoad load) {
  return in_child(
      env,
      [] {
        read_instance_extensions();
        VkInstance inst = make_instance({}, {});
        if (!inst) return;
        // Without a GPU the reads are skipped, but the instance is still destroyed.
        if (VkPhysicalDevice phys = first_gpu(inst)) {
          read_extensions(phys);
          read_features(phys);
          read_properties(phys);
          read_queue_families(phys);
          read_memory(phys);
        }
        vkDestroyInstance(inst, nullptr);
        // The second instance makes the layer read its variables again, which is why LayerBadValue
        // expects its message twice.
        if (VkInstance again = make_instance({}, {})) vkDestroyInstance(again, nullptr);
      },
      load);
}

LayerRun layer_validated_destroy(const std::vector<std::string> &env) {
  return in_child(env, [] {
    // The thread sanitizer ignores the validation layer's calls by library name and stops the
    // process when that library is unloaded, as the loader does with the instance; holding it
    // keeps it loaded for the child's life.
    dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
    VkInstance inst =
        make_instance({"VK_LAYER_KHRONOS_validation"}, {VK_EXT_DEBUG_UTILS_EXTENSION_NAME});
    if (!inst) return;
    std::string ids;
    VkDebugUtilsMessengerCreateInfoEXT mi{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                         VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    mi.pfnUserCallback = count_errors;
    // The callback writes through this pointer, so ids must outlive the messenger; it is destroyed
    // below, before the lambda returns.
    mi.pUserData = &ids;
    // The loader does not export extension functions, so they are looked up by name through the
    // instance that enabled the extension.
    auto create_messenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(inst, "vkCreateDebugUtilsMessengerEXT"));
    auto destroy_messenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(inst, "vkDestroyDebugUtilsMessengerEXT"));
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    // A null function stops the test before the call. Both failures print the same key and destroy
    // the instance, since no messenger exists yet.
    if (!create_messenger || create_messenger(inst, &mi, nullptr, &messenger) != VK_SUCCESS) {
      std::printf("probe messenger_error=1\n");
      vkDestroyInstance(inst, nullptr);
      return;
    }
    if (VkPhysicalDevice phys = first_gpu(inst)) {
      float prio = 1.0f;
      VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
      qi.queueFamilyIndex = 0;
      qi.queueCount = 1;
      qi.pQueuePriorities = &prio;
      VkDeviceCreateInfo di{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
      di.queueCreateInfoCount = 1;
      di.pQueueCreateInfos = &qi;
      VkDevice dev = VK_NULL_HANDLE;
      VkResult r = vkCreateDevice(phys, &di, nullptr, &dev);
      put("device_made", r == VK_SUCCESS);
      if (r == VK_SUCCESS) {
        // The errors of the destruction alone are counted.
        std::string before = ids;
        ids.clear();
        vkDestroyDevice(dev, nullptr);
        // Says whether there were any errors, not how many: two errors while making the device
        // still print 1.
        put("errors_before_destroy", before.empty() ? 0 : 1);
      }
    }
    size_t errors = 0;
    // Each entry ends in ';', so "A;A;" counts as 2.
    for (char c : ids) errors += c == ';';
    put("errors", errors);
    std::printf("probe ids=%s\n", ids.c_str());
    // The messenger is a child of the instance and has to go first. The count is already printed,
    // so nothing reported from here on changes it.
    destroy_messenger(inst, messenger, nullptr);
    vkDestroyInstance(inst, nullptr);
  });
}

LayerRun layer_create_instance_with(const std::vector<std::string> &env, const std::string &ext) {
  return in_child(env, [ext] {
    VkResult r = VK_SUCCESS;
    VkInstance inst = make_instance({}, {ext.c_str()}, &r);
    // Printed for success and failure alike, so the key is there in both cases: 0 for VK_SUCCESS,
    // -7 for VK_ERROR_EXTENSION_NOT_PRESENT.
    std::printf("probe result=%d\n", (int)r);
    if (inst) vkDestroyInstance(inst, nullptr);
  });
}
