// vkref: the frame picture drawn by a plain Vulkan program, as the reference for the runtime's
// pictures and as the peer of its frame-time benchmark. It shares no code with the runtime: only
// the Vulkan headers, the loader and the picture's GLSL (compiled at build time).
//
//   vkref [--width W] [--height H] [--frame K] [--heavy] [--reps N] [--passes N] [--out FILE]
//         [--ppm] [--validate] [--no-mesh] [--time N] [--spirv DIR]
//
// The picture of frame K on a W x H RGBA8 target (default 64 x 64), its scale s = max(1,
// min(W, H) / 64), all rectangles x, y, width, height in pixels:
//   1. the whole target cleared to (32, 64, 96, 255);
//   2. the rectangle (2s, 36s, 60s, 26s) cleared to (200, 40, 40, 255) inside the pass (scissored);
//   3. a compute dispatch writes the 16 x 16 storage image (fill.comp, frame K as a push constant);
//   4. the 8 x 8 texture (texel (x, y) = (16 + 32x, 16 + 32y, 255 - 32((3x + y) mod 8), 255))
//      drawn nearest over (4s + K mod 16, 4s, 16s, 16s): the shape that moves with the frame;
//   5. the storage image drawn nearest over (40s, 4s, 16s, 16s);
//   6. a task and mesh draw of two rectangles (4s + 14s i, 24s, 10s, 8s), i = 0, 1, in
//      (40 + 100i, 200 - 100i, 60, 255), from a uniform buffer;
//   7. an indexed draw with 8-bit indices {0, 1, 2, 3, 255, 4, 5, 6, 7} and primitive restart:
//      two triangle strips, rectangles (34s + 14s r, 24s, 10s, 8s), r = 0, 1, in the colour
//      ((50 + 20K) mod 256, 180, 30, 255), written into its uniform buffer by an update in the
//      command buffer (vkCmdUpdateBuffer) each frame; the rectangles come from push constants;
//      drawn twice, as the title draws it twice;
// and between the dispatch and the draws, transfers (8 x 8 texels at a spot, not scaled):
//   8. an 8 x 8 image cleared whole to (90, 30, 150, 255) and copied to (4s, 40s);
//   9. the storage image blitted (linear, 16 x 16 onto 8 x 8) onto that image, copied to (16s, 40s);
//  10. 128 bytes filled with the word of (180, 120, 60, 255), copied buffer to buffer, and the copy
//      written as 8 x 4 texels to (4s, 52s);
// and after the draws:
//  11. timestamps around a pass whose occlusion query counts the samples of (28s, 40s, 8s, 8s) in
//      (230, 200, 20, 255), then a query around no draw;
//  12. the frame is submitted there and the two queries' results read: when they differ (the
//      counted square drew), (40s, 40s, 8s, 8s) in (20, 220, 220, 255); the square (52s, 40s, 8s,
//      8s) in magenta is under a condition never met (counters of 1 and 2, render if equal) and is
//      never drawn;
//  13. (16s, 52s, 8s, 8s) in (250, 140, 0, 255) by an indirect count draw whose arguments and count
//      a dispatch (args.comp) wrote after a buffer fill zeroed them;
//  14. the finished picture copied into a host-visible buffer (the game's read-back, also what
//      --out writes), and an event set that the CPU waits on after the frame's fence.
// Every edge lies on a pixel edge and every sample on a texel's inside, so each pixel has one
// right value. Step 1, the scissored clear of step 2, step 3, the arguments of step 13 and steps
// 8 to 10 come first, then the draws. The heavy kind (--heavy) repeats draws 4 to 7 --reps times (default 2000) spread
// over --passes render passes (default 8); before them it clears a depth image whole and a 6-layer
// depth array layer by layer, and after them it draws two passes sharing the depth image: the
// never-drawn square's place in the scissored clear's colour in the first (depth written), the
// same place in magenta in the second, where the depth test (less) fails everywhere; so the picture
// stays the same unless the second pass misses the first one's depth.
//
// The picture goes to FILE as raw RGBA8 rows (first row first), or as a binary PPM with --ppm.
// --validate turns on the validation layer; any message it reports makes the exit code 3.
// --no-mesh draws step 6 the plain way (a vertex shader, one instance per rectangle, the same
// triangles), which is also what happens on a device without task and mesh shaders. --time N
// draws frames K .. K + N - 1, each submitted and waited for, and prints the mean frame time.
#include <vulkan/vulkan.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef VKREF_SPIRV_DIR
#define VKREF_SPIRV_DIR "."
#endif

namespace {

struct Options {
  uint32_t width = 64, height = 64;
  uint32_t frame = 0;
  bool heavy = false;
  uint32_t reps = 2000, passes = 8;
  std::string out;
  bool ppm = false;
  bool validate = false;
  bool no_mesh = false;
  uint32_t time_frames = 0;
  std::string spirv = VKREF_SPIRV_DIR;
};

[[noreturn]] void die(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fprintf(stderr, "vkref: ");
  vfprintf(stderr, fmt, ap);
  fprintf(stderr, "\n");
  va_end(ap);
  exit(1);
}

void check(VkResult r, const char *what) {
  if (r != VK_SUCCESS) die("%s failed (VkResult %d)", what, (int)r);
}

int validation_messages = 0;

VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                          const VkDebugUtilsMessengerCallbackDataEXT *data, void *) {
  ++validation_messages;
  fprintf(stderr, "vkref validation: %s\n", data->pMessage ? data->pMessage : "(no text)");
  return VK_FALSE;
}

std::vector<uint32_t> read_spirv(const Options &o, const char *name) {
  std::string path = o.spirv + "/" + name + ".spv";
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) die("cannot open %s", path.c_str());
  std::vector<uint32_t> words;
  uint32_t w;
  while (fread(&w, 4, 1, f) == 1) words.push_back(w);
  fclose(f);
  if (words.empty() || words[0] != 0x07230203u) die("%s is not a SPIR-V module", path.c_str());
  return words;
}

// One colour as a float that converts back to exactly this byte.
float unorm(uint32_t b) { return (float)b / 255.0f; }

struct Buffer {
  VkBuffer buf = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  void *map = nullptr;
};

struct Image {
  VkImage img = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

struct Push {
  int32_t rect[4];
  int32_t step[4];
};

struct RectsUbo {
  int32_t rect[2][4];
  float colour[2][4];
  int32_t size[4];
};

class Ref {
 public:
  explicit Ref(const Options &o) : o_(o) {}
  void run();

