// Memory for a texture image: the pool's own memory for GPU-only storage (the image then shares
// bytes with everything else at those guest addresses), else an allocation, freeing released and
// idle textures when the device is full; and the census of creations that failed.
#include <vk_mem_alloc.h>

#include "core/base/host.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/image/tex_image_int.h"

namespace {

constexpr u64 kMiB = 1ull << 20;

// What makes two failures the same one for the log; levels and target are not compared.
struct Failed {
  i32 format;
  u32 w, h, layers;
};
Failed g_failed[64] GUARDED_BY(tex_lock);
int g_nfailed GUARDED_BY(tex_lock);
// Counts every failed creation, repeats included, while g_nfailed counts distinct ones and stops
// at 64.
std::atomic<u64> g_failures;
std::atomic<int> g_no_alias;

bool gpu_only(u64 addr) { return addr >= TEX_GPU_ONLY_LO && addr < TEX_GPU_ONLY_HI; }

// Twice the image's memory and 16 MiB more: what freeing released textures aims at.
u64 room_needed(VkCtx *c, const VkImageCreateInfo *ci) {
  // The probe never gets memory; it exists only so that the driver can state the size. An image of
  // 40 MiB gives 2 * 40 + 16 = 96 MiB, and a probe that cannot be created gives 16 MiB.
  VkImage probe;
  if (vkCreateImage(c->device, ci, nullptr, &probe) != VK_SUCCESS) return 16 * kMiB;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(c->device, probe, &req);
  vkDestroyImage(c->device, probe, nullptr);
  return 2 * req.size + 16 * kMiB;
}

// Destroys released entries from the oldest until their memory reaches need; 1 when any went.
int free_released(u64 need) REQUIRES(tex_lock) {
  int any = 0;
  u64 freed = 0;
  while (rel_head && freed < need) {
    Tex *e = rel_head;
    // Read before destroy_idle, after which the entry must not be touched. The loop ends because
    // destroy_idle takes the entry off the head of the list.
    freed += e->rel_bytes;
    destroy_idle(e);
    any = 1;
  }
  return any;
}

// Tries a plain allocation, then gives up textures in order of cost: released ones, idle ones, and
// last whatever vk_mem_relieve can free. Only a lack of device memory leads from one step to the
// next; any other result is returned at once.
VkResult allocate(VkCtx *c, Tex *e, const VkImageCreateInfo *ci) REQUIRES(tex_lock) {
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  VkResult r = vma_image(c, ci, &ai, &e->pub.image, &e->alloc);
  if (r != VK_ERROR_OUT_OF_DEVICE_MEMORY) return r;
  const u64 need = room_needed(c, ci);
  if (rel_head) {
    // Destroying a texture only queues its memory, so each round has vk_mem_collect run before the
    // next attempt. Eight rounds bound the wait when the memory does not come back.
    for (int round = 0; round < 8 && rel_head && r == VK_ERROR_OUT_OF_DEVICE_MEMORY; round++) {
      free_released(need);
      vk_mem_collect();
      r = vma_image(c, ci, &ai, &e->pub.image, &e->alloc);
    }
  }
  if (r == VK_ERROR_OUT_OF_DEVICE_MEMORY) r = evict_idle(c, ci, &ai, &e->pub.image, &e->alloc);
  if (r == VK_ERROR_OUT_OF_DEVICE_MEMORY) {
    vk_mem_relieve(need, "an image");
    // The last attempt; its result goes to the caller, which records the failure.
    r = vma_image(c, ci, &ai, &e->pub.image, &e->alloc);
  }
  return r;
}

}  // namespace

// Computed anew from the description, so the layout stored in t is neither read nor changed.
u64 tex_layout_size(const tex_t *t) {
  qgx_texlayout L;
  qgx_tex_layout(&t->d, &L);
  return L.size;
}

