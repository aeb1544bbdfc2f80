/*
 * Runs a small Vulkan program against a real window in a child process and turns what it prints
 * into a map that tests can look up. The parent side starts this same executable again under an X
 * server, with the probe's name in the environment. The child goes from window to instance,
 * surface, device, swapchain and presents, sharing one record of handles, and writes its findings
 * to stdout as "probe key=value" lines. Validation messages gather in a string in that record and
 * are counted near the end, after the device and surface are gone.
 */
#include "tests/present/layer/window_probe.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>
#include <dlfcn.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstring>

#include "tests/support/child.h"

namespace {

// The line format is a contract with window_probe_child, which splits at the first '='. A key must
// not contain that character, and neither key nor value may contain a newline. Result codes,
// counts and flags convert to this overload, while text goes to the one below.
void put(const std::string &key, long long v) {
  std::printf("probe %s=%lld\n", key.c_str(), v);
}
void put(const std::string &key, const std::string &v) {
  std::printf("probe %s=%s\n", key.c_str(), v.c_str());
}

// These names are compared with WindowProbe::mode when the swapchain is set up, and joined into
// the "modes" line the tests match, so changing one changes what test cases must say.
const char *mode_name(VkPresentModeKHR m) {
  switch (m) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR: return "immediate";
    case VK_PRESENT_MODE_MAILBOX_KHR: return "mailbox";
    case VK_PRESENT_MODE_FIFO_KHR: return "fifo";
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR: return "fifo_relaxed";
    default: return "other";
  }
}

// Adds one ';' per message, even when the message has no id name, because window_probe_run counts
// messages by counting that character.
VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                          VkDebugUtilsMessageTypeFlagsEXT,
                                          const VkDebugUtilsMessengerCallbackDataEXT *d,
                                          void *user) {
  auto *ids = static_cast<std::string *>(user);
  *ids += d->pMessageIdName ? d->pMessageIdName : "?";
  *ids += ';';
  std::fprintf(stderr, "probe message: %s\n", d->pMessage ? d->pMessage : "");
  // Returning VK_FALSE lets the call that triggered the message carry on as it would without the
  // messenger.
  return VK_FALSE;
}

// Holds plain handles with no destructor, so window_probe_run destroys them itself. The messenger
// keeps the address of ids, so the record must not be moved or copied elsewhere while the
// messenger lives.
struct Vk {
  VkInstance inst = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice phys = VK_NULL_HANDLE;
  VkDevice dev = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::string ids;
};

bool make_instance(Vk *vk, const WindowProbe &p) {
  Uint32 n = 0;
  // SDL can answer this once a window with the Vulkan flag exists, which is why the window is
  // created before the instance.
  const char *const *sdl_ext = SDL_Vulkan_GetInstanceExtensions(&n);
  std::vector<const char *> ext(sdl_ext, sdl_ext + n);
  ext.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  ext.push_back(VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME);
  // The HDR10 colour space belongs to this extension. Leaving it out lets a test check that no
  // HDR10 format is reported to a program that did not enable it.
  if (p.colorspace) ext.push_back(VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME);
  const char *layers[] = {"VK_LAYER_KHRONOS_validation"};
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "kzv window probe";
  app.apiVersion = VK_API_VERSION_1_3;
  VkDebugUtilsMessengerCreateInfoEXT mi{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  // Information and verbose messages are left out, since anything that reaches the callback counts
  // against a test expecting zero messages.
  mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                   VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                   VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  mi.pfnUserCallback = on_message;
  mi.pUserData = &vk->ids;
  VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.pApplicationInfo = &app;
  ci.enabledLayerCount = 1;
  ci.ppEnabledLayerNames = layers;
  ci.enabledExtensionCount = (uint32_t)ext.size();
  ci.ppEnabledExtensionNames = ext.data();
  VkResult r = vkCreateInstance(&ci, nullptr, &vk->inst);
  if (r != VK_SUCCESS) {
    put("instance_error", r);
    return false;
  }
  // Extension functions have to be looked up through the instance. The create info is not chained
  // to the instance's own, so messages are gathered from here on and not during vkCreateInstance.
  auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
      vkGetInstanceProcAddr(vk->inst, "vkCreateDebugUtilsMessengerEXT"));
  if (!create || create(vk->inst, &mi, nullptr, &vk->messenger) != VK_SUCCESS) {
    put("messenger_error", 1);
    return false;
  }
  return true;
}