 private:
  void make_instance();
  void pick_device();
  void make_device();
  uint32_t memory_type(uint32_t bits, VkMemoryPropertyFlags want);
  Buffer make_buffer(VkDeviceSize size, VkBufferUsageFlags usage, bool host);
  Image make_2d(uint32_t w, uint32_t h, uint32_t layers, VkFormat format, VkImageUsageFlags usage,
                VkImageAspectFlags aspect);
  Image make_image(uint32_t w, uint32_t h, VkImageUsageFlags usage);
  VkShaderModule module(const char *name);
  void make_layouts();
  VkPipeline graphics(const char *vs, const char *fs, const char *task, const char *mesh, VkPrimitiveTopology topo,
                      bool restart, bool depth = false);
  Image make_depth(uint32_t w, uint32_t h, uint32_t layers);
  void depth_clears();
  void depth_passes();
  void make_pipelines();
  void make_resources();
  void upload_texture();
  void record(uint32_t k);
  void submit_wait();
  void write_picture();
  void barrier(VkPipelineStageFlags2 src, VkAccessFlags2 src_access, VkPipelineStageFlags2 dst,
               VkAccessFlags2 dst_access);
  void draw_shapes(uint32_t k);
  void full_barrier();
  void transfers();
  void begin_pass();
  void flat_square(int i, int32_t x, int32_t y);
  void counted_pass();
  bool decide();
  void wait_event();

