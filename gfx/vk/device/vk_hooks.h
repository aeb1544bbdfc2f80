// What the device, submission and recorder code calls in the components built on top of it
// (memory, pipelines, textures, command execution, presentation, diagnostics). One record, set at
// start by those components; until then every entry has an inert default, so the device, the
// submissions and the presents work on their own: command streams must be empty (a BEGIN record
// followed by END), no texture has an image (presents are skipped but still signal their value),
// pools are accepted without backing and nothing is traced.
#pragma once

#include <vulkan/vulkan.h>

#include "core/diag/perf.h"
#include "gfx/vk/device/vk_mv_view.h"
#include "platform/plat_types.h"

struct pool_t;
struct tex_t;
struct view_t;
struct prog_t;
struct samp_par;
struct qgx_mapping_t;
struct QGXcopyRegion;
struct VkExec;
struct VkPipeInfo;
struct VkPipeState;
struct GfxShader;
struct p_dispatch;

// The Vulkan image of a console texture: the head of a texture entry, all that other components
// see of it.
struct VkTexImage {
  VkImage image;
  VkFormat format;            // as created
  VkImageType type;
  VkImageViewType view_type;  // of the default view
  VkImageAspectFlags aspect;
  VkImageUsageFlags usage;    // as created
  u32 width, height, depth, levels, layers, samples;  // as created, after any level drop
  u64 addr;                   // guest address of the texel storage
  u8 alpha_one;               // alpha must read as one
  u8 chan[4];                 // the format's component reordering (QGX swizzle codes)
  u8 mirrored;                // the image mirrors guest memory
  u8 gpu_owned;               // the GPU wrote it: the image, not guest memory, holds the texels
  u8 bound;                   // bound into a memory pool's own allocation
  u8 block_views;             // uncompressed views of its blocks can be made
  u8 swz[4];                  // the descriptor's swizzle (identity 2, 3, 4, 5 when all were zero)
  u8 fb_usage;                // created with the attachment-feedback-loop usage
  u8 fb_learned;              // the replay needed that usage
  u8 listed;                  // lists its view formats, or is not mutable
  VkFormat twin;              // the sRGB twin of format, or 0
  u8 drop;                    // top console levels the image leaves out
};

// What a queue submission must wait for and signal because of sparse binds (value 0: none).
struct VkSparseOrder {
  VkSemaphore wait;
  u64 wait_value;
  VkSemaphore signal;  // null: none
  u64 signal_value;
};

// What the texture code reports of its images for the vram line.
struct VkTexCensus {
  u64 live, released, own_live, own_released, bytes_live, bytes_released, astc_bytes, target_bytes, big_bytes,
      astc_n, target_n, astc_rgba_bytes;
};

// One region of ASTC blocks to decode on the GPU, filled by the decoder's callers.
struct VkAstcRegion {
  u64 src;                // byte offset of its blocks in the source buffer; slices follow each other, each
                          // ceil(h / bh) block rows of ceil(w / bw) x 16 bytes
  u32 w, h;               // size in texels
  u32 slices;             // depth slices (1 for 2D)
  u32 level, layer;       // destination mip level and array layer
  VkOffset3D offset;      // destination texel offset in the level
  u32 lw, lh;             // size of the destination level; 0 = not given (the region covers the level)
};

// The one job of the present mailbox (the replay hands it to the "vk present" thread).
struct PresentJob {
  VkImage image;
  VkFormat format;
  int w, h;
  int has_crop;
  int crop[4];
  u64 frame;
  u64 at;
  u64 queued;
  u64 value;  // the timeline value the present thread must signal, 0 for none
};

