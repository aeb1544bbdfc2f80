// The replay wrote a texture on the GPU: from now on the image, not guest memory, holds its
// texels; a mirrored one owes guest memory a write-back.
#include "core/base/host.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "platform/plat_sys.h"

std::atomic<int> tex_small_pending;

void tex_gpu_wrote(Tex *e) {
  make_fresh(e);  // CPU writes made before the GPU's go in first
  e->pub.gpu_owned = 1;
  const u64 fence = vk_hooks.exec_recording_fence();
  tex_raise(&e->wr_fence, fence);
  if (!e->pub.mirrored) return;
  u64 gen = 0;
  storage_rewritten(e, 0, &gen);
  e->gpu_gen = gen;
  e->gpu_seq = ++tex_reg.gpu_writes;
  e->gpu_fence.store(fence, std::memory_order_release);
  e->gpu_dirty.store(1, std::memory_order_release);
  if (tex_back_at_fence(e)) tex_small_pending.store(1, std::memory_order_release);
  own_add(e);
}

void vk_texture_gpu_written(const tex_t *t) {
  if (!t || !t->mem) return;
  if (rt_trace & RT_TRACE_GFX) vk_exec_frame_written(t);
  if (tracing(t->mem)) {
    const uintptr_t at = (uintptr_t)__builtin_extract_return_addr(__builtin_return_address(0));
    rt_log("vk: texture %#llx %ux%ux%u fmt %#x written on the GPU, caller build/kzv+%#llx", (unsigned long long)t->mem,
           (unsigned)t->d.width, (unsigned)t->d.height, (unsigned)t->d.depth, (unsigned)t->d.format,
           (unsigned long long)(at - plat_exe_base()));
  }
  tex_lock_enter();
  if (Tex *e = entry_of(t)) tex_gpu_wrote(e);
  tex_lock_leave();
}