  const Options &o_;
  uint32_t s_ = 1;
  bool mesh_ = false;
  VkInstance inst_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  VkPhysicalDevice phys_ = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memp_{};
  uint32_t qfam_ = 0;
  VkDevice dev_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cb_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout dsl_ = VK_NULL_HANDLE;
  VkPipelineLayout pl_ = VK_NULL_HANDLE;
  VkDescriptorPool dpool_ = VK_NULL_HANDLE;
  VkDescriptorSet set_tex_ = VK_NULL_HANDLE, set_img_ = VK_NULL_HANDLE;
  // The colours of the counted, the conditional, the never-drawn and the indirect square, and the
  // scissored clear's colour for the heavy kind's depth pass (binding 2).
  VkDescriptorSet set_square_[5] = {};
  // The indirect draw's arguments (binding 6), written by p_args_.
  VkDescriptorSet set_args_ = VK_NULL_HANDLE;
  VkPipeline p_args_ = VK_NULL_HANDLE;
  // The heavy kind's flat squares with a depth test (less) and depth writes, its depth image and
  // its 6-layer depth array.
  VkPipeline p_depth_ = VK_NULL_HANDLE;
  Image depth_, depth_array_;
  VkQueryPool timestamps_ = VK_NULL_HANDLE, samples_ = VK_NULL_HANDLE;
  bool has_timestamps_ = false;
  VkEvent event_ = VK_NULL_HANDLE;
  VkPipeline p_quad_ = VK_NULL_HANDLE, p_strip_ = VK_NULL_HANDLE, p_rects_ = VK_NULL_HANDLE, p_fill_ = VK_NULL_HANDLE;
  PFN_vkCmdDrawMeshTasksEXT draw_mesh_ = nullptr;
  Image target_, tex_, storage_, small_;
  VkSampler sampler_ = VK_NULL_HANDLE;
  Buffer staging_, readback_, colour_ub_, rects_ub_, index_, squares_ub_, fill_, bcopy_, args_;
  std::vector<VkShaderModule> modules_;
};

void Ref::make_instance() {
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "vkref";
  app.apiVersion = VK_API_VERSION_1_3;
  std::vector<const char *> layers, exts;
  if (o_.validate) {
    layers.push_back("VK_LAYER_KHRONOS_validation");
    exts.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }
  VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.pApplicationInfo = &app;
  ci.enabledLayerCount = (uint32_t)layers.size();
  ci.ppEnabledLayerNames = layers.data();
  ci.enabledExtensionCount = (uint32_t)exts.size();
  ci.ppEnabledExtensionNames = exts.data();
  check(vkCreateInstance(&ci, nullptr, &inst_), "vkCreateInstance");
  if (o_.validate) {
    auto make = (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(inst_, "vkCreateDebugUtilsMessengerEXT");
    if (!make) die("the validation layer gives no debug messenger");
    VkDebugUtilsMessengerCreateInfoEXT mi{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    // Performance hints are left out: every image stays in the GENERAL layout on purpose, as the
    // runtime keeps them.
    mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    mi.pfnUserCallback = on_message;
    check(make(inst_, &mi, nullptr, &messenger_), "vkCreateDebugUtilsMessengerEXT");
  }
}

bool has_extension(VkPhysicalDevice p, const char *name) {
  uint32_t n = 0;
  vkEnumerateDeviceExtensionProperties(p, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> v(n);
  vkEnumerateDeviceExtensionProperties(p, nullptr, &n, v.data());
  for (auto &e : v)
    if (!strcmp(e.extensionName, name)) return true;
  return false;
}

void Ref::pick_device() {
  uint32_t n = 0;
  vkEnumeratePhysicalDevices(inst_, &n, nullptr);
  if (!n) die("no Vulkan device");
  std::vector<VkPhysicalDevice> devs(n);
  vkEnumeratePhysicalDevices(inst_, &n, devs.data());
  for (VkPhysicalDevice p : devs) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(p, &props);
    if (props.apiVersion < VK_API_VERSION_1_3 || !has_extension(p, VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME)) continue;
    uint32_t nq = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(p, &nq, nullptr);
    std::vector<VkQueueFamilyProperties> qs(nq);
    vkGetPhysicalDeviceQueueFamilyProperties(p, &nq, qs.data());
    for (uint32_t i = 0; i < nq; ++i) {
      if ((qs[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
          (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) {
        phys_ = p;
        qfam_ = i;
        vkGetPhysicalDeviceMemoryProperties(p, &memp_);
        has_timestamps_ = qs[i].timestampValidBits != 0;
        return;
      }
    }
  }
  die("no device with Vulkan 1.3, 8-bit indices and a graphics and compute queue");
}

void Ref::make_device() {
  VkPhysicalDeviceMeshShaderFeaturesEXT mesh_q{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT};
  VkPhysicalDeviceIndexTypeUint8FeaturesEXT u8_q{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT};
  bool mesh_ext = has_extension(phys_, VK_EXT_MESH_SHADER_EXTENSION_NAME);
  u8_q.pNext = mesh_ext ? &mesh_q : nullptr;
  VkPhysicalDeviceFeatures2 q{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  q.pNext = &u8_q;
  vkGetPhysicalDeviceFeatures2(phys_, &q);
  if (!u8_q.indexTypeUint8) die("the device has no 8-bit indices");
  mesh_ = mesh_ext && mesh_q.meshShader && mesh_q.taskShader && !o_.no_mesh;

  float prio = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueFamilyIndex = qfam_;
  qi.queueCount = 1;
  qi.pQueuePriorities = &prio;
  VkPhysicalDeviceMeshShaderFeaturesEXT mesh_f{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT};
  mesh_f.meshShader = VK_TRUE;
  mesh_f.taskShader = VK_TRUE;
  VkPhysicalDeviceIndexTypeUint8FeaturesEXT u8_f{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT};
  u8_f.indexTypeUint8 = VK_TRUE;
  u8_f.pNext = mesh_ ? &mesh_f : nullptr;
  VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  v12.drawIndirectCount = VK_TRUE;
  v12.pNext = &u8_f;
  VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  v13.dynamicRendering = VK_TRUE;
  v13.synchronization2 = VK_TRUE;
  v13.pNext = &v12;
  std::vector<const char *> exts = {VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME};
  if (mesh_) exts.push_back(VK_EXT_MESH_SHADER_EXTENSION_NAME);
  VkDeviceCreateInfo ci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  ci.pNext = &v13;
  ci.queueCreateInfoCount = 1;
  ci.pQueueCreateInfos = &qi;
  ci.enabledExtensionCount = (uint32_t)exts.size();
  ci.ppEnabledExtensionNames = exts.data();
  check(vkCreateDevice(phys_, &ci, nullptr, &dev_), "vkCreateDevice");
  vkGetDeviceQueue(dev_, qfam_, 0, &queue_);
  if (mesh_) {
    draw_mesh_ = (PFN_vkCmdDrawMeshTasksEXT)vkGetDeviceProcAddr(dev_, "vkCmdDrawMeshTasksEXT");
    if (!draw_mesh_) die("the device lists task and mesh shaders but gives no vkCmdDrawMeshTasksEXT");
  }

  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = qfam_;
  check(vkCreateCommandPool(dev_, &pi, nullptr, &pool_), "vkCreateCommandPool");
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = pool_;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  check(vkAllocateCommandBuffers(dev_, &ai, &cb_), "vkAllocateCommandBuffers");
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  check(vkCreateFence(dev_, &fi, nullptr, &fence_), "vkCreateFence");
}

uint32_t Ref::memory_type(uint32_t bits, VkMemoryPropertyFlags want) {
  for (uint32_t i = 0; i < memp_.memoryTypeCount; ++i)
    if ((bits & (1u << i)) && (memp_.memoryTypes[i].propertyFlags & want) == want) return i;
  die("no memory type with flags %#x", (unsigned)want);
}

Buffer Ref::make_buffer(VkDeviceSize size, VkBufferUsageFlags usage, bool host) {
  Buffer b;
  VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  ci.size = size;
  ci.usage = usage;
  check(vkCreateBuffer(dev_, &ci, nullptr, &b.buf), "vkCreateBuffer");
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(dev_, b.buf, &req);
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = memory_type(req.memoryTypeBits, host ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                  VK_MEMORY_PROPERTY_HOST_COHERENT_BIT
                                                            : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  check(vkAllocateMemory(dev_, &ai, nullptr, &b.mem), "vkAllocateMemory");
  check(vkBindBufferMemory(dev_, b.buf, b.mem, 0), "vkBindBufferMemory");
  if (host) check(vkMapMemory(dev_, b.mem, 0, VK_WHOLE_SIZE, 0, &b.map), "vkMapMemory");
  return b;
}

// A 2-D image of `layers` layers in device memory with a view of its first layer.
Image Ref::make_2d(uint32_t w, uint32_t h, uint32_t layers, VkFormat format, VkImageUsageFlags usage,
                   VkImageAspectFlags aspect) {
  Image im;
  VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = format;
  ci.extent = {w, h, 1};
  ci.mipLevels = 1;
  ci.arrayLayers = layers;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = usage;
  ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  check(vkCreateImage(dev_, &ci, nullptr, &im.img), "vkCreateImage");
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(dev_, im.img, &req);
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  check(vkAllocateMemory(dev_, &ai, nullptr, &im.mem), "vkAllocateMemory");
  check(vkBindImageMemory(dev_, im.img, im.mem, 0), "vkBindImageMemory");
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = im.img;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = format;
  vi.subresourceRange = {aspect, 0, 1, 0, 1};
  check(vkCreateImageView(dev_, &vi, nullptr, &im.view), "vkCreateImageView");
  return im;
}

Image Ref::make_image(uint32_t w, uint32_t h, VkImageUsageFlags usage) {
  return make_2d(w, h, 1, VK_FORMAT_R8G8B8A8_UNORM, usage, VK_IMAGE_ASPECT_COLOR_BIT);
}

// A D32 depth image of `layers` layers in the GENERAL layout's uses (attachment and clears); its
// view covers layer 0.
Image Ref::make_depth(uint32_t w, uint32_t h, uint32_t layers) {
  return make_2d(w, h, layers, VK_FORMAT_D32_SFLOAT,
                 VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_DEPTH_BIT);
}

VkShaderModule Ref::module(const char *name) {
  std::vector<uint32_t> words = read_spirv(o_, name);
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = words.size() * 4;
  ci.pCode = words.data();
  VkShaderModule m;
  check(vkCreateShaderModule(dev_, &ci, nullptr, &m), "vkCreateShaderModule");
  modules_.push_back(m);
  return m;
}

void Ref::make_layouts() {
  const VkShaderStageFlags graphics =
      VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT |
      (mesh_ ? VK_SHADER_STAGE_TASK_BIT_EXT | VK_SHADER_STAGE_MESH_BIT_EXT : 0);
  // Binding 0 of the title's GLSL is the console's bank of pushed constants: here they are push
  // constants, so the set starts at binding 1.
  VkDescriptorSetLayoutBinding b[5] = {
      {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {3, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
      {4, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, graphics, nullptr},
      {6, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
  };
  VkDescriptorSetLayoutCreateInfo di{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  di.bindingCount = 5;
  di.pBindings = b;
  check(vkCreateDescriptorSetLayout(dev_, &di, nullptr, &dsl_), "vkCreateDescriptorSetLayout");
  VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(Push)};
  VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  li.setLayoutCount = 1;
  li.pSetLayouts = &dsl_;
  li.pushConstantRangeCount = 1;
  li.pPushConstantRanges = &range;
  check(vkCreatePipelineLayout(dev_, &li, nullptr, &pl_), "vkCreatePipelineLayout");
}

VkPipeline Ref::graphics(const char *vs, const char *fs, const char *task, const char *mesh, VkPrimitiveTopology topo,
                         bool restart, bool depth) {
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  auto stage = [&](VkShaderStageFlagBits bit, const char *name) {
    VkPipelineShaderStageCreateInfo s{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    s.stage = bit;
    s.module = module(name);
    s.pName = "main";
    stages.push_back(s);
  };
  if (vs) stage(VK_SHADER_STAGE_VERTEX_BIT, vs);
  if (task) stage(VK_SHADER_STAGE_TASK_BIT_EXT, task);
  if (mesh) stage(VK_SHADER_STAGE_MESH_BIT_EXT, mesh);
  stage(VK_SHADER_STAGE_FRAGMENT_BIT, fs);
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = topo;
  ia.primitiveRestartEnable = restart ? VK_TRUE : VK_FALSE;
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState att{};
  att.colorWriteMask = 0xF;
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = 1;
  cb.pAttachments = &att;
  VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  ds.dynamicStateCount = 2;
  ds.pDynamicStates = dyn;
  VkFormat fmt = VK_FORMAT_R8G8B8A8_UNORM;
  VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  ri.colorAttachmentCount = 1;
  ri.pColorAttachmentFormats = &fmt;
  VkPipelineDepthStencilStateCreateInfo dss{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  if (depth) {
    ri.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT;
    dss.depthTestEnable = VK_TRUE;
    dss.depthWriteEnable = VK_TRUE;
    dss.depthCompareOp = VK_COMPARE_OP_LESS;
  }
  VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  ci.pNext = &ri;
  ci.stageCount = (uint32_t)stages.size();
  ci.pStages = stages.data();
  ci.pVertexInputState = mesh ? nullptr : &vi;
  ci.pInputAssemblyState = mesh ? nullptr : &ia;
  ci.pViewportState = &vp;
  ci.pRasterizationState = &rs;
  ci.pMultisampleState = &ms;
  ci.pColorBlendState = &cb;
  ci.pDynamicState = &ds;
  ci.pDepthStencilState = depth ? &dss : nullptr;
  ci.layout = pl_;
  VkPipeline p;
  check(vkCreateGraphicsPipelines(dev_, VK_NULL_HANDLE, 1, &ci, nullptr, &p), "vkCreateGraphicsPipelines");
  return p;
}

void Ref::make_pipelines() {
  p_quad_ = graphics("rect.vert", "sample.frag", nullptr, nullptr, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, false);
  p_strip_ = graphics("rect.vert", "flat.frag", nullptr, nullptr, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, true);
  if (o_.heavy) p_depth_ = graphics("rect.vert", "flat.frag", nullptr, nullptr, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, true, true);
  if (mesh_) {
    p_rects_ = graphics(nullptr, "rects.frag", "rects.task", "rects.mesh", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);
  } else {
    p_rects_ = graphics("rects_plain.vert", "rects.frag", nullptr, nullptr, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, false);
  }
  VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = module("fill.comp");
  ci.stage.pName = "main";
  ci.layout = pl_;
  check(vkCreateComputePipelines(dev_, VK_NULL_HANDLE, 1, &ci, nullptr, &p_fill_), "vkCreateComputePipelines");
  ci.stage.module = module("args.comp");
  check(vkCreateComputePipelines(dev_, VK_NULL_HANDLE, 1, &ci, nullptr, &p_args_), "vkCreateComputePipelines");
}

void Ref::make_resources() {
  const VkDeviceSize picture = (VkDeviceSize)o_.width * o_.height * 4;
  target_ = make_image(o_.width, o_.height,
                       VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
  tex_ = make_image(8, 8, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
  storage_ = make_image(16, 16, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  small_ = make_image(8, 8, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
  if (o_.heavy) {
    depth_ = make_depth(o_.width, o_.height, 1);
    depth_array_ = make_depth(16, 16, 6);
  }
  squares_ub_ = make_buffer(5 * 256, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, true);
  args_ = make_buffer(32, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT |
                              VK_BUFFER_USAGE_TRANSFER_DST_BIT, false);
  fill_ = make_buffer(128, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, false);
  bcopy_ = make_buffer(128, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, false);
  const uint32_t squares[5][4] = {
      {230, 200, 20, 255}, {20, 220, 220, 255}, {255, 0, 255, 255}, {250, 140, 0, 255}, {200, 40, 40, 255}};
  for (int i = 0; i < 5; ++i) {
    const float c[4] = {unorm(squares[i][0]), unorm(squares[i][1]), unorm(squares[i][2]), unorm(squares[i][3])};
    memcpy((uint8_t *)squares_ub_.map + 256 * i, c, sizeof c);
  }
  VkQueryPoolCreateInfo qi{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  qi.queryType = VK_QUERY_TYPE_OCCLUSION;
  qi.queryCount = 2;
  check(vkCreateQueryPool(dev_, &qi, nullptr, &samples_), "vkCreateQueryPool");
  if (has_timestamps_) {
    qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
    check(vkCreateQueryPool(dev_, &qi, nullptr, &timestamps_), "vkCreateQueryPool");
  }
  VkEventCreateInfo ei{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
  check(vkCreateEvent(dev_, &ei, nullptr, &event_), "vkCreateEvent");
  staging_ = make_buffer(8 * 8 * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
  readback_ = make_buffer(picture, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
  colour_ub_ = make_buffer(16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, false);
  rects_ub_ = make_buffer(sizeof(RectsUbo), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, true);
  index_ = make_buffer(16, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, true);

  const uint8_t indices[9] = {0, 1, 2, 3, 0xFF, 4, 5, 6, 7};
  memcpy(index_.map, indices, sizeof indices);
  const int32_t s = (int32_t)s_;
  RectsUbo r{};
  for (int i = 0; i < 2; ++i) {
    const int32_t rect[4] = {4 * s + 14 * s * i, 24 * s, 10 * s, 8 * s};
    const float colour[4] = {unorm(40 + 100 * i), unorm(200 - 100 * i), unorm(60), unorm(255)};
    memcpy(r.rect[i], rect, sizeof rect);
    memcpy(r.colour[i], colour, sizeof colour);
  }
  r.size[0] = (int32_t)o_.width;
  r.size[1] = (int32_t)o_.height;
  memcpy(rects_ub_.map, &r, sizeof r);
  uint8_t *t = (uint8_t *)staging_.map;
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      uint8_t *p = t + 4 * (8 * y + x);
      p[0] = (uint8_t)(16 + 32 * x);
      p[1] = (uint8_t)(16 + 32 * y);
      p[2] = (uint8_t)(255 - 32 * ((3 * x + y) & 7));
      p[3] = 255;
    }
  }

  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = si.minFilter = VK_FILTER_NEAREST;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  check(vkCreateSampler(dev_, &si, nullptr, &sampler_), "vkCreateSampler");

  VkDescriptorPoolSize sizes[4] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2},
                                   {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 9},
                                   {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 2},
                                   {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
  VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.maxSets = 8;
  pi.poolSizeCount = 4;
  pi.pPoolSizes = sizes;
  check(vkCreateDescriptorPool(dev_, &pi, nullptr, &dpool_), "vkCreateDescriptorPool");
  VkDescriptorSetLayout layouts[2] = {dsl_, dsl_};
  VkDescriptorSet sets[2];
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = dpool_;
  ai.descriptorSetCount = 2;
  ai.pSetLayouts = layouts;
  check(vkAllocateDescriptorSets(dev_, &ai, sets), "vkAllocateDescriptorSets");
  set_tex_ = sets[0];
  set_img_ = sets[1];
  // The two sets differ in what binding 1 samples: the texture, or the storage image.
  for (int i = 0; i < 2; ++i) {
    VkDescriptorImageInfo sampled{sampler_, i == 0 ? tex_.view : storage_.view, VK_IMAGE_LAYOUT_GENERAL};
    VkDescriptorImageInfo store{VK_NULL_HANDLE, storage_.view, VK_IMAGE_LAYOUT_GENERAL};
    VkDescriptorBufferInfo colour{colour_ub_.buf, 0, 16};
    VkDescriptorBufferInfo rects{rects_ub_.buf, 0, sizeof(RectsUbo)};
    VkWriteDescriptorSet w[4] = {};
    for (int j = 0; j < 4; ++j) {
      w[j].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      w[j].dstSet = sets[i];
      w[j].dstBinding = 1 + j;
      w[j].descriptorCount = 1;
    }
    w[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w[0].pImageInfo = &sampled;
    w[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    w[1].pBufferInfo = &colour;
    w[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    w[2].pImageInfo = &store;
    w[3].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    w[3].pBufferInfo = &rects;
    vkUpdateDescriptorSets(dev_, 4, w, 0, nullptr);
  }
  // The squares' sets: only the colour, which is all their pipeline reads.
  VkDescriptorSetLayout square_layouts[5] = {dsl_, dsl_, dsl_, dsl_, dsl_};
  ai.descriptorSetCount = 5;
  ai.pSetLayouts = square_layouts;
  check(vkAllocateDescriptorSets(dev_, &ai, set_square_), "vkAllocateDescriptorSets");
  for (int i = 0; i < 5; ++i) {
    VkDescriptorBufferInfo colour{squares_ub_.buf, 256 * (VkDeviceSize)i, 16};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set_square_[i];
    w.dstBinding = 2;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    w.pBufferInfo = &colour;
    vkUpdateDescriptorSets(dev_, 1, &w, 0, nullptr);
  }
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &dsl_;
  check(vkAllocateDescriptorSets(dev_, &ai, &set_args_), "vkAllocateDescriptorSets");
  VkDescriptorBufferInfo args{args_.buf, 0, 32};
  VkWriteDescriptorSet aw{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  aw.dstSet = set_args_;
  aw.dstBinding = 6;
  aw.descriptorCount = 1;
  aw.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  aw.pBufferInfo = &args;
  vkUpdateDescriptorSets(dev_, 1, &aw, 0, nullptr);
}

void Ref::barrier(VkPipelineStageFlags2 src, VkAccessFlags2 src_access, VkPipelineStageFlags2 dst,
                  VkAccessFlags2 dst_access) {
  VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  mb.srcStageMask = src;
  mb.srcAccessMask = src_access;
  mb.dstStageMask = dst;
  mb.dstAccessMask = dst_access;
  VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  di.memoryBarrierCount = 1;
  di.pMemoryBarriers = &mb;
  vkCmdPipelineBarrier2(cb_, &di);
}

void begin(VkCommandBuffer cb) {
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  check(vkBeginCommandBuffer(cb, &bi), "vkBeginCommandBuffer");
}

void Ref::submit_wait() {
  check(vkEndCommandBuffer(cb_), "vkEndCommandBuffer");
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb_;
  check(vkQueueSubmit(queue_, 1, &si, fence_), "vkQueueSubmit");
  check(vkWaitForFences(dev_, 1, &fence_, VK_TRUE, UINT64_MAX), "vkWaitForFences");
  check(vkResetFences(dev_, 1, &fence_), "vkResetFences");
  check(vkResetCommandBuffer(cb_, 0), "vkResetCommandBuffer");
}

// Every image lives in the GENERAL layout, as the runtime keeps them; the texture gets its texels once.
void Ref::upload_texture() {
  begin(cb_);
  VkImageMemoryBarrier2 ib[4] = {};
  VkImage imgs[4] = {target_.img, tex_.img, storage_.img, small_.img};
  for (int i = 0; i < 4; ++i) {
    ib[i].sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
    ib[i].srcStageMask = VK_PIPELINE_STAGE_2_NONE;
    ib[i].dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    ib[i].dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    ib[i].oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    ib[i].newLayout = VK_IMAGE_LAYOUT_GENERAL;
    ib[i].srcQueueFamilyIndex = ib[i].dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    ib[i].image = imgs[i];
    ib[i].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  }
  VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  di.imageMemoryBarrierCount = 4;
  di.pImageMemoryBarriers = ib;
  vkCmdPipelineBarrier2(cb_, &di);
  if (o_.heavy) {
    VkImageMemoryBarrier2 db[2] = {ib[0], ib[0]};
    db[0].image = depth_.img;
    db[0].subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
    db[1].image = depth_array_.img;
    db[1].subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 6};
    di.imageMemoryBarrierCount = 2;
    di.pImageMemoryBarriers = db;
    vkCmdPipelineBarrier2(cb_, &di);
  }
  VkBufferImageCopy r{};
  r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.imageExtent = {8, 8, 1};
  vkCmdCopyBufferToImage(cb_, staging_.buf, tex_.img, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
  barrier(VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
          VK_ACCESS_2_MEMORY_READ_BIT);
  submit_wait();
}

void Ref::draw_shapes(uint32_t k) {
  const int32_t s = (int32_t)s_;
  const int32_t w = (int32_t)o_.width, h = (int32_t)o_.height;
  const VkShaderStageFlags pstages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_COMPUTE_BIT;
  // The texture, nearest, over a square that moves k mod 16 pixels to the right.
  Push quad = {{4 * s + (int32_t)(k % 16), 4 * s, 16 * s, 16 * s}, {0, 0, w, h}};
  vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, p_quad_);
  vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, pl_, 0, 1, &set_tex_, 0, nullptr);
  vkCmdPushConstants(cb_, pl_, pstages, 0, sizeof quad, &quad);
  vkCmdDraw(cb_, 4, 1, 0, 0);
  // The storage image the dispatch wrote.
  Push img = {{40 * s, 4 * s, 16 * s, 16 * s}, {0, 0, w, h}};
  vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, pl_, 0, 1, &set_img_, 0, nullptr);
  vkCmdPushConstants(cb_, pl_, pstages, 0, sizeof img, &img);
  vkCmdDraw(cb_, 4, 1, 0, 0);
  // Two rectangles from the task and mesh stages (or the plain way).
  vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, p_rects_);
  if (mesh_) {
    draw_mesh_(cb_, 1, 1, 1);
  } else {
    vkCmdDraw(cb_, 4, 2, 0, 0);
  }
  // Two strips of 8-bit indices split by the restart index.
  Push strip = {{34 * s, 24 * s, 10 * s, 8 * s}, {14 * s, 0, w, h}};
  vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, p_strip_);
  vkCmdPushConstants(cb_, pl_, pstages, 0, sizeof strip, &strip);
  vkCmdBindIndexBuffer(cb_, index_.buf, 0, VK_INDEX_TYPE_UINT8_EXT);
  for (int twice = 0; twice < 2; ++twice) vkCmdDrawIndexed(cb_, 9, 1, 0, 0, 0);
}

// Every transfer waits for all work before it and is waited for by all work after it, as the
// runtime orders its transfers.
void Ref::full_barrier() {
  barrier(VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
          VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
}

// Steps 8 to 10.
void Ref::transfers() {
  const int32_t s = (int32_t)s_;
  const VkImageSubresourceLayers layer = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  VkClearColorValue clear = {{unorm(90), unorm(30), unorm(150), unorm(255)}};
  VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(cb_, small_.img, VK_IMAGE_LAYOUT_GENERAL, &clear, 1, &all);
  full_barrier();
  VkImageCopy ic{layer, {0, 0, 0}, layer, {4 * s, 40 * s, 0}, {8, 8, 1}};
  vkCmdCopyImage(cb_, small_.img, VK_IMAGE_LAYOUT_GENERAL, target_.img, VK_IMAGE_LAYOUT_GENERAL, 1, &ic);
  full_barrier();
  VkImageBlit blit{layer, {{0, 0, 0}, {16, 16, 1}}, layer, {{0, 0, 0}, {8, 8, 1}}};
  vkCmdBlitImage(cb_, storage_.img, VK_IMAGE_LAYOUT_GENERAL, small_.img, VK_IMAGE_LAYOUT_GENERAL, 1, &blit,
                 VK_FILTER_LINEAR);
  full_barrier();
  ic.dstOffset = {16 * s, 40 * s, 0};
  vkCmdCopyImage(cb_, small_.img, VK_IMAGE_LAYOUT_GENERAL, target_.img, VK_IMAGE_LAYOUT_GENERAL, 1, &ic);
  // The word of the texel (180, 120, 60, 255).
  vkCmdFillBuffer(cb_, fill_.buf, 0, 128, 0xFF3C78B4u);
  full_barrier();
  VkBufferCopy bc{0, 0, 128};
  vkCmdCopyBuffer(cb_, fill_.buf, bcopy_.buf, 1, &bc);
  full_barrier();
  VkBufferImageCopy bi{};
  bi.bufferRowLength = 8;
  bi.imageSubresource = layer;
  bi.imageOffset = {4 * s, 52 * s, 0};
  bi.imageExtent = {8, 4, 1};
  vkCmdCopyBufferToImage(cb_, bcopy_.buf, target_.img, VK_IMAGE_LAYOUT_GENERAL, 1, &bi);
  full_barrier();
}

void Ref::begin_pass() {
  VkRenderingAttachmentInfo att{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  att.imageView = target_.view;
  att.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  att.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{0, 0}, {o_.width, o_.height}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = 1;
  ri.pColorAttachments = &att;
  vkCmdBeginRendering(cb_, &ri);
  // The console's viewport is flipped: its first row is at clip y = +1.
  VkViewport vp = {0.0f, (float)o_.height, (float)o_.width, -(float)o_.height, 0.0f, 1.0f};
  vkCmdSetViewport(cb_, 0, 1, &vp);
  VkRect2D sc = {{0, 0}, {o_.width, o_.height}};
  vkCmdSetScissor(cb_, 0, 1, &sc);
}

void Ref::flat_square(int i, int32_t x, int32_t y) {
  const int32_t s = (int32_t)s_;
  Push sq = {{x, y, 8 * s, 8 * s}, {0, 0, (int32_t)o_.width, (int32_t)o_.height}};
  vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, p_strip_);
  vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, pl_, 0, 1, &set_square_[i], 0, nullptr);
  vkCmdPushConstants(cb_, pl_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof sq, &sq);
  vkCmdDraw(cb_, 4, 1, 0, 0);
}

// The heavy kind's depth clears: the depth image whole to 1, the array layer by layer.
void Ref::depth_clears() {
  VkClearDepthStencilValue one = {1.0f, 0};
  VkImageSubresourceRange all = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
  vkCmdClearDepthStencilImage(cb_, depth_.img, VK_IMAGE_LAYOUT_GENERAL, &one, 1, &all);
  for (uint32_t l = 0; l < 6; ++l) {
    VkClearDepthStencilValue d = {(float)(l + 1) / 8.0f, 0};
    VkImageSubresourceRange layer = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, l, 1};
    vkCmdClearDepthStencilImage(cb_, depth_array_.img, VK_IMAGE_LAYOUT_GENERAL, &d, 1, &layer);
  }
  full_barrier();
}

// The heavy kind's two passes sharing the depth image, a barrier between them.
void Ref::depth_passes() {
  const int32_t s = (int32_t)s_;
  for (int pass = 0; pass < 2; ++pass) {
    VkRenderingAttachmentInfo att{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    att.imageView = target_.view;
    att.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    att.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingAttachmentInfo datt = att;
    datt.imageView = depth_.view;
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {o_.width, o_.height}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &att;
    ri.pDepthAttachment = &datt;
    vkCmdBeginRendering(cb_, &ri);
    VkViewport vp = {0.0f, (float)o_.height, (float)o_.width, -(float)o_.height, 0.0f, 1.0f};
    vkCmdSetViewport(cb_, 0, 1, &vp);
    VkRect2D sc = {{0, 0}, {o_.width, o_.height}};
    vkCmdSetScissor(cb_, 0, 1, &sc);
    Push sq = {{52 * s, 40 * s, 8 * s, 8 * s}, {0, 0, (int32_t)o_.width, (int32_t)o_.height}};
    vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, p_depth_);
    vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, pl_, 0, 1, &set_square_[pass == 0 ? 4 : 2], 0,
                            nullptr);
    vkCmdPushConstants(cb_, pl_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof sq, &sq);
    vkCmdDraw(cb_, 4, 1, 0, 0);
    vkCmdEndRendering(cb_);
    full_barrier();
  }
}

// Step 11: timestamps around the counted pass; query 0 counts the square's samples, query 1 no draw.
void Ref::counted_pass() {
  const int32_t s = (int32_t)s_;
  vkCmdResetQueryPool(cb_, samples_, 0, 2);
  if (has_timestamps_) {
    vkCmdResetQueryPool(cb_, timestamps_, 0, 2);
    vkCmdWriteTimestamp2(cb_, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, timestamps_, 0);
  }
  begin_pass();
  vkCmdBeginQuery(cb_, samples_, 0, 0);
  flat_square(0, 28 * s, 40 * s);
  vkCmdEndQuery(cb_, samples_, 0);
  vkCmdBeginQuery(cb_, samples_, 1, 0);
  vkCmdEndQuery(cb_, samples_, 1);
  vkCmdEndRendering(cb_);
  if (has_timestamps_) vkCmdWriteTimestamp2(cb_, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, timestamps_, 1);
}

// Step 12's decision on the CPU from the counters, as the game's condition reads them: render when
// the two samples-passed counts differ.
bool Ref::decide() {
  uint64_t counts[2] = {};
  check(vkGetQueryPoolResults(dev_, samples_, 0, 2, sizeof counts, counts, sizeof counts[0],
                              VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
        "vkGetQueryPoolResults");
  return counts[0] != counts[1];
}

// The CPU's wait for the frame's event, after the frame's fence.
void Ref::wait_event() {
  for (int i = 0; i < 1000; ++i) {
    const VkResult r = vkGetEventStatus(dev_, event_);
    if (r == VK_EVENT_SET) {
      check(vkResetEvent(dev_, event_), "vkResetEvent");
      return;
    }
    if (r != VK_EVENT_RESET) check(r, "vkGetEventStatus");
  }
  die("the frame's event was not set after its fence");
}

// Records frame k; the frame is submitted and waited for once on the way (the counters decide the
// conditional square), and the second part is left for the caller to submit.
void Ref::record(uint32_t k) {
  const int32_t s = (int32_t)s_;
  begin(cb_);
  // The whole target cleared, then the scissored clear in a pass of its own, the strips' colour
  // updated in the command buffer, the storage image written by the dispatch; then one barrier
  // before the transfers and the passes that read all three.
  VkClearColorValue bg = {{unorm(32), unorm(64), unorm(96), unorm(255)}};
  VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(cb_, target_.img, VK_IMAGE_LAYOUT_GENERAL, &bg, 1, &all);
  full_barrier();
  begin_pass();
  VkClearAttachment ca{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
  ca.clearValue.color = {{unorm(200), unorm(40), unorm(40), unorm(255)}};
  VkClearRect cr{{{2 * s, 36 * s}, {(uint32_t)(60 * s), (uint32_t)(26 * s)}}, 0, 1};
  vkCmdClearAttachments(cb_, 1, &ca, 1, &cr);
  vkCmdEndRendering(cb_);
  const float colour[4] = {unorm((50 + 20 * k) & 255), unorm(180), unorm(30), unorm(255)};
  vkCmdUpdateBuffer(cb_, colour_ub_.buf, 0, sizeof colour, colour);
  vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_COMPUTE, p_fill_);
  vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_COMPUTE, pl_, 0, 1, &set_img_, 0, nullptr);
  const int32_t fill[8] = {(int32_t)k, 0, 0, 0, 0, 0, 0, 0};
  vkCmdPushConstants(cb_, pl_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof fill, fill);
  vkCmdDispatch(cb_, 2, 2, 1);
  // The indirect draw's arguments: zeroed, then written by a dispatch.
  vkCmdFillBuffer(cb_, args_.buf, 0, 32, 0);
  full_barrier();
  vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_COMPUTE, p_args_);
  vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_COMPUTE, pl_, 0, 1, &set_args_, 0, nullptr);
  vkCmdDispatch(cb_, 1, 1, 1);
  full_barrier();
  transfers();
  if (o_.heavy) depth_clears();

  const uint32_t passes = o_.heavy ? o_.passes : 1;
  const uint32_t reps = o_.heavy ? o_.reps : 1;
  for (uint32_t p = 0; p < passes; ++p) {
    begin_pass();
    // The repetitions spread evenly over the passes, the first passes taking the remainder.
    const uint32_t n = reps / passes + (p < reps % passes ? 1 : 0);
    for (uint32_t i = 0; i < n; ++i) draw_shapes(k);
    vkCmdEndRendering(cb_);
  }
  if (o_.heavy) depth_passes();
  counted_pass();
  submit_wait();

  begin(cb_);
  const bool render = decide();
  // The never-met condition: counters of 1 and 2, render if equal.
  const uint64_t never[2] = {1, 2};
  begin_pass();
  if (render) flat_square(1, 40 * s, 40 * s);
  if (never[0] == never[1]) flat_square(2, 52 * s, 40 * s);
  // Step 13: the flat square, its draw's arguments and count from the dispatch.
  Push sq = {{16 * s, 52 * s, 8 * s, 8 * s}, {0, 0, (int32_t)o_.width, (int32_t)o_.height}};
  vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, p_strip_);
  vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, pl_, 0, 1, &set_square_[3], 0, nullptr);
  vkCmdPushConstants(cb_, pl_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof sq, &sq);
  vkCmdDrawIndirectCount(cb_, args_.buf, 0, args_.buf, 16, 1, 16);
  vkCmdEndRendering(cb_);
  barrier(VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
          VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  // The game's read-back of the finished picture.
  VkBufferImageCopy r{};
  r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.imageExtent = {o_.width, o_.height, 1};
  vkCmdCopyImageToBuffer(cb_, target_.img, VK_IMAGE_LAYOUT_GENERAL, readback_.buf, 1, &r);
  // The next frame's clear, update and dispatch wait for this frame's reads.
  barrier(VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
          VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT,
          VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_HOST_READ_BIT);
  vkCmdSetEvent(cb_, event_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
}

void Ref::write_picture() {
  FILE *f = fopen(o_.out.c_str(), "wb");
  if (!f) die("cannot write %s", o_.out.c_str());
  const uint8_t *px = (const uint8_t *)readback_.map;
  const size_t n = (size_t)o_.width * o_.height;
  bool ok = true;
  if (o_.ppm) {
    fprintf(f, "P6\n%u %u\n255\n", o_.width, o_.height);
    for (size_t i = 0; i < n && ok; ++i) ok = fwrite(px + 4 * i, 1, 3, f) == 3;
  } else {
    ok = fwrite(px, 4, n, f) == n;
  }
  if (fclose(f) != 0 || !ok) die("cannot write %s", o_.out.c_str());
}

void Ref::run() {
  s_ = std::max(1u, std::min(o_.width, o_.height) / 64);
  make_instance();
  pick_device();
  make_device();
  make_layouts();
  make_pipelines();
  make_resources();
  upload_texture();
  if (o_.time_frames) {
    using clock = std::chrono::steady_clock;
    // One frame first, so that the driver's first-use costs stay out of the mean.
    record(o_.frame);
    submit_wait();
    wait_event();
    const auto t0 = clock::now();
    for (uint32_t i = 0; i < o_.time_frames; ++i) {
      record(o_.frame + i);
      submit_wait();
      wait_event();
    }
    const double ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count() / o_.time_frames;
    printf("vkref: frame time %.3f ms (%u frames from %u, %ux%u, %s, %s)\n", ms, o_.time_frames, o_.frame,
           o_.width, o_.height, o_.heavy ? "heavy" : "light", mesh_ ? "task and mesh" : "plain rectangles");
  } else {
    record(o_.frame);
    submit_wait();
    wait_event();
  }
  if (!o_.out.empty()) write_picture();
  printf("vkref: frame %u drawn, %ux%u, %s, %s%s%s\n", o_.frame, o_.width, o_.height, o_.heavy ? "heavy" : "light",
         mesh_ ? "task and mesh" : "plain rectangles", o_.out.empty() ? "" : ", written to ", o_.out.c_str());

  vkDeviceWaitIdle(dev_);
  for (VkPipeline p : {p_quad_, p_strip_, p_rects_, p_fill_, p_args_, p_depth_})
    if (p) vkDestroyPipeline(dev_, p, nullptr);
  for (VkShaderModule m : modules_) vkDestroyShaderModule(dev_, m, nullptr);
  vkDestroyDescriptorPool(dev_, dpool_, nullptr);
  vkDestroyPipelineLayout(dev_, pl_, nullptr);
  vkDestroyDescriptorSetLayout(dev_, dsl_, nullptr);
  vkDestroySampler(dev_, sampler_, nullptr);
  vkDestroyQueryPool(dev_, samples_, nullptr);
  if (timestamps_) vkDestroyQueryPool(dev_, timestamps_, nullptr);
  vkDestroyEvent(dev_, event_, nullptr);
  for (Buffer *b : {&staging_, &readback_, &colour_ub_, &rects_ub_, &index_, &squares_ub_, &fill_, &bcopy_, &args_}) {
    vkDestroyBuffer(dev_, b->buf, nullptr);
    vkFreeMemory(dev_, b->mem, nullptr);
  }
  for (Image *im : {&target_, &tex_, &storage_, &small_, &depth_, &depth_array_}) {
    if (!im->img) continue;
    vkDestroyImageView(dev_, im->view, nullptr);
    vkDestroyImage(dev_, im->img, nullptr);
    vkFreeMemory(dev_, im->mem, nullptr);
  }
  vkDestroyFence(dev_, fence_, nullptr);
  vkDestroyCommandPool(dev_, pool_, nullptr);
  vkDestroyDevice(dev_, nullptr);
  if (messenger_) {
    auto destroy = (PFN_vkDestroyDebugUtilsMessengerEXT)vkGetInstanceProcAddr(inst_, "vkDestroyDebugUtilsMessengerEXT");
    if (destroy) destroy(inst_, messenger_, nullptr);
  }
  vkDestroyInstance(inst_, nullptr);
}

uint32_t number(const char *opt, const char *v, uint32_t lo, uint32_t hi) {
  char *end = nullptr;
  unsigned long n = strtoul(v, &end, 10);
  if (!*v || *end || n < lo || n > hi) die("%s wants a number from %u to %u, not '%s'", opt, lo, hi, v);
  return (uint32_t)n;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    auto value = [&]() -> const char * {
      if (i + 1 >= argc) die("%s wants a value", a);
      return argv[++i];
    };
    if (!strcmp(a, "--width")) o.width = number(a, value(), 1, 16384);
    else if (!strcmp(a, "--height")) o.height = number(a, value(), 1, 16384);
    else if (!strcmp(a, "--frame")) o.frame = number(a, value(), 0, 1u << 30);
    else if (!strcmp(a, "--heavy")) o.heavy = true;
    else if (!strcmp(a, "--reps")) o.reps = number(a, value(), 1, 1000000);
    else if (!strcmp(a, "--passes")) o.passes = number(a, value(), 1, 1024);
    else if (!strcmp(a, "--out")) o.out = value();
    else if (!strcmp(a, "--ppm")) o.ppm = true;
    else if (!strcmp(a, "--validate")) o.validate = true;
    else if (!strcmp(a, "--no-mesh")) o.no_mesh = true;
    else if (!strcmp(a, "--time")) o.time_frames = number(a, value(), 1, 1000000);
    else if (!strcmp(a, "--spirv")) o.spirv = value();
    else die("unknown option %s", a);
  }
  // The picture needs room for its shapes at scale 1.
  if (o.width < 64 || o.height < 64) die("the picture needs at least 64 x 64 pixels");
  Ref(o).run();
  if (validation_messages) {
    fprintf(stderr, "vkref: %d validation messages\n", validation_messages);
    return 3;
  }
  return 0;
}
