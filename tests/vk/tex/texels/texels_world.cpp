/*
 * Builds mirrored texture records, looks up their registry entries and fakes GPU writes by
 * clearing images, so tests can compare guest bytes before and after write-back. A record goes
 * through the locked lookup to an entry, then a clear fills its image and updates the entry's
 * bookkeeping under the same lock. The fixture remembers entries and storage blocks so that
 * teardown can undo both in order.
 */
#include "tests/vk/tex/texels/texels_world.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/image/vk_tex_image.h"
#include "gfx/vk/tex/install/vk_tex_install.h"
#include "platform/plat_vm.h"
#include "tests/support/child.h"
#include "tests/support/guest_device_child.h"

tex_t texel_tex(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels, u64 mem, int mirrored) {
  tex_t t = ImageWorld::texture(target, format, w, h, depth, levels, mem);
  t.has_layout = (u8)mirrored;  // packaged texels mirror guest memory; no pool: the GPU's alone
  return t;
}

Tex *texel_entry(const tex_t &t) {
  tex_lock_enter();
  Tex *e = entry_of(&t);
  tex_lock_leave();
  return e;
}

void gpu_clear(Tex *e, u8 b, u64 fence) {
  VkCommandBuffer cb = vk_upload_begin();
  VkClearColorValue v{};
  for (int i = 0; i < 4; i++) {
    // Numeric formats take b as an integer; others take a fraction, so 0x11 becomes 17/255, which
    // an 8-bit UNORM channel stores as 0x11 again.
    if (vk_format_numeric(e->pub.format)) v.uint32[i] = b;
    else v.float32[i] = (float)b / 255.0f;
  }
  VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_CLEAR_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
  rc_vkCmdClearColorImage(cb, e->pub.image, VK_IMAGE_LAYOUT_GENERAL, &v, 1, &all);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_CLEAR_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  vk_upload_end();
  tex_lock_enter();
  e->pub.gpu_owned = 1;
  e->uploaded = 1;
  // The fence only rises here: 5 followed by 3 stays 5.
  if (fence > e->wr_fence) e->wr_fence = fence;
  if (e->pub.mirrored) {
    u64 now = 0;
    (void)vk_mem_changed(e->key.addr, tex_storage_size(e), 0, &now);
    // Recording the storage's current generation lets a later CPU write be told apart from this
    // GPU write.
    e->gpu_gen = now;
    e->gpu_seq = ++tex_reg.gpu_writes;
    e->gpu_fence = fence;
    e->gpu_dirty = 1;
    // The limit is inclusive: 8x8 RGBA8 (256 bytes) counts as small, 256x128 (131072 bytes) only
    // if linear.
    if (tex_storage_size(e) <= 65536 || (e->t.d.flags & (QGX_TEXTURE_FLAGS_LINEAR | QGX_TEXTURE_FLAGS_LINEAR_RENDER_TARGET)))
      tex_small_pending = 1;
    own_add(e);
  }
  tex_lock_leave();
}

std::vector<u8> bytes_at(u64 addr, u64 n) {
  std::vector<u8> out(n);
  memcpy(out.data(), reinterpret_cast<const void *>(addr), n);
  return out;
}

void TexelsWorld::SetUp() {
  ImageWorld::SetUp();
  up();
  vk_tex_install();
  tex_small_pending = 0;
}

void TexelsWorld::TearDown() {
  for (Tex *e : made) {
    if (!e) continue;
    tex_lock_enter();
    // Dropping the dirty mark leaves no pending write-back into storage that is freed below, after
    // the base teardown.
    e->gpu_dirty = 0;
    tex_lock_leave();
  }
  ImageWorld::TearDown();
  tex_small_pending = 0;
  for (void *p : blocks_) free(p);
}

Tex *TexelsWorld::entry(const tex_t &t) {
  Tex *e = texel_entry(t);
  // Repeated lookups of one entry are remembered once, and null is not kept.
  if (e && std::find(made.begin(), made.end(), e) == made.end()) made.push_back(e);
  return e;
}

u64 TexelsWorld::storage(u64 bytes) {
  // Rounds up to whole pages, as aligned_alloc wants a multiple of the alignment: 4097 becomes
  // 8192.
  void *p = aligned_alloc(4096, (bytes + 4095) & ~4095ull);
  memset(p, 0, bytes);
  blocks_.push_back(p);
  return (u64)p;
}

std::string texels_in_guest(int watch, const std::function<void(u64 heap)> &body) {
  return guest_device_child(watch, 16ull << 20, [] {
    vk_tex_image_install();
    vk_tex_install();
  }, body);
}
