/*
 * Supplies the table of function pointers through which the device, submission and recorder code
 * calls the components above it, filled so that those calls work before any component has
 * installed itself. A constant table of defaults is built once and copied into the live vk_hooks,
 * whose entries components then overwrite one by one. Most defaults do nothing or return a neutral
 * value; a few do real work, such as waiting for the device, making an empty submission or
 * destroying a buffer. Resetting copies the constant table back over the live one, which drops
 * whatever was installed.
 */
#include "gfx/vk/device/vk_hooks.h"

#include <vk_mem_alloc.h>

#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

// Until a window exists, a headless surface stands for it.
u32 default_extensions(const char **names, u32 max) {
  // The result is the number of names written and never exceeds max: with max 1 only the surface
  // extension is stored and 1 is returned.
  static const char *const k[] = {VK_KHR_SURFACE_EXTENSION_NAME, VK_EXT_HEADLESS_SURFACE_EXTENSION_NAME};
  u32 n = 0;
  for (const char *e : k)
    if (n < max) names[n++] = e;
  return n;
}
int default_presentable(VkInstance, VkPhysicalDevice, u32) { return 1; }
void default_wait_idle(VkDevice device) {
  // Vulkan counts vkDeviceWaitIdle as an access to every queue of the device, so no other thread
  // may submit during it.
  vk_queue_lock();
  vkDeviceWaitIdle(device);
  vk_queue_unlock();
}
// Submits no command buffers but still yields a timeline value, so whoever waits for the present's
// value is not left hanging.
u64 default_present_job(const PresentJob *) { return vk_sync_submit(nullptr, 0); }

// Until the DLSS component installs itself nothing is added to the instance or the device.
int default_dlss_wanted(void) {
  // The match is exact and case-sensitive: unset or "DLSS" both give 0.
  const char *v = cfg_get("KZV_UPSCALER");
  return v && strcmp(v, "dlss") == 0;
}
// The result is the length of the name list, here the length it came in with, not the number of
// names added.
u32 default_dlss_pre_instance(const VkExtensionProperties *, u32, const char **, u32 *count, u32) {
  return count ? *count : 0;
}
u32 default_dlss_pre_device(u32, const VkExtensionProperties *, u32, const char **, u32 *count, u32, u32 *extra) {
  // Written even though nothing is added, so the caller does not size its queues from a stale
  // value.
  if (extra) *extra = 0;
  return count ? *count : 0;
}

// Without the op replay only empty command streams can be recorded.
u32 default_exec_record(VkCommandBuffer, const u64 *handles, int n, u64) {
  // Each handle is the address of an op_hdr, and its size leads to the next record: a BEGIN of
  // size 16 at 0x1000 needs an END at 0x1010. The null test comes first in the condition, so next
  // is not read for a null handle. A size below 8 is refused too; with size 0, next would be the
  // BEGIN itself.
  for (int i = 0; i < n; i++) {
    const op_hdr *h = (const op_hdr *)(uintptr_t)handles[i];
    const op_hdr *next = h ? (const op_hdr *)((const u8 *)h + h->size) : nullptr;
    if (!h || h->op != OP_BEGIN || h->size < 8 || next->op != OP_END) rt_fatal("vk: op replay is not linked");
  }
  return 0;
}

// Overwrites the whole record, so nothing the caller left in it is taken for a semaphore to wait
// for or signal.
void default_sparse_order(VkSparseOrder *order, u64, int) { *order = VkSparseOrder{}; }
// Without deferred destruction a buffer is destroyed once the device is idle.
void default_defer_buffer(VkBuffer buffer, void *allocation) {
  VkCtx *ctx = vk_ctx();
  // Without a ready device there is no allocator to give the buffer back to.
  if (!ctx) return;
  // Goes through the table, so a component's own wait is used once installed. The buffer may still
  // be in use by submitted work, and destroying it before that ends is not allowed.
  vk_hooks.wait_device_idle(ctx->device);
  vmaDestroyBuffer(ctx->vma, buffer, (VmaAllocation)allocation);
}

// These three serve the entries whose signature matches exactly; the others need a lambda of their
// own.
void nothing(void) {}
void nothing_u64(u64) {}
int zero(void) { return 0; }

