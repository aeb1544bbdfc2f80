// The upload of a mirrored 2048x2048 RGBA8 texture (deswizzle into staging, copy into the image,
// sent and waited for) against a bare copy of the same bytes from a prepared staging buffer into
// the same image, sent and waited for the same way, alternating in one run. Counters: both rates
// over the 16 MiB of texels and their ratio (1: the upload costs no more than the copy).
#include <benchmark/benchmark.h>
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>

#include "bench/bench_vk_tex.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/upload/upload_int.h"
#include "platform/plat_clock.h"

namespace {

constexpr u32 kSide = 2048;
constexpr u64 kBytes = (u64)kSide * kSide * 4;

void BM_VkTexUpload2048(benchmark::State &state) NO_THREAD_SAFETY_ANALYSIS {
  if (!bench_vk_tex_device(state)) return;
  VkCtx *c = vk_ctx();
  static pool_t pool{};
  pool.magic = QGX_POOL_MAGIC;
  pool.flags = QGX_MEMORY_POOL_FLAGS_CPU_UNCACHED;
  tex_t t{};
  t.d.target = QGX_TEXTURE_TARGET_2D;
  t.d.format = QGX_FORMAT_RGBA8;
  t.d.width = t.d.height = kSide;
  t.d.depth = t.d.levels = 1;
  qgx_tex_layout(&t.d, &t.L);
  u8 *storage = (u8 *)aligned_alloc(4096, (t.L.size + 4095) & ~4095ull);
  for (u64 i = 0; i < t.L.size; i++) storage[i] = (u8)(i * 13 + 1);
  t.mem = (u64)(uintptr_t)storage;
  t.pool = (u64)(uintptr_t)&pool;
  TexKey k{};
  make_key(&t, &k);
  tex_lock_enter();
  Tex *e = create_tex(&t, &k, 0);
  tex_lock_leave();
  if (!e) {
    free(storage);
    return state.SkipWithError("no image");
  }
  // The bare copy's source: the same texels, already in rows.
  VkBuffer sb;
  VmaAllocation sa;
  void *map = vk_staging(kBytes, &sb, &sa);
  qgx_deswizzle(&t.d, 0, 0, storage, map, kSide * 4);
  vmaFlushAllocation(c->vma, sa, 0, VK_WHOLE_SIZE);
  VkBufferImageCopy r{};
  r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.imageExtent = {kSide, kSide, 1};

  u64 up_ns = 0, bare_ns = 0;
  for (auto _ : state) {
    u64 t0 = plat_now_ns();
    tex_lock_enter();
    upload(e);
    tex_lock_leave();
    vk_upload_flush(1);
    u64 t1 = plat_now_ns();
    VkCommandBuffer cb = vk_upload_begin();
    rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
    rc_vkCmdCopyBufferToImage(cb, sb, e->pub.image, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
    rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
    vk_upload_end();
    vk_upload_flush(1);
    u64 t2 = plat_now_ns();
    up_ns += t1 - t0;
    bare_ns += t2 - t1;
  }
  const double n = (double)state.iterations();
  const double up_gbs = up_ns ? kBytes * n / up_ns : 0, bare_gbs = bare_ns ? kBytes * n / bare_ns : 0;
  state.counters["upload_GBps"] = up_gbs;
  state.counters["bare_copy_GBps"] = bare_gbs;
  state.counters["ratio"] = bare_gbs > 0 ? up_gbs / bare_gbs : 0;
  vk_upload_flush(1);
  vmaDestroyBuffer(c->vma, sb, sa);
  tex_lock_enter();
  destroy_tex(e);
  tex_lock_leave();
  vk_upload_flush(1);
  vk_mem_collect();
  free(storage);
}
BENCHMARK(BM_VkTexUpload2048)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
