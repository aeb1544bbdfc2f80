// Attachment views: the texture entry's cached one when the target is its current image, else
// views made for the command buffer and destroyed once the GPU has finished it.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/pass/pass_int.h"
#include "gfx/vk/sync/vk_sync.h"

int view_test_own = 0;

namespace {

struct ViewList {
  int n;
  VkImageView views[1];  // n of them
};

void free_views(void *arg) {
  ViewList *l = static_cast<ViewList *>(arg);
  VkCtx *c = vk_ctx();
  for (int i = 0; i < l->n; i++) {
    vk_hooks.destroy_note((u64)l->views[i]);
    if (c) vkDestroyImageView(c->device, l->views[i], nullptr);
  }
  free(l);
}

}  // namespace

VkImageView view_of(VkExec *ex, const VkExecTarget *t) {
  if (!view_test_own && t->img && t->img->image == t->image)
    return vk_exec_target_view(t->img, t->format, t->view_type, t->aspect, t->level, t->base_layer, t->layers,
                               t->blocks);
  for (int i = 0; i < ex->nviews; i++) {
    const ViewEnt &e = ex->views[i];
    if (e.image == t->image && e.format == t->format && e.type == t->view_type && e.aspect == t->aspect &&
        e.level == t->level && e.base == t->base_layer && e.layers == t->layers)
      return e.view;
  }
  VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  // Only the attachment usage: the image's other usages (sampling its compressed format, storage)
  // need not hold for a view in another format.
  VkImageViewUsageCreateInfo usage{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
  usage.usage = t->aspect & VK_IMAGE_ASPECT_COLOR_BIT ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT
                                                      : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  ci.pNext = &usage;
  ci.image = t->image;
  ci.viewType = t->view_type;
  ci.format = t->format;
  ci.subresourceRange = {t->aspect, t->level, 1, t->base_layer, t->layers};
  VkImageView view = VK_NULL_HANDLE;
  const VkCtx *c = vk_ctx();
  if (!c || vkCreateImageView(c->device, &ci, nullptr, &view) != VK_SUCCESS)
    rt_fatal("vk: render target view (format %d, %ux%u) could not be created", (int)t->format, t->width, t->height);
  if (ex->nviews == ex->cap_views) {
    const int cap = ex->cap_views ? ex->cap_views * 2 : 16;
    ViewEnt *grown = static_cast<ViewEnt *>(realloc(ex->views, sizeof(ViewEnt) * (size_t)cap));
    if (!grown) rt_fatal("vk: out of memory");
    ex->views = grown;
    ex->cap_views = cap;
  }
  ex->views[ex->nviews++] = {t->image, t->format, t->view_type, t->aspect, t->level, t->base_layer, t->layers, view};
  return view;
}

void views_release(VkExec *ex) {
  if (!ex->nviews) return;
  ViewList *l = static_cast<ViewList *>(malloc(sizeof(ViewList) + sizeof(VkImageView) * (size_t)ex->nviews));
  if (!l) rt_fatal("vk: out of memory");
  l->n = ex->nviews;
  for (int i = 0; i < ex->nviews; i++) l->views[i] = ex->views[i].view;
  vk_completion_add(ex->fence, free_views, l);
  ex->nviews = 0;
}