const VkHooks defaults = [] {
  // Starts with null pointers, and callers such as vk_destroy_counted_buffer call through the
  // table without a test. A new member of VkHooks therefore needs a default below.
  VkHooks h{};
  h.window_vk_extensions = default_extensions;
  h.window_vk_presentable = default_presentable;
  h.window_release_vk = nothing;
  h.wait_device_idle = default_wait_idle;
  h.present_job = default_present_job;
  h.dlss_pre_instance = default_dlss_pre_instance;
  h.dlss_pre_device = default_dlss_pre_device;
  h.dlss_post_device = [](VkInstance, VkPhysicalDevice, VkDevice, u32, u32) {};
  h.dlss_abort_pre_device = nothing;
  h.dlss_wanted = default_dlss_wanted;
  h.dlss_shutdown = nothing;
  h.reflex_game_present = nothing_u64;
  h.reflex_frame_start = nothing_u64;
  h.reflex_submitted = nothing_u64;
  h.mv_frame = nothing_u64;
  h.mv_pass_begin = [](const VkMvView *) { return 0; };
  h.mv_pass_end = [](const VkMvView *) { return 0; };
  h.mv_draw = [](const VkMvView *) {};
  h.mv_capture = [](const VkMvView *, const VkMvDraw *) { return 0; };
  h.present_after = [](const PresentJob *) {};

  // The return type is spelled out where the literal would deduce another one: nullptr gives
  // nullptr_t and 0 gives int, and neither lambda would convert to the entry's pointer type.
  h.texture_get = [](const tex_t *) -> VkTexImage * { return nullptr; };
  h.texture_register = [](int, tex_t *, const view_t *) {};
  h.sampler_register = [](int, const samp_par *) {};
  h.texture_release = [](tex_t *) {};
  h.texture_reg_serial = []() -> u32 { return 0; };
  h.texture_new_submit = nothing;
  h.texture_last_write = [](const tex_t *) -> u64 { return 0; };
  // Leaves the destination untouched, so the caller's buffer keeps its old contents.
  h.read_texels = [](tex_t *, const view_t *, const QGXcopyRegion *, void *, i64, i64) {};
  h.write_texels = [](tex_t *, const view_t *, const QGXcopyRegion *, const void *, i64, i64) {};
  h.texture_texel_span = [](tex_t *, const view_t *, const QGXcopyRegion *, i64, i64) -> u64 { return 0; };
  h.texture_cpu_stale = [](u64, u64) { return 0; };
  h.texture_dirty_fence = [](u64, u64) -> u64 { return 0; };
  h.texture_write_back = [](u64, u64) {};
  h.texture_small_dirty = zero;
  h.texture_write_back_small = nothing_u64;
  h.glyphs_due = zero;
  h.glyphs_redo = nothing;
  h.glyphs_apply = [](u64, int, u32, u32, u8 *, u32) { return 0; };
  h.glyphs_generation = []() -> u32 { return 0; };
  h.astc_mode = nothing;
  h.astc_release = nothing;
  h.sparse_shutdown = nothing;
  h.tex_pool_start = nothing;
  h.tex_pool_stop = nothing;
  h.sparse_order = default_sparse_order;
  h.texture_range_gone = [](u64, u64, void *) {};
  h.texture_trim = [](u64) { return 0; };
  h.texture_epoch = []() -> u32 { return 0; };
  h.sparse_remap = [](u64, u64) {};
  h.texture_census = [](VkTexCensus *out) { *out = VkTexCensus{}; };
  h.texture_shutdown = nothing;
  h.ru_note_mem = [](u64, u64, const void *, int) {};
  h.exec_inline_begin = [](int *reopen) -> VkCommandBuffer {
    if (reopen) *reopen = 0;
    return VK_NULL_HANDLE;
  };
  h.exec_inline_end = [](int) {};
  h.exec_inline_buffer = [](VkDeviceSize) -> VkBuffer { return VK_NULL_HANDLE; };
  h.exec_image_gone = [](VkImage) {};
  h.exec_op_pos = []() -> u64 { return 0; };
  h.exec_presented = []() -> u64 { return 0; };
  h.crumb_begin = [](VkCommandBuffer, int, u32, u32, u32, u32, const void *, int) -> u32 { return 0; };
  h.crumb_op = [](VkCommandBuffer, const char *, u32, u32) -> u32 { return 0; };
  h.crumb_end = [](VkCommandBuffer, int, u32) {};
  h.crumb_draws_on = zero;
  h.crumb_draw = [](VkCommandBuffer, const u8 *, const u8 *, u32) {};
  h.crumb_draw_ind = [](u64, u64, u32) {};

  h.exec_record = default_exec_record;
  h.exec_recording_fence = []() -> u64 { return 0; };
  h.exec_recent_log = nothing;
  h.exec_present_note = nothing_u64;
  h.exec_frame_log = [](const tex_t *, u64) {};
  h.destroy_note = nothing_u64;

  h.pool_init = [](pool_t *) { return 1; };
  h.pool_needs_drain = [](pool_t *) { return 0; };
  h.pool_fini = [](pool_t *) {};
  h.pool_map_virtual = [](pool_t *, int, const qgx_mapping_t *) { return 1; };
  h.guest_written = [](u64, u64) {};
  h.mem_shadow_capture = nothing_u64;
  h.usnap_take = [](const u64 *, int, u64) {};
  h.mem_class_log = [](const VkPhysicalDeviceProperties *, const VkPhysicalDeviceMemoryProperties *) {};
  h.headroom_callbacks = []() -> const VmaDeviceMemoryCallbacks * { return nullptr; };
  h.headroom_start = nothing;
  h.headroom_stop = nothing;
  h.mem_dirty_submit = nothing;
  h.mem_recording = nothing_u64;
  h.mem_note_submit = nothing_u64;
  h.mem_wb_need_take = [](u64) -> u64 { return 0; };
  h.mem_shadow_sync = nothing_u64;
  h.mem_mirror_pending = zero;
  h.mem_mirror_prologue = [](VkCommandBuffer) {};
  h.mem_collect = nothing;
  h.upload_flush = [](int) {};
  h.mem_census = nothing_u64;
  // Returns 0 without writing the outputs, so a caller must check the result before reading them.
  h.mem_vram = [](u64 *, u64 *, int *) { return 0; };
  h.mem_shutdown = nothing;
  h.mem_defer_idle = [](int) {};
  h.mem_defer_use = nothing_u64;
  h.defer_buffer = default_defer_buffer;

  h.spec_frame = nothing_u64;
  h.spec_mode = []() { return 0; };
  h.spec_census_on = []() { return 0; };
  // Both outputs are written without a null test, so the caller must pass two valid pointers.
  h.pipeline_async_busy = [](u32 *queued, int *workers) {
    *queued = 0;
    *workers = 0;
  };

  h.perf_replay_thread = nothing;
  h.perf_replay = nothing_u64;
  h.perf_gpu_wait = nothing_u64;
  h.perf_gpu_timing = zero;
  h.perf_gpu_busy = nothing_u64;
  h.perf_set_gpu_stats = [](void (*)(PerfGpu *)) {};
  h.crumbs_init = nothing;
  h.crumbs_release = nothing;
  h.crumbs_report_hang = nothing;
  h.crumbs_report = nothing;
  h.rdoc_init = nothing;
  h.rdoc_active = zero;
  h.rdoc_after_present = nothing_u64;
  h.tl_on = zero;
  h.tl_sub = nothing_u64;
  h.tl_replay = [](u64, int) {};
  h.tl_replay_time = [](int, u64) {};
  h.tl_present = [](u64, u64) {};
  h.tl_queue_submit = nothing_u64;
  h.tl_reached = [](u64, int) {};
  h.tl_wait = [](u64, u64) {};
  h.tl_gpu = [](u64, u64, u64) {};
  h.pt_on = zero;
  h.pt_draw_mode = zero;
  h.pt_mark = [](VkCommandBuffer, u32) {};
  h.pt_draw = [](VkCommandBuffer, const void *, const void *) {};
  h.pt_submit_begin = [](VkCommandBuffer) {};
  h.pt_submit_end = [](VkCommandBuffer, u64) {};
  h.pt_frame = nothing_u64;
  h.pt_flush = [](u64, u64) {};
  // This 0 keeps the replay away from the other dump entries, which are meant to be called only
  // while armed.
  h.dump_armed = zero;
  h.dump_present = nothing_u64;
  h.dump_shutdown = nothing;
  h.dump_init = nothing;
  h.dump_draw = [](VkExec *, const VkPipeState *, VkPipeline, const VkPipeInfo *) {};
  h.dump_pass_begin = [](VkExec *) {};
  h.dump_pass_close = [](VkExec *) {};
  h.dump_pass_end = [](VkExec *) {};
  h.dump_dispatch = [](VkExec *, const GfxShader *, VkPipeline, const VkPipeInfo *, const p_dispatch *) {};
  h.dump_copy = [](VkExec *, u32, const void *) {};
  h.dump_draw_after = [](VkExec *) {};
  h.trace_3d = [](VkExec *, const GfxShader *, const VkPipeInfo *, const p_dispatch *) {};
  h.cs_hash = [](VkExec *, u64, u64, int) {};
  h.ubo_watch = [](VkExec *, int) {};
  h.rtstats_init = nothing;
  h.rtstats_on = zero;
  h.rtstats_pass_end = [](VkExec *) {};
  h.rtstats_dispatch = [](VkExec *, const VkPipeInfo *) {};
  h.rtstats_shutdown = nothing;
  return h;
}();

}  // namespace

// Must stay below defaults: globals of one file are initialised in the order they are defined.
VkHooks vk_hooks = defaults;
// Motion vector hooks run only while this is above 0, so the start value keeps them off.
std::atomic<int> vk_mv_armed{-1};

// The table is copied as plain memory and the relaxed store orders nothing, so no other thread may
// be calling through vk_hooks meanwhile.
void vk_hooks_reset(void) {
  vk_hooks = defaults;
  vk_mv_armed.store(-1, std::memory_order_relaxed);
}
