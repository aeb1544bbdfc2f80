// The frame dump's sampled images: volumes, the textures KZV_DUMP_TEX names, and small 8-bit 2D
// textures (lookup tables and the like), each read back once per dump at the end of the pass or
// dispatch that sampled it; block-compressed ones as their raw blocks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/diag/vk_dump_fmt.h"
#include "gfx/vk/diag/vk_dump_img.h"
#include "gfx/vk/diag/vk_dump_int.h"

namespace {

// One image waiting for its readback at the end of the current pass or dispatch; is2d selects the
// "tex" or "lut" file name, and d is 1 for a 2D image.
struct Lut {
  VkImage image;
  VkFormat format;
  VkImageAspectFlags aspect;
  u32 w, h, d;
  int id;
  int is2d;
};

// Volumes and small textures stop once luts_done holds 240 images, so the last 16 places stay free
// for textures the setting names.
constexpr int kLuts = 256, kOthers = 240, kWant = 16;
// 1048576 texels is, for example, 1024x1024.
constexpr u64 kSmallTexels = 1048576;

Lut luts[kLuts] GUARDED_BY(rec_lock);
int nluts GUARDED_BY(rec_lock);
// Images already noted in this dump. It outlives luts, which is emptied at the end of each pass or
// dispatch.
VkImage luts_done[kLuts] GUARDED_BY(rec_lock);
int nluts_done GUARDED_BY(rec_lock);
u32 want_tex[kWant][2] GUARDED_BY(rec_lock);  // id, or width and height
int nwant_tex GUARDED_BY(rec_lock);

bool done_has(VkImage i) REQUIRES(rec_lock) {
  for (int k = 0; k < nluts_done; k++)
    if (luts_done[k] == i) return true;
  return false;
}

// An entry with a height matches by size, one without by id: {512, 256} matches 512x256 textures,
// {37, 0} the texture with id 37.
bool named(int id, const VkTexImage *img) REQUIRES(rec_lock) {
  for (int k = 0; k < nwant_tex; k++)
    if (want_tex[k][1] ? (want_tex[k][0] == img->width && want_tex[k][1] == img->height) : want_tex[k][0] == (u32)id)
      return true;
  return false;
}

bool small_8bit(VkFormat f) {
  return f == VK_FORMAT_R8_UNORM || f == VK_FORMAT_R8G8_UNORM || f == VK_FORMAT_R8G8B8A8_UNORM ||
         f == VK_FORMAT_R8G8B8A8_SRGB || f == VK_FORMAT_B8G8R8A8_UNORM || f == VK_FORMAT_B8G8R8A8_SRGB;
}

// 8 for BC1 and BC4 blocks, 16 for the other BC formats, 0 for formats of texels.
int bc_block(VkFormat f) {
  // Relies on Vulkan numbering the BC formats without gaps, from the BC1 ones to BC7.
  if (f < VK_FORMAT_BC1_RGB_UNORM_BLOCK || f > VK_FORMAT_BC7_SRGB_BLOCK) return 0;
  return f <= VK_FORMAT_BC1_RGBA_SRGB_BLOCK || f == VK_FORMAT_BC4_UNORM_BLOCK || f == VK_FORMAT_BC4_SNORM_BLOCK ? 8 : 16;
}

}  // namespace

// Replaces the whole list. "37,512x256" gives {37, 0} and {512, 256}; a malformed entry ends the
// parse and the entries before it stay.
void dump_luts_setting(const char *v) {
  nwant_tex = 0;
  while (v && *v && nwant_tex < kWant) {
    char *end = nullptr;
    const unsigned long a = strtoul(v, &end, 10);
    // strtoul leaves end at the start when it finds no digits.
    if (end == v) break;
    unsigned long b = 0;
    if (*end == 'x') {
      const char *bs = end + 1;
      b = strtoul(bs, &end, 10);
      if (end == bs) break;
    }
    want_tex[nwant_tex][0] = (u32)a;
    want_tex[nwant_tex][1] = (u32)b;
    nwant_tex++;
    if (*end != ',') break;
    v = end + 1;
  }
}

// The entries of the setting stay, as they are read only at start.
void dump_luts_reset(void) { nluts = nluts_done = 0; }

void dump_lut_note(int id, const VkTexImage *img, int storage) {
  if (dump_frame_kind() != 2 || !img->image || done_has(img->image) || nluts >= kLuts) return;
  const bool volume = img->type == VK_IMAGE_TYPE_3D;
  const bool flat = img->type == VK_IMAGE_TYPE_2D && img->samples <= 1;
  const bool want = flat && named(id, img);
  // The product is taken in 64 bits, so large sides cannot wrap round to a small count.
  const bool small = flat && !storage && (u64)img->width * img->height <= kSmallTexels && small_8bit(img->format);
  if (!(want ? nluts_done < kLuts : (volume || small) && nluts_done < kOthers)) return;
  luts[nluts++] = Lut{img->image, img->format, img->aspect, img->width, img->height, volume ? img->depth : 1, id,
                      volume ? 0 : 1};
  luts_done[nluts_done++] = img->image;
}

void dump_lut_written(VkImage image) {
  for (int k = 0; k < nluts_done; k++)
    if (luts_done[k] == image) {
      // The last entry fills the gap; order does not matter because done_has scans the list.
      luts_done[k] = luts_done[--nluts_done];
      return;
    }
}

void dump_luts_end(VkExec *ex, int pass, int read) {
  for (int k = 0; read && k < nluts; k++) {
    const Lut &l = luts[k];
    const int block = bc_block(l.format);
    // Blocks are copied as unsigned integer texels of the same size: 8 bytes as two 32-bit
    // channels, 16 bytes as four.
    const VkFormat vf = block == 8 ? VK_FORMAT_R32G32_UINT : block ? VK_FORMAT_R32G32B32A32_UINT : l.format;
    char tmp[16];
    char name[160];
    snprintf(name, sizeof name, "pass_%04d_%s%d_%ux%ux%u_%d_%s%s", pass, l.is2d ? "tex" : "lut", l.id, l.w, l.h, l.d,
             (int)l.format, fmt_name(l.format, tmp), block ? "_blocks" : "");
    // The copy's extent is in texels but the picture's size is in blocks, rounded up: a width of
    // 10 gives (10 + 3) / 4 = 3 blocks. Both calls return null or the reason for a skip.
    const char *why = block ? copy_region(ex, l.image, vf, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, {0, 0, 0}, {l.w, l.h, l.d},
                                          (l.w + 3) / 4, (l.h + 3) / 4, l.d, name)
                            : copy_out(ex, l.image, vf, l.aspect, 0, 0, l.w, l.h, l.d, name);
    fprintf(dst.passes_f, "  %s tex %d -> %s.png%s%s\n", l.is2d ? "2D" : "3D", l.id, name, why ? " skipped: " : "",
            why ? why : "");
  }
  // Emptied also when nothing was read, so a skipped pass's images do not turn up under the next
  // one.
  nluts = 0;
}