struct VkHooks {
  // Window, presentation and image features.
  u32 (*window_vk_extensions)(const char **names, u32 max);  // default: surface + headless surface
  int (*window_vk_presentable)(VkInstance instance, VkPhysicalDevice phys, u32 family);  // default 1
  void (*window_release_vk)(void);
  void (*wait_device_idle)(VkDevice device);  // default vkDeviceWaitIdle
  // The "vk present" thread's work on a job it took from the mailbox: records and submits the
  // picture with vk_sync_submit(null, 0) and returns the value that got; pacing and the flip
  // follow after the mailbox is released. Default: an empty submission.
  u64 (*present_job)(const PresentJob *job);
  u32 (*dlss_pre_instance)(const VkExtensionProperties *offered, u32 n, const char **names, u32 *count, u32 max);
  u32 (*dlss_pre_device)(u32 vendor, const VkExtensionProperties *offered, u32 n, const char **names, u32 *count,
                         u32 max, u32 *extra_queues);
  void (*dlss_post_device)(VkInstance instance, VkPhysicalDevice phys, VkDevice device, u32 gfx_family,
                           u32 gfx_queue_count);
  void (*dlss_abort_pre_device)(void);
  int (*dlss_wanted)(void);  // default: KZV_UPSCALER is "dlss"
  void (*dlss_shutdown)(void);
  void (*reflex_game_present)(u64 n);
  void (*reflex_frame_start)(u64 n);
  void (*reflex_submitted)(u64 frame);
  void (*mv_frame)(u64 frame);
  // Motion vectors, called by the replay only while vk_mv_armed is above 0. A pass start (targets
  // resolved, barriers recorded, rendering not begun) and a pass end (not one that only splits)
  // return the commands they recorded; after a pass start that recorded any the replay records its
  // full barrier. A draw after its bindings are in place. An indexed draw just recorded may be
  // re-run for object motion: the commands recorded, after which the caller binds the draw's own
  // pipeline again. Defaults: nothing, 0.
  int (*mv_pass_begin)(const VkMvView *v);
  int (*mv_pass_end)(const VkMvView *v);
  void (*mv_draw)(const VkMvView *v);
  int (*mv_capture)(const VkMvView *v, const VkMvDraw *d);
  // The "vk present" thread after it released the mailbox: pacing and the flip of the job it
  // submitted. Default: nothing.
  void (*present_after)(const PresentJob *job);

  // Textures.
  VkTexImage *(*texture_get)(const tex_t *tex);  // default null: no texture has an image
  void (*texture_register)(int id, tex_t *tex, const view_t *view);
  void (*sampler_register)(int id, const samp_par *par);
  void (*texture_release)(tex_t *tex);
  u32 (*texture_reg_serial)(void);
  void (*texture_new_submit)(void);
  u64 (*texture_last_write)(const tex_t *tex);
  void (*read_texels)(tex_t *tex, const view_t *view, const QGXcopyRegion *region, void *dst, i64 row, i64 image);
  void (*write_texels)(tex_t *tex, const view_t *view, const QGXcopyRegion *region, const void *src, i64 row,
                       i64 image);
  u64 (*texture_texel_span)(tex_t *tex, const view_t *view, const QGXcopyRegion *region, i64 row, i64 image);
  int (*texture_cpu_stale)(u64 addr, u64 size);
  u64 (*texture_dirty_fence)(u64 addr, u64 size);
  void (*texture_write_back)(u64 addr, u64 size);
  int (*texture_small_dirty)(void);
  void (*texture_write_back_small)(u64 fence);
  int (*glyphs_due)(void);
  void (*glyphs_redo)(void);
  // The button sheet's redraw, called by the texture upload: for every level-0 upload of a
  // single-slice texture, with its linear pixels in the staging buffer (1 when they were the
  // sheet and were redrawn); and the value that changes when the sheet must be drawn again.
  // Default: no sheet, and a value that never changes.
  int (*glyphs_apply)(u64 addr, int format, u32 w, u32 h, u8 *lin, u32 row);
  u32 (*glyphs_generation)(void);
  void (*astc_mode)(void);
  void (*astc_release)(void);
  void (*sparse_shutdown)(void);
  void (*tex_pool_start)(void);
  void (*tex_pool_stop)(void);
  // Under the queue lock: sends pending sparse binds and fills the order (mode 2 after recording,
  // 1 just before a submission). Default: nothing to wait for or signal.
  void (*sparse_order)(VkSparseOrder *order, u64 value, int mode);
  // Destroys the images in [lo, lo+size) or bound to alloc (when not null). Default: nothing.
  void (*texture_range_gone)(u64 lo, u64 size, void *alloc);
  // Frees released and idle images through deferred destruction; non-zero when anything was
  // freed. Default 0.
  int (*texture_trim)(u64 bytes);
  u32 (*texture_epoch)(void);  // the texture code's submit epoch; default 0
  void (*sparse_remap)(u64 lo, u64 size);
  void (*texture_census)(VkTexCensus *out);  // default: all zero
  void (*texture_shutdown)(void);            // every texture's Vulkan state goes (memory shutdown)

