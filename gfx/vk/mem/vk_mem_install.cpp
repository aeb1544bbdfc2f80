/*
 * Connects the memory code to its callers through function pointers: the device side calls through
 * vk_hooks, and the front end reports pool flushes through the callback registered last. Nothing
 * is started or allocated here; the work happens when a hook is called. The assignments are
 * unconditional, so a later call overwrites whatever another component has put into these hooks,
 * exec_recording_fence included.
 */
#include "gfx/vk/mem/vk_mem.h"

#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"

void vk_mem_install(void) {
  VkHooks &h = vk_hooks;
  h.pool_init = vk_pool_init;
  h.pool_needs_drain = [](pool_t *p) { return vk_pool_needs_drain(p); };
  h.pool_fini = vk_pool_fini;
  h.pool_map_virtual = vk_pool_map_virtual;
  h.guest_written = vk_guest_written;
  h.mem_shadow_capture = vk_mem_shadow_capture;
  h.mem_class_log = vk_mem_class_log;
  h.headroom_callbacks = vk_headroom_callbacks;
  h.headroom_start = vk_headroom_start;
  h.headroom_stop = vk_headroom_stop;
  h.mem_dirty_submit = vk_mem_dirty_submit;
  h.mem_recording = vk_mem_recording;
  // Until the op replay answers it, the value the submission code set for this thread's recording.
  h.exec_recording_fence = vk_mem_recording_value;
  h.mem_note_submit = vk_mem_note_submit;
  h.mem_shadow_sync = vk_mem_shadow_sync;
  h.mem_wb_need_take = vk_mem_wb_need_take;
  h.mem_mirror_pending = vk_mem_mirror_pending;
  h.mem_mirror_prologue = vk_mem_mirror_prologue;
  h.mem_collect = vk_mem_collect;
  h.upload_flush = [](int wait) { vk_upload_flush(wait); };
  h.mem_census = vk_mem_census;
  h.mem_vram = vk_mem_vram;
  // One hook ends both parts. The snapshot arenas are destroyed here too, so the GPU must be idle
  // before it is called.
  h.mem_shutdown = []() {
    vk_mem_shutdown();
    vk_usnap_shutdown();
  };
  h.mem_defer_idle = [](int on) { vk_mem_defer_idle(on); };
  h.mem_defer_use = vk_mem_defer_use;
  h.usnap_take = vk_usnap_take;
  // The hook carries the allocation as an untyped pointer; callers must pass a VmaAllocation,
  // since the cast checks nothing.
  h.defer_buffer = [](VkBuffer b, void *a) { vk_defer_buffer(b, (VmaAllocation)a); };
  qgx_set_pool_flushed(vk_mem_pool_flushed);
}
