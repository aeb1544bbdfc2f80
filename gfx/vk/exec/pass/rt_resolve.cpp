// One console texture with its optional view turned into the target a pass renders into; what
// cannot be rendered is left out, each kind logged once.
#include <algorithm>

#include "core/base/host.h"
#include "gfx/vk/exec/pass/pass_int.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"

PlatMutex lo_lock;
void (*lo_test_between)(void) = nullptr;

namespace {

LoEnt lo_list[LO_MAX] GUARDED_BY(lo_lock);
int lo_n GUARDED_BY(lo_lock) = 0;

const char *const kWhy[] = {"no image", "image without the attachment usage", "image type"};

// Several recording threads resolve targets at once: the look-up and the entry are one step.
void left_out(const tex_t *t, int depth_slot, u32 why, const VkTexImage *img) {
  // The slot kind is not part of the entry, so the same kind met first as colour is not logged
  // again as depth.
  const LoEnt e{t->d.format, t->d.target, t->d.width, t->d.height, why};
  int log = 0;
  plat_mutex_lock(&lo_lock);
  int found = 0;
  for (int i = 0; i < lo_n && !found; i++) {
    const LoEnt &o = lo_list[i];
    found = o.fmt == e.fmt && o.tgt == e.tgt && o.w == e.w && o.h == e.h && o.why == e.why;
  }
  // Called with lo_lock held: another thread with the same kind waits at the lock and then finds
  // the entry.
  if (!found && lo_test_between) lo_test_between();
  // Once the list is full, a new kind is neither stored nor logged.
  if (!found && lo_n < LO_MAX) {
    lo_list[lo_n++] = e;
    log = 1;
  }
  plat_mutex_unlock(&lo_lock);
  // Logging happens after the unlock, so other resolving threads do not wait for it.
  if (log)
    rt_log("vk: render target format %#x target %d (%ux%u, %s) left out: %s (usage %#x, type %d)", (unsigned)e.fmt, e.tgt,
           e.w, e.h, depth_slot ? "depth" : "colour", kWhy[why], img ? (unsigned)img->usage : 0u,
           img ? (int)img->type : -1);
}

}  // namespace

void lo_test_reset(void) {
  plat_mutex_lock(&lo_lock);
  lo_n = 0;
  plat_mutex_unlock(&lo_lock);
}

// Checks image, usage, type, level, layers and format in turn and fills in the image only after
// them. An early return therefore leaves o->image null, which is how resolve_rt and the other
// users recognise a target that is absent or left out.
void resolve_target(const tex_t *t, const view_t *v, int has_v, int depth_slot, VkExecTarget *o) {
  *o = VkExecTarget{};
  // Kept even when the target is then left out.
  o->tex = t;
  if (!t) return;
  VkTexImage *img = vk_texture_get(t);
  if (!img || !img->image) {
    left_out(t, depth_slot, 0, img);
    return;
  }
  const VkImageUsageFlags need =
      depth_slot ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (!(img->usage & need)) {
    left_out(t, depth_slot, 1, img);
    return;
  }
  const int is3d = img->type == VK_IMAGE_TYPE_3D;
  // Depth needs a 2D image; colour may also render into slices of a 3D one.
  if (img->type != VK_IMAGE_TYPE_2D && (depth_slot || !is3d)) {
    left_out(t, depth_slot, 2, img);
    return;
  }
  if (!has_v) v = nullptr;

  // The level.
  u32 level = v && (v->flags & 1) ? v->base_level : 0;
  // The image lacks its first drop levels, so level numbers shift down: with drop 2, level 3
  // becomes level 1 of the image, while level 1 has nothing to render into.
  if (img->drop) {
    if (level < img->drop) {
      exec_warn_once(0, "render target level %u of a texture with %u top levels left out: left out", level,
                     (unsigned)img->drop);
      return;
    }
    level -= img->drop;
  }
  if (level >= img->levels) {
    exec_warn_once(0, "render target level %u of a %u-level texture: left out", level, img->levels);
    return;
  }

  // The layers.
  const u32 avail = is3d ? std::max(1u, img->depth >> level) : img->layers;
  // Without a layer range the target covers all layers, or for a 3D image all slices of this
  // level: depth 16 at level 2 gives 4.
  u32 base = 0, count = avail;
  if (v && (v->flags & 2)) {
    base = v->min_layer;
    // A count of 0 means up to the last layer: min_layer 4 of 6 layers gives 2. The test on base
    // keeps the unsigned subtraction from wrapping.
    count = v->nlayers ? v->nlayers : (base < avail ? avail - base : 0);
  }
  if (base >= avail || count == 0) {
    exec_warn_once(1, "render target layer %u of a %u-layer texture: left out", base, avail);
    return;
  }
  // A range running past the end is shortened: 8 layers from layer 4 of 6 become 2.
  u32 layers = std::min(count, avail - base);

  // The format.
  VkFormat format = img->format;
  i32 qgx_format = t->d.format;
  int blocks = 0;
  if (!depth_slot) {
    VkFormat f = VK_FORMAT_UNDEFINED;
    // Such an image is rendered only through a view format whose single texel covers a whole
    // block. Its own format is no fallback here, unlike in the branch below.
    if (img->block_views) {
      if (!v || !(v->flags & 4) || !view_format(t, v, 1, &f)) {
        exec_warn_once(3, "render target format %#x (%ux%u) through view format %#x: no block view, left out",
                       (unsigned)t->d.format, t->d.width, t->d.height, v && (v->flags & 4) ? (unsigned)v->format : 0u);
        return;
      }
      blocks = 1;
      if (layers > 1)
        exec_warn_once(4, "render target format %#x: block view of %u layers, first layer only", (unsigned)t->d.format,
                       layers);
      layers = 1;
      format = f;
      // The format number follows the view, because resolve_rt copies it into the pipeline state,
      // which must match the attachment.
      qgx_format = v->format;
    } else if (v && (v->flags & 4) && (i32)v->format != t->d.format) {
      if (view_format(t, v, 0, &f)) {
        format = f;
        qgx_format = v->format;
      } else {
        exec_warn_once(2, "render target view format %#x of a format %#x texture: texture format used",
                       (unsigned)v->format, (unsigned)t->d.format);
      }
    }
  }

  o->image = img->image;
  o->img = img;
  o->format = format;
  o->view_type = layers == 1 || blocks ? VK_IMAGE_VIEW_TYPE_2D : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
  o->aspect = depth_slot ? img->aspect & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)
                         : VK_IMAGE_ASPECT_COLOR_BIT;
  o->level = level;
  o->base_layer = base;
  o->layers = layers;
  o->is3d = (u8)(is3d && !depth_slot);
  o->blocks = (u8)blocks;
  o->width = std::max(1u, img->width >> level);
  o->height = std::max(1u, img->height >> level);
  // One texel of a block view stands for 4x4 texels, rounded up: 130x64 becomes 33x16.
  if (blocks) o->width = (o->width + 3) >> 2, o->height = (o->height + 3) >> 2;
  o->samples = std::max(1u, img->samples);
  o->qgx_format = qgx_format;
  // A depth slot whose image has neither a depth nor a stencil aspect ends up as no target.
  if (depth_slot && !o->aspect) o->image = VK_NULL_HANDLE;
}
