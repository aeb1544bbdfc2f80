// The texture memory pool: large device-local blocks allocated off the replay thread at start-up
// by the "vk tex pool" thread, used for texture images whose memory type is the pool's.
#include <vk_mem_alloc.h>

#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/image/tex_image_int.h"
#include "gfx/vk/tex/image/vk_tex_image.h"
#include "platform/plat_clock.h"
#include "platform/plat_thread.h"

std::atomic<TexPoolRec *> tex_pool;
// A plain variable, to be read only after an acquire load of tex_pool has returned a record.
u32 tex_pool_type;

namespace {

// Size of one pool block, so 4 blocks reserve 1 GiB.
constexpr u64 kBlock = 256ull << 20;

// Start and stop run under the device's lock, so they never race each other.
PlatThread *g_thread;
std::atomic<i64> g_pool_images;    // images allocated in pools and not yet destroyed
std::atomic<u64> g_pools_destroyed;
std::atomic<int> g_fail;           // tests: allocations still to refuse
std::atomic<void (*)(void)> g_after_publish;  // tests

// Body of the pool thread. arg is the block count itself, not a pointer. On failure nothing is
// published and textures go on using the general allocator.
void pool_main(void *arg) {
  const u64 blocks = (u64)(uintptr_t)arg;
  VkCtx *c = vk_ctx();
  if (!c) return;
  const u64 t0 = plat_now_ns();
  // Describes a typical colour texture and is never created; it only serves to find the memory
  // type such images get.
  VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = VK_FORMAT_R8G8B8A8_UNORM;
  ci.extent = {1024, 1024, 1};
  ci.mipLevels = ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  u32 type = 0;
  VmaPool pool = VK_NULL_HANDLE;
  if (vmaFindMemoryTypeIndexForImageInfo(c->vma, &ci, &ai, &type) == VK_SUCCESS) {
    VmaPoolCreateInfo pci{};
    pci.memoryTypeIndex = type;
    pci.blockSize = kBlock;
    // VMA allocates this many blocks while creating the pool, which is the slow part this thread
    // exists for. The maximum of 0 below sets no limit, so the pool may grow.
    pci.minBlockCount = blocks;
    pci.maxBlockCount = 0;
    if (vmaCreatePool(c->vma, &pci, &pool) != VK_SUCCESS) pool = VK_NULL_HANDLE;
  }
  rt_log("vk: texture pool: %s (%d blocks of %llu MiB, memory type %u, %.0f ms; KZV_VK_TEX_POOL_MIN)",
         pool ? "made" : "failed", (int)blocks, (unsigned long long)(kBlock >> 20), type,
         (plat_now_ns() - t0) / 1e6);
  if (!pool) return;
  auto *rec = static_cast<TexPoolRec *>(calloc(1, sizeof(TexPoolRec)));
  if (!rec) rt_fatal("vk: out of memory for the texture pool");
  rec->magic = TEX_POOL_MAGIC;
  rec->pool = pool;
  rec->vma = c->vma;
  rec->refs.store(1);  // the publication's
  // The type first: whoever sees the pool reads the type after it.
  tex_pool_type = type;
  // The release store pairs with the acquire load in vma_image, so a reader that sees the pointer
  // also sees the record's fields and the type.
  tex_pool.store(rec, std::memory_order_release);
  if (auto fn = g_after_publish.load()) fn();
}

// Images of a pool given up at device destruction may still be queued for destruction; the last
// one takes the pool with it.
void unref_call(void *arg) { tex_pool_unref(static_cast<TexPoolRec *>(arg)); }

}  // namespace