  // Command execution.
  // Replays the op streams of n handles into cb for the timeline value; returns the commands
  // recorded into the last part. Default: accepts only empty streams (BEGIN then END), else fatal
  // "vk: op replay is not linked".
  u32 (*exec_record)(VkCommandBuffer cb, const u64 *handles, int n, u64 fence);
  u64 (*exec_recording_fence)(void);  // 0 outside a replay
  void (*exec_recent_log)(void);
  void (*exec_present_note)(u64 frame);
  void (*exec_frame_log)(const tex_t *tex, u64 frame);
  void (*destroy_note)(u64 handle);  // default: nothing (no cache names anything)
  // While this thread captures a reusable draw window: one address resolution (span is a
  // VkMemSpan). Default: nothing.
  void (*ru_note_mem)(u64 addr, u64 size, const void *span, int ok);
  // Lends the command buffer being recorded to code outside the op streams: null with *reopen 0
  // when none can be lent (default); else *reopen tells exec_inline_end whether to reopen a pass.
  VkCommandBuffer (*exec_inline_begin)(int *reopen);
  void (*exec_inline_end)(int reopen);
  // A transfer buffer for the lent command buffer, freed once the GPU has passed the recording;
  // null when none can be made (default).
  VkBuffer (*exec_inline_buffer)(VkDeviceSize size);
  // Forgets the cached views of an image about to be destroyed. Default: nothing (no cache).
  void (*exec_image_gone)(VkImage image);
  u64 (*exec_op_pos)(void);  // the index of the op being replayed on this thread; default 0
  u64 (*exec_presented)(void);  // frames presented so far; default 0

  // Memory.
  int (*pool_init)(pool_t *pool);  // default 1: accepted unbacked
  int (*pool_needs_drain)(pool_t *pool);
  void (*pool_fini)(pool_t *pool);
  int (*pool_map_virtual)(pool_t *pool, int n, const qgx_mapping_t *mappings);  // default 1
  void (*guest_written)(u64 addr, u64 size);
  void (*mem_shadow_capture)(u64 submit_no);
  // On the game's thread, for the submission numbered submit_no (qgx_submit_count) before it
  // enters the replay ring.
  void (*usnap_take)(const u64 *handles, int n, u64 submit_no);
  void (*mem_class_log)(const VkPhysicalDeviceProperties *props, const VkPhysicalDeviceMemoryProperties *mem);
  const struct VmaDeviceMemoryCallbacks *(*headroom_callbacks)(void);  // default null
  void (*headroom_start)(void);
  void (*headroom_stop)(void);
  void (*mem_dirty_submit)(void);
  void (*mem_recording)(u64 fence);
  void (*mem_note_submit)(u64 part);
  u64 (*mem_wb_need_take)(u64 fence);  // default 0: no write-back to wait for
  void (*mem_shadow_sync)(u64 fence);
  int (*mem_mirror_pending)(void);
  void (*mem_mirror_prologue)(VkCommandBuffer cb);
  void (*mem_collect)(void);
  void (*upload_flush)(int wait);
  void (*mem_census)(u64 frame);
  int (*mem_vram)(u64 *used, u64 *budget, int *exact);  // default 0: unknown
  void (*mem_shutdown)(void);
  void (*mem_defer_idle)(int on);
  void (*mem_defer_use)(u64 part);
  void (*defer_buffer)(VkBuffer buffer, void *allocation);  // default: destroyed at once

  // Pipelines.
  void (*spec_frame)(u64 frame);
  int (*spec_mode)(void);       // specialisation's mode; default 0 (off)
  int (*spec_census_on)(void);  // whether the pipeline census is on; default 0
  void (*pipeline_async_busy)(u32 *queued, int *workers);

