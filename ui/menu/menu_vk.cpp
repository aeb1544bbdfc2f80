// The menu's Dear ImGui Vulkan back end on the presenter's device: our own small descriptor
// pool, dynamic rendering through the core entry points, any Vulkan error taken as a failed
// set-up, and the font texture uploaded under the queue lock.
#include <imgui.h>
#include <imgui_impl_vulkan.h>

#include <atomic>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/sync/vk_sync.h"
#include "ui/menu/look/menu_look.h"
#include "ui/menu/menu_int.h"

int g_vk_ok;
float g_font_scale;

namespace {

VkFormat g_vk_fmt = VK_FORMAT_UNDEFINED;
VkDescriptorPool g_pool = VK_NULL_HANDLE;
VkDevice g_dev = VK_NULL_HANDLE;
VkQueue g_queue = VK_NULL_HANDLE;
std::atomic<int> g_vk_error{0};
const MenuVkFake *g_fake;

struct Loader {
  VkInstance inst;
  VkDevice dev;
};

// The back end asks for the extension's names of dynamic rendering; a 1.3 device answers them
// with the core entry points, which need no extension enabled.
PFN_vkVoidFunction load(const char *name, void *user) {
  const Loader *l = (const Loader *)user;
  if (strcmp(name, "vkCmdBeginRenderingKHR") == 0) return vkGetDeviceProcAddr(l->dev, "vkCmdBeginRendering");
  if (strcmp(name, "vkCmdEndRenderingKHR") == 0) return vkGetDeviceProcAddr(l->dev, "vkCmdEndRendering");
  return vkGetInstanceProcAddr(l->inst, name);
}

void check(VkResult r) {
  if (r < 0) g_vk_error.store((int)r, std::memory_order_relaxed);
}

void down(void) {
  if (g_fake) {
    if (g_fake->down) g_fake->down();
  } else {
    ImGui_ImplVulkan_Shutdown();
    if (g_pool) vkDestroyDescriptorPool(g_dev, g_pool, nullptr);
  }
  g_pool = VK_NULL_HANDLE;
  g_vk_ok = 0;
  g_font_scale = 0;
}

int up(const MenuTarget *t) {
  if (g_fake) return g_fake->up ? g_fake->up(t) : 1;
  static Loader l;
  l = Loader{t->instance, t->device};
  if (!ImGui_ImplVulkan_LoadFunctions(load, &l)) return 0;
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16};
  VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  pi.maxSets = 16;
  pi.poolSizeCount = 1;
  pi.pPoolSizes = &size;
  if (vkCreateDescriptorPool(t->device, &pi, nullptr, &g_pool) != VK_SUCCESS) {
    g_pool = VK_NULL_HANDLE;
    return 0;
  }
  ImGui_ImplVulkan_InitInfo ii{};
  ii.Instance = t->instance;
  ii.PhysicalDevice = t->phys;
  ii.Device = t->device;
  ii.QueueFamily = t->family;
  ii.Queue = t->queue;
  ii.DescriptorPool = g_pool;
  ii.MinImageCount = 2;
  ii.ImageCount = 4;
  ii.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
  ii.UseDynamicRendering = true;
  ii.ColorAttachmentFormat = t->format;
  ii.CheckVkResultFn = check;
  g_vk_error.store(0, std::memory_order_relaxed);
  if (!ImGui_ImplVulkan_Init(&ii, VK_NULL_HANDLE) || g_vk_error.load(std::memory_order_relaxed)) {
    ImGui_ImplVulkan_Shutdown();
    vkDestroyDescriptorPool(t->device, g_pool, nullptr);
    g_pool = VK_NULL_HANDLE;
    return 0;
  }
  return 1;
}

}  // namespace

int menu_vk_up(const MenuTarget *t) {
  if (g_vk_ok && g_vk_fmt == t->format) return 1;
  if (g_vk_ok) {
    // The old pipeline may still be in flight on the shared queue.
    vk_queue_lock();
    if (!g_fake) vkQueueWaitIdle(t->queue);
    vk_queue_unlock();
    down();
  }
  g_dev = t->device;
  g_queue = t->queue;
  if (!up(t)) return 0;
  g_vk_ok = 1;
  g_vk_fmt = t->format;
  return 1;
}

int menu_fonts_up(float s) {
  menu_look_fonts(s);
  ImGuiIO &io = ImGui::GetIO();
  unsigned char *px = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  int ok = px != nullptr;
  if (ok) {
    if (g_fake) {
      ok = g_fake->fonts ? g_fake->fonts() : 1;
      if (ok) io.Fonts->SetTexID((ImTextureID)(intptr_t)1);
    } else {
      g_vk_error.store(0, std::memory_order_relaxed);
      vk_queue_lock();
      ok = ImGui_ImplVulkan_CreateFontsTexture() && !g_vk_error.load(std::memory_order_relaxed);
      vk_queue_unlock();
    }
  }
  io.Fonts->ClearInputData();
  io.Fonts->ClearTexData();
  g_font_scale = ok ? s : 0;
  return ok;
}

// A Vulkan error the back end met while recording counts as a failed set-up.
int menu_vk_failed(void) { return g_vk_error.load(std::memory_order_relaxed) != 0; }

void menu_vk_record(VkCommandBuffer cb) {
  if (g_fake) {
    if (g_fake->draw) g_fake->draw();
    return;
  }
  ImGui_ImplVulkan_RenderDrawData(ImGui::GetDrawData(), cb);
}

void menu_vk_new_frame(void) {
  if (!g_fake) ImGui_ImplVulkan_NewFrame();
}

void menu_vk_down(void) {
  if (g_vk_ok) down();
}

void menu_test_vk(const MenuVkFake *fake) {
  g_fake = fake;
  g_vk_ok = 0;
  g_font_scale = 0;
  g_vk_fmt = VK_FORMAT_UNDEFINED;
  g_vk_error.store(0);
}