// Takes a reference only while the count is above 0. At 0 the pool is already being destroyed and
// must not be revived. A failed exchange reloads n, so the test is repeated with the current
// count.
int tex_pool_ref(TexPoolRec *p) {
  i64 n = p->refs.load(std::memory_order_relaxed);
  while (n > 0)
    if (p->refs.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return 1;
  return 0;
}

void tex_pool_unref(TexPoolRec *p) {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // VMA requires a pool to be empty when destroyed, hence one reference for each image in it.
  if (p->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  vmaDestroyPool(p->vma, p->pool);
  p->magic = 0;
  free(p);
  g_pools_destroyed.fetch_add(1);
}

VkResult vma_image(VkCtx *c, const VkImageCreateInfo *ci, const VmaAllocationCreateInfo *ai, VkImage *img,
                   VmaAllocation *alloc) {
  // With g_fail at 2 the next two calls report a full device and the third goes through.
  for (int n = g_fail.load(); n > 0;)
    if (g_fail.compare_exchange_weak(n, n - 1)) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  // A caller that names its own pool is left alone.
  TexPoolRec *p = ai->pool ? nullptr : tex_pool.load(std::memory_order_acquire);
  if (p) {
    const u32 type = tex_pool_type;
    u32 want = ~0u;
    // The reference is taken last, so a different memory type leaves nothing to give back.
    if (vmaFindMemoryTypeIndexForImageInfo(c->vma, ci, ai, &want) == VK_SUCCESS && want == type &&
        tex_pool_ref(p)) {
      VmaAllocationCreateInfo pai = *ai;
      pai.pool = p->pool;
      // Lets tex_image_free find the pool again from the allocation alone, even after tex_pool has
      // been cleared.
      pai.pUserData = p;
      if (vmaCreateImage(c->vma, ci, &pai, img, alloc, nullptr) == VK_SUCCESS) {
        g_pool_images.fetch_add(1);
        return VK_SUCCESS;
      }
      // The pool could not serve the image: return its reference and try the general allocator
      // below.
      tex_pool_unref(p);
    }
  }
  return vmaCreateImage(c->vma, ci, ai, img, alloc, nullptr);
}

void tex_image_free(VkImage img, VmaAllocation alloc) {
  if (!img) return;
  VkCtx *c = vk_ctx();
  TexPoolRec *p = nullptr;
  // Sparse and pool-bound images come without an allocation of their own; for them only the image
  // is queued.
  if (alloc && c) {
    VmaAllocationInfo info{};
    vmaGetAllocationInfo(c->vma, alloc, &info);
    auto *r = static_cast<TexPoolRec *>(info.pUserData);
    if (r && r->magic == TEX_POOL_MAGIC) p = r;
  }
  // The image is queued ahead of the reference's return, because dropping the last reference
  // destroys the pool and the image's memory has to be gone by then.
  vk_defer_image(img, alloc);
  if (p) {
    vk_defer_call([](void *arg) {
      g_pool_images.fetch_sub(1);
      unref_call(arg);
    }, p);
  }
}

void vk_tex_pool_start(void) {
  VkCtx *c = vk_ctx();
  // A thread that has not been joined yet also blocks a second start.
  if (!c || g_thread) return;
  const int discrete = c->props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  i64 forced = 0;
  const int is_forced = setting_number("KZV_VK_TEX_POOL_MIN", &forced);
  const char *raw = cfg_get("KZV_VK_TEX_POOL_MIN");
  // Other devices get a pool only when the setting is present and not empty.
  if (!discrete && !(raw && *raw)) return;
  u64 heap = 0;
  for (u32 i = 0; i < c->mem_props.memoryHeapCount; i++)
    if ((c->mem_props.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) && c->mem_props.memoryHeaps[i].size > heap)
      heap = c->mem_props.memoryHeaps[i].size;
  // A setting that is present but not accepted as a number counts as 0, which means no pool.
  // Without one, the default follows from the largest device-local heap, in MiB: 8 GiB is passed
  // as 8192.
  const i64 blocks = raw && *raw ? (is_forced ? forced : 0) : (i64)vk_default_tex_pool_blocks(discrete, heap >> 20);
  if (blocks <= 0) return;
  g_thread = plat_thread_new(pool_main, (void *)(uintptr_t)blocks, "vk tex pool");
  if (!g_thread) rt_log("vk: texture pool: no thread");
}

void tex_pool_test_wait(void) {
  if (g_thread) plat_thread_join(g_thread);
  // Cleared so that a later start can run and a second wait does nothing.
  g_thread = nullptr;
}

void vk_tex_pool_stop(void) {
  // The thread must have ended before the exchange below; otherwise it could publish a pool after
  // the stop, and nobody would give it up.
  tex_pool_test_wait();
  usage_cache_reset();
  TexPoolRec *p = tex_pool.exchange(nullptr, std::memory_order_acq_rel);
  if (!p) return;
  // One reference is the publication's own: a count of 4 means 3 images.
  const i64 live = p->refs.load() - 1;
  if (live > 0) rt_log("vk: texture pool: %lld images still in it; the pool goes with the last", (long long)live);
  // Drops the publication's reference. Without images left this destroys the pool here, otherwise
  // the last queued image does.
  tex_pool_unref(p);
}

void tex_image_test_fail(int n) { g_fail.store(n); }
void tex_pool_test_after_publish(void (*fn)(void)) { g_after_publish.store(fn); }

TexPoolTestState tex_pool_test_state(void) {
  return TexPoolTestState{tex_pool.load() != nullptr, g_pool_images.load(), g_pools_destroyed.load()};
}

// The device code reaches start and stop only through these hooks, so this has to run before the
// device is created.
void vk_tex_image_install(void) {
  vk_hooks.tex_pool_start = vk_tex_pool_start;
  vk_hooks.tex_pool_stop = vk_tex_pool_stop;
}
