// The view cache: every image view the replay makes of a texture's image, keyed by what it shows,
// chained per image so that the image's destruction takes its views along. Views and the other
// objects a descriptor may show move vk_destroy_gen when they are finally destroyed.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_hmap.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/desc/desc_int.h"
#include "gfx/vk/exec/desc/vk_exec_desc.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/image/vk_tex_image.h"
#include "platform/plat_thread.h"

namespace {

struct ViewNode {
  ViewNode *next;
  ViewKey k;
  VkImageView view;
};

// view_of: ViewKey -> view; views_by_image: VkImage -> head of its ViewNode chain.
struct ViewCache {
  int ready;
  qgx_hmap view_of;
  qgx_hmap views_by_image;
};
ViewCache vc GUARDED_BY(tex_lock);

// Handles that descriptors may show and whose destruction is not yet noted.
PlatMutex named_lock ACQUIRED_AFTER(tex_lock);
qgx_hmap named GUARDED_BY(named_lock);

void caches_ready(void) REQUIRES(tex_lock) {
  if (vc.ready) return;
  qgx_hm_init(&vc.view_of, sizeof(ViewKey));
  qgx_hm_init(&vc.views_by_image, sizeof(VkImage));
  vc.ready = 1;
}

}  // namespace

void desc_name(u64 handle) {
  plat_mutex_lock(&named_lock);
  if (!named.klen) qgx_hm_init(&named, sizeof(u64));
  qgx_hm_put(&named, &handle, (void *)1);
  plat_mutex_unlock(&named_lock);
}

VkComponentSwizzle swz_of(u8 code) {
  return code < 5 ? (VkComponentSwizzle)(code + 1) : VK_COMPONENT_SWIZZLE_A;
}

VkImageView view_cached(const ViewKey *k, const VkImageViewCreateInfo *ci) {
  caches_ready();
  if (void *v = qgx_hm_get(&vc.view_of, k)) return (VkImageView)v;
  VkImageView view = VK_NULL_HANDLE;
  if (vkCreateImageView(vk_ctx()->device, ci, nullptr, &view) != VK_SUCCESS) return VK_NULL_HANDLE;
  ViewNode *n = (ViewNode *)malloc(sizeof(ViewNode));
  if (!n) rt_fatal("vk: out of memory");
  n->k = *k;
  n->view = view;
  n->next = (ViewNode *)qgx_hm_get(&vc.views_by_image, &k->image);
  qgx_hm_put(&vc.views_by_image, &k->image, n);
  qgx_hm_put(&vc.view_of, k, (void *)view);
  desc_name((u64)view);
  return view;
}

VkImageView vk_exec_target_view(const VkTexImage *img, VkFormat format, VkImageViewType type, u32 aspect, u32 level,
                                u32 base, u32 layers, int blocks) {
  vk_texture_lock();
  const VkFormat f = blocks ? format : vk_texture_view_format(img, format);
  ViewKey k{};
  k.image = img->image;
  k.format = f;
  k.type = type;
  k.aspect = aspect;
  k.level0 = level;
  k.levels = 1;
  k.layer0 = base;
  k.layers = layers;
  k.swz = blocks ? VIEW_SWZ_BLOCKS : VIEW_SWZ_TARGET;
  VkImageViewUsageCreateInfo use{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
  VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  if (blocks) {
    use.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ci.pNext = &use;
  } else if (f != img->format) {
    use.usage = img->usage & ~(VkImageUsageFlags)VK_IMAGE_USAGE_STORAGE_BIT;
    ci.pNext = &use;
  }
  ci.image = img->image;
  ci.viewType = type;
  ci.format = f;
  ci.subresourceRange = {aspect, level, 1, base, layers};
  VkImageView v = view_cached(&k, &ci);
  vk_texture_unlock();
  if (!v) rt_fatal("vk: render target view (format %d) could not be created", (int)f);
  return v;
}

void vk_exec_image_gone(VkImage image) {
  if (!image) return;
  vk_texture_lock();
  if (vc.ready) {
    ViewNode *n = (ViewNode *)qgx_hm_del(&vc.views_by_image, &image);
    while (n) {
      ViewNode *next = n->next;
      qgx_hm_del(&vc.view_of, &n->k);
      // Destroyed once the GPU is past every submission that may still show it.
      vk_defer_view(n->view);
      free(n);
      n = next;
    }
  }
  vk_texture_unlock();
}

void desc_destroy_note(u64 handle) {
  if (!handle) return;
  plat_mutex_lock(&named_lock);
  const int had = named.n && qgx_hm_del(&named, &handle) != nullptr;
  plat_mutex_unlock(&named_lock);
  if (had) vk_destroy_gen.fetch_add(1);
}

void vk_exec_desc_install(void) {
  vk_hooks.exec_image_gone = vk_exec_image_gone;
  vk_hooks.destroy_note = desc_destroy_note;
}

u32 desc_test_views(void) {
  vk_texture_lock();
  const u32 n = vc.ready ? vc.view_of.n : 0;
  vk_texture_unlock();
  return n;
}

u32 desc_test_images(void) {
  vk_texture_lock();
  const u32 n = vc.ready ? vc.views_by_image.n : 0;
  vk_texture_unlock();
  return n;
}