void read_surface(Vk *vk) {
  VkSurfaceCapabilitiesKHR caps{};
  // The same limits are read through the older and the newer query, so a test can see that a faked
  // value appears in both.
  put("caps", vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vk->phys, vk->surface, &caps));
  put("caps.min", caps.minImageCount);
  put("caps.max", caps.maxImageCount);
  VkPhysicalDeviceSurfaceInfo2KHR si{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR};
  si.surface = vk->surface;
  VkSurfaceCapabilities2KHR caps2{VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR};
  put("caps2", vkGetPhysicalDeviceSurfaceCapabilities2KHR(vk->phys, &si, &caps2));
  put("caps2.min", caps2.surfaceCapabilities.minImageCount);
  put("caps2.max", caps2.surfaceCapabilities.maxImageCount);

  uint32_t n = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(vk->phys, vk->surface, &n, nullptr);
  std::vector<VkPresentModeKHR> modes(n);
  vkGetPhysicalDeviceSurfacePresentModesKHR(vk->phys, vk->surface, &n, modes.data());
  std::string list;
  // Keeps the order in which the modes were reported, giving text such as "fifo,mailbox".
  for (uint32_t i = 0; i < n; i++) list += std::string(i ? "," : "") + mode_name(modes[i]);
  put("modes", list);

  // The 10-bit formats with each colour space, in both queries.
  auto ten_bit = [](const VkSurfaceFormatKHR &f) {
    return f.format == VK_FORMAT_A2B10G10R10_UNORM_PACK32 ||
           f.format == VK_FORMAT_A2R10G10B10_UNORM_PACK32;
  };
  vkGetPhysicalDeviceSurfaceFormatsKHR(vk->phys, vk->surface, &n, nullptr);
  std::vector<VkSurfaceFormatKHR> fmts(n);
  vkGetPhysicalDeviceSurfaceFormatsKHR(vk->phys, vk->surface, &n, fmts.data());
  int sdr10 = 0, hdr10 = 0, other_hdr = 0;
  for (const VkSurfaceFormatKHR &f : fmts) {
    bool hdr = f.colorSpace == VK_COLOR_SPACE_HDR10_ST2084_EXT;
    sdr10 += ten_bit(f) && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    hdr10 += ten_bit(f) && hdr;
    // Counts HDR10 colour spaces paired with a format that is not 10-bit, which shows a
    // relabelling that reached too far.
    other_hdr += !ten_bit(f) && hdr;
  }
  put("formats", n);
  put("formats.sdr10", sdr10);
  put("formats.hdr10", hdr10);
  put("formats.other_hdr", other_hdr);
  uint32_t n2 = 0;
  vkGetPhysicalDeviceSurfaceFormats2KHR(vk->phys, &si, &n2, nullptr);
  // Vulkan requires sType to be set in each output element before the call, so the vector is
  // filled with it rather than left zeroed.
  std::vector<VkSurfaceFormat2KHR> fmts2(n2, {VK_STRUCTURE_TYPE_SURFACE_FORMAT_2_KHR});
  vkGetPhysicalDeviceSurfaceFormats2KHR(vk->phys, &si, &n2, fmts2.data());
  int hdr10_2 = 0;
  bool same = n2 == n;
  for (uint32_t i = 0; i < n2; i++) {
    const VkSurfaceFormatKHR &f = fmts2[i].surfaceFormat;
    hdr10_2 += ten_bit(f) && f.colorSpace == VK_COLOR_SPACE_HDR10_ST2084_EXT;
    // The lists must agree in length, content and order. The test of i against n keeps fmts from
    // being read past its end when the second list is longer.
    same = same && i < n && f.format == fmts[i].format && f.colorSpace == fmts[i].colorSpace;
  }
  put("formats2.hdr10", hdr10_2);
  put("formats2.same", same);
}