  // Diagnostics.
  void (*perf_replay_thread)(void);
  void (*perf_replay)(u64 t0);
  void (*perf_gpu_wait)(u64 t0);
  int (*perf_gpu_timing)(void);  // default 0: GPU timestamps not wanted
  void (*perf_gpu_busy)(u64 ns);
  void (*perf_set_gpu_stats)(void (*fn)(PerfGpu *out));  // installs or (null) removes the provider
  void (*crumbs_init)(void);
  void (*crumbs_release)(void);
  void (*crumbs_report_hang)(void);
  void (*crumbs_report)(void);  // the breadcrumbs after a device loss; default nothing
  // Breadcrumb marks; 0 (and nothing recorded) when breadcrumbs are off, the default.
  u32 (*crumb_begin)(VkCommandBuffer cb, int kind, u32 w, u32 h, u32 d, u32 ncolor, const void *colors, int depth);
  u32 (*crumb_op)(VkCommandBuffer cb, const char *what, u32 w, u32 h);
  void (*crumb_end)(VkCommandBuffer cb, int kind, u32 id);
  // Draw marks (when asked for; crumb_draws_on says so): each draw with its programs' 32-byte keys
  // (fs may be null) and vertex count, and the arguments of the indirect draw just marked.
  // Defaults: off, nothing.
  int (*crumb_draws_on)(void);
  void (*crumb_draw)(VkCommandBuffer cb, const u8 *vs, const u8 *fs, u32 count);
  void (*crumb_draw_ind)(u64 ind, u64 count, u32 max);
  void (*rdoc_init)(void);
  int (*rdoc_active)(void);
  void (*rdoc_after_present)(u64 frame);
  int (*tl_on)(void);
  void (*tl_sub)(u64 value);
  void (*tl_replay)(u64 value, int end);
  void (*tl_replay_time)(int kind, u64 ns);
  void (*tl_present)(u64 value, u64 frame);
  void (*tl_queue_submit)(u64 value);
  void (*tl_reached)(u64 value, int done);  // the GPU timeline reached value; done: its callbacks ran
  void (*tl_wait)(u64 value, u64 t0);
  void (*tl_gpu)(u64 fence, u64 start, u64 end);
  // GPU pass timing. pt_on is the one that may be called at any time; the others only while it
  // returns non-zero. A mark writes one timestamp whose key (vk_pt_key_*) names the interval that
  // starts at it; pt_draw writes one for a program pair (b may be null) in the draw mode.
  // Defaults: off, nothing.
  int (*pt_on)(void);
  int (*pt_draw_mode)(void);
  void (*pt_mark)(VkCommandBuffer cb, u32 key);
  void (*pt_draw)(VkCommandBuffer cb, const void *a, const void *b);
  void (*pt_submit_begin)(VkCommandBuffer cb);
  void (*pt_submit_end)(VkCommandBuffer cb, u64 fence);
  void (*pt_frame)(u64 frame);
  void (*pt_flush)(u64 frame, u64 frames);
  // The one-frame render dump: init at the first recorded submission; the others only while
  // dump_armed says so. Defaults: never armed, nothing.
  void (*dump_init)(void);
  int (*dump_armed)(void);
  void (*dump_present)(u64 frame);
  void (*dump_shutdown)(void);
  void (*dump_draw)(VkExec *ex, const VkPipeState *s, VkPipeline p, const VkPipeInfo *info);
  void (*dump_pass_begin)(VkExec *ex);
  void (*dump_pass_close)(VkExec *ex);
  void (*dump_pass_end)(VkExec *ex);
  void (*dump_dispatch)(VkExec *ex, const GfxShader *cs, VkPipeline p, const VkPipeInfo *info, const p_dispatch *d);
  void (*dump_copy)(VkExec *ex, u32 op, const void *payload);
  void (*dump_draw_after)(VkExec *ex);
  // After every dispatch, armed or not (the 3D-image trace). Default: nothing.
  void (*trace_3d)(VkExec *ex, const GfxShader *cs, const VkPipeInfo *info, const p_dispatch *d);
  // Compute input hashing around a dispatch (caller: its guest call site; ind: its indirect
  // arguments, 0 for a direct one; post: after it) and the uniform-buffer watch of a stage's
  // bindings, once the dispatch's pipeline exists. Default: nothing.
  void (*cs_hash)(VkExec *ex, u64 caller, u64 ind, int post);
  void (*ubo_watch)(VkExec *ex, int stage);
  // Render-target statistics: init at the first recorded submission; pass end and dispatch only
  // while rtstats_on says so. Defaults: off, nothing.
  void (*rtstats_init)(void);
  int (*rtstats_on)(void);
  void (*rtstats_pass_end)(VkExec *ex);
  void (*rtstats_dispatch)(VkExec *ex, const VkPipeInfo *info);
  void (*rtstats_shutdown)(void);
};

// The record in use; components replace entries at start, before the first Vulkan call.
extern VkHooks vk_hooks;

// The keys of the pass timing's marks. A render pass: its size (a width past 13 bits is kept at
// 8191 so that it cannot read as another kind). A depth clear outside a pass, in units of 16
// texels, whole: the clear covers the whole target. An op replayed outside a pass. A compute
// dispatch: the low 31 bits of its program's serial. Key 0 is the time outside all of these.
inline u32 vk_pt_key_pass(u32 w, u32 h) { return (w > 8191 ? 8191u : w) << 16 | (h & 0xFFFF); }
inline u32 vk_pt_key_depth_clear(u32 w, u32 h, int whole) {
  return 0x20000000u | (whole ? 0x10000000u : 0) | ((w / 16) & 0x3FFF) << 14 | ((h / 16) & 0x3FFF);
}
inline u32 vk_pt_key_op(u32 op) { return 0x40000000u | (op & 0xFFFF); }
inline u32 vk_pt_key_compute(u64 serial) { return 0x80000000u | (u32)(serial & 0x7FFFFFFF); }
// Puts every entry back to its default (tests).
void vk_hooks_reset(void);