// Returns 1 with img bound, or 0 with img unbound and still the caller's to destroy.
int bind_pool_memory(VkCtx *c, Tex *e, VkImage img) {
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(c->device, img, &req);
  const u64 console = tex_storage_size(e);
  // A depth image that needs more bytes than the console's storage would reach into whatever
  // follows it in the pool, so it gets its own memory unless spilling is switched on. Colour
  // images are not tested here.
  if ((e->f.depth || e->f.stencil) && req.size > console && !pool_spill_on()) {
    rt_log("vk_tex: depth %#llx %ux%u fmt %#x takes %#llx bytes for QGX's %#llx: own memory (KZV_POOL_SPILL)",
           (unsigned long long)e->key.addr, e->t.d.width, e->t.d.height, (unsigned)e->t.d.format,
           (unsigned long long)req.size, (unsigned long long)console);
    return 0;
  }
  VkMemSpan s;
  // The whole size the driver asks for has to lie in one allocation, counted from the guest
  // address.
  if (!vk_mem_resolve(e->key.addr, req.size, &s) || !s.alloc || s.avail < req.size) return 0;
  // The offset is fixed by the guest address and cannot be moved to suit the image: offset 0x18000
  // with an alignment of 0x10000 leaves 0x8000, so the bind is given up.
  if (req.alignment && s.alloc_offset % req.alignment) return 0;
  VmaAllocationInfo info{};
  vmaGetAllocationInfo(c->vma, s.alloc, &info);
  // memoryTypeBits has one bit per memory type: pool memory of type 3 needs bit 0x8 set.
  if (!(req.memoryTypeBits & (1u << info.memoryType))) return 0;
  if (vmaBindImageMemory2(c->vma, s.alloc, s.alloc_offset, img, nullptr) != VK_SUCCESS) return 0;
  // The allocation belongs to the pool, so it is kept apart from e->alloc, which stays null for a
  // bound image.
  e->bound_to = s.alloc;
  return 1;
}

// Sets pub.image together with either bound and bound_to, or alloc. A failed alias is not an
// error: the image is destroyed and made again with its own memory.
VkResult image_memory(VkCtx *c, Tex *e, const VkImageCreateInfo *ci) {
  const tex_t *t = &e->t;
  if (gpu_only(e->key.addr)) {
    VkImage img;
    if (vkCreateImage(c->device, ci, nullptr, &img) == VK_SUCCESS) {
      if (bind_pool_memory(c, e, img)) {
        e->pub.image = img;
        e->pub.bound = 1;
        return VK_SUCCESS;
      }
      vkDestroyImage(c->device, img, nullptr);
    }
    log_limited(&g_no_alias, "texture %#llx (%ux%u fmt %#x, %u levels, %u layers) cannot alias its pool memory; own "
                "memory instead", (unsigned long long)e->key.addr, ci->extent.width, ci->extent.height,
                (unsigned)t->d.format, ci->mipLevels, ci->arrayLayers);
  }
  const VkResult r = allocate(c, e, ci);
  if (r != VK_SUCCESS) return r;
  VmaAllocationInfo info{};
  vmaGetAllocationInfo(c->vma, e->alloc, &info);
  if (info.size >= 64 * kMiB)
    rt_log("vk: large image %.0f MiB: addr %#llx qgx fmt %#x %ux%ux%u target %d levels %u layers %u flags %#x%s",
           (double)info.size / kMiB, (unsigned long long)e->key.addr, (unsigned)t->d.format, ci->extent.width,
           ci->extent.height, ci->extent.depth, t->d.target, ci->mipLevels, ci->arrayLayers, (unsigned)t->d.flags,
           gpu_only(e->key.addr) ? " (GPU pool, not aliased)" : "");
  return VK_SUCCESS;
}

// Needs tex_lock, which guards the table. Each distinct failure is logged once, however often the
// game asks for the same texture.
void creation_failed(VkResult r, const tex_t *t, const VkImageCreateInfo *ci) {
  g_failures.fetch_add(1);
  const Failed f{t->d.format, ci->extent.width, ci->extent.height, ci->arrayLayers};
  for (int i = 0; i < g_nfailed; i++)
    if (g_failed[i].format == f.format && g_failed[i].w == f.w && g_failed[i].h == f.h &&
        g_failed[i].layers == f.layers)
      return;
  // A 65th distinct failure is still counted above but no longer logged.
  if (g_nfailed >= 64) return;
  g_failed[g_nfailed++] = f;
  rt_log("vk: image creation failed (%d): qgx fmt %#x %ux%ux%u target %d levels %u layers %u", (int)r,
         (unsigned)t->d.format, ci->extent.width, ci->extent.height, ci->extent.depth, t->d.target, ci->mipLevels,
         ci->arrayLayers);
  // The first four distinct failures also log the state of video memory.
  if (g_nfailed <= 4) vram_log_now();
}

u64 tex_image_failures(void) { return g_failures.load(); }

void failure_census_reset(void) {
  tex_lock_enter();
  g_nfailed = 0;
  tex_lock_leave();
  g_failures.store(0);
}