bool make_device(Vk *vk, const WindowProbe &p, bool *hdr_ext) {
  uint32_t n = 0;
  vkEnumerateDeviceExtensionProperties(vk->phys, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> all(n);
  vkEnumerateDeviceExtensionProperties(vk->phys, nullptr, &n, all.data());
  *hdr_ext = false;
  for (const VkExtensionProperties &e : all)
    *hdr_ext |= std::strcmp(e.extensionName, VK_EXT_HDR_METADATA_EXTENSION_NAME) == 0;
  // Reports what the device offers, whether or not the probe asked for it. Below, the flag is
  // narrowed to offered and asked for, and the caller uses it to decide whether to set metadata.
  put("ext.hdr_metadata", *hdr_ext);
  VkBool32 present = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(vk->phys, 0, vk->surface, &present);
  put("present_support", present);
  std::vector<const char *> ext = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  *hdr_ext = *hdr_ext && p.hdr_metadata;
  if (*hdr_ext) ext.push_back(VK_EXT_HDR_METADATA_EXTENSION_NAME);
  float prio = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  // Family 0 supplies the one queue used for both submitting and presenting, which is why its
  // present support was queried above.
  qi.queueFamilyIndex = 0;
  qi.queueCount = 1;
  qi.pQueuePriorities = &prio;
  VkDeviceCreateInfo di{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  di.enabledExtensionCount = (uint32_t)ext.size();
  di.ppEnabledExtensionNames = ext.data();
  VkResult r = vkCreateDevice(vk->phys, &di, nullptr, &vk->dev);
  put("device", r);
  if (r != VK_SUCCESS) return false;
  vkGetDeviceQueue(vk->dev, 0, 0, &vk->queue);
  return true;
}

// Fills in one create info that the caller reuses for each attempt and later for the replacement
// swapchain. It holds no pointers to local data, so returning it by value is enough.
VkSwapchainCreateInfoKHR swapchain_info(const Vk &vk, const WindowProbe &p) {
  VkSurfaceCapabilitiesKHR caps{};
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vk.phys, vk.surface, &caps);
  uint32_t n = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(vk.phys, vk.surface, &n, nullptr);
  std::vector<VkSurfaceFormatKHR> fmts(n);
  vkGetPhysicalDeviceSurfaceFormatsKHR(vk.phys, vk.surface, &n, fmts.data());
  // The first reported format is the fallback when nothing matches, so a probe that wants HDR10
  // can still get another colour space. The "sc.colorspace" line shows which one was taken.
  VkSurfaceFormatKHR fmt = fmts.empty() ? VkSurfaceFormatKHR{} : fmts[0];
  for (const VkSurfaceFormatKHR &f : fmts) {
    if (p.hdr10 ? f.colorSpace == VK_COLOR_SPACE_HDR10_ST2084_EXT
                : (f.format == VK_FORMAT_B8G8R8A8_UNORM &&
                   f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)) {
      fmt = f;
      break;
    }
  }
  put("sc.format", fmt.format);
  put("sc.colorspace", fmt.colorSpace);
  vkGetPhysicalDeviceSurfacePresentModesKHR(vk.phys, vk.surface, &n, nullptr);
  std::vector<VkPresentModeKHR> modes(n);
  vkGetPhysicalDeviceSurfacePresentModesKHR(vk.phys, vk.surface, &n, modes.data());
  // Starts from the first reported mode and changes when the wanted name is in the list. With
  // "fifo,mailbox" and a wish for mailbox the result is mailbox; with a name not listed it stays
  // fifo.
  VkPresentModeKHR mode = modes.empty() ? VK_PRESENT_MODE_FIFO_KHR : modes[0];
  for (VkPresentModeKHR m : modes) {
    if (p.mode == mode_name(m)) mode = m;
  }
  put("sc.mode", mode_name(mode));
  VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  ci.surface = vk.surface;
  // Zero asked images means the reported minimum, faked or not. In the images_2_3 case this passes
  // 2 although the swapchain ends up with 3 images.
  ci.minImageCount = p.asked_images ? (uint32_t)p.asked_images : caps.minImageCount;
  ci.imageFormat = fmt.format;
  ci.imageColorSpace = fmt.colorSpace;
  // A width of 0xFFFFFFFF means that the surface takes its size from the swapchain, so the
  // window's own 320 by 240 is used.
  ci.imageExtent = caps.currentExtent.width == 0xFFFFFFFFu ? VkExtent2D{320, 240}
                                                           : caps.currentExtent;
  ci.imageArrayLayers = 1;
  ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  ci.presentMode = mode;
  ci.clipped = VK_TRUE;
  return ci;
}

// Acquires, moves the image to the present layout and presents it, `count` times.
void acquire_and_present(const Vk &vk, VkSwapchainKHR sc, uint32_t images, int count) {
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // The one command buffer is recorded again in each round, and this flag lets
  // vkBeginCommandBuffer reset it implicitly.
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  VkCommandPool pool;
  vkCreateCommandPool(vk.dev, &pi, nullptr, &pool);
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb;
  vkAllocateCommandBuffers(vk.dev, &ai, &cb);
  VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkSemaphore acquired;
  vkCreateSemaphore(vk.dev, &si, nullptr, &acquired);
  // One semaphore per image, because an idle queue does not prove that presentation has finished
  // waiting on it. Getting the same image back from an acquire does, so indexing by image avoids
  // signalling a semaphore still in use.
  std::vector<VkSemaphore> done(images);
  for (VkSemaphore &s : done) vkCreateSemaphore(vk.dev, &si, nullptr, &s);
  std::vector<VkImage> img(images);
  vkGetSwapchainImagesKHR(vk.dev, sc, &images, img.data());

  int ok = 0;
  for (int i = 0; i < count; i++) {
    uint32_t idx = 0;
    VkResult r = vkAcquireNextImageKHR(vk.dev, sc, UINT64_MAX, acquired, VK_NULL_HANDLE, &idx);
    put("acquire." + std::to_string(i), r);
    // A failed acquire gives no image and signals no semaphore, so submitting would wait for a
    // signal that does not come. Suboptimal still delivers both and goes on. With five acquires
    // and three made-up failures, "presented" ends at 2.
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) continue;
    ok++;
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    vkBeginCommandBuffer(cb, &bi);
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    // The old contents may be discarded, since nothing here depends on what the window shows.
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = img[idx];
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
    vkEndCommandBuffer(cb);
    // The wait stage matches the barrier's source stage, which makes the layout change wait for
    // the acquire semaphore. With a different stage the change could start before the image is
    // available.
    VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo s{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    s.waitSemaphoreCount = 1;
    s.pWaitSemaphores = &acquired;
    s.pWaitDstStageMask = &stage;
    s.commandBufferCount = 1;
    s.pCommandBuffers = &cb;
    s.signalSemaphoreCount = 1;
    s.pSignalSemaphores = &done[idx];
    vkQueueSubmit(vk.queue, 1, &s, VK_NULL_HANDLE);
    VkPresentInfoKHR pr{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pr.waitSemaphoreCount = 1;
    pr.pWaitSemaphores = &done[idx];
    pr.swapchainCount = 1;
    pr.pSwapchains = &sc;
    pr.pImageIndices = &idx;
    VkResult pres = vkQueuePresentKHR(vk.queue, &pr);
    // Printed on failure alone, as the tests check that this key is absent.
    if (pres != VK_SUCCESS && pres != VK_SUBOPTIMAL_KHR) put("present_error", pres);
    // Waiting here lets the next round reuse the command buffer and the single acquire semaphore.
    vkQueueWaitIdle(vk.queue);
  }
  put("presented", ok);
  vkDeviceWaitIdle(vk.dev);
  for (VkSemaphore s : done) vkDestroySemaphore(vk.dev, s, nullptr);
  vkDestroySemaphore(vk.dev, acquired, nullptr);
  vkDestroyCommandPool(vk.dev, pool, nullptr);
}

void set_metadata(const Vk &vk, VkSwapchainKHR sc) {
  auto set = reinterpret_cast<PFN_vkSetHdrMetadataEXT>(
      vkGetDeviceProcAddr(vk.dev, "vkSetHdrMetadataEXT"));
  // The lookup result is printed before the early return, so a missing function shows as hdr_fn=0
  // instead of a crash.
  put("hdr_fn", set != nullptr);
  if (!set) return;
  VkHdrMetadataEXT m{VK_STRUCTURE_TYPE_HDR_METADATA_EXT};
  m.displayPrimaryRed = {0.708f, 0.292f};
  m.displayPrimaryGreen = {0.17f, 0.797f};
  m.displayPrimaryBlue = {0.131f, 0.046f};
  m.whitePoint = {0.3127f, 0.329f};
  m.maxLuminance = 800;
  m.minLuminance = 0.5f;
  m.maxContentLightLevel = 1000;
  m.maxFrameAverageLightLevel = 400;
  set(vk.dev, 1, &sc, &m);
  // The second call differs in two values, maximum luminance from 800 to 1000 and frame average
  // from 400 to 200, so the two records can be told apart in the test's file.
  m.maxLuminance = 1000;
  m.maxFrameAverageLightLevel = 200;
  set(vk.dev, 1, &sc, &m);
}

}  // namespace

// A step that fails before the device prints an error key and returns early. The "messages" line
// is then missing, and the tests require it, so such a run cannot pass.
void window_probe_run(const WindowProbe &p) {
  // The thread sanitizer ignores the validation layer by library name and stops the process when
  // that library is unloaded; holding it keeps it loaded for the process's life.
  dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    put("sdl_error", SDL_GetError());
    return;
  }
  SDL_Window *win = SDL_CreateWindow("kzv layer probe", 320, 240, SDL_WINDOW_VULKAN);
  Vk vk;
  if (!win || !make_instance(&vk, p)) {
    put("window_error", SDL_GetError());
    return;
  }
  if (!SDL_Vulkan_CreateSurface(win, vk.inst, nullptr, &vk.surface)) {
    put("surface_error", SDL_GetError());
    return;
  }
  // A count of 1 limits the answer to the first physical device, which fits the single handle it
  // is written to.
  uint32_t n = 1;
  vkEnumeratePhysicalDevices(vk.inst, &n, &vk.phys);
  read_surface(&vk);
  bool hdr_ext = false;
  if (make_device(&vk, p, &hdr_ext)) {
    VkSwapchainCreateInfoKHR ci = swapchain_info(vk, p);
    VkSwapchainKHR sc = VK_NULL_HANDLE;
    // Repeats the same request until it succeeds or the attempts run out. With three attempts and
    // two made-up failures, create.0 and create.1 hold errors and create.2 holds 0.
    for (int i = 0; i < p.creates; i++) {
      VkResult r = vkCreateSwapchainKHR(vk.dev, &ci, nullptr, &sc);
      put("create." + std::to_string(i), r);
      if (r == VK_SUCCESS) break;
      // The handle cannot be relied on after an error, so it is cleared for the test after the
      // loop.
      sc = VK_NULL_HANDLE;
    }
    if (sc) {
      // The count is read back because a swapchain may hold more images than the minimum it was
      // asked for.
      uint32_t images = 0;
      vkGetSwapchainImagesKHR(vk.dev, sc, &images, nullptr);
      put("images", images);
      if (hdr_ext) set_metadata(vk, sc);
      acquire_and_present(vk, sc, images, p.acquires);
      if (p.retire) {
        // Naming the old swapchain retires it even if the new creation fails. It can no longer
        // supply new images, but it still has to be destroyed below.
        ci.oldSwapchain = sc;
        VkSwapchainKHR sc2 = VK_NULL_HANDLE;
        put("recreate", vkCreateSwapchainKHR(vk.dev, &ci, nullptr, &sc2));
        // Only the layer's own message may come of this.
        std::string before = vk.ids;
        uint32_t idx = 0;
        // An acquire must be given a semaphore or a fence, so a fence is made for this call, and
        // the zero timeout keeps it from blocking.
        VkFence fence = VK_NULL_HANDLE;
        VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        vkCreateFence(vk.dev, &fi, nullptr, &fence);
        put("retired_acquire", vkAcquireNextImageKHR(vk.dev, sc, 0, VK_NULL_HANDLE, fence, &idx));
        vkDestroyFence(vk.dev, fence, nullptr);
        put("retired_ids", vk.ids.substr(before.size()));
        // The expected message has been reported under its own key, so it is taken out again and
        // the final count stays at zero.
        vk.ids = before;
        if (sc2) vkDestroySwapchainKHR(vk.dev, sc2, nullptr);
      }
      vkDestroySwapchainKHR(vk.dev, sc, nullptr);
    }
    vkDestroyDevice(vk.dev, nullptr);
  }
  // The surface has to outlive its swapchains, and the instance has to outlive the surface and the
  // messenger, which fixes the order from here down.
  vkDestroySurfaceKHR(vk.inst, vk.surface, nullptr);
  auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
      vkGetInstanceProcAddr(vk.inst, "vkDestroyDebugUtilsMessengerEXT"));
  size_t messages = 0;
  // Each id ends in ';', so "a;b;" counts as 2. Messages raised while destroying the device and
  // surface are included.
  for (char c : vk.ids) messages += c == ';';
  put("messages", messages);
  put("ids", vk.ids);
  destroy(vk.inst, vk.messenger, nullptr);
  vkDestroyInstance(vk.inst, nullptr);
  SDL_DestroyWindow(win);
  // No SDL_Quit: it would unload the display libraries, and what they still hold would be
  // reported as leaks of code the leak check can no longer name.
  std::fflush(stdout);
}

