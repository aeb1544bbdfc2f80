// Replay of the game's op streams into Vulkan command buffers: the replay state of one command
// buffer being recorded, the walk and dispatcher, passes and barriers, render targets and clears.
// The "vk replay" thread owns one state; chunk workers own their own copies.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdarg>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/pipe/state/vk_pipe_state.h"
#include "platform/plat_types.h"

struct VkPipeInfo;
struct ViewEnt;

// One resolved render target.
struct VkExecTarget {
  const tex_t *tex;  // null for an empty slot
  VkImage image;     // null when the target is left out
  VkFormat format;   // of the attachment view
  VkImageViewType view_type;
  VkImageAspectFlags aspect;
  u32 level;
  u32 base_layer, layers;
  u8 is3d;    // depth slices of a 3D colour texture rendered as layers
  u8 blocks;  // a block-compressed image rendered through an uncompressed view of its blocks
  u32 width, height;  // of the level (in blocks for a block view)
  u32 samples;        // at least 1
  i32 qgx_format;     // console format the target is written in
  const VkTexImage *img;
};

// An image cleared in the current clear run.
struct VkExecClr {
  VkImage img;
  u32 level, layer0, layers;
};

// The replay state of one command buffer being recorded.
struct VkExec {
  VkCommandBuffer cb;  // replaced at every split
  u64 fence;           // the timeline value the submission signals
  i32 recorded;        // commands recorded into cb so far
  i32 in_pass;
  u32 pass_crumb;
  u32 dirty;  // VK_EXEC_DIRTY_* to set again before the next draw
  p_set_rt rt;
  i32 rt_resolved;
  VkExecTarget color[8];
  VkExecTarget depth;
  u32 pass_w, pass_h, pass_layers;
  i32 pass_noatt;
  VkFormat pass_color[8];
  VkFormat pass_depth, pass_stencil;
  u32 pass_ncolor;
  u32 pass_samples;
  float vp[16][6];
  i32 has_vp;
  p_scissor scissor;
  i32 has_scissor;
  float depth_range[2];
  u32 st_vmask[2], st_wmask[2], st_ref[2];
  float point_size;
  p_poly_offset poly_offset;
  p_prim_restart prim_restart;
  float blend_color[4];
  float alpha_ref;
  i64 copy_stride;
  const dpool_t *tex_pool, *samp_pool;
  VkPipeState pipe;
  const prog_t *prog;
  i32 prog_stages;
  QGXbufferRange vbuf[16];
  p_bind_buf ubo[8][18];
  p_bind_buf ssbo[8][16];
  u64 tex[8][128];
  u64 samp[8][128];
  u64 img[8][32];
  u8 c24[8][256];
  i32 render_disabled;
  p_render_cond render_cond;
  i32 has_render_cond;
  ViewEnt *views;  // views made for targets of this command buffer
  i32 nviews, cap_views;
  i32 barrier_at;     // recorded right after the last full barrier; -1 before any
  i32 last_dispatch;  // recorded after the last dispatch; -1 before any
  i32 clear_run_at;   // recorded after the last clear of the current clear run; -1 before any
  i32 nclr;
  VkExecClr clr[8];
  VkImage fbl_img[9];  // images now in the feedback-loop layout
  VkImageAspectFlags fbl_aspect[9];
  i32 nfbl;
  u32 fbl_mask;  // attachments of the open pass in that layout: bit j colour j, bit 8 depth
  u32 fb_dirty;  // attachments written in the open pass (same bits)
  const void *fb_fs;
  u32 fb_serial, fb_pass;
  u32 fb_sampled;
  u32 tex_serial;   // raised whenever texture or image bindings change
  u32 pass_serial;  // raised at every pass begin
  // The last prepared draw's vertex shader, pipeline layout and pipeline (kept for the motion
  // vectors' re-run of an indexed draw, only while they are armed).
  const void *mv_vs;
  VkPipelineLayout mv_lay;
  VkPipeline mv_pipe;
};

enum : u32 {
  VK_EXEC_DIRTY_VIEWPORT = 1,  // viewports and depth range
  VK_EXEC_DIRTY_SCISSOR = 2,
  VK_EXEC_DIRTY_DEPTH_BIAS = 4,
  VK_EXEC_DIRTY_BLEND_CONST = 8,
  VK_EXEC_DIRTY_STENCIL = 16,
  VK_EXEC_DIRTY_ALL = 31,
};

// Why a draw was skipped.
enum : int {
  VK_SKIP_OFF = 0,  // conditional rendering turned drawing off
  VK_SKIP_SCISSOR = 1,
  VK_SKIP_PROGRAM = 2,
  VK_SKIP_NO_VS = 3,
  VK_SKIP_SHADER_MISSING = 4,
  VK_SKIP_PIPE_WAIT = 5,
  VK_SKIP_PIPE_FAILED = 6,
  VK_SKIP_MESH = 7,
  VK_SKIP_LISTED = 8,
  VK_SKIP_N_ = 9,
};

// Per-frame replay counters.
struct VkExecFrame {
  u64 passes, draws_seen, draws, clears, copies, dispatches, submits;
  u64 fb_draws, fb_barriers, fb_restarts, fb_layouts;
  u64 skip[VK_SKIP_N_];
};
static_assert(sizeof(VkExecFrame) == 20 * 8);

extern VkExecFrame vk_exec_frame_all;
extern thread_local VkExecFrame *vk_exec_frame_cur;

// Adds to one replay counter. A present reads the counters while they grow (the flight
// recorder); each has one writer at a time, so a relaxed load and store keep every read whole
// without a locked instruction.
inline void vk_exec_count(u64 *c, u64 n = 1) {
  __atomic_store_n(c, __atomic_load_n(c, __ATOMIC_RELAXED) + n, __ATOMIC_RELAXED);
}

// Op-timing slots: 0..51 the ops, then these.
enum : int {
  OPX_BEGIN = 52,  // "(start: mirrors, usnap)"
  OPX_SPLIT = 53,  // "(splits)"
  OPX_END = 54,    // "(end of the walk)"
  OPX_HIT = 55,    // "(draws reused)"
  OPX_CAP = 56,    // "(draws captured)"
  OPX_N = 57,
};

// ---- The walk and the dispatcher ----

// Replays one submission of n op-stream handles into cb for the timeline value fence; the
// commands recorded into the last part. Only on the "vk replay" thread.
int vk_exec_record(VkCommandBuffer cb, const u64 *handles, int n, u64 fence);
// One op (not END, JUMP, BEGIN or CALL); 1 when it counts as a drawing op for splitting.
int vk_exec_op(VkExec *ex, const op_hdr *h);
// Ends the process with the corrupt-record line unless the record at h is whole.
void exec_record_check(const op_hdr *h);
// A pure state op; 0 when op is not one.
int vk_exec_state_op(VkExec *ex, u32 op, const void *payload);
// The draw and transfer handlers (transfers: gfx/vk/exec/xfer).
void vk_exec_op_draw(VkExec *ex, u32 op, const void *payload);
void vk_exec_op_xfer(VkExec *ex, u32 op, const void *payload);
u64 vk_exec_op_pos(void);
void vk_exec_op_pos_set(u64 pos);
// The fence of this thread's recording, 0 outside one.
u64 vk_exec_recording_fence(void);
void vk_exec_chunk_begin(VkExec *ex, const VkImage *seen_depth, int nseen);
void vk_exec_chunk_end(VkExec *ex);
void vk_exec_frame_add(const VkExecFrame *f);
void vk_exec_frame_written(const tex_t *t);
void vk_exec_frame_log(const tex_t *presented, u64 frame);
void vk_exec_present_note(u64 frame);
u64 vk_exec_presented_frames(void);  // the last presented frame number
// Logs "vk: %s (logged once)" the first time key (0..7) is used.
void exec_warn_once(int key, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The same for a flag of the caller's own (the draw path keeps its own keys).
void exec_vlog_once(std::atomic<int> *flag, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
void vk_exec_op_timing_log(void);
// The recent-ops log the fatal path prints.
void vk_exec_recent_log(void);
// The VkExec being recorded on this thread, null outside a replay (the pass code lends its cb).
extern thread_local VkExec *x_cur;
// A pass is being ended only to be reopened after a split (the pass code leaves it unfinished).
extern thread_local int split_ending;
// Puts the replay's entries into vk_hooks (exec_record and the per-frame and position answers).
void vk_exec_install(void);

// ---- Passes and barriers ----

// Ends the pass, moves images in and out of the feedback-loop layout so that exactly want are in
// it, and records the full barrier unless nothing was recorded since the last one.
void barrier_to(VkExec *ex, const VkImage *want, const VkImageAspectFlags *wasp, int nwant, int pass);
void vk_exec_barrier(VkExec *ex);
void vk_exec_pass_begin(VkExec *ex);
void vk_exec_pass_end(VkExec *ex);
VkCommandBuffer vk_exec_inline_begin(int *reopen);
void vk_exec_inline_end(int reopen);
VkBuffer vk_exec_inline_buffer(VkDeviceSize size);
VkRect2D vk_exec_scissor(const VkExec *ex);
// Puts the inline lending into vk_hooks: the command buffer this thread records when there is
// one, else the upload batch.
void vk_exec_pass_install(void);

// The motion-vector code's view of what ex records, and the replay's calls into it (made only
// while vk_mv_armed is above 0).
void vk_exec_mv_view(const VkExec *ex, VkMvView *v);
void vk_exec_mv_pass_begin(VkExec *ex);
void vk_exec_mv_pass_end(VkExec *ex);
void vk_exec_mv_draw(VkExec *ex);
void vk_exec_mv_capture(VkExec *ex, u64 ibuf, int count, int base_vertex, int instances, int base_instance,
                        int triangles);

// ---- Render targets ----

void resolve_rt(VkExec *ex);
void resolve_target(const tex_t *t, const view_t *v, int has_v, int depth_slot, VkExecTarget *o);
VkImageView view_of(VkExec *ex, const VkExecTarget *t);
void views_release(VkExec *ex);
void tfr_note(const VkExecTarget *t, u64 stamp);
int tfr_recent(const VkExecTarget *t, u64 stamp);
int vk_exec_targets_recent(VkExec *ex, int any);
void vk_exec_targets_describe(VkExec *ex, char *buf, size_t cap);
int view_format(const tex_t *t, const view_t *v, int blocks, VkFormat *out);
void vk_exec_noatt_dims(const VkExec *ex, u32 *w, u32 *h);

// ---- Clears ----

void clear_color(VkExec *ex, const p_clear_color *p);
void clear_ds(VkExec *ex, const p_clear_ds *p);
void clear_barrier(VkExec *ex, VkImage img, u32 level, u32 layer0, u32 layers);
void clear_attachment(VkExec *ex, const VkClearAttachment *a);
void vk_exec_dc_read(VkImage img);
void vk_exec_dc_stats(u64 *reads, u64 *skipped, u64 *ahead, u64 *by_layer);
// Gives up the layered depth-clear tracking of this thread (why: a new submission, a chunk, a
// queue switch, a transfer op's name).
void dc_drop(const char *why);
// The depth images earlier chunks of the submission used (null, 0 to clear the list).
void dc_seen(const VkImage *seen, int nseen);
// A pass renders into layers [layer0, layer0 + layers) of img: they are no longer cleared ahead.
void dc_rendered(VkImage img, u32 layer0, u32 layers);