// Runs the probe in its own process, so the layer settings in env and the display depth apply to
// that run alone. The name must be one that the disabled test can look up, or the child fails.
WindowRun window_probe_child(const std::string &name, int depth,
                             const std::vector<std::string> &env) {
  char self[4096];
  // readlink does not end the path with a zero byte, so the returned length sets the string's
  // size. A failure leaves the path empty.
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string exe(self, len > 0 ? (size_t)len : 0);
  std::vector<std::string> all = {"VK_ADD_LAYER_PATH=" KZV_TESTLAYER_DIR,
                                  "VK_INSTANCE_LAYERS=VK_LAYER_KZV_test",
                                  "KZV_WINDOW_PROBE=" + name};
  all.insert(all.end(), env.begin(), env.end());
  // The probe test is disabled to keep it out of ordinary runs, so the child needs both the exact
  // filter and the flag that allows disabled tests.
  ChildResult r = run_program(
      KZV_XVFB_EXE,
      {"--size", "640x480", "--depth", std::to_string(depth), "--", exe,
       "--gtest_filter=PresentLayerProbe.DISABLED_Run", "--gtest_also_run_disabled_tests"},
      all);
  WindowRun run;
  run.output = r.output;
  run.exit_code = r.exit_code;
  size_t pos = 0;
  while (pos < r.output.size()) {
    size_t nl = r.output.find('\n', pos);
    // A last line without a newline is still parsed, and pos then passes the end and stops the
    // loop.
    if (nl == std::string::npos) nl = r.output.size();
    std::string line = r.output.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.rfind("probe ", 0) != 0) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The prefix is six characters long: in "probe caps.min=3" the '=' is at 14, so the key is the
    // 8 characters "caps.min". A repeated key keeps its last value.
    run.seen[line.substr(6, eq - 6)] = line.substr(eq + 1);
  }
  return run;
}
